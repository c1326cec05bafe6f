// Live count mode scripts: each line becomes the tag and unit bytes the scale sends, built from the
// wire records so that the layout is the one the host decodes.
#include "ms7391-sim/MS7391SimLive.h"

#include "ms7391-sim/MS7391SimOptions.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Records.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Each line's error is caught in ParseSimLiveScript and raised again with the script name and line
// number.
class TLineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Words of a line; "..." keeps blanks, "" is an empty text.
std::vector<std::string> SplitWords(std::string_view Line) {
  // "#" starts a comment only at the start of a word. A closing quote ends a word even when text
  // follows directly, so "ab"cd gives ab and cd. A trailing "\r" counts as a blank, so CRLF lines
  // parse.
  std::vector<std::string> Words;
  size_t I = 0;
  while (I < Line.size()) {
    if (Line[I] == ' ' || Line[I] == '\t' || Line[I] == '\r') {
      ++I;
      continue;
    }
    if (Line[I] == '#') break;
    std::string W;
    if (Line[I] == '"') {
      const size_t End = Line.find('"', I + 1);
      if (End == std::string_view::npos) throw TLineError("unclosed quote");
      W = std::string(Line.substr(I + 1, End - I - 1));
      I = End + 1;
    } else {
      while (I < Line.size() && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r')
        W += Line[I++];
    }
    Words.push_back(std::move(W));
  }
  return Words;
}

uint64_t Number(const std::string& W, uint64_t Max, const char* What) {
  uint64_t V = 0;
  // For example, "0x1F" gives 31. "0x" alone is read as decimal and fails at the x, and "12a"
  // fails because R.ptr stops short of End.
  const bool Hex = W.size() > 2 && W[0] == '0' && (W[1] == 'x' || W[1] == 'X');
  const char* Begin = W.data() + (Hex ? 2 : 0);
  const char* End = W.data() + W.size();
  const auto R = std::from_chars(Begin, End, V, Hex ? 16 : 10);
  if (W.empty() || R.ec != std::errc() || R.ptr != End) throw TLineError(std::string(What) + " \"" + W + "\" is no number");
  if (V > Max) throw TLineError(std::string(What) + " " + W + " is too large (at most " + std::to_string(Max) + ")");
  return V;
}

uint8_t ItemType(const std::string& W) {
  static const std::map<std::string, uint8_t> Names = {
      {"coin", itCoin},     {"note", itNote},   {"voucher", itVoucher}, {"token", itToken},
      {"cup", itCup},       {"tillcup", itTillcup}, {"autoroll", itAutoroll}, {"roll", itRoll},
      {"bag", itBag},       {"autobag", itAutobag}, {"bundle", itBundle}, {"clip", itClip},
      {"sleeve", itSleeve}};
  // Names are tried first, and any other word must be a number from 0 to 255.
  const auto It = Names.find(W);
  if (It != Names.end()) return It->second;
  return static_cast<uint8_t>(Number(W, 255, "type"));
}

TBigEndian16 CurrencyWord(const std::string& W) {
  uint16_t Code = 0;
  if (!TryEncodeCurrencyCode(UTF8ToUnicode(W), Code)) throw TLineError("currency \"" + W + "\" is not three capital letters");
  return TBigEndian16::From(Code);
}

// Unlike the device's SetText, a text that does not fit is refused instead of cut.
template <size_t N> void SetField(char (&Field)[N], const std::string& Text, const char* What) {
  if (Text.size() > N) throw TLineError(std::string(What) + " \"" + Text + "\" is longer than " + std::to_string(N));
  std::memset(Field, ' ', N);
  std::memcpy(Field + (N - Text.size()), Text.data(), Text.size());
}

void Need(const std::vector<std::string>& W, size_t Min, size_t Max) {
  // The keyword is counted in W, so the message subtracts one. For example, a display line with
  // the wrong number of words reports that it takes 5 to 6 values.
  if (W.size() < Min || W.size() > Max)
    throw TLineError("\"" + W[0] + "\" takes " + (Min == Max ? std::to_string(Min - 1)
                                                               : std::to_string(Min - 1) + " to " + std::to_string(Max - 1)) +
                     " values");
}

template <class T> void Append(std::vector<uint8_t>& Bytes, const T& Record) {
  const auto B = WireBytes(Record);
  Bytes.insert(Bytes.end(), B.begin(), B.end());
}

std::vector<uint8_t> Tag(uint16_t Value) {
  // Tags go out high byte first, so 0x1101 becomes 0x11, 0x01.
  return {static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
}

} // namespace

TSimLiveScript ParseSimLiveScript(std::string_view Text, const std::string& Name) {
  TSimLiveScript Script;
  // TagBase applies only to count, reset, refbank and error lines after a tags line. Display units
  // always use 0x1000.
  uint16_t TagBase = 0x1000;
  int32_t Wait = 0;
  int LineNo = 0;
  bool AnyWait = false;
  std::istringstream In{std::string(Text)};
  std::string Line;
  while (std::getline(In, Line)) {
    ++LineNo;
    try {
      const std::vector<std::string> W = SplitWords(Line);
      if (W.empty()) continue;
      const std::string& Kw = W[0];
      TSimLiveStep Step;
      if (Kw == "wait") {
        Need(W, 2, 2);
        // Consecutive waits add up and go to the next unit. For example, "wait 300" then "wait
        // 200" before a count line gives that count WaitMs 500.
        Wait += static_cast<int32_t>(Number(W[1], 3600000, "wait"));
        // Only a positive total counts, so a lone "wait 0" does not make a looping script valid.
        AnyWait = AnyWait || Wait > 0;
        continue;
      } else if (Kw == "tags") {
        Need(W, 2, 2);
        if (W[1] != "10" && W[1] != "11") throw TLineError("tags are 10 or 11");
        TagBase = W[1] == "10" ? 0x1000 : 0x1100;
        continue;
      } else if (Kw == "loop") {
        Need(W, 1, 1);
        Script.Loop = true;
        continue;
      } else if (Kw == "display") {
        Need(W, 6, 7);
        TMS7391Display D{};
        SetField(D.CountText, W[1], "count");
        SetField(D.ValueText, W[2], "value");
        SetField(D.MessageText, W[3], "message");
        SetField(D.TotalText, W[4], "total");
        if (W[5].size() != 3) throw TLineError("currency \"" + W[5] + "\" is not three letters");
        std::memcpy(D.CurrText, W[5].data(), 3);
        D.Symbols = TBigEndian24::From(
            static_cast<uint32_t>(W.size() > 6 ? Number(W[6], 0xFFFFFF, "symbols") : (1u << 17 | 1u << 13)));
        std::memcpy(D.Handshake, MS7391Handshake, 4);
        Step.Bytes = Tag(0x1000); // the display has one tag only
        Append(Step.Bytes, D);
      } else if (Kw == "count") {
        Need(W, 6, 8);
        TCountRecord7391Live C{};
        C.Typ = ItemType(W[1]);
        C.Item = CurrencyWord(W[2]);
        C.DenomValue = TBigEndian24::From(static_cast<uint32_t>(Number(W[3], 0xFFFFFF, "denomination value")));
        C.SubTotal = TBigEndian32::From(static_cast<uint32_t>(Number(W[4], 0xFFFFFFFF, "subtotal")));
        C.Count = TBigEndian16::From(static_cast<uint16_t>(Number(W[5], 0xFFFF, "count")));
        // VERSION defaults to 1 and CONTENT to 0.
        C.Version = static_cast<uint8_t>(W.size() > 6 ? Number(W[6], 255, "version") : 1);
        C.Content = TBigEndian16::From(static_cast<uint16_t>(W.size() > 7 ? Number(W[7], 0xFFFF, "content") : 0));
        std::memcpy(C.Handshake, MS7391Handshake, 4);
        Step.Bytes = Tag(TagBase | 0x01);
        Append(Step.Bytes, C);
      } else if (Kw == "reset") {
        Need(W, 1, 1);
        Step.Bytes = Tag(TagBase | 0x02);
        Step.Bytes.insert(Step.Bytes.end(), std::begin(MS7391Handshake), std::end(MS7391Handshake));
      } else if (Kw == "refbank") {
        Need(W, 4, 4);
        TRefBankRecordLive R{};
        R.Reference = TBigEndian24::From(static_cast<uint32_t>(Number(W[1], 0xFFFFFF, "reference")));
        R.Bank = TBigEndian32::From(static_cast<uint32_t>(Number(W[2], 0xFFFFFFFF, "bank")));
        R.Item = CurrencyWord(W[3]);
        std::memcpy(R.Handshake, MS7391Handshake, 4);
        Step.Bytes = Tag(TagBase | 0x03);
        Append(Step.Bytes, R);
      } else if (Kw == "error") {
        Need(W, 2, 2);
        const auto Code = static_cast<uint16_t>(Number(W[1], 0xFFFF, "error code"));
        Step.Bytes = Tag(TagBase | 0x04);
        Step.Bytes.push_back(static_cast<uint8_t>(Code >> 8));
        Step.Bytes.push_back(static_cast<uint8_t>(Code));
        Step.Bytes.insert(Step.Bytes.end(), std::begin(MS7391Handshake), std::end(MS7391Handshake));
        // RunLive reads this flag to leave live mode once the unit has been sent.
        Step.EndsLive = true;
      } else if (Kw == "ack") {
        Need(W, 1, 1);
        // An ack unit has no tag, only the handshake.
        Step.Bytes.assign(std::begin(MS7391Handshake), std::end(MS7391Handshake));
      } else if (Kw == "raw") {
        if (W.size() < 2) throw TLineError("\"raw\" takes at least one byte");
        for (size_t I = 1; I < W.size(); ++I) {
          const std::string& H = W[I];
          if (H.size() % 2 != 0) throw TLineError("raw bytes \"" + H + "\" are not pairs of hexadecimal digits");
          // Each word is split into digit pairs, so "10ff" gives 0x10 and 0xFF.
          for (size_t J = 0; J < H.size(); J += 2)
            Step.Bytes.push_back(static_cast<uint8_t>(Number("0x" + H.substr(J, 2), 255, "raw byte")));
        }
      } else {
        throw TLineError("unknown unit \"" + Kw + "\"");
      }
      // Only unit lines get this far, because wait, tags and loop continue early. The pending wait
      // is used here and then reset.
      Step.WaitMs = Wait;
      Wait = 0;
      Script.Steps.push_back(std::move(Step));
    } catch (const TLineError& E) {
      throw ESimulatorError(UTF8ToUnicode(Name + " line " + std::to_string(LineNo) + ": " + E.what()));
    }
  }
  if (Script.Loop && !Script.Steps.empty()) {
    // A pause at the end belongs to the first unit of the next round.
    Script.Steps[0].WaitMs += Wait;
    if (!AnyWait) throw ESimulatorError(UTF8ToUnicode(Name + ": a script that loops needs a wait"));
  }
  return Script;
}

TSimLiveScript LoadSimLiveScript(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  // errno is read right after the failed open, so the message gives the system's reason.
  if (!In) throw ESimulatorError(UTF8ToUnicode("cannot read live script \"" + File + "\": " + std::strerror(errno)));
  std::ostringstream Text;
  Text << In.rdbuf();
  // bad() catches a read error during rdbuf() that opening did not show.
  if (In.bad()) throw ESimulatorError(UTF8ToUnicode("cannot read live script \"" + File + "\""));
  return ParseSimLiveScript(Text.str(), File);
}

TSimLiveScript DemoSimLiveScript() {
  // A few coins and notes counted, the display following each line, the totals, then a cleared count.
  static const char* const Demo = R"(
display "0" "000" "COUNT" "000" EUR
wait 800
count coin EUR 0x15 500 10 1
display "10" "500" "COUNT" "500" EUR
wait 800
count coin EUR 0x12 1000 50 1
display "60" "1500" "COUNT" "1500" EUR
wait 800
count note EUR 0x11 5000 5 1
display "65" "6500" "COUNT" "6500" EUR
wait 800
count roll EUR 0x000415 8000 4 1 40
display "225" "14500" "COUNT" "14500" EUR
wait 800
refbank 10000 14500 EUR
wait 1500
reset
display "0" "000" "COUNT" "000" EUR
wait 1500
loop
)";
  // "demo" is the name that appears in any parse error for this script.
  return ParseSimLiveScript(Demo, "demo");
}
