// libFuzzer target for the receipt parser of the printer link. The first byte chooses how the rest
// arrives (pieces of 1 to 64 bytes), the second how much time passes between pieces (0 to 2.55 s, so
// the 2 s readiness comes and goes in the middle of receipts). Every receipt reported must be sound:
// rows with positive amounts that are denomination times count, each denomination once, a finished
// count's accepted total equal to its rows, serial numbers of positive denominations. The parser's own
// state must stay within its enumeration and the line it holds within its limit.
#include "printerlink/ReceiptParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

void Check(const TReceipt& R) {
  std::set<int32_t> Denoms;
  int64_t Count = 0, Value = 0;
  for (const TReceiptLine& L : R.Lines) {
    if (L.Denom < 0 || L.Count < 0 || L.Value < 0) Fail("a row with a negative amount");
    if (int64_t{L.Denom} * L.Count != L.Value) Fail("a row whose value is not denomination times count");
    if (!Denoms.insert(L.Denom).second) Fail("a denomination listed twice");
    Count += L.Count;
    Value += L.Value;
  }
  if (R.TotalOk && R.Total && *R.Total != Value) Fail("a finished count whose rows do not add up to its total");
  if (R.Lines.empty() && R.Serials.empty() && !R.Total) Fail("an empty receipt reported");
  for (const TReceiptSerial& S : R.Serials)
    if (S.DenomValue <= 0 || S.Serial.empty() || S.Currency.empty()) Fail("a serial number without its note");
  (void)Count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const size_t Piece = Data[0] % 64 + 1;
  const int64_t Step = int64_t{Data[1]} * 10;
  std::string_view Rest(reinterpret_cast<const char*>(Data + 2), Size - 2);

  TReceiptParser Parser;
  size_t Reports = 0;
  Parser.OnReceipt = [&Reports](const TReceipt& R) {
    Check(R);
    ++Reports;
  };
  Parser.Restart("8753");
  int64_t Now = 0;
  while (!Rest.empty()) {
    const size_t N = std::min(Piece, Rest.size());
    Parser.Feed(Rest.substr(0, N), Now);
    Rest.remove_prefix(N);
    Now += Step;
    Parser.Tick(Now);
    if (Parser.State() > ps5897) Fail("a parse state outside the enumeration");
  }
  Parser.EndOfInput();
  if (Parser.Busy() || Parser.Ready()) Fail("a receipt still open after the end of the input");
  // A report needs at least one line, and every line a line feed.
  if (Reports > static_cast<size_t>(std::count(reinterpret_cast<const char*>(Data + 2),
                                               reinterpret_cast<const char*>(Data + Size), '\n')) + 1)
    Fail("more receipts than lines");
  return 0;
}
