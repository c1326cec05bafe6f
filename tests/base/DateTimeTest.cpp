// Date-time encoding, decoding and the file-time scale.
#include "base/DateTime.h"
#include "base/Exceptions.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(DateTime, KnownDays) {
  struct Case {
    int Y, M, D;
    double Value;
  } Cases[] = {{1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {2000, 1, 1, 36526},
               {2026, 12, 13, 46369}, {1800, 1, 1, -36522}, {2024, 2, 29, 45351}};
  for (const auto& C : Cases) {
    EXPECT_EQ(EncodeDate(C.Y, C.M, C.D), C.Value) << C.Y << "-" << C.M << "-" << C.D;
    int Y, M, D;
    DecodeDate(C.Value, Y, M, D);
    // Packing as YYYYMMDD puts the whole date in one failure message.
    EXPECT_EQ(Y * 10000 + M * 100 + D, C.Y * 10000 + C.M * 100 + C.D);
  }
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond) {
  const TDateTime T = EncodeDateTime(2026, 12, 13, 23, 59, 59, 999);
  int H, Mi, S, Ms;
  DecodeTime(T, H, Mi, S, Ms);
  EXPECT_EQ(H * 10000000 + Mi * 100000 + S * 1000 + Ms, 23 * 10000000 + 59 * 100000 + 59 * 1000 + 999);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", T), u"2026-12-13 23:59:59.999");
}

TEST(DateTime, InvalidPartsAreRefused) {
  TDateTime R;
  // 2023 is not a leap year, so February has no 29th.
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, R));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, R));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, R));
  // Hour 24 and millisecond 1000 are each one past the end of their range.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, R));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, R));
  EXPECT_THROW(EncodeDate(2023, 2, 30), EConvertError);
}

TEST(DateTime, FileTimeScale) {
  EXPECT_EQ(DateTimeToFileTime(0), FileTimeOfDateTimeZero);
  // The file-time scale counts from 1601-01-01, so that day is 0.
  EXPECT_EQ(DateTimeToFileTime(EncodeDate(1601, 1, 1)), 0);
  const TDateTime D = EncodeDateTime(2026, 12, 13, 12, 30, 0, 250);
  // 1e-9 days is about 86 microseconds, far below the 250 ms part being kept.
  EXPECT_NEAR(FileTimeToDateTime(DateTimeToFileTime(D)), D, 1e-9);
  // The clock and the file-time clock agree to within a few seconds.
  EXPECT_NEAR(FileTimeToDateTime(FileTimeNowUTC()), NowUTC(), 5.0 / 86400);
  // 1e-6 days is about 86 ms.
  EXPECT_NEAR(UTCToLocal(LocalToUTC(D)), D, 1e-6);
}
