// Where the printer link keeps finished counts: an abstract store, so that the link runs and is tested
// without a database, and the count database plugs in through a small adapter. Also the text of a
// count's rows as the DETAILS of its stored row.
#pragma once

#include "base/DateTime.h"
#include "printerlink/Receipt.h"

#include <cstdint>
#include <string>
#include <vector>

class IReceiptStore {
public:
  virtual ~IReceiptStore() = default;
  // Stores one finished count (source, currency, When, total, rows) and its serial numbers under its
  // new identifier, all in one transaction; returns the identifier. Raises when nothing was stored.
  virtual int32_t StoreCount(const TReceipt& Count, TDateTime When) = 0;
  // Stores serial numbers that were printed after the count CountID, in one transaction.
  virtual void StoreSerials(int32_t CountID, const std::vector<TReceiptSerial>& Serials) = 0;
};

// The rows as a JSON array: [{"denom":500,"count":10,"value":5000},...] (cents, print order).
std::string CountDetailsJson(const std::vector<TReceiptLine>& Lines);
// The sum of the rows' values in cents.
int64_t CountTotal(const std::vector<TReceiptLine>& Lines);
