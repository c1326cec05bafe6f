// Format settings of a locale from ICU: number symbols and the currency pattern from a currency
// formatter, date and time patterns from date formatters, each converted to the conventions that
// TFormatSettings and our date formatting use.
#include "dataset/LocaleSettings.h"

#include <array>
#include <string>

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

namespace {

// A text of exactly 256 units still fits: ICU then only warns that the buffer has no terminator,
// and ReadIcuText accepts that; a longer text fails with an overflow error and reads as empty.
constexpr int32_t TextCapacity = 256;

bool IsBidiMark(char16_t C) { return C == u'\u200E' || C == u'\u200F' || C == u'\u061C'; }
bool IsSpaceLike(char16_t C) { return C == u' ' || C == u'\u00A0' || C == u'\u202F' || C == u'\u2009'; }
bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// The locale ID with its keywords set; ICU IDs are short, so a fixed buffer is enough.
std::string WithKeyword(const std::string& LocaleID, const char* Keyword, const char* Value) {
  std::array<char, ULOC_FULLNAME_CAPACITY + 64> Buf{};
  // Buf is zero-filled and at most size - 1 characters are copied, so the ID stays terminated even
  // when it is cut.
  LocaleID.copy(Buf.data(), Buf.size() - 1);
  UErrorCode Status = U_ZERO_ERROR;
  uloc_setKeywordValue(Keyword, Value, Buf.data(), static_cast<int32_t>(Buf.size()), &Status);
  // If ICU cannot set the keyword, for example because the buffer is too small, the ID is returned
  // unchanged and the keyword is simply not set.
  return U_SUCCESS(Status) ? std::string(Buf.data()) : LocaleID;
}

// Reads one ICU text through a fixed buffer; empty when ICU fails.
template <class F> UnicodeString ReadIcuText(F Read) {
  std::array<UChar, TextCapacity> Buf{};
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = Read(Buf.data(), TextCapacity, &Status);
  // On overflow ICU reports the length it needed, so a length above the capacity is refused along
  // with any failure status.
  if (U_FAILURE(Status) || Length < 0 || Length > TextCapacity) return {};
  return UnicodeString(Buf.data(), static_cast<size_t>(Length));
}

// The parameters come in udat_open's order, time style first; UDAT_NONE for one of the two gives a
// pure date or pure time pattern.
UnicodeString DatePattern(const char* LocaleID, UDateFormatStyle TimeStyle, UDateFormatStyle DateStyle) {
  UErrorCode Status = U_ZERO_ERROR;
  // A fixed zone spares ICU the lookup of the machine's zone; patterns do not depend on it.
  UDateFormat* F = udat_open(TimeStyle, DateStyle, LocaleID, u"UTC", 3, nullptr, 0, &Status);
  if (U_FAILURE(Status)) {
    if (F) udat_close(F);
    return {};
  }
  // Passing false asks for the pattern in its standard letters rather than the locale's localized
  // pattern characters.
  UnicodeString Pattern = ReadIcuText([F](UChar* B, int32_t N, UErrorCode* S) { return udat_toPattern(F, false, B, N, S); });
  udat_close(F);
  return DateTimePatternOfIcu(Pattern);
}

// Only the first character that is not a direction mark is kept; an empty symbol, or one made only
// of marks, gives Default.
char16_t SingleSymbol(UNumberFormat* F, UNumberFormatSymbol Symbol, char16_t Default) {
  const UnicodeString S =
      ReadIcuText([F, Symbol](UChar* B, int32_t N, UErrorCode* St) { return unum_getSymbol(F, Symbol, B, N, St); });
  for (char16_t C : S)
    if (!IsBidiMark(C)) return C;
  return Default;
}

// Tokens of one currency subpattern: S symbol, N number, "-", "(", ")" and single spaces.
std::string CurrencyTokens(UnicodeStringView P) {
  // Put keeps the tokens canonical: no leading or doubled blanks, and a run of the same token
  // collapses, so "¤ #,##0.00" becomes "S N".
  std::string T;
  auto Put = [&T](char C) {
    if (C == ' ' && (T.empty() || T.back() == ' ')) return;
    if (C != ' ' && !T.empty() && T.back() == C) return; // "¤¤" and runs of number characters
    T += C;
  };
  for (size_t I = 0; I < P.size(); ++I) {
    const char16_t C = P[I];
    // Quoted literal text contributes no token; an unclosed quote ends the scan.
    if (C == u'\'') {
      const size_t Close = P.find(u'\'', I + 1);
      if (Close == UnicodeStringView::npos) break;
      I = Close;
    } else if (C == u'\u00A4') {
      Put('S');
    } else if (C == u'#' || C == u',' || C == u'.' || C == u'@' || (C >= u'0' && C <= u'9')) {
      Put('N');
    } else if (C == u'-' || C == u'(' || C == u')') {
      Put(static_cast<char>(C));
    } else if (IsSpaceLike(C)) {
      Put(' ');
    }
  }
  while (!T.empty() && T.back() == ' ') T.pop_back();
  return T;
}

} // namespace

UnicodeString DateTimePatternOfIcu(UnicodeStringView P) {
  UnicodeString R;
  for (size_t I = 0; I < P.size(); ++I) {
    const char16_t C = P[I];
    if (C == u'\'') {
      // A doubled apostrophe outside a literal becomes an apostrophe wrapped in double quotes.
      if (I + 1 < P.size() && P[I + 1] == u'\'') { // an escaped apostrophe
        R += u"\"'\"";
        ++I;
        continue;
      }
      UnicodeString Literal;
      size_t J = I + 1;
      for (; J < P.size(); ++J) {
        if (P[J] != u'\'') Literal += P[J];
        else if (J + 1 < P.size() && P[J + 1] == u'\'') Literal += P[++J];
        else break;
      }
      // A literal that holds an apostrophe is wrapped in double quotes, so 'o''clock' becomes
      // "o'clock".
      const char16_t Quote = Literal.find(u'\'') == UnicodeString::npos ? u'\'' : u'"';
      R += Quote;
      R += Literal;
      R += Quote;
      // J is left on the closing quote, or at the end for an unclosed literal, so the loop's
      // increment moves past it.
      I = J;
    } else if (IsAsciiLetter(C)) {
      // The whole run of one letter is measured and consumed at once. For example, "LLLLL" has a
      // Count of 5 and becomes "MMMM", while "MMM" stays "MMM".
      size_t Count = 1;
      while (I + Count < P.size() && P[I + Count] == C) ++Count;
      I += Count - 1;
      switch (C) {
      case u'y': case u'Y': case u'u': case u'r': R += u"yyyy"; break;
      case u'M': case u'L': R += Count >= 4 ? u"MMMM" : UnicodeString(Count, u'M'); break;
      case u'd': R += Count >= 2 ? u"dd" : u"d"; break;
      case u'E': case u'c': case u'e': R += Count >= 4 ? u"dddd" : u"ddd"; break;
      case u'h': case u'K': R += Count >= 2 ? u"hh" : u"h"; break;
      case u'H': case u'k': R += Count >= 2 ? u"HH" : u"H"; break;
      case u'm': R += Count >= 2 ? u"mm" : u"m"; break;
      case u's': R += Count >= 2 ? u"ss" : u"s"; break;
      case u'S': R += u"zzz"; break;
      case u'a': case u'b': case u'B': R += u"AMPM"; break;
      default: break; // eras, zones, week numbers and the like have no counterpart
      }
    } else if (IsBidiMark(C)) {
      // dropped: our patterns carry no direction marks
    } else if (IsSpaceLike(C)) {
      // Space-like characters collapse into single spaces and never start the result.
      if (!R.empty() && R.back() != u' ') R += u' ';
    } else {
      R += C;
    }
  }
  // Left-out fields may leave blanks or a comma at either end.
  size_t B = 0, E = R.size();
  while (B < E && (R[B] == u' ' || R[B] == u',')) ++B;
  while (E > B && (R[E - 1] == u' ' || R[E - 1] == u',')) --E;
  // For example, "EEEE, d MMMM y G" becomes "dddd, d MMMM yyyy " because the era is dropped, and
  // trimming gives "dddd, d MMMM yyyy".
  return R.substr(B, E - B);
}

void CurrencyFormatsOfIcu(UnicodeStringView Pattern, uint8_t& CurrencyFormat, uint8_t& NegCurrFormat) {
  size_t Split = UnicodeStringView::npos;
  bool Quoted = false;
  // Only the first ';' outside quotes splits the pattern; a quoted ';' is literal text.
  for (size_t I = 0; I < Pattern.size(); ++I) {
    if (Pattern[I] == u'\'') Quoted = !Quoted;
    else if (Pattern[I] == u';' && !Quoted) {
      Split = I;
      break;
    }
  }
  const std::string Positive = CurrencyTokens(Pattern.substr(0, Split));
  // A symbol glued before the number ("SN") and any unrecognised shape both give 0.
  if (Positive == "NS") CurrencyFormat = 1;
  else if (Positive == "S N") CurrencyFormat = 2;
  else if (Positive == "N S") CurrencyFormat = 3;
  else CurrencyFormat = 0;

  const std::string Negative =
      Split == UnicodeStringView::npos ? "-" + Positive : CurrencyTokens(Pattern.substr(Split + 1));
  static const char* const Forms[16] = {"(SN)",  "-SN",   "S-N",   "SN-",  "(NS)",  "-NS",  "N-S",   "NS-",
                                        "-N S",  "-S N",  "N S-",  "S N-", "S -N",  "N- S", "(S N)", "(N S)"};
  for (uint8_t I = 0; I < 16; ++I)
    if (Negative == Forms[I]) {
      NegCurrFormat = I;
      return;
    }
  // An unmatched negative shape takes the leading-minus form of the positive placement: 0 "-SN" is
  // 1, 1 "-NS" is 5, 2 "-S N" is 9 and 3 "-N S" is 8. CurrencyFormat is always 0 to 3 here.
  static const uint8_t LeadingMinus[4] = {1, 5, 9, 8};
  NegCurrFormat = LeadingMinus[CurrencyFormat];
}

char16_t PatternSeparator(UnicodeStringView Pattern, char16_t Default) {
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char16_t C = Pattern[I];
    // Quoted text is skipped, and an unclosed quote stops the search, which gives Default.
    // "dd/MM/yyyy" yields '/', while "d MMMM yyyy" yields Default.
    if (C == u'\'' || C == u'"') {
      const size_t Close = Pattern.find(C, I + 1);
      if (Close == UnicodeStringView::npos) break;
      I = Close;
    } else if (!IsAsciiLetter(C) && C != u' ') {
      return C;
    }
  }
  return Default;
}

TFormatSettings IcuFormatSettings(const char* LocaleID) {
  TFormatSettings FS;
  // Both keywords are set on the same ID, so the number symbols are those of Latin digits and the
  // dates are Gregorian.
  const std::string ID = WithKeyword(WithKeyword(LocaleID, "numbers", "latn"), "calendar", "gregorian");

  UErrorCode Status = U_ZERO_ERROR;
  UNumberFormat* Currency = unum_open(UNUM_CURRENCY, nullptr, 0, ID.c_str(), nullptr, &Status);
  if (U_SUCCESS(Status)) {
    FS.DecimalSeparator = SingleSymbol(Currency, UNUM_DECIMAL_SEPARATOR_SYMBOL, FS.DecimalSeparator);
    FS.ThousandSeparator = SingleSymbol(Currency, UNUM_GROUPING_SEPARATOR_SYMBOL, FS.ThousandSeparator);
    UnicodeString Symbol = ReadIcuText(
        [Currency](UChar* B, int32_t N, UErrorCode* S) { return unum_getSymbol(Currency, UNUM_CURRENCY_SYMBOL, B, N, S); });
    // Direction marks are removed from the symbol; a symbol that ends up empty keeps the default
    // CurrencyString.
    std::erase_if(Symbol, IsBidiMark);
    if (!Symbol.empty()) FS.CurrencyString = Symbol;
    const int32_t Decimals = unum_getAttribute(Currency, UNUM_MAX_FRACTION_DIGITS);
    // Digit counts outside 0 to 4 are ignored, since a currency value has four decimals.
    if (Decimals >= 0 && Decimals <= 4) FS.CurrencyDecimals = static_cast<uint8_t>(Decimals);
    const UnicodeString Pattern =
        ReadIcuText([Currency](UChar* B, int32_t N, UErrorCode* S) { return unum_toPattern(Currency, false, B, N, S); });
    if (!Pattern.empty()) CurrencyFormatsOfIcu(Pattern, FS.CurrencyFormat, FS.NegCurrFormat);
  }
  // This is closed even after a failure, because ICU may still return a formatter object.
  if (Currency) unum_close(Currency);

  // An empty pattern, whether from an ICU failure or because every field was dropped, keeps the
  // default setting.
  auto Take = [](UnicodeString Pattern, UnicodeString& Into) {
    if (!Pattern.empty()) Into = std::move(Pattern);
  };
  Take(DatePattern(ID.c_str(), UDAT_NONE, UDAT_SHORT), FS.ShortDateFormat);
  Take(DatePattern(ID.c_str(), UDAT_NONE, UDAT_FULL), FS.LongDateFormat);
  Take(DatePattern(ID.c_str(), UDAT_SHORT, UDAT_NONE), FS.ShortTimeFormat);
  Take(DatePattern(ID.c_str(), UDAT_MEDIUM, UDAT_NONE), FS.LongTimeFormat);
  // The separators are read after Take, so they come from whichever pattern is finally in place,
  // ICU's or the default.
  FS.DateSeparator = PatternSeparator(FS.ShortDateFormat, FS.DateSeparator);
  FS.TimeSeparator = PatternSeparator(FS.ShortTimeFormat, FS.TimeSeparator);
  return FS;
}
