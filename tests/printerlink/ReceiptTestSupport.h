// Shared pieces of the printer-link tests: one receipt of each counting machine as its printer port
// delivers it, a parse of bytes as the command line does it, and a short text form of a receipt that
// the tables of cases compare.
#pragma once

#include "base/DateTime.h"
#include "printerlink/ReceiptParser.h"

#include <string>
#include <vector>

// A machine that prints its rows as currency, denomination, pieces and value, and its total after a
// line of dashes.
inline const std::string R8753 = "DENO  COUNT  VALUE\n"
                                  "------------------\n"
                                  "EUR 5 10 50\n"
                                  "EUR 10 2 20\n"
                                  "------------------\n"
                                  "TOTAL 12 70\n";

// ESC "!" (a print-mode command) opens the receipt, the currency follows.
inline const std::string R9416 = "\x02\x1b!\x01\n"
                                  "EUR\n"
                                  "DENO  PCS  VALUE\n"
                                  "----------------\n"
                                  "EUR 5 10 50\n"
                                  "----------------\n"
                                  "TOTAL 10 50\n";

// Date and currency first; rows without currency; the total and then the serial numbers of the notes.
inline const std::string R630T = "2024-05-01 12:30\n"
                                  "EUR\n"
                                  "DENO PCS VALUE\n"
                                  "--------------\n"
                                  "5 10 50\n"
                                  "10 2 20\n"
                                  "--------------\n"
                                  "TOT 12 70\n"
                                  "SERIAL NUMBERS\n"
                                  "EUR 50 AB1234567*\n"
                                  "EUR 10 CD7654321\n"
                                  "--------------\n";

// The header line ends with the date and time in fixed columns.
inline std::string Header8729(const std::string& Date, const std::string& Time) {
  return "COUNTER 8729  DATE:" + std::string(8, ' ') + Date + std::string(9, ' ') + "TIME:" + std::string(8, ' ') + Time +
         "\n";
}

inline const std::string R8729 = Header8729("01/05/2024", "12:30") +
                                 "EUR QUANTITY VALUE\n"
                                 "5 10 50\n"
                                 "10 2 20\n"
                                 "SUM\n";

// Rows with decimal amounts between a "TOTAL:" header and a "TIME:" footer.
inline const std::string R5897 = "TOTAL: 2 ITEMS\n"
                                  "1 0.50 10 5.00\n"
                                  "2 2.00 3 6.00\n"
                                  "TIME: 12:30\n";

// Bytes as one arrival on a fresh link (source "8753"), then the end of the input.
inline std::vector<TReceipt> ParseAll(std::string_view Bytes) {
  std::vector<TReceipt> Out;
  TReceiptParser P;
  P.OnReceipt = [&Out](const TReceipt& R) { Out.push_back(R); };
  P.Restart("8753");
  P.Feed(Bytes, 0);
  P.EndOfInput();
  return Out;
}

// "630-T EUR [500x10=5000] total=5000 ok EUR:5000:AB1 @2024-05-01 12:30", "... lost", "+follows".
inline std::string Describe(const TReceipt& R) {
  std::string S = R.Source + " " + R.Currency + " [";
  for (size_t I = 0; I < R.Lines.size(); ++I)
    S += (I ? " " : "") + std::to_string(R.Lines[I].Denom) + "x" + std::to_string(R.Lines[I].Count) + "=" +
         std::to_string(R.Lines[I].Value);
  S += "] total=" + (R.Total ? std::to_string(*R.Total) : std::string("-")) + (R.TotalOk ? " ok" : " lost");
  for (const TReceiptSerial& Serial : R.Serials)
    S += " " + Serial.Currency + ":" + std::to_string(Serial.DenomValue) + ":" + Serial.Serial;
  if (R.When) S += " @" + UnicodeToUTF8(FormatDateTime(u"yyyy-mm-dd hh:nn", *R.When));
  if (R.FollowsCount) S += " +follows";
  return S;
}

inline std::vector<std::string> DescribeAll(const std::vector<TReceipt>& Receipts) {
  std::vector<std::string> Out;
  for (const TReceipt& R : Receipts) Out.push_back(Describe(R));
  return Out;
}
