// Text renderings of the scale commands' results.
#include "ScaleText.h"

#include "CliOutput.h"

#include <cstdio>
#include <iostream>

namespace {

// Returns the member's text only when the key exists and holds a JSON string. A missing key or any
// other type gives an empty string, so callers treat empty as "absent".
std::string Str(const TJson& J, const char* Key) {
  const auto It = J.find(Key);
  return It != J.end() && It->is_string() ? It->get<std::string>() : std::string();
}

// Only ASCII A–Z are lowered. Every other byte passes through unchanged, so UTF-8 sequences stay
// intact.
std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// "EUR 0.50 coin x 12 = EUR 6.00"
std::string CountLine(const TJson& L) {
  const UnicodeString Currency = UTF8ToUnicode(Str(L, "currency"));
  double Value = 0;
  // "value" may come in any form TryJsonToDouble accepts. If the conversion fails, Value stays 0
  // and the line shows a zero amount.
  TryJsonToDouble(L.value("value", TJson()), Value);
  std::string Line = FormatMoney(Currency, Value) + " " + Lower(Str(L, "type"));
  // Only the presence of "packages" matters; its value is never read.
  if (L.contains("packages")) Line += " (packages)";
  // "count" and "subTotal" default to 0. The unit value goes through FormatMoney as a double,
  // while the subtotal goes through FormatCents as an integer.
  Line += " x " + std::to_string(L.value("count", 0)) + " = " + FormatCents(Currency, L.value("subTotal", 0));
  return Line;
}

} // namespace

void PrintResult(const TJson& J, std::string (*Text)(const TJson&)) {
  // The text renderers end their own lines with "\n", so nothing is appended here. The JSON dump
  // needs the newline added.
  if (CliTextOutput()) std::cout << Text(J);
  else std::cout << DumpJson(J) << '\n';
}

std::string InfoText(const TJson& I) {
  std::string S;
  S += "Device:     MS" + std::to_string(I.value("deviceCode", 0)) + " on " + Str(I, "port") + "\n";
  char Version[32];
  // "%.2f" always prints two decimals, so a softwareVersion of 1.5 shows as "1.50".
  std::snprintf(Version, sizeof Version, "%.2f", I.value("softwareVersion", 0.0));
  S += "Firmware:   " + std::string(Version) + "\n";
  const std::string Date = Str(I, "tableVersion");
  // Keeps the first ten characters and the five after position 11. A text shaped like
  // YYYY-MM-DDTHH:MM:SS becomes "YYYY-MM-DD HH:MM".
  S += "Table:      " + (Date.empty() ? std::string("no valid date") : Date.substr(0, 10) + " " + Date.substr(11, 5));
  const std::string Name = Str(I, "tableName");
  S += Name.empty() ? std::string(", no name") : ", \"" + Name + "\"";
  S += "\n";
  // The cheque line is printed only when "cheques" is a real boolean. Otherwise it is left out
  // entirely.
  if (I.contains("cheques") && I["cheques"].is_boolean())
    S += std::string("Cheques:    ") + (I["cheques"].get<bool>() ? "on" : "off") + "\n";
  return S;
}

std::string CountBlockText(const TJson& B) {
  std::string S = "Count block " + std::to_string(B.value("block", 0));
  const std::string When = Str(B, "dateTime");
  S += When.empty() ? ", no valid date" : ", " + When.substr(0, 10) + " " + When.substr(11, 5);
  S += ", reference " + std::to_string(B.value("reference", 0)) + "\n";
  std::string Currency;
  for (const TJson& L : B.value("records", TJson::array())) {
    S += "  " + CountLine(L) + "\n";
    // The total is formatted in the currency of the first record that names one. With no records,
    // it uses an empty currency.
    if (Currency.empty()) Currency = Str(L, "currency");
  }
  S += "Total " + FormatCents(UTF8ToUnicode(Currency), B.value("total", 0)) + ", bank " +
       std::to_string(B.value("bank", 0)) + "\n";
  return S;
}

std::string LiveUnitText(const TJson& U) {
  const std::string Unit = Str(U, "unit");
  // The display fields are read with Str, so they appear only when sent as JSON strings; other
  // types print as empty.
  if (Unit == "display")
    return "display: " + Str(U, "count") + " pieces, " + Str(U, "currency") + " " + Str(U, "value") +
           ", total " + Str(U, "total") + (Str(U, "message").empty() ? "" : ", \"" + Str(U, "message") + "\"") + "\n";
  if (Unit == "countLine") return "counted: " + CountLine(U) + "\n";
  if (Unit == "refBank")
    return "reference " + std::to_string(U.value("reference", 0)) + ", bank " + std::to_string(U.value("bank", 0)) +
           " (" + Str(U, "currency") + ")\n";
  if (Unit == "cleared") return "the current count was cleared\n";
  if (Unit == "error") return "the scale reports error " + std::to_string(U.value("code", 0)) + "\n";
  // An unknown unit is shown as its raw JSON, so nothing the scale sends is dropped.
  return DumpJson(U) + "\n";
}

std::string WriteResultText(const TJson& W) {
  std::string S;
  // Only the number of entries in "pieces" is used; a missing array counts as 0.
  const size_t Pieces = W.value("pieces", TJson::array()).size();
  S += Plural(static_cast<int64_t>(Pieces), "piece", "pieces") + ", " +
       Plural(W.value("bytes", 0), "byte", "bytes") + (W.value("verified", false) ? ", written and verified" : " to write") +
       (Str(W, "backup").empty() ? "" : "; backup " + Str(W, "backup")) + "\n";
  return S;
}

std::string TransferFailureText(const std::string& Message, const std::string& StateWords, TTableTransferState LastStep) {
  // The transfer's own reasons are words; its reports of a failed command name the command.
  if (StateWords.empty() || Message.rfind("cmd", 0) != 0) return Message;
  const char* Step = "";
  switch (LastStep) {
  case ttsLocking: Step = "while locking the scale"; break;
  case ttsMachineData: Step = "while reading the machine data"; break;
  case ttsReadingTable:
  case ttsReadingImage: Step = "while reading the table"; break;
  case ttsVersion: Step = "while reading the software version"; break;
  case ttsCheque: Step = "while setting the cheque option"; break;
  case ttsWriting: Step = "while writing the table"; break;
  case ttsResetting: Step = "while restarting the scale"; break;
  case ttsWaitingForScale: Step = "while waiting for the scale to come back"; break;
  case ttsVerifying: Step = "while reading the table back"; break;
  case ttsUnlocking: Step = "while unlocking the scale"; break;
  // A state with no step wording yields StateWords alone.
  default: return StateWords;
  }
  // For example, ttsWriting with StateWords "X" gives "while writing the table: X".
  return std::string(Step) + ": " + StateWords;
}
