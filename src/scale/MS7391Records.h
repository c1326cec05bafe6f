// Fixed-size records the MS7391 scale sends or keeps in its memory: the display, machine data, live
// count lines, reference and bank totals, and the stored count blocks. Every record is a plain byte
// layout (alignment 1, no padding) that is copied from and to wire bytes unchanged.
#pragma once

#include "base/DateTime.h"
#include "base/FormatSettings.h"
#include "base/Text.h"
#include "scale/EndianUtils.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

// The four bytes "OK\r\n" that end most answers.
inline constexpr uint8_t MS7391Handshake[4] = {0x4F, 0x4B, 0x0D, 0x0A};
bool IsHandshake(std::span<const uint8_t, 4> Bytes);

struct TMS7391Display {
  char CountText[4];
  char ValueText[7];
  char MessageText[10];
  char TotalText[9];
  char CurrText[3];
  TBigEndian24 Symbols;
  uint8_t Handshake[4];

  // The fields as shown: the decimal separator of FS goes before the last two characters of
  // ValueText (Symbols bit 17), MessageText (bit 9) and TotalText (bit 13) when the bit is set;
  // then blanks are trimmed at both ends.
  UnicodeString RenderCount() const;
  UnicodeString RenderValue(const TFormatSettings& FS = UserFormatSettings()) const;
  UnicodeString RenderMessage(const TFormatSettings& FS = UserFormatSettings()) const;
  UnicodeString RenderTotal(const TFormatSettings& FS = UserFormatSettings()) const;
  UnicodeString RenderCurrency() const;
};

struct TMS7391MachineData {
  uint8_t Unused[31];
  uint8_t SummaryCount;
  uint8_t Unused2;
  TBigEndian16 Date0;
  uint8_t KeyConfig;
  uint8_t CVIConfig;
  TBigEndian16 Serial;
  TBigEndian16 Status;
  TBigEndian16 Version;
  TBigEndian16 OnTime;
  TBigEndian16 PowerUP;
  TBigEndian16 DisChrg;

  // The option that cmdEnableCC and cmdDisableCC switch: on when either of CVIConfig's bits 4 and 5 is set.
  bool CCEnabled() const { return (CVIConfig & 0x30) != 0; }
};

// What DenomValue of a count line means for its Typ.
struct TCountDenomination {
  bool HasValueCode = false; // coins, notes and their packages carry a value code in the low byte
  uint8_t ValueCode = 0;
  uint16_t Packages = 0; // package types: the upper 16 bits
  double Value = 0;      // money of one piece (of the packaged piece), or the amount of other types
};
TCountDenomination DecodeCountDenomination(uint8_t Typ, uint32_t DenomValue);

// One line of a stored count: the first 13 bytes of a live count line.
struct TCountRecord7391 {
  uint8_t Typ; // 0 marks an empty slot of a stored count
  TBigEndian16 Item;
  TBigEndian24 DenomValue;
  TBigEndian32 SubTotal;
  TBigEndian16 Count;
  uint8_t Version;

  UnicodeString Currency() const;
  TCountDenomination Denomination() const { return DecodeCountDenomination(Typ, DenomValue); }
};

struct TCountRecord7391Live {
  uint8_t Typ;
  TBigEndian16 Item;
  TBigEndian24 DenomValue;
  TBigEndian32 SubTotal;
  TBigEndian16 Count;
  uint8_t Version;
  TBigEndian16 Content;
  uint8_t Handshake[4];

  UnicodeString Currency() const;
  TCountDenomination Denomination() const { return DecodeCountDenomination(Typ, DenomValue); }
};

struct TRefBankRecordLive {
  TBigEndian24 Reference;
  TBigEndian32 Bank;
  TBigEndian16 Item;
  uint8_t Handshake[4];

  UnicodeString Currency() const;
};

struct TCountHeader7391 {
  uint8_t BlockID;
  TLittleEndian16 Date; // bits 0-6 year - 2000, bits 7-10 month, bits 11-15 day
  TLittleEndian24 Time; // bits 0-5 second, bits 6-11 minute, bits 12-16 hour
  uint8_t Unused;
  TBigEndian16 Reference;

  // False when the fields do not form a valid moment.
  bool TryGetDateTime(TDateTime& Result) const;
  // The moment of the count; an invalid one is replaced by the current local time.
  TDateTime GetDateTime() const;
  // Raises ERangeError outside the years 2000 to 2127.
  void SetDateTime(TDateTime D);
};

struct TCountFooter7391 {
  uint8_t Unused;
  TLittleEndian32 Total;
  TLittleEndian24 Bank;
};

inline constexpr int CountRecords7391 = 79;

struct TCountBlock7391 {
  TCountHeader7391 Header;
  TCountRecord7391 Records[CountRecords7391];
  TCountFooter7391 Footer;
};
using PCountBlock7391 = TCountBlock7391*;

#define TT_WIRE_RECORD(T, Size)                                                                              \
  static_assert(sizeof(T) == (Size) && alignof(T) == 1, #T " must be packed");                               \
  static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>)
TT_WIRE_RECORD(TMS7391Display, 40);
TT_WIRE_RECORD(TMS7391MachineData, 49);
TT_WIRE_RECORD(TCountRecord7391, 13);
TT_WIRE_RECORD(TCountRecord7391Live, 19);
TT_WIRE_RECORD(TRefBankRecordLive, 13);
TT_WIRE_RECORD(TCountHeader7391, 9);
TT_WIRE_RECORD(TCountFooter7391, 8);
TT_WIRE_RECORD(TCountBlock7391, 1044);
#undef TT_WIRE_RECORD

// Copies a record from the first sizeof(T) bytes of Src; false (Dest untouched) when Src is shorter.
template <class T> bool ReadWireRecord(std::span<const uint8_t> Src, T& Dest) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  if (Src.size() < sizeof(T)) return false;
  std::memcpy(&Dest, Src.data(), sizeof(T));
  return true;
}

template <class T> std::array<uint8_t, sizeof(T)> WireBytes(const T& Record) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  std::array<uint8_t, sizeof(T)> R;
  std::memcpy(R.data(), &Record, sizeof(T));
  return R;
}
