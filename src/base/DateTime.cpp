// Date-time arithmetic on the day-count scale, the file-time scale and the clock.
#include "base/DateTime.h"

#include "base/Exceptions.h"

#include <cmath>
#include <ctime>

#include <sys/time.h>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  // The year is shifted to start in March, so January and February count in the previous year and
  // a leap day falls last. Trace for 1970-01-01: Y=1969, Era=4, Yoe=369, Doy=306, Doe=135080, and
  // 584388+135080-719468 gives 0.
  Y -= M <= 2;
  // Subtracting 399 makes the division floor for negative years.
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

// This is the inverse of DaysFromCivil: Z is first rebased to 0000-03-01, and then era, year of
// era and March-based day are peeled off in turn.
void CivilFromDays(int64_t Z, int& Y, int& M, int& D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  // These terms remove the leap days in the era, so that dividing by 365 gives the year within the
  // era.
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  // Months 1 and 2 belong to the calendar year after the March-based year.
  Y = static_cast<int>(static_cast<int64_t>(Yoe) + Era * 400 + (M <= 2));
}

// This is the number of days from 1899-12-30 to 1970-01-01, the difference between the two day
// scales.
constexpr int64_t DaysFrom1899To1970 = 25569;

// Milliseconds of the day held in the fraction, rounded to the nearest millisecond.
void SplitDateTime(TDateTime D, int64_t& Days, int64_t& MSecOfDay) {
  double IntPart;
  // fabs keeps the time of day positive for negative dates. For example, -1.25 splits into day -1
  // and 06:00.
  const double Frac = std::fabs(std::modf(D, &IntPart));
  Days = static_cast<int64_t>(IntPart);
  MSecOfDay = static_cast<int64_t>(std::llround(Frac * 86400000.0));
  // For example, a fraction of 0.99999999 rounds to 86400000 ms, so the day is moved one step away
  // from zero, matching the sign of D.
  if (MSecOfDay >= 86400000) { // rounding carried into the next day
    MSecOfDay -= 86400000;
    Days += D < 0 ? -1 : 1;
  }
}

TDateTime FromTimeSpec(const timespec& Ts, bool Local) {
  time_t Secs = Ts.tv_sec;
  if (Local) {
    tm Tm{};
    localtime_r(&Secs, &Tm);
    // Adding the zone offset makes the result read as local wall-clock time.
    Secs += Tm.tm_gmtoff;
  }
  return static_cast<double>(Secs) / 86400.0 + DaysFrom1899To1970 + static_cast<double>(Ts.tv_nsec) / 86400e9;
}

} // namespace

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1 to 12, because it indexes the table directly.
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  // Month is checked before DaysInMonth is called, so the table is never indexed out of range.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Result = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) +
                               DaysFrom1899To1970);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  // For example, 12:00:00.000 is 43200000 ms, which divided by 86400000 gives 0.5.
  Result = (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / 86400000.0;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime R;
  if (!TryEncodeDate(Year, Month, Day, R)) throw EConvertError(std::string_view("Invalid argument to date encode"));
  return R;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime R;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, R)) throw EConvertError(std::string_view("Invalid argument to time encode"));
  return R;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  const TDateTime D = EncodeDate(Year, Month, Day);
  const TDateTime T = EncodeTime(Hour, Min, Sec, MSec);
  // For negative dates the time is subtracted, so that its magnitude stays the time of day, as
  // SplitDateTime expects. For example, 1899-12-29 06:00 is -1 - 0.25 = -1.25.
  return D < 0 ? D - T : D + T;
}

void DecodeDate(TDateTime D, int& Year, int& Month, int& Day) {
  int64_t Days, MSec;
  SplitDateTime(D, Days, MSec);
  CivilFromDays(Days - DaysFrom1899To1970, Year, Month, Day);
}

void DecodeTime(TDateTime D, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t Days, Ms;
  SplitDateTime(D, Days, Ms);
  // Ms is always in [0, 86400000), so Hour is always in 0 to 23.
  Hour = static_cast<int>(Ms / 3600000);
  Min = static_cast<int>(Ms / 60000 % 60);
  Sec = static_cast<int>(Ms / 1000 % 60);
  MSec = static_cast<int>(Ms % 1000);
}

TDateTime Now() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  return FromTimeSpec(Ts, true);
}

TDateTime NowUTC() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  return FromTimeSpec(Ts, false);
}

TFileTime FileTimeNowUTC() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
  return (static_cast<int64_t>(Ts.tv_sec) + 11644473600LL) * 10000000LL + Ts.tv_nsec / 100;
}

TFileTime DateTimeToFileTime(TDateTime D) {
  return static_cast<TFileTime>(std::llround(D * static_cast<double>(FileTimeTicksPerDay))) + FileTimeOfDateTimeZero;
}

TDateTime FileTimeToDateTime(TFileTime F) {
  // Whole days and the remainder are converted separately, which keeps more precision than
  // dividing the large tick count as one double.
  const int64_t T = F - FileTimeOfDateTimeZero;
  return static_cast<double>(T / FileTimeTicksPerDay) +
         static_cast<double>(T % FileTimeTicksPerDay) / static_cast<double>(FileTimeTicksPerDay);
}

TDateTime LocalToUTC(TDateTime Local) {
  const double Secs = (Local - DaysFrom1899To1970) * 86400.0;
  const time_t Whole = static_cast<time_t>(std::floor(Secs));
  tm Tm{};
  gmtime_r(&Whole, &Tm); // the local wall clock read as if it were UTC
  // A value of -1 lets mktime decide whether daylight saving applies at that moment.
  Tm.tm_isdst = -1;
  const time_t Utc = mktime(&Tm);
  // This adds back the sub-second part that floor dropped.
  return static_cast<double>(Utc) / 86400.0 + DaysFrom1899To1970 + (Secs - static_cast<double>(Whole)) / 86400.0;
}

TDateTime UTCToLocal(TDateTime Utc) {
  const double Secs = (Utc - DaysFrom1899To1970) * 86400.0;
  const time_t Whole = static_cast<time_t>(std::floor(Secs));
  tm Tm{};
  localtime_r(&Whole, &Tm);
  // The offset used is the one in force at the UTC instant.
  return Utc + static_cast<double>(Tm.tm_gmtoff) / 86400.0;
}

UnicodeString FormatDateTime(UnicodeStringView Pattern, TDateTime D) {
  int Y, Mo, Dd, H, Mi, S, Ms;
  DecodeDate(D, Y, Mo, Dd);
  DecodeTime(D, H, Mi, S, Ms);
  // Pad zero-fills on the left up to width W and never truncates. For example, Pad(7, 3) gives
  // "007".
  auto Pad = [](int V, int W) { return IntToStr(V).insert(0, static_cast<size_t>(std::max<int>(0, W - static_cast<int>(IntToStr(V).size()))), u'0'); };
  UnicodeString R;
  size_t I = 0;
  auto Starts = [&](const char16_t* T) { return Pattern.substr(I).starts_with(T); };
  // The longer tokens are tried first, so "yyyy" wins over "yy". "mm" is always the month, and
  // minutes use "nn".
  while (I < Pattern.size()) {
    if (Starts(u"yyyy")) R += Pad(Y, 4), I += 4;
    else if (Starts(u"yy")) R += Pad(Y % 100, 2), I += 2;
    else if (Starts(u"mm")) R += Pad(Mo, 2), I += 2;
    else if (Starts(u"dd")) R += Pad(Dd, 2), I += 2;
    else if (Starts(u"hh")) R += Pad(H, 2), I += 2;
    else if (Starts(u"nn")) R += Pad(Mi, 2), I += 2;
    else if (Starts(u"ss")) R += Pad(S, 2), I += 2;
    else if (Starts(u"zzz")) R += Pad(Ms, 3), I += 3;
    else R += Pattern[I++];
  }
  return R;
}
