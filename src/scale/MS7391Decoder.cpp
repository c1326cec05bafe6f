// The scale handler's decoder: received bytes are buffered and decoded by the receive state the last
// command entered. Answers have fixed lengths and no framing, so a step waits until the whole answer
// is there, then consumes it, stores what it says in the held response and answers the requester.
// Live mode is a stream of tagged units that each go to the requester as a clone of its response.
#include "scale/MS7391Handler.h"

#include "base/Exceptions.h"
#include "messaging/Logging.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Frame.h"

#include <chrono>
#include <thread>

namespace {

// Buffered bytes are moved to the front once this many are consumed.
constexpr size_t CompactThreshold = 4096;

// Reads the first two bytes, high first. Callers check there are at least two.
uint16_t BE16(std::span<const uint8_t> B) {
  return static_cast<uint16_t>(B[0] << 8 | B[1]);
}

TMS7391CommandState Outcome(bool Accepted) {
  return Accepted ? csSuccess : csFailedOnDevice;
}

} // namespace

// Once every buffered byte is consumed the buffer is emptied outright, so compaction in Receive is
// needed only while bytes stay pending.
void TMS7391Handler::Consume(size_t N) {
  FBufferStart += N;
  if (FBufferStart >= FBuffer.size()) ClearBuffer();
}

void TMS7391Handler::ClearBuffer() {
  FBuffer.clear();
  FBufferStart = 0;
}

// Compacts only after 4096 consumed bytes, to avoid moving the tail on every chunk. Decoding loops
// until the buffer is empty or a step returns 0 because it needs more bytes. Every nonzero return
// has consumed that many bytes, which keeps the loop from spinning.
void TMS7391Handler::Receive(const TBytes& Data) {
  if (FBufferStart >= CompactThreshold) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(FBufferStart));
    FBufferStart = 0;
  }
  FBuffer.insert(FBuffer.end(), Data.begin(), Data.end());
  while (!Buffered().empty())
    if (DecodeStep() == 0) break;
}

// Consumes and sets Next before answering, so the handler is already in its next state when
// AnswerHeld runs.
size_t TMS7391Handler::Finish(size_t N, TCommandState7391 Next, TMS7391CommandState State) {
  Consume(N);
  SetState(Next);
  AnswerHeld(State);
  return N;
}

// The held response is overwritten and a clone sent, so the held one stays for later units. With
// no held response the unit only goes to the log.
void TMS7391Handler::SendLiveClone(TMs7391Command Command) {
  if (!FResponseMessage) return;
  FResponseMessage->FCommand = Command;
  FResponseMessage->FState = csSuccess;
  FResponseMessage->Clone()->Send();
}

// Returns the bytes consumed, or 0 when the answer for the current state is not yet complete.
size_t TMS7391Handler::DecodeStep() {
  const std::span<const uint8_t> B = Buffered();
  switch (FState) {
  // With no command pending, everything buffered is dropped at once.
  case csNone:
  case csUpdateWeight:
    TLogging::Details("Ignoring incoming rogue bytes: %d", {B.size()});
    Consume(B.size());
    return B.size();

  case csVersionSw: {
    TSoftwareVersionAnswer A;
    if (!DecodeSoftwareVersionAnswer(B, A)) return 0;
    // A refused answer carries no version word to judge the protocol by.
    if (A.Accepted) {
      TMS7391Status::SetProtocolMode(A.NewProtocol ? pm7363AndAbove : pm7391);
      // The old protocol has no hardware-ID command, so the device code is set here instead.
      if (!A.NewProtocol) TMS7391Status::SetConnectedDeviceCode(7391);
      TLogging::Verbose("Protocol mode: [%s]", {ProtocolModeName(TMS7391Status::GetProtocolMode())});
      if (FResponseMessage) FResponseMessage->FVersion = A.Version;
    }
    return Finish(AnswerLenVersionSoftware, csNone, Outcome(A.Accepted));
  }

  case csVersionWt: {
    TWeightTableVersionAnswer A;
    if (!DecodeWeightTableVersionAnswer(B, A)) return 0;
    TMS7391CommandState State = Outcome(A.Accepted);
    if (A.Accepted) {
      if (FResponseMessage) FResponseMessage->FVersion = A.Version;
      // An accepted answer with an impossible moment reports csFailedData and stores Version 0.
      if (!A.ValidMoment) State = csFailedData;
    }
    return Finish(AnswerLenVersionWeightTable, csNone, State);
  }

  case csHardwareID: {
    THardwareIDAnswer A;
    if (!DecodeHardwareIDAnswer(B, A)) return 0;
    if (A.Accepted) {
      TMS7391Status::SetConnectedDeviceCode(A.DeviceCode);
      if (FResponseMessage) FResponseMessage->FVersion = A.DeviceCode;
      TLogging::Verbose("Hardware ID: [%d]", {A.DeviceCode});
    }
    return Finish(AnswerLenHardwareID, csNone, Outcome(A.Accepted));
  }

  case csWaitForOK: {
    if (B.size() < AnswerLenOK) return 0;
    TMS7391CommandState State = Outcome(AnswerAccepted(B, AnswerLenOK));
    // After a memory block the requester hears the block's outcome once its "OK" is in, so that its
    // next command never meets the handler still waiting for that "OK".
    if (FAfterBlock && FBlockOutcome != csSuccess) State = FBlockOutcome;
    FAfterBlock = false;
    Finish(AnswerLenOK, csNone, State);
    // Keep-locked re-sends the lock after every "OK", including the lock's own, after a pause. The
    // requester was already answered by Finish, so this re-lock goes on until FKeepLocked is
    // cleared.
    if (FKeepLocked) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ResetPauseMs));
      SetDescription(u"LOCK");
      SetState(csWaitForOK);
      Write(TBytes{'$', 'M', 'S', 0x09});
    }
    return AnswerLenOK;
  }

  // The block itself is consumed without answering. FAfterBlock makes the separate "OK" that
  // follows finish the command with the block's outcome.
  case csGetData: {
    TMemoryBlockAnswer A;
    if (!DecodeMemoryBlockAnswer(B, A)) return 0;
    FBlockOutcome = A.Valid ? csSuccess : csFailedData;
    if (A.Valid && FResponseMessage) {
      FResponseMessage->FData.assign(A.Data.begin(), A.Data.end());
      FResponseMessage->FStart = A.First;
    }
    Consume(AnswerLenMemoryBlock);
    SetState(csWaitForOK);
    FAfterBlock = true;
    return AnswerLenMemoryBlock;
  }

  case csDisplay: {
    TDisplayAnswer A;
    if (!DecodeDisplayAnswer(B, A)) return 0;
    if (A.Accepted && FResponseMessage) FResponseMessage->FDisplay = A.Display;
    return Finish(AnswerLenDisplay, csNone, Outcome(A.Accepted));
  }

  case csKey:
    if (B.size() < AnswerLenKeyPress) return 0;
    return Finish(AnswerLenKeyPress, csNone, Outcome(AnswerAccepted(B, AnswerLenKeyPress)));

  // The start's four bytes are consumed unchecked and the requester is not answered. Live units
  // follow from the header state.
  case csLiveCountStart:
    if (B.size() < AnswerLenOK) return 0;
    Consume(AnswerLenOK);
    SetState(csLiveCountHeader);
    return AnswerLenOK;

  case csLiveCountHeader:
    return DecodeLiveHeader();

  // The unit's last four bytes must be "OK\r\n". An unaccepted unit is dropped quietly, and the
  // state returns to the header either way.
  case csLiveCountDisplay: {
    const size_t N = LiveUnitLength(luDisplay);
    if (B.size() < N) return 0;
    TMS7391Display D;
    ReadWireRecord(B, D);
    if (AnswerAccepted(B, N)) {
      if (FResponseMessage) FResponseMessage->FDisplay = D;
      SendLiveClone(cmdDisplay);
      TLogging::Verbose("LiveCountDisplay: Count = %s, Value = %s, Message = %s, Total = %s",
                        {D.RenderCount(), D.RenderValue(), D.RenderMessage(), D.RenderTotal()});
    }
    Consume(N);
    SetState(csLiveCountHeader);
    return N;
  }

  case csLiveCountLine: {
    const size_t N = LiveUnitLength(luCountLine);
    if (B.size() < N) return 0;
    TCountRecord7391Live L;
    ReadWireRecord(B, L);
    if (AnswerAccepted(B, N)) {
      if (FResponseMessage) FResponseMessage->FCount = L;
      SendLiveClone(cmdCountLine);
      TLogging::Verbose("LiveCountLine: Typ = %s, Currency = %s, DenomValue = %d, SubTotal = %d, Count = %d, "
                        "Version = %d, PackageContent = %d",
                        {ItemTypeName(L.Typ), L.Currency(), static_cast<uint32_t>(L.DenomValue),
                         static_cast<uint32_t>(L.SubTotal), static_cast<uint32_t>(L.Count), L.Version,
                         static_cast<uint32_t>(L.Content)});
    }
    Consume(N);
    SetState(csLiveCountHeader);
    return N;
  }

  // A reset unit is passed on without checking its four bytes.
  case csLiveCountReset: {
    const size_t N = LiveUnitLength(luCountReset);
    if (B.size() < N) return 0;
    TLogging::Verbose("LiveCountReset");
    SendLiveClone(cmdClearCurrentCount);
    Consume(N);
    SetState(csLiveCountHeader);
    return N;
  }

  case csLiveCountRefBank: {
    const size_t N = LiveUnitLength(luRefBank);
    if (B.size() < N) return 0;
    TRefBankRecordLive R;
    ReadWireRecord(B, R);
    if (AnswerAccepted(B, N)) {
      if (FResponseMessage) FResponseMessage->FRefBank = R;
      SendLiveClone(cmdRefBank);
      TLogging::Verbose("LiveCountRefBank: Ref = %d, Value= %d, Currency: %s",
                        {static_cast<uint32_t>(R.Reference), static_cast<uint32_t>(R.Bank), R.Currency()});
    }
    Consume(N);
    SetState(csLiveCountHeader);
    return N;
  }
  }
  return 0;
}

// The tag is consumed on its own, and the body is then decoded in the unit's state once all of it
// is buffered.
size_t TMS7391Handler::DecodeLiveHeader() {
  const std::span<const uint8_t> B = Buffered();
  if (B.size() < 2) return 0;
  const uint16_t Tag = BE16(B);
  switch (ClassifyLiveTag(Tag)) {
  case luDisplay:
    Consume(2);
    SetState(csLiveCountDisplay);
    return 2;
  case luCountLine:
    Consume(2);
    SetState(csLiveCountLine);
    return 2;
  case luCountReset:
    Consume(2);
    SetState(csLiveCountReset);
    return 2;
  case luRefBank:
    Consume(2);
    SetState(csLiveCountRefBank);
    return 2;
  case luError: {
    // 2 tag bytes, 2 error-code bytes and "OK\r\n". The error code goes to FData, and live mode
    // ends with the state back at csNone.
    constexpr size_t N = 8;
    if (B.size() < N) return 0;
    TLogging::Verbose("LiveCountError: %4.4x", {BE16(B.subspan(2))});
    if (FResponseMessage) {
      FResponseMessage->FData.assign(B.begin() + 2, B.begin() + 4);
      FResponseMessage->FCommand = cmdLiveCountError;
    }
    return Finish(N, csNone, Outcome(AnswerAccepted(B, N)));
  }
  // The acknowledge tag and its two trailing bytes are consumed, and the header state stays.
  case luAcknowledge:
    if (B.size() < 4) return 0;
    Consume(4);
    return 4;
  case luUnknown:
    break;
  }
  // An unknown tag makes the stream unreadable. Everything buffered is dropped, live mode ends and
  // the requester is answered with success.
  TLogging::Warning("Underflow");
  if (FResponseMessage) FResponseMessage->FCommand = cmdLiveCountStart; // the end of live mode, not a unit
  const size_t N = B.size();
  return Finish(N, csNone, csSuccess);
}
