// What the printer link makes of a receipt: the rows of a count (denomination, pieces, value, all
// in cents), the printed total, the serial numbers of the notes, and whether the link finished the
// count or threw it away. The parser reports every receipt it finishes or throws away in this form.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"

#include <cstdint>
#include <optional>
#include <vector>

// Where the parser stands in a receipt (the declared order is the ordinal order).
enum TParseState : uint8_t {
  psHeader,
  psDashLine1,
  psContent,
  psSum,
  psCurrency,
  psCurrency2,
  psCurrency3,
  psDateTime,
  psSerial,
  psWait,
  ps5897,
};

// "psHeader" and so on; "?" for a value outside the enumeration.
const char* ParseStateName(TParseState State) noexcept;

struct TReceiptLine {
  int32_t Denom = 0; // cents
  int32_t Count = 0; // pieces
  int32_t Value = 0; // cents
  bool operator==(const TReceiptLine&) const = default;
};

struct TReceiptSerial {
  AnsiString Currency;
  int32_t DenomValue = 0; // cents
  AnsiString Serial;
  bool operator==(const TReceiptSerial&) const = default;
};

struct TReceipt {
  AnsiString Source;   // "5897", "9416", "630-T", "8729" or "8753"
  AnsiString Currency; // as printed ("EURO" is read as "EUR"); empty for a block of serial numbers alone
  std::vector<TReceiptLine> Lines; // in print order
  // Cents of the total: the accepted one of a finished count, the last one read of a count thrown away.
  std::optional<int64_t> Total;
  bool TotalOk = false; // true when the link finished the count, false when it threw it away
  std::vector<TReceiptSerial> Serials;
  std::optional<TDateTime> When; // the receipt's own date and time (local), when it prints one
  // A block of serial numbers alone that came right after a finished count, and so belongs to it.
  bool FollowsCount = false;
};
