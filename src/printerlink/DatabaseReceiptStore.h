// The count database as the printer link's store: a finished count becomes one COUNTS row (status 1,
// its time, total, currency, source, its rows as JSON in DETAILS) with its serial numbers under the
// row's identifier, in one transaction of TMSDatabase7391::StoreCount.
#pragma once

#include "database/MS7391Database.h"
#include "printerlink/ReceiptStore.h"

class TDatabaseReceiptStore : public IReceiptStore {
public:
  // The database must outlive the store.
  explicit TDatabaseReceiptStore(TMSDatabase7391& ADatabase) : FDatabase(ADatabase) {}

  int32_t StoreCount(const TReceipt& Count, TDateTime When) override;
  // The database stores serial numbers of an existing count one by one, each in its own transaction.
  void StoreSerials(int32_t CountID, const std::vector<TReceiptSerial>& Serials) override;

  // The stored form of a count; When is local time. Raises ERangeError for a total beyond 32 bits.
  static TStoredCount StoredCountOf(const TReceipt& Count, TDateTime When);

private:
  TMSDatabase7391& FDatabase;
};
