// "wire frame": the 64-byte memory write frame for a start address and 1 to 55 data bytes, as the
// scale handler would send it, in hexadecimal.
#include "CliCommon.h"

#include "scale/MS7391Frame.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <memory>

namespace {

// Implements the "wire frame" subcommand: the command-line text of --start and --data is turned
// into an address and a byte list, handed to BuildWriteFrame, and the frame is printed as
// hexadecimal. AddWireCommands registers the options with CLI11, which fills a shared
// TFrameOptions while parsing. The command's callback does not run the work itself; it stores a
// deferred action that calls RunFrame, so the frame is built only after parsing has finished. Bad
// input ends through CliFail with a message that names the option.
struct TFrameOptions {
  std::string Start;
  std::string Data;
};

// Decimal, or hexadecimal after "0x"; 0 to 65535.
uint16_t AddressArg(const std::string& Text) {
  // "0x" alone is too short to count as hexadecimal, so it is read as decimal and fails on the
  // "x".
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char* First = Text.data() + (Hex ? 2 : 0);
  const char* Last = Text.data() + Text.size();
  uint32_t V = 0;
  const auto [End, Ec] = std::from_chars(First, Last, V, Hex ? 16 : 10);
  // Empty text, a sign or a non-digit gives invalid_argument; trailing characters leave End short
  // of Last. For example, "0x1F40" gives 8000 and "12ab" fails.
  if (Text.empty() || Ec == std::errc::invalid_argument || End != Last)
    CliFail("--start: \"" + Text + "\" is not a decimal or 0x-hexadecimal address");
  // A uint32_t overflow and a value such as 70000 both fail here, because the first check lets
  // them through.
  if (Ec == std::errc::result_out_of_range || V > 0xFFFF)
    CliFail("--start: address " + Text + " is outside the scale's memory (0 to 0xFFFF)");
  return static_cast<uint16_t>(V);
}

// Pairs of hexadecimal digits; blanks between bytes are allowed.
std::vector<uint8_t> HexArg(const std::string& Text) {
  std::vector<uint8_t> Bytes;
  int High = -1;
  for (const char C : Text) {
    // Spaces are skipped only between bytes; a space after the first digit of a pair still goes to
    // HexDigitValue.
    if (C == ' ' && High < 0) continue;
    const int V = HexDigitValue(static_cast<unsigned char>(C));
    if (V < 0) CliFail("--data: \"" + Text + "\" is not hexadecimal bytes");
    if (High < 0)
      High = V;
    else
      Bytes.push_back(static_cast<uint8_t>(High << 4 | V)), High = -1;
  }
  // Empty text gives an empty vector and no error here.
  if (High >= 0) CliFail("--data: \"" + Text + "\" has an odd number of hexadecimal digits");
  return Bytes;
}

void RunFrame(const TFrameOptions& O) {
  const uint16_t Start = AddressArg(O.Start);
  const std::vector<uint8_t> Data = HexArg(O.Data);
  const TWriteFrame7391 Frame = BuildWriteFrame(Start, Data);
  std::cout << BytesToHex(Frame) << '\n';
}

} // namespace

void AddWireCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("wire", "Frames of the scale's serial protocol");
  // Exactly one subcommand of "wire" must be given.
  Group->require_subcommand(1);

  // Shared ownership keeps the strings that CLI11 writes into alive after this function returns
  // and until the action runs.
  auto Frame = std::make_shared<TFrameOptions>();
  CLI::App* Cmd = Group->add_subcommand("frame", "Print the 64-byte memory write frame in hexadecimal");
  Cmd->add_option("--start", Frame->Start, "First address, decimal or 0x-hexadecimal")->required();
  Cmd->add_option("--data", Frame->Data, "1 to 55 data bytes in hexadecimal, e.g. 0102FF")->required();
  // Only records the work; RunFrame reads the parsed options later, when the caller invokes
  // Action.
  Cmd->callback([&Action, Frame] { Action = [Frame] { RunFrame(*Frame); }; });
}
