// Class tables of the serial messages, their factory operations and the COM string's text form.
#include "serial/SerialMessages.h"

#include "base/Format.h"

#include "messaging/MessageRTTI.h"

#include <cerrno>

namespace {

// Sets are outside the kinds that Clone copies by rule, so the option set is copied as a custom
// property; a connect message clones whole.
class TSerialOptionsProperty final : public TCustomProperty {
public:
  // Only the name of the property kind; the tables list it with the Options entry below.
  const char* Name() const noexcept override { return "TSerialOptionsProperty"; }
  // Both fields arrive untyped, so they must both be TSerialOptions fields; the whole set is
  // assigned in one step.
  void Copy(const void* SrcField, void* DstField) const override {
    *static_cast<TSerialOptions*>(DstField) = *static_cast<const TSerialOptions*>(SrcField);
  }
};
// One shared instance describes the Options field of every connect message.
const TSerialOptionsProperty SerialOptionsProperty;

} // namespace

// Each entry pairs a published name with its field. Several published names differ from the field
// names (ByteSize for FBits, Partity for FParity), so look a property up by its published name.
TT_BEGIN_CLASS(TSerialConnectMessage)
  TT_PROPERTY(COMPort, FCOMPort)
  TT_PROPERTY(XOnLimit, FXOnLimit)
  TT_PROPERTY(TxBufferSize, FTxBufferSize)
  TT_PROPERTY(BaudRate, FBaudRate)
  TT_PROPERTY(XOffLimit, FXOffLimit)
  TT_PROPERTY(RxBufferSize, FRxBufferSize)
  TT_PROPERTY(Partity, FParity)
  TT_PROPERTY(Stopbits, FStopBits)
  TT_PROPERTY(DTR, FDTR)
  TT_PROPERTY(RTS, FRTS)
  TT_CUSTOM_PROPERTY(Options, FOptions, SerialOptionsProperty)
  TT_PROPERTY(ByteSize, FBits)
  TT_PROPERTY(ID, FID)
TT_END_CLASS

TT_BEGIN_CLASS(TSerialDisconnectMessage)
  TT_PROPERTY(COMPort, FCOMPort)
TT_END_CLASS

TT_BEGIN_CLASS(TSerialWriteMessage)
  TT_PROPERTY(Data, FData)
  TT_PROPERTY(ID, FID)
TT_END_CLASS

TT_BEGIN_CLASS(TSerialMessage)
  TT_PROPERTY(ID, FID)
  TT_PROPERTY(Event, FEvent)
  TT_PROPERTY(LastOSError, FLastError)
  TT_PROPERTY(Data, FData)
TT_END_CLASS

TT_DEFINE_CLASS(TSerialListMessage)

TT_BEGIN_CLASS(TEventMessage)
  TT_PROPERTY(FileHandle, FHandle)
  TT_PROPERTY(EventHandle, FEvent)
TT_END_CLASS

namespace {

// The letter's index is the TSerialParity ordinal: E 0, M 1, N 2, O 3. COMString indexes this
// table and SetCOMString searches it, so the two stay in step.
constexpr char16_t ParityLetters[] = u"EMNO"; // by TSerialParity ordinal
// Indexed by TSerialStopBits ordinal. SetCOMString matches the whole remainder against these
// texts, so "1.5" must appear exactly as written here.
constexpr const char16_t* StopBitTexts[] = {u"1", u"1.5", u"2"};

} // namespace

// ID, Sender and COMPort are set before the text is parsed. If parsing throws, the message is
// deleted and the exception passes on, so a caller never holds a half-built message.
TSerialConnectMessage* TSerialConnectMessage::CreateDefault(int32_t ACOMPort, int64_t AID, const TGUID& ASender,
                                                            UnicodeStringView ACOMString) {
  auto* Msg = new TSerialConnectMessage();
  try {
    Msg->FID = AID;
    Msg->FSender = ASender;
    Msg->FCOMPort = ACOMPort;
    Msg->SetCOMString(ACOMString);
  } catch (...) {
    delete Msg;
    throw;
  }
  return Msg;
}

UnicodeString TSerialConnectMessage::COMString() const {
  UnicodeString S = IntToStr(FBaudRate);
  S += u' ';
  S += IntToStr(FBits);
  // An out-of-range ordinal falls back to N or 1 instead of reading past a table. The defaults
  // give "9600 8N1".
  S += ParityLetters[FParity <= spOdd ? FParity : spNone];
  S += StopBitTexts[FStopBits <= ssTwo ? FStopBits : ssOne];
  return S;
}

// A space is taken over a comma, and a comma over a slash, wherever each one stands.
void TSerialConnectMessage::SetCOMString(UnicodeStringView Value) {
  size_t Sep = Value.find(u' ');
  if (Sep == UnicodeStringView::npos) Sep = Value.find(u',');
  if (Sep == UnicodeStringView::npos) Sep = Value.find(u'/');
  const auto Invalid = [&] { return ESerialException(Format("Invalid serial COM string: [%s]", {Value})); };
  // At least three characters must follow the separator: the bits digit, the parity letter and the
  // stop text. For "9600/8N1", Sep is 4 and 8 − 4 − 1 = 3, so the check passes.
  if (Sep == UnicodeStringView::npos || Value.size() - Sep - 1 < 3) throw Invalid();

  const int32_t Baud = StrToInt(Value.substr(0, Sep));
  // Only one digit is read. For "9600 10N1" the bits are 1 and the parity character is '0', which
  // is rejected.
  const int32_t Bits = StrToInt(Value.substr(Sep + 1, 1));
  // The letter match is case-sensitive, so "8n1" is invalid.
  const size_t ParityPos = UnicodeStringView(ParityLetters).find(Value[Sep + 2]);
  if (ParityPos == UnicodeStringView::npos) throw Invalid();
  const UnicodeStringView Stop = Value.substr(Sep + 3);
  size_t StopIndex = 0;
  while (StopIndex < 3 && Stop != StopBitTexts[StopIndex]) ++StopIndex;
  if (StopIndex == 3) throw Invalid();

  // The fields are assigned only after every part has parsed, so a throw leaves the message as it
  // was.
  FBaudRate = Baud;
  FBits = static_cast<TSerialBits>(Bits);
  FParity = static_cast<TSerialParity>(ParityPos);
  FStopBits = static_cast<TSerialStopBits>(StopIndex);
}

TSerialDisconnectMessage* TSerialDisconnectMessage::CreateDefault(int32_t ACOMPort, const TGUID& ASender) {
  auto* Msg = new TSerialDisconnectMessage();
  Msg->FCOMPort = ACOMPort;
  Msg->FSender = ASender;
  return Msg;
}

// Empty data returns before anything is allocated. Otherwise the bytes are copied into the
// message.
void TSerialWriteMessage::SendWriteMessage(const TBytes& AData, int64_t AID) {
  if (AData.empty()) return;
  auto* Msg = new TSerialWriteMessage();
  Msg->FData = AData;
  Msg->FID = AID;
  Msg->Send();
}

void TSerialWriteMessage::SendWriteMessage(AnsiStringView AData, int64_t AID) {
  SendWriteMessage(TBytes(AData.begin(), AData.end()), AID);
}

void TSerialMessage::SendEventMessage(const TGUID& ASender, TSerialEvent AEvent, TBytes AData, int64_t AID) {
  // errno is read here, on the calling thread, so it is whatever the last call on that thread
  // left. Every other event carries 0.
  const uint32_t Error = AEvent == seConnectFailed ? static_cast<uint32_t>(errno) : 0;
  SendEventMessage(ASender, AEvent, std::move(AData), AID, Error);
}

void TSerialMessage::SendEventMessage(const TGUID& ASender, TSerialEvent AEvent, TBytes AData, int64_t AID,
                                      uint32_t AOSError) {
  auto* Msg = new TSerialMessage();
  Msg->FID = AID;
  Msg->FEvent = AEvent;
  Msg->FLastError = AOSError;
  Msg->FData = std::move(AData);
  Msg->SendTo(ASender);
}
