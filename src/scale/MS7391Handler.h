// The scale handler and its facade. TMS7391Handler is the only component that speaks to the MS7391
// scale: it runs on the "MS7391" thread endpoint, finds the scale among the serial ports, talks to it
// through the serial handler's messages (SID_SERIAL), runs one command at a time through its receive
// state machine and answers each requester with the response message it brought. TMS7391 is the
// facade through which any thread asks for work and reads the shared scale status.
#pragma once

#include "base/DateTime.h"
#include "dataset/MemDataSet.h"
#include "messaging/MessageHandler.h"
#include "scale/MS7391Commands.h"
#include "scale/MS7391Messages.h"
#include "scale/MS7391Status.h"
#include "serial/SerialMessages.h"

#include <cstdint>
#include <functional>
#include <memory>

// The handler's own reminder that an answer is overdue; it carries the transition it belongs to.
class TMS7391TimeoutMessage : public TBaseMessage {
  TT_CLASS(TMS7391TimeoutMessage, TBaseMessage)

  uint64_t FTransition = 0;
};

class TMS7391Handler : public TMessageHandler {
  TT_CLASS(TMS7391Handler, TMessageHandler)

  // Lists the serial ports as the "COMPorts" data set (fields COM and HardwareID are read).
  using TPortLister = std::function<IMemDataSet()>;

  // Discovery lists the ports with the serial layer's port listing.
  TMS7391Handler();
  explicit TMS7391Handler(TPortLister Lister);
  ~TMS7391Handler() override;

  // Name of the thread endpoint the handler runs on.
  static constexpr const char16_t* EndPointName = u"MS7391";
  // The product ID in a port's hardware ID ("USB\\VID_04D8&PID_000A", any case) when it is a scale's:
  // "000A" (PIC24 boards) or "000B" (ARM boards) of vendor 04D8. Empty for any other port.
  static UnicodeString ScaleProductID(const UnicodeString& HardwareID);
  // How long a command may wait for its answer. The longest answer (a memory block and its "OK",
  // 259 bytes) takes 270 ms at 9600 baud; the scale's own reaction adds little.
  static constexpr int64_t AnswerTimeoutMs = 3000;
  // The fixed pauses before a reset and before each keep-locked re-lock.
  static constexpr int64_t ResetPauseMs = 500;
  // After a time-out, input is discarded until the line has been quiet this long (a late answer and
  // the "OK" of the resynchronising "Q" must not be taken for the answers of later commands); the
  // wait ends after ResyncLimitMs whatever the line does.
  static constexpr int64_t QuietLineMs = 500;
  static constexpr int64_t ResyncLimitMs = 10000;
  // After a lost connection, the ports are listed again this much later.
  static constexpr int64_t RediscoverDelayMs = 2500;

  void ProcessAttach() override;
  void ProcessDetach() override;

  void ProcessMS7391CmdMessage(TMS7391CmdMessage* Msg);
  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg);
  void ProcessSerialListMessage(TSerialListMessage* Msg);
  void ProcessSerialMessage(TSerialMessage* Msg);
  void ProcessMS7391TimeoutMessage(TMS7391TimeoutMessage* Msg);

private:
  // ---- commands ----
  void AcceptCommand(TMS7391CmdMessage* Msg, const TCommandEntry7391& Entry);
  void StartGetCount(TMS7391CmdMessage* Msg);
  void StartGetWeightTable(TMS7391CmdMessage* Msg);
  void StartReset();
  // Answers the held simple response with State (nothing when none is held).
  void AnswerHeld(TMS7391CommandState State);
  void SendComposed(TMS7391CommandState State);
  void Write(const TBytes& Data);
  void SetState(TCommandState7391 State);
  void SetDescription(UnicodeStringView Description);
  void UpdateMachineState();
  void ScheduleReminder(int64_t DelayMs);
  void EndResync();

  // ---- receiving ----
  void Receive(const TBytes& Data);
  // One step of the decoder for the current state; the number of bytes consumed.
  size_t DecodeStep();
  size_t Finish(size_t N, TCommandState7391 Next, TMS7391CommandState Outcome);
  size_t DecodeLiveHeader();
  void SendLiveClone(TMs7391Command Command);
  std::span<const uint8_t> Buffered() const { return {FBuffer.data() + FBufferStart, FBuffer.size() - FBufferStart}; }
  void Consume(size_t N);
  void ClearBuffer();

  // ---- composed commands ----
  void GetCountStep(const TMS7391ResponseMessage& Answer);
  void GetWeightTableStep(const TMS7391ResponseMessage& Answer);
  // Reads Length bytes at Start for the composed command.
  void IssueRead(int32_t Start, int32_t Length);
  bool IsExpectedAnswer(const TMS7391ResponseMessage& Answer) const;
  void ResumeStacked(TMS7391ResponseMessage& Intermediate);

  // ---- port discovery and connection ----
  void DiscoverPorts();
  void RequestConnect(int64_t DelayMs);
  void OnConnected();
  void OnDisconnected(int64_t Port);

  TPortLister FPortLister;
  int32_t FCOMPort = 0; // 0 none yet, -1 lost, else the port number (also the connection ID)
  bool FConnected = false;
  TCommandState7391 FState = csNone;
  int64_t FStateTimeout = 0;   // time stamp of the last transition
  uint64_t FTransition = 0;    // counts transitions; an overdue reminder of an older one is stale
  TBytes FBuffer;              // received bytes; those before FBufferStart are consumed
  size_t FBufferStart = 0;
  std::unique_ptr<TMS7391ResponseMessage> FResponseMessage;
  std::unique_ptr<TMS7391ResponseMessage> FComplexResponseMessage;
  int32_t FWeightTableDownloadPosition = 0;
  int32_t FWeightTableDownloadEnd = 0;
  bool FReadingPackages = false; // the table read has passed the denomination area
  int32_t FDeviceCodeOfRead = 0;
  // The read the composed command waits for: its answer must name exactly this range.
  int32_t FExpectedStart = -1;
  int32_t FExpectedLength = 0;
  // A memory block was decoded and its "OK" is awaited; the block's outcome goes out with it.
  bool FAfterBlock = false;
  TMS7391CommandState FBlockOutcome = csSuccess;
  bool FKeepLocked = false;
  UnicodeString FDescription;
  // Resynchronising after a time-out: input is dropped until the line is quiet; the held response
  // is answered then, so that the requester's next command (its unlock) finds the handler idle.
  bool FResyncing = false;
  int64_t FResyncStarted = 0;
  int64_t FLastReceived = 0;
};

class TMS7391 : public TMS7391Status {
public:
  // Every command operation takes Response (the requester's own, addressed to itself; may be null
  // where noted) in every case, pauses the calling thread CommandPauseMs, sets Response's Command and
  // sends the command to SID_MS7391. Bad arguments raise ERangeError before anything is sent.
  static constexpr int64_t CommandPauseMs = 25;

  static void GetSoftwareVersion(TMS7391ResponseMessage* Response);
  static void GetWeightTableVersion(TMS7391ResponseMessage* Response);
  static void GetDisplay(TMS7391ResponseMessage* Response);
  static void Lock(TMS7391ResponseMessage* Response);
  static void Unlock(TMS7391ResponseMessage* Response);
  static void ClearCount(TMS7391ResponseMessage* Response);
  static void ClearCurrentCount(TMS7391ResponseMessage* Response);
  static void Reset(TMS7391ResponseMessage* Response);
  static void ResetState(TMS7391ResponseMessage* Response);
  static void KeyPress(TMS7391Key Key, TMS7391ResponseMessage* Response);
  // Length 1 to 255, Start + Length <= 65536.
  static void GetData(uint16_t Start, uint16_t Length, TMS7391ResponseMessage* Response);
  // 1 to 55 bytes, ending at or below 0xFFFF, on one side of 0x8000.
  static void SetData(uint16_t Start, const TBytes& Data, TMS7391ResponseMessage* Response);
  static void LiveCountStart(TMS7391ResponseMessage* Response);
  static void LiveCountStop(TMS7391ResponseMessage* Response);
  static void KeepLocked(bool Keeplocked);
  // The whole table; Response is required. Without a known table layout it is answered at once with
  // csFailedOnDevice and nothing is sent.
  static void GetWeightTable(TMS7391ResponseMessage* Response);
  // Stored count CountID (0 to 30; 31 would run past the end of memory); Response is required.
  static void GetCount(uint8_t CountID, TMS7391ResponseMessage* Response);
  // The device code: at once on a 7391 (Version 7391), asked on later scales, after the software
  // version while the protocol is unknown.
  static void GetHardwareID(TMS7391ResponseMessage* Response);
  // The cheque option; a device that has none is answered at once, an unknown one csFailedOnDevice.
  static void EnableCC(TMS7391ResponseMessage* Response);
  static void DisableCC(TMS7391ResponseMessage* Response);
  // The 49 bytes of machine data (answered as cmdGetData); an unknown device code is answered
  // csFailedOnDevice.
  static void GetMachineData(TMS7391ResponseMessage* Response);

  // The "Count" data set of the stored-count pages, with its four preset rows, stamped DT.
  static IMemDataSet CreateCountDataset(TDateTime DT);

  // The command message itself, after the pause; for callers that build unusual commands (tests).
  static void SendCommand(TMs7391Command Command, TMS7391ResponseMessage* Response, TMS7391Key Key = kMENU,
                          uint16_t Start = 0, uint16_t Length = 0, TBytes Data = {});

private:
  static void StackOn(TMs7391Command Resume, TMS7391ResponseMessage* Response,
                      void (*Intermediate)(TMS7391ResponseMessage*));
  static void AnswerAt(TMS7391ResponseMessage* Response, TMs7391Command Command, TMS7391CommandState State,
                       double Version = 0);
};
