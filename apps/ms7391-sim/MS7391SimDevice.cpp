// The scale's side of the protocol: frames are taken byte by byte as they arrive, every complete command
// is answered with the fixed-length layout the host counts on, and a command the scale will not do
// still gets an answer of that length whose last four bytes are not "OK\r\n", so the host stays in step.
#include "ms7391-sim/MS7391SimDevice.h"

#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

enum : uint8_t {
  cbKeyPress = 0x01,
  cbDisplay = 0x02,
  cbRead = 0x04,
  cbVersion = 0x06,
  cbTableVersion = 0x07,
  cbLock = 0x09,
  cbUnlock = 0x0A,
  cbClearCount = 0x0B,
  cbEnableCC = 0x0C,
  cbDisableCC = 0x0D,
  cbClearCurrentCount = 0x0E,
  cbReset = 0x0F,
  cbLiveStart = 0x10,
  cbWrite = MS7391WriteCommand,
  cbHardwareID = 0xF0,
};

// Frame length of a command byte, "$MS" included; 0 for a byte the scale does not know.
size_t FrameLength(uint8_t Command) {
  switch (Command) {
  case cbKeyPress:
    return 5;
  case cbRead:
    return 8;
  case cbWrite:
    return WriteFrameSize;
  case cbDisplay:
  case cbVersion:
  case cbTableVersion:
  case cbLock:
  case cbUnlock:
  case cbClearCount:
  case cbEnableCC:
  case cbDisableCC:
  case cbClearCurrentCount:
  case cbReset:
  case cbLiveStart:
  case cbHardwareID:
    return 4;
  default:
    return 0;
  }
}

// Gives the names used in the command log. "unknown" never reaches Reply, because Byte() drops
// frames with unknown command bytes before Execute runs.
const char* CommandName(uint8_t Command) {
  switch (Command) {
  case cbKeyPress:
    return "key";
  case cbDisplay:
    return "display";
  case cbRead:
    return "read";
  case cbVersion:
    return "version";
  case cbTableVersion:
    return "tableversion";
  case cbLock:
    return "lock";
  case cbUnlock:
    return "unlock";
  case cbClearCount:
    return "clearcount";
  case cbEnableCC:
    return "enablecc";
  case cbDisableCC:
    return "disablecc";
  case cbClearCurrentCount:
    return "clearcurrentcount";
  case cbReset:
    return "reset";
  case cbLiveStart:
    return "live";
  case cbWrite:
    return "write";
  case cbHardwareID:
    return "hardwareid";
  default:
    return "unknown";
  }
}

// These four bytes take the handshake's place at the end of a refused answer, so the answer keeps
// its length.
constexpr uint8_t Refusal[4] = {'E', 'R', '\r', '\n'};
// Key numbers 0 to 31 are accepted; 32 and above are refused.
constexpr int KeyCount = 32;

// Puts the payload first and the handshake after it. For example, version word 0x1234 gives 0x12,
// 0x34 and then the four handshake bytes, six bytes in all.
std::vector<uint8_t> Accepted(std::initializer_list<uint8_t> Payload) {
  std::vector<uint8_t> R(Payload);
  R.insert(R.end(), std::begin(MS7391Handshake), std::end(MS7391Handshake));
  return R;
}

// An answer of the given length that the host reads as refused.
std::vector<uint8_t> Refused(size_t Length) {
  // The answer is zero-filled apart from its tail, and Length must be at least 4 because the
  // refusal is copied to end() - 4.
  std::vector<uint8_t> R(Length, 0);
  std::copy(std::begin(Refusal), std::end(Refusal), R.end() - 4);
  return R;
}

// Reads the high byte first, so 0x01, 0x20 gives 0x0120. The frame lengths from FrameLength
// guarantee that both bytes are present.
uint16_t BE16(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] << 8 | Bytes[Offset + 1]);
}

// For example, with N = 3, "7" becomes "  7" and "12345" becomes "345".
template <size_t N> void SetText(char (&Field)[N], std::string_view Text) {
  // Right-aligned as the display shows numbers; a longer text keeps its last characters.
  std::memset(Field, ' ', N);
  if (Text.size() > N) Text = Text.substr(Text.size() - N);
  std::memcpy(Field + (N - Text.size()), Text.data(), Text.size());
}

} // namespace

TMS7391SimDevice::TMS7391SimDevice(const TMS7391SimOptions& Options, std::span<const uint8_t> TableImage,
                                   TSimLiveScript Live)
    : FDeviceCode(Options.DeviceCode), FVersionWord(0), FFaults(Options.Faults), FScript(std::move(Live)) {
  CheckSimOptions(Options);
  FVersionWord = SimVersionWord(Options.DeviceCode, Options.Version);
  // FMemory starts zero-filled, so a short image leaves the rest zero and a longer one is cut at
  // TableImageSize.
  std::copy_n(TableImage.begin(), std::min<size_t>(TableImage.size(), TableImageSize), FMemory.begin());
  // The machine data is laid over the copied image. IdleDisplay runs last because it reads the
  // table's first bytes and FLocked.
  InitMachineData(Options);
  IdleDisplay();
}

void TMS7391SimDevice::InitMachineData(const TMS7391SimOptions& Options) {
  // Fields not set here start at zero, SummaryCount among them. PowerUP starts at 1 and PowerCycle
  // adds one to it.
  TMS7391MachineData M{};
  M.Serial = TBigEndian16::From(Options.Serial);
  M.Version = TBigEndian16::From(FVersionWord);
  M.PowerUP = TBigEndian16::From(1);
  // 0x30 is the same mask that SetCheques sets and clears.
  M.CVIConfig = Options.ChequesEnabled ? 0x30 : 0x00;
  const auto Bytes = WireBytes(M);
  // The address is never negative here, because CheckSimOptions refuses device codes for which
  // MachineDataAddress is below zero.
  std::copy(Bytes.begin(), Bytes.end(), FMemory.begin() + MachineDataAddress(FDeviceCode));
}

void TMS7391SimDevice::IdleDisplay() {
  SetText(FDisplay.CountText, "0");
  SetText(FDisplay.ValueText, "000");
  SetText(FDisplay.MessageText, FLocked ? "LOCKED" : "READY");
  SetText(FDisplay.TotalText, "000");
  // The currency of the first denomination in the table, as the scale shows it when idle.
  const bool HasTable = FMemory[0] == itCoin || FMemory[0] == itNote;
  const UnicodeString Letters =
      HasTable ? DecodeCurrencyCode(static_cast<uint16_t>(FMemory[1] << 8 | FMemory[2])) : UnicodeString(u"EUR");
  for (size_t I = 0; I < 3; ++I)
    FDisplay.CurrText[I] = static_cast<char>(Letters[I]);
  // Sets bits 17 and 13, the same default that a live script's display line uses.
  FDisplay.Symbols = TBigEndian24::From(1u << 17 | 1u << 13);
  // The display record carries the handshake, so the display answer ends in "OK\r\n".
  std::memcpy(FDisplay.Handshake, MS7391Handshake, 4);
}

// State is reset before IdleDisplay so that it sees FLocked false and shows READY. The power-up
// counter is read back from memory, so writes to it by the host are kept, and it wraps from 0xFFFF
// to 0 through the cast.
void TMS7391SimDevice::PowerCycle() {
  FFrame.clear();
  FLocked = false;
  FRebooting = false;
  FLive = false;
  IdleDisplay();
  const auto At = FMemory.begin() + MachineDataAddress(FDeviceCode);
  TMS7391MachineData M{};
  ReadWireRecord(std::span<const uint8_t>(At, MachineDataLength), M);
  M.PowerUP = TBigEndian16::From(static_cast<uint16_t>(M.PowerUP.Value() + 1));
  const auto Bytes = WireBytes(M);
  std::copy(Bytes.begin(), Bytes.end(), At);
}

void TMS7391SimDevice::SetFaults(const TMS7391SimFaults& Faults) {
  FFaults = Faults;
  // MuteAfterCommands counts from this call on, and CorruptReadEvery and CorruptReadOnly count
  // reads from this call on.
  FAnswered = 0;
  FReads = 0;
}

void TMS7391SimDevice::Receive(std::span<const uint8_t> Bytes, TSimTime Now, ISimDeviceOutput& Out) {
  // An empty call returns before FLastByte is updated, so it cannot keep a stale partial frame
  // alive. The gap is checked once per call, so all bytes of one call count as arriving together.
  if (Bytes.empty()) return;
  if (!FFrame.empty() && Now - FLastByte > FrameGap) FFrame.clear();
  FLastByte = Now;
  for (const uint8_t B : Bytes)
    Byte(B, Now, Out);
}

void TMS7391SimDevice::Byte(uint8_t B, TSimTime Now, ISimDeviceOutput& Out) {
  // Nothing gets through after an acknowledged reset, not even "Q", until PowerCycle runs.
  if (FRebooting) return;
  if (FFrame.empty()) {
    // Outside a frame only "$" and the lone "Q" mean anything. A "Q" inside a frame is just a
    // frame byte.
    if (B == '$')
      FFrame.push_back(B);
    else if (B == static_cast<uint8_t>(MS7391Quit))
      Quit(Out);
    return; // anything else is line noise to the scale
  }
  const size_t Pos = FFrame.size();
  // Checks bytes 1 and 2 against the prefix. For example, with "$$MS\x06" the second "$" breaks
  // the prefix and is fed back in as the start of a new frame. The recursion goes one level deep,
  // because it starts from an empty frame.
  if (Pos < 3 && B != static_cast<uint8_t>(MS7391CommandPrefix[Pos])) {
    // A broken prefix: the byte may itself start the next command.
    FFrame.clear();
    Byte(B, Now, Out);
    return;
  }
  FFrame.push_back(B);
  if (FFrame.size() < 4) return;
  const size_t Needed = FrameLength(FFrame[3]);
  // An unknown command byte in position 3 drops the frame with no answer and no log entry.
  if (Needed == 0) {
    FFrame.clear();
    return;
  }
  if (FFrame.size() == Needed) {
    // Execute reads FFrame, so the frame is cleared only after it returns.
    Execute(Now, Out);
    FFrame.clear();
  }
}

void TMS7391SimDevice::Quit(ISimDeviceOutput& Out) {
  FLive = false;
  // Quit goes through Reply, so it is counted and logged and can be muted like any other command.
  Reply({"quit", {}, {}, {}, true}, Accepted({}), Out);
}

void TMS7391SimDevice::Reply(TSimCommandRecord Record, std::vector<uint8_t> Answer, ISimDeviceOutput& Out) {
  // FCommandCount counts every command, muted ones included, while FAnswered counts only answered
  // ones. For example, with MuteAfterCommands 2 the first two commands are answered. From the
  // third on, commands are logged as not accepted and no bytes go out. A negative value never
  // mutes.
  ++FCommandCount;
  const bool Mute = FFaults.MuteAfterCommands >= 0 && FAnswered >= static_cast<uint64_t>(FFaults.MuteAfterCommands);
  if (Mute) Record.Accepted = false;
  Out.CommandReceived(Record);
  if (Mute) return;
  ++FAnswered;
  Out.Answer(std::move(Answer));
}

void TMS7391SimDevice::Execute(TSimTime Now, ISimDeviceOutput& Out) {
  const uint8_t Command = FFrame[3];
  const std::string Name = CommandName(Command);
  // Live mode listens for "Q" only.
  if (FLive) return;
  switch (Command) {
  case cbVersion: {
    const uint16_t W = FVersionWord;
    // The version word goes out high byte first.
    Reply({Name, {}, {}, {}, true}, Accepted({static_cast<uint8_t>(W >> 8), static_cast<uint8_t>(W)}), Out);
    break;
  }
  case cbTableVersion: {
    // The table's date-time bytes come first, then zero padding up to the answer length less four,
    // then the handshake.
    std::vector<uint8_t> A(FMemory.begin() + TableDateTimeAddress,
                           FMemory.begin() + TableDateTimeAddress + TableDateTimeLength);
    A.resize(AnswerLenVersionWeightTable - 4, 0);
    A.insert(A.end(), std::begin(MS7391Handshake), std::end(MS7391Handshake));
    Reply({Name, {}, {}, {}, true}, std::move(A), Out);
    break;
  }
  case cbHardwareID:
    // The 7391 speaks the first protocol, which has no hardware identifier; the host knows it by its
    // version word and never asks.
    if (FDeviceCode == 7391)
      Reply({Name, {}, {}, {}, false}, Refused(AnswerLenHardwareID), Out);
    else
      Reply({Name, {}, {}, {}, true},
            Accepted({static_cast<uint8_t>(FDeviceCode), static_cast<uint8_t>(FDeviceCode >> 8)}), Out);
    break;
  case cbDisplay: {
    // A two-byte lead comes before the display record's wire bytes.
    std::vector<uint8_t> A = {0x02, 0x00};
    const auto D = WireBytes(FDisplay);
    A.insert(A.end(), D.begin(), D.end());
    Reply({Name, {}, {}, {}, true}, std::move(A), Out);
    break;
  }
  case cbLock:
  case cbUnlock:
    // The lock also gates memory writes, because ReplyWrite accepts writes only while the scale is
    // locked.
    FLocked = Command == cbLock;
    SetText(FDisplay.MessageText, FLocked ? "LOCKED" : "READY");
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    break;
  case cbClearCount: {
    // The stored counts and their number go; the table and the settings stay.
    std::fill(FMemory.begin() + CountBlockBase, FMemory.end(), 0);
    FMemory[MachineDataAddress(FDeviceCode) + offsetof(TMS7391MachineData, SummaryCount)] = 0;
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    break;
  }
  case cbClearCurrentCount:
    // Only the display texts are reset; memory is left as it is.
    SetText(FDisplay.CountText, "0");
    SetText(FDisplay.ValueText, "000");
    SetText(FDisplay.TotalText, "000");
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    break;
  case cbEnableCC:
  case cbDisableCC:
    // Only the 7391 has the cheque setting.
    if (FDeviceCode != 7391) {
      // The refusal has the length of a bare OK answer, so the host's byte count stays right.
      Reply({Name, {}, {}, {}, false}, Refused(AnswerLenOK), Out);
      break;
    }
    SetCheques(Command == cbEnableCC);
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    break;
  case cbKeyPress:
    // Byte 4 of the frame is the key number.
    if (FFrame[4] >= KeyCount)
      Reply({Name, {}, {}, {}, false}, Refused(AnswerLenKeyPress), Out);
    else
      Reply({Name, {}, {}, {}, true}, Accepted({0x00}), Out);
    break;
  case cbRead:
    ReplyRead(Out);
    break;
  case cbWrite:
    ReplyWrite(Out);
    break;
  case cbReset:
    // The acknowledgment goes out before FRebooting is set. After that, Byte() ignores everything
    // until PowerCycle.
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    FRebooting = true;
    Out.RebootRequested();
    break;
  case cbLiveStart:
    Reply({Name, {}, {}, {}, true}, Accepted({}), Out);
    FLive = true;
    FLiveStep = 0;
    // The first step's wait is measured from the command. With an empty script, NextLiveDue
    // returns nothing and RunLive sends nothing.
    FLiveDue = Now + std::chrono::milliseconds(FScript.Steps.empty() ? 0 : FScript.Steps[0].WaitMs);
    break;
  default:
    break;
  }
}

void TMS7391SimDevice::ReplyRead(ISimDeviceOutput& Out) {
  const uint16_t First = BE16(FFrame, 4);
  uint16_t Last = BE16(FFrame, 6);
  // Count is computed in 32 bits, so Last below First gives 0 or less and the read is refused
  // instead of wrapping. For example, First 0x0100 and Last 0x013F give Count 64.
  const int32_t Count = Last - First + 1;
  TSimCommandRecord Record{"read", First, Count, {}, true};
  std::vector<uint8_t> Block(AnswerLenMemoryBlock, 0);
  const bool Valid = Count >= 1 && Count <= static_cast<int32_t>(MemoryBlockMaxData);
  if (Valid) std::copy_n(FMemory.begin() + First, Count, Block.begin() + MemoryBlockDataOffset);
  std::vector<uint8_t> Tail(std::begin(MS7391Handshake), std::end(MS7391Handshake));
  if (!Valid) {
    Record.Accepted = false;
    Tail.assign(std::begin(Refusal), std::end(Refusal));
  } else if (const uint64_t N = ++FReads;
             (FFaults.CorruptReadEvery > 0 && N % static_cast<uint64_t>(FFaults.CorruptReadEvery) == 0) ||
             (FFaults.CorruptReadOnly > 0 && N == static_cast<uint64_t>(FFaults.CorruptReadOnly))) {
    switch (FFaults.CorruptKind) {
    case scData:
      // Flips every bit of one data byte at FReads modulo Count. For example, read 6 of a 4-byte
      // block flips data byte 2.
      Block[MemoryBlockDataOffset + FReads % static_cast<uint64_t>(Count)] ^= 0xFF;
      break;
    case scRange:
      // Echoes Last as First minus one, so the range in the answer no longer matches the request.
      Last = static_cast<uint16_t>(First - 1);
      break;
    case scHandshake:
      Tail.assign(std::begin(Refusal), std::end(Refusal));
      break;
    }
  }
  // Bytes 1 to 4 echo the range high byte first. The tail goes on after the fixed-size block.
  Block[1] = static_cast<uint8_t>(First >> 8);
  Block[2] = static_cast<uint8_t>(First);
  Block[3] = static_cast<uint8_t>(Last >> 8);
  Block[4] = static_cast<uint8_t>(Last);
  Block.insert(Block.end(), Tail.begin(), Tail.end());
  Reply(std::move(Record), std::move(Block), Out);
}

void TMS7391SimDevice::ReplyWrite(ISimDeviceOutput& Out) {
  // The frame holds the start address at bytes 4 and 5, the length at byte 6, data from byte 7 on,
  // and a CRC that covers everything before WriteFrameCRCOffset.
  const uint16_t Start = BE16(FFrame, 4);
  const uint8_t Length = FFrame[6];
  const bool CRCOk =
      CalcCRC16XModem(std::span<const uint8_t>(FFrame.data(), WriteFrameCRCOffset)) == BE16(FFrame, WriteFrameCRCOffset);
  const uint32_t End = static_cast<uint32_t>(Start) + Length; // exclusive
  // Pieces stay inside one 64-byte block, so they never cross 0x8000 either.
  const bool AddressOk = Length >= 1 && Length <= WriteFrameMaxData && End <= SimMemorySize &&
                         (Start & ~0x3Fu) == ((End - 1) & ~0x3Fu);
  const bool Ok = CRCOk && AddressOk && FLocked && !FFaults.RefuseWrites;
  if (Ok) std::copy_n(FFrame.begin() + 7, Length, FMemory.begin() + Start);
  // The CRC result is logged even when the write is refused for another reason.
  Reply({"write", Start, Length, CRCOk, Ok}, Ok ? Accepted({}) : Refused(AnswerLenOK), Out);
}

void TMS7391SimDevice::SetCheques(bool Enabled) {
  uint8_t& CVI = FMemory[MachineDataAddress(FDeviceCode) + offsetof(TMS7391MachineData, CVIConfig)];
  // Sets or clears both bits of 0x30 and leaves the other bits as they are.
  CVI = Enabled ? static_cast<uint8_t>(CVI | 0x30) : static_cast<uint8_t>(CVI & ~0x30);
}

void TMS7391SimDevice::RunLive(TSimTime Now, ISimDeviceOutput& Out) {
  // Sends every unit due by Now in one call, and stops early after an error unit ends live mode.
  while (FLive && FLiveStep < FScript.Steps.size() && FLiveDue <= Now) {
    const TSimLiveStep& Step = FScript.Steps[FLiveStep];
    // A live display unit is also what the display command shows afterwards.
    if (Step.Bytes.size() == 2 + sizeof(TMS7391Display) && Step.Bytes[0] == 0x10 && Step.Bytes[1] == 0x00)
      ReadWireRecord(std::span<const uint8_t>(Step.Bytes).subspan(2), FDisplay);
    Out.Answer(Step.Bytes);
    if (Step.EndsLive) FLive = false;
    // When the script loops, the index wraps to the first step. Otherwise it stays at the end and
    // NextLiveDue returns nothing.
    if (++FLiveStep == FScript.Steps.size() && FScript.Loop) FLiveStep = 0;
    if (FLiveStep < FScript.Steps.size()) {
      // Late units go out back to back rather than piling up.
      FLiveDue = std::max(FLiveDue + std::chrono::milliseconds(FScript.Steps[FLiveStep].WaitMs),
                          Now - std::chrono::milliseconds(100));
    }
  }
}

std::optional<TSimTime> TMS7391SimDevice::NextLiveDue() const {
  if (!FLive || FLiveStep >= FScript.Steps.size()) return std::nullopt;
  return FLiveDue;
}
