// The scale's command table and the frames and descriptions of each command.
#include "scale/MS7391Commands.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"

namespace {

// In the order of TMs7391Command.
constexpr TCommandEntry7391 CommandTable[MS7391CommandCount] = {
    {cmdVersionSoftware, cfNone, ckFrame, csVersionSw},
    {cmdVersionWeightTable, cfNone, ckFrame, csVersionWt},
    {cmdDisplay, cfNone, ckFrame, csDisplay},
    {cmdLock, cfNone, ckFrame, csWaitForOK},
    {cmdUnlock, cfNone, ckFrame, csWaitForOK},
    {cmdClearCount, cfNone, ckFrame, csWaitForOK},
    {cmdClearCurrentCount, cfNone, ckFrame, csWaitForOK},
    {cmdEnableCC, cfNone, ckFrame, csWaitForOK},
    {cmdDisableCC, cfNone, ckFrame, csWaitForOK},
    {cmdKeyPress, cfNone, ckFrame, csKey},
    {cmdGetData, cfNone, ckFrame, csGetData},
    {cmdSetData, cfNone, ckFrame, csWaitForOK},
    {cmdReset, cfNone, ckReset, csWaitForOK},
    {cmdLiveCountStart, cfNone, ckFrame, csLiveCountStart},
    {cmdLiveCountStop, cfLiveHeader, ckFrame, csWaitForOK},
    {cmdLiveCountError, cfRefused, ckRefused, csNone},
    {cmdResetState, cfAny, ckResetState, csWaitForOK},
    {cmdCountLine, cfRefused, ckRefused, csNone},
    {cmdRefBank, cfRefused, ckRefused, csNone},
    {cmdHardwareID, cfNone, ckFrame, csHardwareID},
    {cmdGetCount, cfNone, ckComposed, csNone},
    {cmdGetWeightTable, cfNone, ckComposed, csNone},
    {cmdGetMachineData, cfRefused, ckRefused, csNone},
    {cmdKeepLockedOn, cfNone, ckKeepLockOn, csWaitForOK},
    {cmdKeepLockedOff, cfAny, ckKeepLockOff, csNone},
};

// Indexed by TCommandState7391, so the names must stay in the enum's order. csUpdateWeight keeps
// its slot although it is never entered.
constexpr const char16_t* StateNames[] = {
    u"csNone",           u"csVersionSw",       u"csVersionWt",        u"csHardwareID",     u"csWaitForOK",
    u"csUpdateWeight",   u"csGetData",         u"csDisplay",          u"csKey",            u"csLiveCountStart",
    u"csLiveCountHeader", u"csLiveCountDisplay", u"csLiveCountLine",  u"csLiveCountReset", u"csLiveCountRefBank",
};

// The command byte after "$MS"; -1 for commands without a "$MS" frame of their own.
int CommandByte(TMs7391Command Command) {
  // cmdKeepLockedOn shares the lock byte because it acts as cmdLock after setting keep-locked.
  // Set-data, stop and reset-state frames are built in CommandFrame before this is asked.
  switch (Command) {
  case cmdVersionSoftware:
    return 0x06;
  case cmdVersionWeightTable:
    return 0x07;
  case cmdDisplay:
    return 0x02;
  case cmdLock:
  case cmdKeepLockedOn:
    return 0x09;
  case cmdUnlock:
    return 0x0A;
  case cmdClearCount:
    return 0x0B;
  case cmdClearCurrentCount:
    return 0x0E;
  case cmdEnableCC:
    return 0x0C;
  case cmdDisableCC:
    return 0x0D;
  case cmdKeyPress:
    return 0x01;
  case cmdGetData:
    return 0x04;
  case cmdReset:
    return 0x0F;
  case cmdLiveCountStart:
    return 0x10;
  case cmdHardwareID:
    return 0xF0;
  default:
    return -1;
  }
}

// Sends only the low 16 bits, high byte first. Addresses above 0xFFFF are kept out by
// CheckCommandArguments.
void AppendWord(TBytes& Frame, uint32_t Value) {
  Frame.push_back(static_cast<uint8_t>(Value >> 8));
  Frame.push_back(static_cast<uint8_t>(Value));
}

} // namespace

// A state past the last name gives an empty string rather than reading beyond the table.
UnicodeString ReceiveStateName(TCommandState7391 State) {
  return State <= csLiveCountRefBank ? UnicodeString(StateNames[State]) : UnicodeString();
}

// CommandTable is indexed directly, so its entries must stay in TMs7391Command order.
const TCommandEntry7391& CommandEntry(TMs7391Command Command) {
  TT_ASSERT(Command < MS7391CommandCount);
  return CommandTable[Command];
}

// Stop and reset-state both send the single quit byte, whatever the state. Set-data sends the
// write frame built from start and data.
TBytes CommandFrame(const TMS7391CmdMessage& Cmd) {
  switch (Cmd.FCommand) {
  case cmdLiveCountStop:
  case cmdResetState:
    return TBytes{static_cast<uint8_t>(MS7391Quit)};
  case cmdSetData: {
    const TWriteFrame7391 F = BuildWriteFrame(Cmd.FStart, Cmd.FData);
    return TBytes(F.begin(), F.end());
  }
  default:
    break;
  }
  // Commands with no byte, such as the composed and refused ones, send nothing.
  const int Byte = CommandByte(Cmd.FCommand);
  if (Byte < 0) return {};
  TBytes Frame{'$', 'M', 'S', static_cast<uint8_t>(Byte)};
  if (Cmd.FCommand == cmdKeyPress) Frame.push_back(static_cast<uint8_t>(Cmd.FKey));
  // The read carries the inclusive end address. Start 0x7FF0 with Length 16 gives "$MS" 04 7F F0
  // 7F FF. A Length of 0 would wrap to Start - 1, which the argument check refuses.
  if (Cmd.FCommand == cmdGetData) {
    AppendWord(Frame, Cmd.FStart);
    AppendWord(Frame, Cmd.FStart + Cmd.FLength - 1u);
  }
  return Frame;
}

// The key description is "KEY" and a letter counted from "A", so key 2 gives "KEYC". Reads and
// writes show the start in four hex digits and the length in two.
UnicodeString CommandDescription(const TMS7391CmdMessage& Cmd) {
  switch (Cmd.FCommand) {
  case cmdVersionSoftware:
    return u"VERS";
  case cmdVersionWeightTable:
    return u"VERW";
  case cmdDisplay:
    return u"DISP";
  case cmdLock:
  case cmdKeepLockedOn:
    return u"LOCK";
  case cmdUnlock:
    return u"UNLK";
  case cmdClearCount:
    return u"CLRC";
  case cmdClearCurrentCount:
    return u"CLCC";
  case cmdEnableCC:
    return u"ENCC";
  case cmdDisableCC:
    return u"DICC";
  case cmdKeyPress:
    return UnicodeString(u"KEY") + static_cast<char16_t>(u'A' + Cmd.FKey);
  case cmdGetData:
    return Format("R%4.4X%2.2X", {Cmd.FStart, Cmd.FLength});
  case cmdSetData:
    return Format("W%4.4X%2.2X", {Cmd.FStart, Cmd.FData.size()});
  case cmdReset:
    return u"RESE";
  case cmdLiveCountStart:
    return u"LIVE";
  case cmdLiveCountStop:
    return u"STOP";
  case cmdResetState:
    return u"WAIT";
  case cmdHardwareID:
    return u"HWID";
  case cmdGetCount:
    return u"GCNT";
  case cmdGetWeightTable:
    return u"GWTB";
  case cmdLiveCountError:
  case cmdCountLine:
  case cmdRefBank:
  case cmdGetMachineData:
    return u"FAIL";
  // Keep-locked-off sends nothing and gets an empty description.
  case cmdKeepLockedOff:
    break;
  }
  return UnicodeString();
}

// Start and length are added in 32 bits, so a read near 0xFFFF cannot wrap past the 0x10000 check.
std::string CheckCommandArguments(const TMS7391CmdMessage& Cmd) {
  const uint32_t Start = Cmd.FStart;
  switch (Cmd.FCommand) {
  case cmdGetData:
    if (Cmd.FLength < 1 || Cmd.FLength > 255) return "a memory read takes 1 to 255 bytes";
    if (Start + Cmd.FLength > 0x10000) return "a memory read must end at or below address FFFF";
    return {};
  case cmdSetData: {
    const size_t Size = Cmd.FData.size();
    if (Size < 1 || Size > WriteFrameMaxData) return "a memory write takes 1 to 55 bytes";
    if (Start + Size > 0x10000) return "a memory write must end at or below address FFFF";
    // A write ending exactly at TableImageSize is allowed. One byte more would put its first and
    // last byte on different sides and is refused.
    if (Start < TableImageSize && Start + Size > TableImageSize)
      return "a memory write must not cross address 8000";
    return {};
  }
  // A count read has no 255-byte cap, only the need to start with at least one byte and fit in
  // memory.
  case cmdGetCount:
    if (Cmd.FLength < 1 || Start + Cmd.FLength > 0x10000) return "the count block runs past the end of memory";
    return {};
  default:
    return {};
  }
}
