// The receipt parser without a port: each machine's receipt, back-to-back receipts, LF and CR LF,
// blank lines, the CR and ESC rules of a line, receipts cut off, with a wrong total or a repeated
// denomination, serial blocks and what may follow them, the 2 s readiness, split arrivals and noise.
#include "ReceiptTestSupport.h"

#include "printerlink/ReceiptParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty Expected means the input must report nothing at all.
struct TParseCase {
  const char* Name;
  std::string Input;
  std::vector<std::string> Expected; // Describe() of each reported receipt, in order
};

// Puts '\r' before every '\n', so "EUR 5 10 50\n" becomes "EUR 5 10 50\r\n".
std::string WithCRLF(const std::string& S) {
  std::string Out;
  for (char C : S) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// The table is built once and used by two tests, so every case is checked both as one arrival and
// byte by byte. In the expected strings, amounts are kept in hundredths: row "EUR 5 10 50" becomes
// 500x10=5000, and the 5897 amount "0.50" becomes 50. "total=-" means no total was read, and
// "lost" means TotalOk is false.
const std::vector<TParseCase>& Cases() {
  static const std::vector<TParseCase> List = {
      {"8753 receipt", R8753, {"8753 EUR [500x10=5000 1000x2=2000] total=7000 ok"}},
      {"8753 receipt with CR LF line ends", WithCRLF(R8753), {"8753 EUR [500x10=5000 1000x2=2000] total=7000 ok"}},
      // The header begins with ESC "!": control characters around it are trimmed, ESC is not.
      {"9416 receipt", R9416, {"9416 EUR [500x10=5000] total=5000 ok"}},
      {"9416 receipt in EURO", "\x1b!\nEURO\nDENO\n----\nEURO 5 10 50\n----\nTOTAL 10 50\n",
       {"9416 EUR [500x10=5000] total=5000 ok"}},
      {"630-T receipt with its serial numbers", R630T,
       {"630-T EUR [500x10=5000 1000x2=2000] total=7000 ok EUR:5000:AB1234567* EUR:1000:CD7654321 @2024-05-01 12:30"}},
      {"8729 receipt", R8729, {"8729 EUR [500x10=5000 1000x2=2000] total=- ok @2024-05-01 12:30"}},
      {"8729 receipt printed month first", Header8729("12/31/2024", "23:59") + "EUR QUANTITY VALUE\n5 1 5\nSUM\n",
       {"8729 EUR [500x1=500] total=- ok @2024-12-31 23:59"}},
      {"5897 receipt", R5897, {"5897 EUR [50x10=500 200x3=600] total=- ok"}},
      {"5897 header carrying a row before its ESC", "1 0.50 10 5.00\x1b" "E TOTAL:\nTIME: 12:30\n",
       {"5897 EUR [50x10=500] total=- ok"}},
      {"receipts back to back", R8753 + R9416 + R8729 + R5897 + R630T,
       {"8753 EUR [500x10=5000 1000x2=2000] total=7000 ok", "9416 EUR [500x10=5000] total=5000 ok",
        "8729 EUR [500x10=5000 1000x2=2000] total=- ok @2024-05-01 12:30", "5897 EUR [50x10=500 200x3=600] total=- ok",
        "630-T EUR [500x10=5000 1000x2=2000] total=7000 ok EUR:5000:AB1234567* EUR:1000:CD7654321 @2024-05-01 12:30"}},
      {"blank lines are skipped, the lines after them handled",
       "\n\nDENO\n\n----\n   \n\t\nEUR 5 10 50\n\r\n----\n \x01\nTOTAL 10 50\n\n",
       {"8753 EUR [500x10=5000] total=5000 ok"}},
      {"a line keeps what follows its first CR", "NOISE\rDENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50\n",
       {"8753 EUR [500x10=5000] total=5000 ok"}},
      {"a line holding ESC D keeps its CR part", "\x1b" "DX\rDENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50\n", {}},
      {"lower case is read as upper case", "deno\n----\neur 5 10 50\n----\ntotal 10 50\n",
       {"8753 EUR [500x10=5000] total=5000 ok"}},
      {"a receipt cut off is thrown away at the end", "DENO\n----\nEUR 5 10 50\n", {"8753 EUR [500x10=5000] total=- lost"}},
      {"a wrong total throws the count away at the next header",
       "DENO\n----\nEUR 5 10 50\n----\nTOTAL 10 40\nDENO\n----\nEUR 1 1 1\n----\nTOTAL 1 1\n",
       {"8753 EUR [500x10=5000] total=4000 lost", "8753 EUR [100x1=100] total=100 ok"}},
      {"a row whose value is not denomination times count ends the receipt",
       "DENO\n----\nEUR 5 10 40\n----\nTOTAL 10 40\n", {}},
      {"a row in another currency ends the receipt", "DENO\n----\nEUR 5 10 50\nCHF 5 1 5\n----\nTOTAL 11 55\n",
       {"8753 EUR [500x10=5000] total=- lost"}},
      {"a denomination listed twice throws the receipt away",
       "DENO\n----\nEUR 5 10 50\nEUR 5 1 5\nEUR 10 1 10\n----\nTOTAL 12 65\nDENO\n----\nEUR 1 1 1\n----\nTOTAL 1 1\n",
       {"8753 EUR [500x10=5000] total=- lost", "8753 EUR [100x1=100] total=100 ok"}},
      {"an 8729 one-word line other than SUM throws the count away",
       Header8729("01/05/2024", "12:30") + "EUR QUANTITY VALUE\n5 10 50\nEND\n",
       {"8729 EUR [500x10=5000] total=- lost @2024-05-01 12:30"}},
      // The serial block after a 9416 count belongs to it; the next receipt's header ends the block
      // and is read again as a header.
      {"a receipt right after a serial block is read",
       R9416 + "SERIAL NUMBERS\nEUR 50 AB1\nDENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50\n",
       {"9416 EUR [500x10=5000] total=5000 ok", "9416  [] total=- ok EUR:5000:AB1 +follows",
        "9416 EUR [500x10=5000] total=5000 ok"}},
      {"a 630-T date line ends a serial block and starts its receipt",
       R9416 + "SERIAL NUMBERS\nEUR 50 AB1\n2024-05-01 12:30\nEUR\nDENO\n----\n5 10 50\n----\nTOT 10 50\n",
       {"9416 EUR [500x10=5000] total=5000 ok", "9416  [] total=- ok EUR:5000:AB1 +follows",
        "630-T EUR [500x10=5000] total=5000 ok @2024-05-01 12:30"}},
      {"a serial block after a receipt thrown away stands alone",
       "DENO\n----\nEUR 5 10 50\n----\nTOTAL 1 1\nSERIAL\nEUR 50 AB1\n",
       {"8753 EUR [500x10=5000] total=100 lost", "8753  [] total=- ok EUR:5000:AB1"}},
      {"a receipt within 2 s of a 630-T total ends that count",
       "2024-05-01 12:30\nEUR\nDENO\n----\n5 10 50\n----\nTOT 10 50\n"
       "2024-05-01 12:31\nEUR\nDENO\n----\n10 1 10\n----\nTOT 1 10\n",
       {"630-T EUR [500x10=5000] total=5000 ok @2024-05-01 12:30", "630-T EUR [1000x1=1000] total=1000 ok @2024-05-01 12:31"}},
      {"a 5897 receipt cut off is thrown away by the next one",
       "TOTAL:\n1 0.50 10 5.00\nTOTAL:\n1 1.00 2 2.00\nTIME: 12:00\n",
       {"5897 EUR [50x10=500] total=- lost", "5897 EUR [100x2=200] total=- ok"}},
      {"an 8729 receipt cut off is thrown away by the next one",
       Header8729("01/05/2024", "12:30") + "EUR QUANTITY VALUE\n5 10 50\n" + R8729,
       {"8729 EUR [500x10=5000] total=- lost @2024-05-01 12:30",
        "8729 EUR [500x10=5000 1000x2=2000] total=- ok @2024-05-01 12:30"}},
      {"a 5897 receipt without rows reports nothing", "TOTAL:\nTIME: 12:00\n", {}},
      {"an impossible date leaves the time out", "2024-13-45 25:99\nEUR\nDENO\n----\n5 1 5\n----\nTOT 1 5\n",
       {"630-T EUR [500x1=500] total=500 ok"}},
      {"numbers beyond 32 bits fail the row", "DENO\n----\nEUR 99999999999 1 99999999999\n----\nTOTAL 1 99999999999\n", {}},
      {"an unfinished last line is not read", "DENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50", {"8753 EUR [500x10=5000] total=- lost"}},
  };
  return List;
}

TEST(ReceiptParser, ReadsEachCaseAsTheLinkWould) {
  for (const TParseCase& C : Cases()) {
    SCOPED_TRACE(C.Name);
    // One Feed of the whole input at time 0, then EndOfInput, as ParseAll does.
    EXPECT_EQ(DescribeAll(ParseAll(C.Input)), C.Expected);
  }
}

// Feeding one byte per call must give the same receipts as the whole input, so the parser has to
// carry unfinished lines and its state from one Feed to the next.
TEST(ReceiptParser, ArrivalsSplitAnywhereGiveTheSameReceipts) {
  for (const TParseCase& C : Cases()) {
    SCOPED_TRACE(C.Name);
    TReceiptParser P;
    std::vector<TReceipt> Out;
    P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
    P.Restart("8753");
    // The view points at the loop variable and is only valid during this call. Every time is 0, so
    // the 2 s readiness never passes by time here.
    for (char Byte : C.Input) P.Feed(std::string_view(&Byte, 1), 0);
    P.EndOfInput();
    EXPECT_EQ(DescribeAll(Out), C.Expected);
  }
}

// 8729 rows are kept in Data() without being reported until SUM. SUM reports them as TotalOk
// without any total, goes back to psHeader and leaves Currency set.
TEST(ReceiptParser, EdgeCase8729FinishesAtSum) {
  TReceiptParser P;
  std::vector<TReceipt> Out;
  P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
  // The header line alone moves the parser to psCurrency3.
  P.Feed(Header8729("01/05/2024", "12:30"), 0);
  EXPECT_EQ(P.State(), psCurrency3);
  P.Feed("EUR QUANTITY VALUE\n5 10 50\n", 0);
  EXPECT_EQ(P.Source(), "8729");
  EXPECT_EQ(P.Currency(), "EUR");
  EXPECT_EQ(P.Data(), (std::vector<TReceiptLine>{{500, 10, 5000}}));
  EXPECT_TRUE(Out.empty());
  P.Feed("SUM\n", 0);
  EXPECT_EQ(P.State(), psHeader);
  EXPECT_EQ(P.Currency(), "EUR");
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_TRUE(Out[0].TotalOk);
  EXPECT_EQ(Out[0].Lines, (std::vector<TReceiptLine>{{500, 10, 5000}}));
}

// The parser starts as "8753", and the ESC "!" header switches Source to "9416". Busy is true in
// every state except psHeader, which the TOTAL line returns to.
TEST(ReceiptParser, StatesThroughA9416Receipt) {
  TReceiptParser P;
  P.Restart("8753");
  const struct {
    const char* Line;
    TParseState State;
  } Steps[] = {
      {"\x1b!\n", psCurrency},      {"EUR\n", psDateTime}, {"DENO PCS VALUE\n", psDashLine1}, {"-----\n", psContent},
      {"EUR 5 10 50\n", psContent}, {"-----\n", psSum},    {"TOTAL 10 50\n", psHeader},
  };
  for (const auto& S : Steps) {
    P.Feed(S.Line, 0);
    EXPECT_STREQ(ParseStateName(P.State()), ParseStateName(S.State)) << S.Line;
    EXPECT_EQ(P.Busy(), S.State != psHeader) << S.Line;
  }
  EXPECT_EQ(P.Source(), "9416");
}

// The currency line after ESC "!" may be "EUR" or "EURO", as the parse cases show. A five-letter
// or two-letter line sends the parser back to psHeader.
TEST(ReceiptParser, CurrencyLineOfOtherLengthEndsTheHeader) {
  TReceiptParser P;
  P.Feed("\x1b!\nEUROS\n", 0);
  EXPECT_EQ(P.State(), psHeader);
  P.Feed("\x1b!\nEU\n", 0);
  EXPECT_EQ(P.State(), psHeader);
}

// Accepted means the parser stays in psSerial after the line. A line of dashes is accepted without
// adding a serial, and "50" becomes DenomValue 5000. Rejected here are a zero or missing
// denomination, a non-digit in it, an extra word, a hyphen in the serial, a date line and trailing
// dashes.
TEST(ReceiptParser, SerialLines) {
  const struct {
    const char* Line;
    bool Accepted;
    std::vector<TReceiptSerial> Serials;
  } Cases[] = {
      {"EUR 50 AB1234567*", true, {{"EUR", 5000, "AB1234567*"}}},
      {"EUR 0 AB1234567*", false, {}},
      {"EUR AB1234567*", false, {}},
      {"EUR 50 AB12 X", false, {}},
      {"EUR 50 AB-12", false, {}},
      {"EUR 5X AB12", false, {}},
      {"  ------------", true, {}},
      {"2024-05-01 12:30", false, {}},
      {"EUR 50 AB1234567* ---", false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Line);
    TReceiptParser P;
    P.Feed("SERIAL NUMBERS\n", 1000);
    ASSERT_EQ(P.State(), psSerial);
    P.Feed(std::string(C.Line) + "\n", 1000);
    EXPECT_EQ(P.State() == psSerial, C.Accepted);
    EXPECT_EQ(P.Serials(), C.Serials);
    // Readiness is set only when a serial was actually added.
    EXPECT_EQ(P.Ready().has_value(), !C.Serials.empty());
  }
}

// The last line fed at time 1000 makes the count ready at 1000 + 2000 = 3000. Serial lines fed at
// 2500 move that to 4500. Tick reports the count once its time is reached, and it is never
// reported again.
TEST(ReceiptParser, A630TCountIsFinishedTwoSecondsAfterItsLastLine) {
  TReceiptParser P;
  std::vector<TReceipt> Out;
  P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
  P.Restart("8753");
  P.Feed("2024-05-01 12:30\nEUR\nDENO\n----\n5 10 50\n----\nTOT 10 50\n", 1000);
  EXPECT_EQ(P.State(), psWait);
  EXPECT_TRUE(P.Busy());
  EXPECT_EQ(P.Ready(), 3000);
  P.Tick(2999);
  EXPECT_TRUE(Out.empty());
  // A serial line moves the readiness on.
  P.Feed("SERIAL\nEUR 50 AB1\n", 2500);
  EXPECT_EQ(P.Ready(), 4500);
  P.Tick(4499);
  EXPECT_TRUE(Out.empty());
  P.Tick(4500);
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Describe(Out[0]), "630-T EUR [500x10=5000] total=5000 ok EUR:5000:AB1 @2024-05-01 12:30");
  EXPECT_EQ(P.State(), psHeader);
  EXPECT_FALSE(P.Ready());
  P.Tick(100000);
  EXPECT_EQ(Out.size(), 1u) << "a finished count is reported once";
}

TEST(ReceiptParser, OverlongLinesAreDroppedUpToTheirLineFeed) {
  TReceiptParser P;
  std::vector<TReceipt> Out;
  P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
  P.Restart("8753");
  // Ten pieces of MaxLineLength/10 + 1 bytes add up to at least MaxLineLength + 1, so the line is
  // overlong whatever MaxLineLength is.
  const std::string Noise(TReceiptParser::MaxLineLength / 10 + 1, 'X');
  for (int I = 0; I < 10; ++I) P.Feed(Noise, 0);
  // The header at the end of the noise belongs to the overlong line.
  P.Feed("DENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50\n", 0);
  EXPECT_TRUE(Out.empty());
  // A normal receipt after the dropped text parses again, which shows the parser recovered.
  P.Feed(R8753, 0);
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Describe(Out[0]), "8753 EUR [500x10=5000 1000x2=2000] total=7000 ok");
}

// Without the drop in Restart, the old bytes would join "DENO" into one line that is not a header,
// and nothing would be reported. Source comes from the Restart argument.
TEST(ReceiptParser, RestartDropsTheUnfinishedLineOfTheOldPort) {
  TReceiptParser P;
  std::vector<TReceipt> Out;
  P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
  P.Feed("GARBAGE FROM THE OLD PORT", 0);
  P.Restart("8753");
  P.Feed("DENO\n----\nEUR 5 10 50\n----\nTOTAL 10 50\n", 0);
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0].Source, "8753");
}

} // namespace
