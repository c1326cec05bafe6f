// The receipt parser: line splitting and clean-up, the parse states with their rules per source, the
// tokenisers of count and serial lines, adding rows with the total check, and the finishing and
// throwing away of counts. Numbers are checked for range before they are multiplied, so no receipt
// can overflow a row.
#include "printerlink/ReceiptParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr char Esc = '\x1b';
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();
// The last 50 characters of an 8729 header line.
constexpr std::string_view Tail8729 = "DATE:        99/99/9999         TIME:        99:99";
static_assert(Tail8729.size() == 50);
constexpr std::string_view Date630T = "9999-99-99 99:99";
constexpr size_t MaxTokens = 10;

bool IsDigit(char C) noexcept {
  return C >= '0' && C <= '9';
}
bool IsLetter(char C) noexcept {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}
bool IsBlank(char C) noexcept {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}
// Trimmed away at both ends of a line: spaces and control characters, but not ESC, which begins the
// 9416 header.
bool IsTrimmed(char C) noexcept {
  const auto U = static_cast<unsigned char>(C);
  return U <= 0x20 && C != Esc;
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsTrimmed(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsTrimmed(S.back())) S.remove_suffix(1);
  return S;
}

bool StartsWith(std::string_view S, std::string_view Prefix) noexcept {
  return S.substr(0, Prefix.size()) == Prefix;
}
bool Contains(std::string_view S, std::string_view Part) noexcept {
  return S.find(Part) != std::string_view::npos;
}

// Same length; a "9" in the pattern stands for any digit, every other character for itself.
bool MatchesPattern(std::string_view S, std::string_view Pattern) noexcept {
  if (S.size() != Pattern.size()) return false;
  for (size_t I = 0; I < S.size(); ++I)
    if (Pattern[I] == '9' ? !IsDigit(S[I]) : S[I] != Pattern[I]) return false;
  return true;
}

int Digits(std::string_view S) {
  int V = 0;
  for (char C : S) V = V * 10 + (C - '0');
  return V;
}

std::optional<TDateTime> DateTimeOf(int Year, int Month, int Day, int Hour, int Minute) {
  TDateTime D = 0, T = 0;
  if (!TryEncodeDate(Year, Month, Day, D) || !TryEncodeTime(Hour, Minute, 0, 0, T)) return std::nullopt;
  return D + T;
}

// The 630-T header line "YYYY-MM-DD HH:MM".
std::optional<TDateTime> Date630TOf(std::string_view L) {
  return DateTimeOf(Digits(L.substr(0, 4)), Digits(L.substr(5, 2)), Digits(L.substr(8, 2)), Digits(L.substr(11, 2)),
                    Digits(L.substr(14, 2)));
}

// The 8729 header tail: the date is printed day first; a month above 12 in the first place means the
// machine prints the month first.
std::optional<TDateTime> Date8729Of(std::string_view Tail) {
  const std::string_view Date = Tail.substr(13, 10);
  const std::string_view Time = Tail.substr(45, 5);
  int Day = Digits(Date.substr(0, 2));
  int Month = Digits(Date.substr(3, 2));
  if (Month > 12 && Day <= 12) std::swap(Day, Month);
  return DateTimeOf(Digits(Date.substr(6, 4)), Month, Day, Digits(Time.substr(0, 2)), Digits(Time.substr(3, 2)));
}

// Where a line sends the parser from psHeader; the later tests override the earlier ones.
TParseState HeaderStateOf(std::string_view L) {
  TParseState S = psHeader;
  if (StartsWith(L, "DENO")) S = psDashLine1;
  if (StartsWith(L, "\x1b!")) S = psCurrency;
  if (MatchesPattern(L, Date630T)) S = psCurrency2;
  if (Contains(L, "TOTAL:")) S = ps5897;
  if (Contains(L, "SERIAL")) S = psSerial;
  if (L.size() > 49 && MatchesPattern(L.substr(L.size() - 50), Tail8729)) S = psCurrency3;
  return S;
}

// A line that begins a new receipt (a block of serial numbers does not: it belongs to the count before).
bool StartsReceipt(std::string_view L) {
  const TParseState S = HeaderStateOf(L);
  return S != psHeader && S != psSerial;
}

// Tokens of a count line: digits and periods, or letters; anything else ends the line.
std::vector<std::string_view> CountTokens(std::string_view S) {
  std::vector<std::string_view> Tokens;
  size_t I = 0;
  while (Tokens.size() < MaxTokens) {
    while (I < S.size() && IsBlank(S[I])) ++I;
    if (I >= S.size()) break;
    const size_t Start = I;
    if (IsDigit(S[I])) {
      while (I < S.size() && (IsDigit(S[I]) || S[I] == '.')) ++I;
    } else if (IsLetter(S[I])) {
      while (I < S.size() && IsLetter(S[I])) ++I;
    } else {
      break;
    }
    Tokens.push_back(S.substr(Start, I - Start));
  }
  return Tokens;
}

// A whole number; -1 for a text that is none (or does not fit 32 bits).
int64_t Whole(std::string_view T) {
  int32_t V = 0;
  const auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
  if (T.empty() || Ec != std::errc() || End != T.data() + T.size() || V < 0) return -1;
  return V;
}

// A decimal number with a period, in cents rounded half to even; -1 (the default -0.01) for a text
// that is none, and for amounts far beyond any row.
int64_t DecimalCents(std::string_view T) {
  double V = 0;
  const auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V, std::chars_format::fixed);
  if (T.empty() || Ec != std::errc() || End != T.data() + T.size()) return -1;
  const double Cents = std::nearbyint(V * 100);
  if (!(Cents >= 0 && Cents <= 1e15)) return -1;
  return static_cast<int64_t>(Cents);
}

} // namespace

const char* ParseStateName(TParseState State) noexcept {
  static constexpr const char* Names[] = {"psHeader",    "psDashLine1", "psContent",  "psSum",    "psCurrency", "psCurrency2",
                                          "psCurrency3", "psDateTime",  "psSerial",   "psWait",   "ps5897"};
  return State <= ps5897 ? Names[State] : "?";
}

void TReceiptParser::Restart(AnsiStringView ASource) {
  FSource = AnsiString(ASource);
  FPending.clear();
  FSkipping = false;
}

void TReceiptParser::Feed(std::string_view Bytes, int64_t NowMs) {
  while (!Bytes.empty()) {
    const size_t End = Bytes.find('\n');
    if (End == std::string_view::npos) {
      if (!FSkipping) FPending.append(Bytes);
      if (FPending.size() > MaxLineLength) {
        FPending.clear();
        FSkipping = true;
      }
      return;
    }
    const std::string_view Piece = Bytes.substr(0, End);
    Bytes.remove_prefix(End + 1);
    if (FSkipping || FPending.size() + Piece.size() > MaxLineLength) {
      FSkipping = false;
      FPending.clear();
      continue;
    }
    if (FPending.empty()) {
      HandleLine(Piece, NowMs);
    } else {
      FPending.append(Piece);
      const std::string Line = std::move(FPending);
      FPending.clear();
      HandleLine(Line, NowMs);
    }
  }
}

void TReceiptParser::HandleLine(std::string_view RawLine, int64_t NowMs) {
  AnsiString Line = AsciiUpperCase(Trim(RawLine));
  if (Line.empty()) return; // a blank line between receipts; the lines after it are handled at once
  if (!Contains(Line, "\x1b" "D")) {
    const size_t CR = Line.find('\r');
    if (CR != AnsiString::npos) Line.erase(0, CR + 1);
  }
  Handle(Line, NowMs);
}

void TReceiptParser::Handle(const AnsiString& L, int64_t NowMs) {
  switch (FState) {
  case psHeader:
    HandleHeader(L);
    return;
  case psDashLine1:
    if (StartsWith(L, "----")) FState = psContent;
    else Back(L);
    return;
  case psContent:
    if (StartsWith(L, "----")) {
      FState = psSum;
      return;
    }
    if (ParseCountLine(L) == prFailed) Back(L);
    return;
  case psSum: {
    // The total line is recognised by its word; one whose sum is wrong ends the receipt, which the
    // next header line throws away. Any other line is tried as a bare total.
    bool TotalWord = true;
    AnsiString Text;
    if (StartsWith(L, "TOTAL")) Text = "SUM0" + L.substr(5);
    else if (StartsWith(L, "TOT") && FSource == "630-T") Text = "SUM" + L.substr(3);
    else {
      Text = "SUM0 " + L;
      TotalWord = false;
    }
    const TParseResult R = ParseCountLine(Text);
    if (R == prOk) {
      if (FCurrency == "EURO") FCurrency = "EUR";
      FReady = NowMs + ReadyDelayMs;
      if (FSource == "630-T") {
        FState = psWait;
      } else {
        FinishCount();
        FReady.reset();
        FState = psHeader;
      }
    } else if (R == prFailed) {
      if (TotalWord) FState = psHeader;
      else Back(L);
    }
    return;
  }
  case psCurrency:
  case psCurrency2:
    FSource = FState == psCurrency2 ? "630-T" : "9416";
    if (L.size() == 3 || L.size() == 4) {
      FCurrency = L;
      FState = psDateTime;
    } else {
      Back(L);
    }
    return;
  case psCurrency3:
    FSource = "8729";
    if (StartsReceipt(L)) {
      EndInProgress();
      HandleHeader(L);
      return;
    }
    ParseCountLine(L); // the state stays; a one-word line ends the receipt
    return;
  case psDateTime:
    if (StartsWith(L, "DENO")) FState = psDashLine1;
    else Back(L);
    return;
  case psSerial:
    if (ParseSerialLine(L, NowMs)) return;
    if (FReady) {
      FReady.reset();
      FinishCount();
    }
    Back(L);
    return;
  case psWait:
    if (StartsReceipt(L)) {
      EndInProgress();
      HandleHeader(L);
    } else if (Contains(L, "SERIAL")) {
      FState = psSerial;
    }
    return;
  case ps5897:
    if (StartsWith(L, "TIME:")) {
      if (FData.empty()) ResetCount();
      else FinishCount();
      FState = psHeader;
      FLineEnding = "\r\n";
      FReady.reset();
      return;
    }
    if (StartsReceipt(L)) {
      EndInProgress();
      HandleHeader(L);
      return;
    }
    ParseCountLine(!L.empty() && L.back() == '\r' ? std::string_view(L).substr(0, L.size() - 1) : std::string_view(L));
    return;
  }
}

void TReceiptParser::HandleHeader(const AnsiString& L) {
  ResetCount();
  const TParseState S = HeaderStateOf(L);
  if (S != psHeader && S != psSerial) FAfterFinishedCount = false; // a new receipt begins
  FState = S;
  if (S == psCurrency2) {
    FWhen = Date630TOf(L);
  } else if (S == psCurrency3) {
    FWhen = Date8729Of(std::string_view(L).substr(L.size() - 50));
  } else if (S == ps5897) {
    FSource = "5897";
    FCurrency = "EUR";
    FLineEnding = "\n";
    std::string_view Rest = L;
    while (FState == ps5897) {
      const size_t End = Rest.find('\n');
      std::string_view Part = Rest.substr(0, End);
      Part = Trim(Part.substr(0, Part.find(Esc)));
      if (!Part.empty() && IsDigit(Part.front())) {
        if (Part.back() == '\r') Part.remove_suffix(1);
        ParseCountLine(Part);
      }
      if (End == std::string_view::npos) break;
      Rest.remove_prefix(End + 1);
    }
  }
}

void TReceiptParser::Back(const AnsiString& L) {
  FState = psHeader;
  HandleHeader(L);
}

void TReceiptParser::EndInProgress() {
  if (FReady) {
    FReady.reset();
    FinishCount();
  } else {
    ThrowAway();
  }
  FState = psHeader;
}

TReceiptParser::TParseResult TReceiptParser::ParseCountLine(std::string_view Text) {
  const std::vector<std::string_view> T = CountTokens(Text);
  const size_t N = T.size();
  if (FSource == "630-T") {
    if (N != 3) return prFailed;
    const bool Row = FState == psContent;
    return Add(Row ? FCurrency : AnsiString("SUM"), Row ? Whole(T[0]) * 100 : 0, Whole(T[1]), Whole(T[2]) * 100);
  }
  if (FSource == "5897") {
    if (N != 4) return prFailed;
    return Add(FCurrency, DecimalCents(T[1]), Whole(T[2]), DecimalCents(T[3]));
  }
  if (FSource == "8729") {
    if (N == 3 && T[1] == "QUANTITY") {
      FCurrency = AnsiString(T[0]);
      return prFailed;
    }
    if (N == 3) return Add(FCurrency, Whole(T[0]) * 100, Whole(T[1]), Whole(T[2]) * 100);
    if (N == 1) {
      const bool Sum = T[0] == "SUM";
      if (Sum) FinishCount();
      else ThrowAway();
      FData.clear();
      FState = psHeader;
      return Sum ? prOk : prEnded;
    }
    return prFailed;
  }
  if (N != 4) return prFailed;
  return Add(AnsiString(T[0]), Whole(T[1]) * 100, Whole(T[2]), Whole(T[3]) * 100);
}

TReceiptParser::TParseResult TReceiptParser::Add(const AnsiString& ACurrency, int64_t Denom, int64_t Count, int64_t Value) {
  if (Denom < 0 || Count < 0 || Value < 0) return prFailed;
  if (ACurrency == "SUM") {
    FTotal = Value;
    for (const TReceiptLine& R : FData) {
      Count -= R.Count;
      Value -= R.Value;
    }
    FTotalAccepted = Count == 0 && Value == 0;
    return FTotalAccepted ? prOk : prFailed;
  }
  if (FCurrency.empty()) FCurrency = ACurrency;
  if (ACurrency != FCurrency) return prFailed;
  if (Denom > Int32Max || Count > Int32Max || Value > Int32Max || Denom * Count != Value) return prFailed;
  const auto Same = [Denom](const TReceiptLine& R) { return R.Denom == Denom; };
  if (std::any_of(FData.begin(), FData.end(), Same)) {
    // A denomination listed twice: the receipt cannot be trusted, so it ends here and is thrown away.
    ThrowAway();
    ClearCount();
    FReady.reset();
    FState = psHeader;
    return prEnded;
  }
  FData.push_back({static_cast<int32_t>(Denom), static_cast<int32_t>(Count), static_cast<int32_t>(Value)});
  FTotalAccepted = false; // a total read before this row no longer holds
  return prOk;
}

bool TReceiptParser::ParseSerialLine(std::string_view Text, int64_t NowMs) {
  size_t I = 0;
  while (I < Text.size() && IsBlank(Text[I])) ++I;
  if (I < Text.size() && Text[I] == '-') return true; // a line of dashes
  std::vector<std::string_view> Tokens;
  while (true) {
    while (I < Text.size() && IsBlank(Text[I])) ++I;
    if (I >= Text.size()) break;
    const size_t Start = I;
    while (I < Text.size() && (IsLetter(Text[I]) || IsDigit(Text[I]) || Text[I] == '*')) ++I;
    if (I == Start || Tokens.size() == MaxTokens) return false;
    Tokens.push_back(Text.substr(Start, I - Start));
  }
  if (Tokens.size() != 3) return false;
  const int64_t Denom = Whole(Tokens[1]);
  if (Denom <= 0 || Denom * 100 > Int32Max) return false;
  FSerials.push_back({AnsiString(Tokens[0]), static_cast<int32_t>(Denom * 100), AnsiString(Tokens[2])});
  FReady = NowMs + ReadyDelayMs;
  return true;
}

void TReceiptParser::Tick(int64_t NowMs) {
  if (!FReady || NowMs < *FReady) return;
  FReady.reset();
  FinishCount();
  ResetCount();
  FState = psHeader;
}

void TReceiptParser::EndOfInput() {
  if (FReady) {
    FReady.reset();
    FinishCount();
  }
  ResetCount();
  FState = psHeader;
  FPending.clear();
  FSkipping = false;
}

void TReceiptParser::ResetCount() {
  if (FReady) {
    FReady.reset();
    FinishCount();
  }
  ThrowAway();
  ClearCount();
}

void TReceiptParser::ClearCount() {
  FCurrency.clear();
  FData.clear();
  FSerials.clear();
  FTotal.reset();
  FTotalAccepted = false;
  FWhen.reset();
  FReported = false;
}

void TReceiptParser::FinishCount() {
  if (FReported) return;
  FReported = true;
  if (FData.empty() && FSerials.empty() && !FTotalAccepted) return; // nothing was counted
  TReceipt R;
  R.Source = FSource;
  R.Currency = FCurrency;
  R.Lines = FData;
  if (FTotalAccepted) R.Total = FTotal;
  R.TotalOk = true;
  R.Serials = FSerials;
  R.When = FWhen;
  R.FollowsCount = FData.empty() && FAfterFinishedCount;
  if (!FData.empty()) FAfterFinishedCount = true;
  if (OnReceipt) OnReceipt(R);
}

void TReceiptParser::ThrowAway() {
  if (FReported) return;
  FReported = true;
  if (FData.empty() && !FTotal) return;
  FAfterFinishedCount = false;
  TReceipt R;
  R.Source = FSource;
  R.Currency = FCurrency;
  R.Lines = FData;
  R.Total = FTotal;
  R.TotalOk = false;
  R.Serials = FSerials;
  R.When = FWhen;
  if (OnReceipt) OnReceipt(R);
}
