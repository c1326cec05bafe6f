// Decoding helpers of the scale's records: display text rendering, count-line denominations and the
// packed date and time of a stored count.
#include "scale/MS7391Records.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "scale/MS7391Codes.h"

// These compile-time checks pin each packed record field to its byte offset on the wire. A layout
// change that moves a field stops the build instead of silently misreading scale data.
#define TT_CHECK_OFFSET(T, Field, Offset) static_assert(offsetof(T, Field) == (Offset), #T "." #Field)
TT_CHECK_OFFSET(TMS7391Display, ValueText, 4);
TT_CHECK_OFFSET(TMS7391Display, MessageText, 11);
TT_CHECK_OFFSET(TMS7391Display, TotalText, 21);
TT_CHECK_OFFSET(TMS7391Display, CurrText, 30);
TT_CHECK_OFFSET(TMS7391Display, Symbols, 33);
TT_CHECK_OFFSET(TMS7391Display, Handshake, 36);
TT_CHECK_OFFSET(TMS7391MachineData, SummaryCount, 31);
TT_CHECK_OFFSET(TMS7391MachineData, Date0, 33);
TT_CHECK_OFFSET(TMS7391MachineData, KeyConfig, 35);
TT_CHECK_OFFSET(TMS7391MachineData, CVIConfig, 36);
TT_CHECK_OFFSET(TMS7391MachineData, Serial, 37);
TT_CHECK_OFFSET(TMS7391MachineData, Status, 39);
TT_CHECK_OFFSET(TMS7391MachineData, Version, 41);
TT_CHECK_OFFSET(TMS7391MachineData, OnTime, 43);
TT_CHECK_OFFSET(TMS7391MachineData, PowerUP, 45);
TT_CHECK_OFFSET(TMS7391MachineData, DisChrg, 47);
TT_CHECK_OFFSET(TCountRecord7391Live, Item, 1);
TT_CHECK_OFFSET(TCountRecord7391Live, DenomValue, 3);
TT_CHECK_OFFSET(TCountRecord7391Live, SubTotal, 6);
TT_CHECK_OFFSET(TCountRecord7391Live, Count, 10);
TT_CHECK_OFFSET(TCountRecord7391Live, Version, 12);
TT_CHECK_OFFSET(TCountRecord7391Live, Content, 13);
TT_CHECK_OFFSET(TCountRecord7391Live, Handshake, 15);
TT_CHECK_OFFSET(TCountRecord7391, Version, 12);
TT_CHECK_OFFSET(TRefBankRecordLive, Bank, 3);
TT_CHECK_OFFSET(TRefBankRecordLive, Item, 7);
TT_CHECK_OFFSET(TRefBankRecordLive, Handshake, 9);
TT_CHECK_OFFSET(TCountHeader7391, Date, 1);
TT_CHECK_OFFSET(TCountHeader7391, Time, 3);
TT_CHECK_OFFSET(TCountHeader7391, Unused, 6);
TT_CHECK_OFFSET(TCountHeader7391, Reference, 7);
TT_CHECK_OFFSET(TCountFooter7391, Total, 1);
TT_CHECK_OFFSET(TCountFooter7391, Bank, 5);
TT_CHECK_OFFSET(TCountBlock7391, Records, 9);
TT_CHECK_OFFSET(TCountBlock7391, Footer, 1036);
#undef TT_CHECK_OFFSET

// Compares the four bytes with MS7391Handshake and nothing beyond them.
bool IsHandshake(std::span<const uint8_t, 4> Bytes) {
  return std::memcmp(Bytes.data(), MS7391Handshake, 4) == 0;
}

namespace {

// Chars is a fixed-width field, not null-terminated, so all Len bytes are converted. With Decimal,
// the separator goes before the last two characters and trimming comes after, so "  1234" becomes
// "12.34".
UnicodeString RenderField(const char* Chars, size_t Len, bool Decimal, const TFormatSettings& FS) {
  UnicodeString S = AnsiToUnicode(AnsiStringView(Chars, Len));
  if (Decimal) S.insert(S.size() - 2, 1, FS.DecimalSeparator);
  return Trim(S);
}

// Symbols is read as one 24-bit big-endian value. Bit numbers count from its least significant
// bit.
bool SymbolBit(const TBigEndian24& Symbols, int Bit) {
  return (Symbols.Value() >> Bit) & 1;
}

} // namespace

// The count and currency fields never take a decimal separator, and they always use the user's
// format settings.
UnicodeString TMS7391Display::RenderCount() const {
  return RenderField(CountText, sizeof(CountText), false, UserFormatSettings());
}

UnicodeString TMS7391Display::RenderValue(const TFormatSettings& FS) const {
  // Bit 17 of Symbols decides the separator for the value text. The message uses bit 9 and the
  // total bit 13.
  return RenderField(ValueText, sizeof(ValueText), SymbolBit(Symbols, 17), FS);
}

UnicodeString TMS7391Display::RenderMessage(const TFormatSettings& FS) const {
  return RenderField(MessageText, sizeof(MessageText), SymbolBit(Symbols, 9), FS);
}

UnicodeString TMS7391Display::RenderTotal(const TFormatSettings& FS) const {
  return RenderField(TotalText, sizeof(TotalText), SymbolBit(Symbols, 13), FS);
}

UnicodeString TMS7391Display::RenderCurrency() const {
  return RenderField(CurrText, sizeof(CurrText), false, UserFormatSettings());
}

// Coin, roll and bag value codes scale by 0.1; note, bundle, clip and sleeve codes scale by 10.
// Package types keep a package count above the low byte: itRoll with 0x3207 gives 50 packages and
// value code 7. Any other type is plain cents, so 250 gives 2.5 with no value code.
TCountDenomination DecodeCountDenomination(uint8_t Typ, uint32_t DenomValue) {
  TCountDenomination R;
  double Scale = 0;
  switch (Typ) {
  case itCoin:
    Scale = 0.1;
    break;
  case itNote:
    Scale = 10;
    break;
  case itRoll:
  case itBag:
    Scale = 0.1;
    R.Packages = static_cast<uint16_t>(DenomValue >> 8);
    break;
  case itBundle:
  case itClip:
  case itSleeve:
    Scale = 10;
    R.Packages = static_cast<uint16_t>(DenomValue >> 8);
    break;
  default:
    R.Value = DenomValue * 0.01;
    return R; // an amount in cents
  }
  R.HasValueCode = true;
  R.ValueCode = static_cast<uint8_t>(DenomValue);
  R.Value = ValueCodeToRaw(R.ValueCode) * Scale;
  return R;
}

UnicodeString TCountRecord7391::Currency() const {
  return DecodeCurrencyCode(Item);
}
UnicodeString TCountRecord7391Live::Currency() const {
  return DecodeCurrencyCode(Item);
}
UnicodeString TRefBankRecordLive::Currency() const {
  return DecodeCurrencyCode(Item);
}

// Date packs year minus 2000 in bits 0-6, month in bits 7-10 and day in bits 11-15. Time packs
// seconds in bits 0-5, minutes in bits 6-11 and hours from bit 12. Example: 15 March 2024 is 24 |
// 3<<7 | 15<<11 = 31128. An impossible field such as month 0 returns false and leaves Result
// untouched.
bool TCountHeader7391::TryGetDateTime(TDateTime& Result) const {
  const uint16_t D = Date;
  const uint32_t T = Time;
  TDateTime DatePart, TimePart;
  if (!TryEncodeDate(2000 + (D & 0x7F), (D >> 7) & 0x0F, D >> 11, DatePart)) return false;
  if (!TryEncodeTime((T >> 12) & 0x1F, (T >> 6) & 0x3F, T & 0x3F, 0, TimePart)) return false;
  Result = DatePart + TimePart;
  return true;
}

TDateTime TCountHeader7391::GetDateTime() const {
  TDateTime R;
  // An undecodable stamp yields the current time rather than an error, so callers cannot tell it
  // from a real one.
  return TryGetDateTime(R) ? R : Now();
}

void TCountHeader7391::SetDateTime(TDateTime D) {
  int Y, M, Dd, H, N, S, Ms;
  DecodeDate(D, Y, M, Dd);
  DecodeTime(D, H, N, S, Ms);
  // Seven bits hold only the offsets 0 to 127, so years outside 2000-2127 are refused before
  // anything is written.
  if (Y < 2000 || Y > 2127) throw ERangeError(Format("Year %d cannot be stored in a count block", {Y}));
  Date.SetValue(static_cast<uint16_t>((Y - 2000) | (M << 7) | (Dd << 11)));
  // Milliseconds are dropped. Example: 14:30:05 packs as 5 | 30<<6 | 14<<12 = 59269.
  Time.SetValue(static_cast<uint32_t>(S | (N << 6) | (H << 12)));
}
