// Date-time values (days since 1899-12-30 as a double, the fraction being the time of day) and file
// times (100 ns units since 1601-01-01 UTC).
#pragma once

#include "base/Text.h"

#include <cstdint>

using TDateTime = double;
using TFileTime = int64_t;

inline constexpr int64_t FileTimeTicksPerDay = 864000000000LL;
inline constexpr int64_t FileTimeTicksPerMillisecond = 10000LL;
// File time of 1899-12-30 00:00:00.
inline constexpr int64_t FileTimeOfDateTimeZero = 94353120000000000LL;

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime D, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime D, int& Hour, int& Min, int& Sec, int& MSec);
bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// Local time now, and UTC now.
TDateTime Now();
TDateTime NowUTC();
TFileTime FileTimeNowUTC();
// Time-zone-free conversions between the two scales.
TFileTime DateTimeToFileTime(TDateTime D);
TDateTime FileTimeToDateTime(TFileTime F);
TDateTime LocalToUTC(TDateTime Local);
TDateTime UTCToLocal(TDateTime Utc);

// Formats with the patterns yyyy, yy, mm, dd, hh, nn, ss, zzz; other characters are copied.
UnicodeString FormatDateTime(UnicodeStringView Pattern, TDateTime D);
