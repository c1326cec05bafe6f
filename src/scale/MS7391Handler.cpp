// The scale handler: commands, port discovery, the connection and its serial events, and the composed
// reads (a stored count, the whole currency table) that it sequences from memory reads of its own.
// It talks to the scale only through the serial handler's messages and keeps the shared scale status
// (MS7391Status) up to date; the decoder of the answers is in MS7391Decoder.cpp.
#include "scale/MS7391Handler.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"
#include "serial/PortList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

TT_BEGIN_CLASS(TMS7391TimeoutMessage)
  TT_PROPERTY(Transition, FTransition)
TT_END_CLASS

TT_BEGIN_CLASS(TMS7391Handler)
  TT_SERVICE(SID_MS7391)
  TT_SERVICE(SID_SERIAL_LISTENER)
  TT_METHOD(ProcessMS7391CmdMessage)
  TT_METHOD(ProcessMS7391ResponseMessage)
  TT_METHOD(ProcessSerialListMessage)
  TT_METHOD(ProcessSerialMessage)
  TT_METHOD(ProcessMS7391TimeoutMessage)
TT_END_CLASS

namespace {

// Memory reads of the composed commands: 240 bytes keep every 20-byte table record inside one answer;
// a stored count takes what one answer holds.
constexpr int32_t TableReadSize = 240;
constexpr int32_t CountReadSize = MemoryBlockMaxData;

// "VID_04D8" and "PID_000A" in an upper-cased hardware-ID text: the four characters after the prefix.
UnicodeString HardwareIDPart(const UnicodeString& HardwareID, UnicodeStringView Prefix) {
  const size_t Pos = HardwareID.find(Prefix);
  if (Pos == UnicodeString::npos) return UnicodeString();
  return HardwareID.substr(Pos + Prefix.size(), 4);
}

// errno values of a port that is not (yet) there: the scale is still booting or being plugged in.
bool IsNotPresentError(uint32_t Error) {
  return Error == ENOENT || Error == ENODEV || Error == ENXIO || Error == EINVAL;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pause(int64_t Ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

} // namespace

TMS7391Handler::TMS7391Handler() : TMS7391Handler([] { return ListComPorts(); }) {}

TMS7391Handler::TMS7391Handler(TPortLister Lister) : FPortLister(std::move(Lister)) {}

TMS7391Handler::~TMS7391Handler() = default;

// ---- lifecycle ----------------------------------------------------------------------------------------

void TMS7391Handler::ProcessAttach() {
  TMessageHandler::ProcessAttach();
  // Discovery and every delayed step go through the message timer.
  MessageSystem->Require(TMessageTimer::ComponentName(), WaitInfinite);
  FState = csNone;
  TMS7391Status::StatusAttached();
  DiscoverPorts();
}

void TMS7391Handler::ProcessDetach() {
  FComplexResponseMessage.reset();
  FResponseMessage.reset();
  TMessageHandler::ProcessDetach();
}

// ---- commands -----------------------------------------------------------------------------------------

void TMS7391Handler::ProcessMS7391CmdMessage(TMS7391CmdMessage* Msg) {
  const TCommandEntry7391& Entry = CommandEntry(Msg->FCommand);
  if (!FConnected || FCOMPort <= 0) return Msg->SendResponse(csFailedNotConnected);
  if (Msg->FCommand == cmdKeepLockedOn) FKeepLocked = true; // even when refused below
  const bool StateFits = Entry.From == cfAny || Entry.From == cfRefused ||
                         (Entry.From == cfNone && FState == csNone) ||
                         (Entry.From == cfLiveHeader && FState == csLiveCountHeader);
  if (!StateFits) return Msg->SendResponse(csFailedWrongState);
  // A bad argument is a caller's fault that the facade refuses on the caller's thread; a message
  // built otherwise is answered here, before anything changes, so no state is left waiting.
  if (const std::string Why = CheckCommandArguments(*Msg); !Why.empty()) {
    TLogging::Bug("Refused %s: %s", {CommandName(Msg->FCommand), AnsiStringView(Why)});
    return Msg->SendResponse(csFailedData);
  }
  AcceptCommand(Msg, Entry);
  TLogging::Details("Cmd: %s", {FDescription});
  UpdateMachineState();
}

void TMS7391Handler::AcceptCommand(TMS7391CmdMessage* Msg, const TCommandEntry7391& Entry) {
  switch (Entry.Kind) {
  case ckRefused:
    SetDescription(CommandDescription(*Msg));
    Msg->SendResponse(csFailedOnDevice);
    return;
  case ckKeepLockOff:
    FKeepLocked = false;
    Msg->SendResponse(csSuccess);
    return;
  case ckComposed:
    // One composed command at a time: taking a second one would drop the first one's requester.
    if (FComplexResponseMessage) {
      Msg->SendResponse(csFailedWrongState);
      return;
    }
    SetDescription(CommandDescription(*Msg));
    if (Msg->FCommand == cmdGetCount) StartGetCount(Msg);
    else StartGetWeightTable(Msg);
    return;
  case ckResetState:
    // Whatever was running is over: its requesters hear so instead of waiting for ever.
    FResyncing = false;
    SendComposed(csFailedOnDevice);
    break;
  case ckReset:
    Pause(ResetPauseMs);
    break;
  case ckFrame:
  case ckKeepLockOn:
    break;
  }
  const TBytes Frame = CommandFrame(*Msg);
  // Still held here: the response of live mode, which stopping ends, or of a command a reset of the
  // state abandons.
  if (FResponseMessage && FState == csLiveCountHeader) FResponseMessage->FCommand = cmdLiveCountStart;
  AnswerHeld(Entry.Kind == ckResetState ? csFailedOnDevice : csSuccess);
  FResponseMessage = Msg->TakeResponse();
  SetDescription(CommandDescription(*Msg));
  SetState(Entry.Next);
  Write(Frame);
  if (Entry.Kind == ckReset) StartReset();
}

void TMS7391Handler::StartReset() {
  // The scale restarts: the port goes away and comes back, and discovery finds it again.
  auto* Disconnect = TSerialDisconnectMessage::CreateDefault(FCOMPort, GetID());
  TMessageTimer::Send(Disconnect, 100);
  FCOMPort = -1;
  TMessageTimer::Send(new TSerialListMessage(), 2500);
}

void TMS7391Handler::AnswerHeld(TMS7391CommandState State) {
  if (!FResponseMessage) return;
  FResponseMessage->FState = State;
  FResponseMessage.release()->Send();
}

void TMS7391Handler::SendComposed(TMS7391CommandState State) {
  FExpectedStart = -1;
  if (!FComplexResponseMessage) return;
  FComplexResponseMessage->FState = State;
  FComplexResponseMessage.release()->Send();
}

void TMS7391Handler::Write(const TBytes& Data) {
  TSerialWriteMessage::SendWriteMessage(Data, FCOMPort);
}

void TMS7391Handler::SetState(TCommandState7391 State) {
  FState = State;
  FAfterBlock = false;
  FStateTimeout = FileTimeNowUTC();
  ++FTransition;
  if (State == csNone || State == csLiveCountHeader) return;
  ScheduleReminder(AnswerTimeoutMs);
}

void TMS7391Handler::ScheduleReminder(int64_t DelayMs) {
  auto* Reminder = new TMS7391TimeoutMessage();
  Reminder->FTransition = FTransition;
  Reminder->SetReceiver(GetID());
  TMessageTimer::Send(Reminder, DelayMs);
}

void TMS7391Handler::SetDescription(UnicodeStringView Description) {
  FDescription = Description;
  TMS7391Status::SetLastCommandDescription(Description);
}

void TMS7391Handler::UpdateMachineState() {
  if (!FConnected) return;
  TMS7391Status::SetMachineState(FState == csNone || FState == csLiveCountHeader ? msReady : msBusy);
}

void TMS7391Handler::ProcessMS7391TimeoutMessage(TMS7391TimeoutMessage* Msg) {
  if (Msg->FTransition != FTransition || !FConnected) return; // answered (or moved on) in time
  if (FResyncing) {
    const int64_t Now = SteadyMs();
    if (Now - FLastReceived >= QuietLineMs || Now - FResyncStarted >= ResyncLimitMs) return EndResync();
    return ScheduleReminder(QuietLineMs - (Now - FLastReceived));
  }
  if (FState == csNone || FState == csLiveCountHeader) return;
  TLogging::Error("No answer from the scale in %s after %d ms", {ReceiveStateName(FState), AnswerTimeoutMs});
  ClearBuffer();
  // "Q" brings the scale back to idle; whatever still comes (the late answer, the "OK" of the "Q") is
  // dropped until the line has been quiet, and only then is the command answered as failed.
  SetDescription(u"WAIT");
  SetState(csWaitForOK);
  FResyncing = true;
  FResyncStarted = FLastReceived = SteadyMs();
  Write(TBytes{static_cast<uint8_t>(MS7391Quit)});
  ++FTransition; // the answer time-out of csWaitForOK is replaced by the quiet-line check
  ScheduleReminder(QuietLineMs);
  UpdateMachineState();
}

void TMS7391Handler::EndResync() {
  FResyncing = false;
  ClearBuffer();
  SetState(csNone);
  AnswerHeld(csFailedOnDevice);
  UpdateMachineState();
}

// ---- composed commands --------------------------------------------------------------------------------

void TMS7391Handler::IssueRead(int32_t Start, int32_t Length) {
  FExpectedStart = Start;
  FExpectedLength = Length;
  auto* Answer = new TMS7391ResponseMessage(GetID());
  TMS7391::GetData(static_cast<uint16_t>(Start), static_cast<uint16_t>(Length), Answer);
}

bool TMS7391Handler::IsExpectedAnswer(const TMS7391ResponseMessage& Answer) const {
  // The scale names the range it answers; a block of another range would land in the wrong place.
  return Answer.FCommand == cmdGetData && Answer.FStart == FExpectedStart &&
         static_cast<int32_t>(Answer.FData.size()) == FExpectedLength;
}

void TMS7391Handler::StartGetCount(TMS7391CmdMessage* Msg) {
  FComplexResponseMessage = Msg->TakeResponse();
  TT_ASSERT(FComplexResponseMessage);
  TMS7391ResponseMessage& C = *FComplexResponseMessage;
  C.FState = csInProcess;
  C.FCommand = cmdGetCount;
  C.FStart = Msg->FStart;
  C.FData.assign(Msg->FLength, 0);
  IssueRead(Msg->FStart, std::min<int32_t>(Msg->FLength, CountReadSize));
}

void TMS7391Handler::GetCountStep(const TMS7391ResponseMessage& Answer) {
  TMS7391ResponseMessage& C = *FComplexResponseMessage;
  if (Answer.FState != csSuccess) return SendComposed(Answer.FState);
  if (!IsExpectedAnswer(Answer)) return SendComposed(csFailedData);
  const size_t Offset = Answer.FStart - C.FStart;
  std::copy(Answer.FData.begin(), Answer.FData.end(), C.FData.begin() + static_cast<ptrdiff_t>(Offset));
  const size_t Done = Offset + Answer.FData.size();
  if (Done >= C.FData.size()) return SendComposed(csSuccess);
  IssueRead(Answer.FStart + static_cast<int32_t>(Answer.FData.size()),
            std::min<int32_t>(CountReadSize, static_cast<int32_t>(C.FData.size() - Done)));
}

void TMS7391Handler::StartGetWeightTable(TMS7391CmdMessage* Msg) {
  const TDKTMemoryLayout Layout = TMS7391Status::GetMemoryLayout();
  FComplexResponseMessage = Msg->TakeResponse();
  TT_ASSERT(FComplexResponseMessage);
  TMS7391ResponseMessage& C = *FComplexResponseMessage;
  C.FState = csInProcess;
  C.FCommand = cmdGetWeightTable;
  C.FStart = 0;
  C.FDataset = TDenom7391::CreateDataset();
  C.FData.assign(TableImageSize, 0);
  // The facade refuses a device without a layout; a message built otherwise is refused here.
  if (Layout.Packages <= 0) return SendComposed(csFailedOnDevice);
  FDeviceCodeOfRead = TMS7391Status::ConnectedDeviceCode();
  FWeightTableDownloadPosition = 0;
  FWeightTableDownloadEnd = Layout.Packages;
  FReadingPackages = false;
  IssueRead(0, std::min(TableReadSize, FWeightTableDownloadEnd));
}

void TMS7391Handler::GetWeightTableStep(const TMS7391ResponseMessage& Answer) {
  TMS7391ResponseMessage& C = *FComplexResponseMessage;
  if (Answer.FState != csSuccess) return SendComposed(Answer.FState);
  if (!IsExpectedAnswer(Answer)) {
    TLogging::Error("Unexpected memory block %4.4x (%d bytes) in the table read", {Answer.FStart, Answer.FData.size()});
    return SendComposed(csFailedData);
  }
  std::copy(Answer.FData.begin(), Answer.FData.end(), C.FData.begin() + Answer.FStart);

  if (Answer.FStart == RegionNameAddress) {
    // The closing read: region name and table date.
    C.FDataset->SetName(DecodeRegionName(
        std::span<const uint8_t, RegionNameLength>(C.FData.data() + RegionNameAddress, RegionNameLength)));
    TDateTime Date = 0;
    if (!TryBCDToDateTime(std::span<const uint8_t, TableDateTimeLength>(C.FData.data() + TableDateTimeAddress,
                                                                        TableDateTimeLength),
                          Date))
      Date = 0;
    C.FVersion = Date;
    TLogging::Details(UnicodeString(u"Weighttable download succesful. ") + FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Date));
    return SendComposed(csSuccess);
  }

  const TDKTMemoryLayout Layout = MemoryLayoutOf(FDeviceCodeOfRead);
  const auto Size = static_cast<int32_t>(Answer.FData.size());
  for (int32_t Offset = 0; Offset + DenomRecordSize <= Size; Offset += DenomRecordSize) {
    const TDenom7391Bytes Rec(Answer.FData.data() + Offset, DenomRecordSize);
    const int32_t Address = Answer.FStart + Offset;
    const TDenom7391Type Type = TDenom7391::GetDenomType(Rec);
    if (Type == dtValidRegular) {
      auto* D = static_cast<TDenom7391*>(C.FDataset->AddRecord());
      if (!D->Parse(Rec)) {
        TLogging::Verbose("Error parsing dtValidRegular");
        return SendComposed(csFailedData);
      }
    } else if (Type == dtValidContainerCoin || Type == dtValidContainerNote) {
      // A package the model cannot hold must not vanish: the next write sends only differing bytes
      // and would erase it from the scale.
      if (!TDenom7391::UpdateParent(Rec, C.FDataset)) {
        TLogging::Verbose("Error parsing dtValidContainer* Offset %x", {Address});
        return SendComposed(csFailedData);
      }
    } else if (!FReadingPackages) {
      TLogging::Details("End of basic weighttable: %4.4x", {Address});
      FWeightTableDownloadPosition = Layout.Packages - Size;
      break;
    }
  }
  FWeightTableDownloadPosition += Size;

  if (!FReadingPackages && FWeightTableDownloadPosition >= FWeightTableDownloadEnd) {
    // The package records follow in the order of their denominations, as many per denomination as the
    // device keeps, and never beyond the package area the image writer fills.
    FReadingPackages = true;
    FWeightTableDownloadPosition = Layout.Packages;
    int32_t End = Layout.Packages;
    for (TMemRecord* R : C.FDataset->All())
      End += static_cast<int32_t>(PackageKindsOf(FDeviceCodeOfRead, static_cast<TDenom7391*>(R)->Typ()).size()) *
             DenomRecordSize;
    FWeightTableDownloadEnd = std::min(End, PackageAreaEnd(Layout));
  }
  if (FWeightTableDownloadPosition >= FWeightTableDownloadEnd) return IssueRead(RegionNameAddress, 16);
  IssueRead(FWeightTableDownloadPosition,
            std::min(TableReadSize, FWeightTableDownloadEnd - FWeightTableDownloadPosition));
}

void TMS7391Handler::ResumeStacked(TMS7391ResponseMessage& Intermediate) {
  std::unique_ptr<TMS7391ResponseMessage> Requester = std::move(Intermediate.FStackedResponse);
  TMS7391CommandState Failure = Intermediate.FState;
  // The intermediate command must have made the scale known, else resuming would stack again for ever.
  if (Failure == csSuccess) {
    const bool Known = Intermediate.FStackedCommand == cmdHardwareID ? TMS7391Status::GetProtocolMode() != pmUnknown
                                                                     : TMS7391Status::ConnectedDeviceCode() != 0;
    if (!Known) Failure = csFailedOnDevice;
  }
  if (Failure != csSuccess) {
    if (!Requester) return;
    Requester->FState = Failure;
    Requester.release()->Send();
    return;
  }
  switch (Intermediate.FStackedCommand) {
  case cmdEnableCC:
    return TMS7391::EnableCC(Requester.release());
  case cmdDisableCC:
    return TMS7391::DisableCC(Requester.release());
  case cmdHardwareID:
    return TMS7391::GetHardwareID(Requester.release());
  case cmdGetMachineData:
    return TMS7391::GetMachineData(Requester.release());
  default:
    TT_ASSERT_MSG(false, "Unknown stacked command type");
  }
}

void TMS7391Handler::ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg) {
  if (Msg->FStackedResponse) return ResumeStacked(*Msg);
  if (!FComplexResponseMessage) {
    // The answer of a read whose composed command ended early (failed, dropped, disconnected).
    TLogging::Details("Ignoring a late answer %s", {CommandName(Msg->FCommand)});
    return;
  }
  switch (FComplexResponseMessage->FCommand) {
  case cmdGetCount:
    return GetCountStep(*Msg);
  case cmdGetWeightTable:
    return GetWeightTableStep(*Msg);
  default:
    TT_ASSERT_MSG(false, "Internal error");
  }
}

// ---- port discovery and connection --------------------------------------------------------------------

void TMS7391Handler::RequestConnect(int64_t DelayMs) {
  auto* Connect = TSerialConnectMessage::CreateDefault(FCOMPort, FCOMPort, GetID(), u"9600/8N1");
  TMessageTimer::Send(Connect, DelayMs);
}

UnicodeString TMS7391Handler::ScaleProductID(const UnicodeString& HardwareID) {
  const UnicodeString ID = UpperCase(HardwareID);
  if (HardwareIDPart(ID, u"VID_") != u"04D8") return {};
  UnicodeString PID = HardwareIDPart(ID, u"PID_");
  return PID == u"000A" || PID == u"000B" ? PID : UnicodeString();
}

void TMS7391Handler::DiscoverPorts() {
  if (FCOMPort >= 1) {
    // A connected scale needs nothing; a known port is tried again.
    if (!FConnected) RequestConnect(100);
    return;
  }
  IMemDataSet Ports = FPortLister ? FPortLister() : IMemDataSet();
  if (Ports) {
    const int32_t ComField = Ports->GetFieldIndex(u"COM");
    const int32_t IDField = Ports->GetFieldIndex(u"HardwareID");
    if (ComField >= 0 && IDField >= 0)
      for (TMemRecord* R : Ports->All()) {
        const UnicodeString PID = ScaleProductID(R->GetUnicodeStringFieldD(IDField, u""));
        if (PID.empty()) continue;
        TLogging::Minimal(PID == u"000A" ? "Brinmoor PIC24 VID/PID found." : "Brinmoor ARM VID/PID found.");
        FCOMPort = R->GetIntField(ComField);
        RequestConnect(1000);
        return;
      }
  }
  if (FCOMPort != 0) {
    TSerialDisconnectMessage::CreateDefault(FCOMPort, GetID())->Send();
    FCOMPort = 0;
  }
}

void TMS7391Handler::ProcessSerialListMessage(TSerialListMessage* /*Msg*/) {
  DiscoverPorts();
}

void TMS7391Handler::OnConnected() {
  TLogging::Normal("Connected to MC on COM%d", {FCOMPort});
  FConnected = true;
  FResyncing = false;
  ClearBuffer();
  TMS7391Status::StatusConnected();
  FDescription = u"CONNECT";
  SetState(csWaitForOK);
  Write(TBytes{static_cast<uint8_t>(MS7391Quit)});
}

void TMS7391Handler::OnDisconnected(int64_t Port) {
  TLogging::Normal("Disconnected from MC on COM%d", {Port});
  FConnected = false;
  TMS7391Status::StatusDisconnected();
  FDescription.clear();
  // Nobody waits for an answer that cannot come.
  AnswerHeld(csFailedNotConnected);
  SendComposed(csFailedNotConnected);
  ClearBuffer();
  FState = csNone;
  FResyncing = false;
  ++FTransition;
  FCOMPort = -1;
  // Ports the system does not announce (declared ones, an emulator's pseudo-terminal) are looked for
  // again after the time a scale takes to come back; an announced one is found either way.
  TMessageTimer::Send(new TSerialListMessage(), RediscoverDelayMs);
}

void TMS7391Handler::ProcessSerialMessage(TSerialMessage* Msg) {
  switch (Msg->Event()) {
  case seConnectFailed: {
    TLogging::Normal("Connection failed. OS Error: [%d] ", {Msg->LastOSError()});
    // Carried to the status, where the programs tell their users why no scale answers.
    const TBytes& Text = Msg->Data();
    TMS7391Status::SetLastConnectError(static_cast<int32_t>(Msg->ID()), Msg->LastOSError() ? Msg->LastOSError() : EIO,
                                       UTF8ToUnicode(std::string(Text.begin(), Text.end())));
    if (IsNotPresentError(Msg->LastOSError()) && FCOMPort >= 1) RequestConnect(1000);
    return;
  }
  case seConnected:
    return OnConnected();
  case seDisconnect:
    // A connection that is not the scale's current one (an old port after a reset) ends quietly.
    if (!FConnected) return;
    return OnDisconnected(Msg->ID());
  case seRXData:
    if (FResyncing) {
      FLastReceived = SteadyMs();
      TLogging::Details("Dropping %d bytes while resynchronising", {Msg->Data().size()});
      return;
    }
    Receive(Msg->Data());
    UpdateMachineState();
    return;
  case seTXData:
    return;
  }
}
