// Turns a receipt into the count database's stored count: texts from the machines' 8-bit code page,
// the time as seconds since 1970 (UTC), the total from the rows.
#include "printerlink/DatabaseReceiptStore.h"

#include "base/Format.h"

#include <cmath>
#include <limits>

namespace {

constexpr TDateTime UnixEpoch = 25569.0; // 1970-01-01 as days since 1899-12-30

} // namespace

TStoredCount TDatabaseReceiptStore::StoredCountOf(const TReceipt& Count, TDateTime When) {
  TStoredCount S;
  const double Seconds = std::round((LocalToUTC(When) - UnixEpoch) * 86400.0);
  if (!(Seconds >= 0 && Seconds <= std::numeric_limits<int32_t>::max()))
    throw ERangeError(std::string_view("The time of the count does not fit the database"));
  S.When = static_cast<int32_t>(Seconds);
  const int64_t Total = CountTotal(Count.Lines);
  if (Total > std::numeric_limits<int32_t>::max())
    throw ERangeError(std::string_view("The total of the count does not fit the database"));
  S.Total = static_cast<int32_t>(Total);
  S.Currency = AnsiToUnicode(Count.Currency);
  S.Source = AnsiToUnicode(Count.Source);
  S.Details = UTF8ToUnicode(CountDetailsJson(Count.Lines));
  for (const TReceiptSerial& Serial : Count.Serials)
    S.Serials.push_back({AnsiToUnicode(Serial.Currency), Serial.DenomValue, AnsiToUnicode(Serial.Serial)});
  return S;
}

int32_t TDatabaseReceiptStore::StoreCount(const TReceipt& Count, TDateTime When) {
  return FDatabase.StoreCount(StoredCountOf(Count, When));
}

void TDatabaseReceiptStore::StoreSerials(int32_t CountID, const std::vector<TReceiptSerial>& Serials) {
  for (const TReceiptSerial& Serial : Serials)
    FDatabase.SerialInsert(CountID, AnsiToUnicode(Serial.Currency), Serial.DenomValue, AnsiToUnicode(Serial.Serial));
}
