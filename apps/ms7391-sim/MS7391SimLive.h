// The units an emulated scale sends in live count mode, written as a small script, one unit a line:
//
//   # comment
//   wait MS                                   pause before the next unit
//   display COUNT VALUE MESSAGE TOTAL CUR [SYMBOLS]
//                                             texts right-aligned in their fields ("..." for blanks);
//                                             SYMBOLS defaults to the value and total decimal points
//   count TYPE CUR DENOMVALUE SUBTOTAL COUNT [VERSION [CONTENT]]
//                                             TYPE a number or a name (coin, note, roll, bag, ...)
//   reset                                     the count was cleared on the scale
//   refbank REFERENCE BANK CUR
//   error CODE                                ends live mode
//   ack                                       a bare "OK\r\n"
//   raw HEX...                                any bytes, as they are
//   tags 10|11                                count, reset, refbank and error tags 0x10xx or 0x11xx
//   loop                                      start again from the top
//
// Numbers are decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSimLiveStep {
  int32_t WaitMs = 0;         // pause before the bytes go out
  std::vector<uint8_t> Bytes; // the tag and the unit
  bool EndsLive = false;      // an error unit: the scale leaves live mode after it
};

struct TSimLiveScript {
  std::vector<TSimLiveStep> Steps;
  bool Loop = false;
};

// Raises ESimulatorError "NAME line N: ..." for a line it cannot read.
TSimLiveScript ParseSimLiveScript(std::string_view Text, const std::string& Name);
// Raises ESimulatorError when the file cannot be read or parsed.
TSimLiveScript LoadSimLiveScript(const std::string& File);
// A counting session that repeats: coins and notes counted, the display following, a reference and
// bank total, a cleared count.
TSimLiveScript DemoSimLiveScript();
