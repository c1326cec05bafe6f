// The printer link: port choice (a declared port first, then adapters whose manufacturer contains
// "Prolific"), the port at 9600 8N1 with DTR and RTS off, the receiving of bytes into the parser, the
// 100 ms timer that finishes counts whose ready time has come, and the hand-over of finished counts to
// the store and to OnResult. Every method runs on the main thread.
#include "printerlink/RidudCounterPrinterLink.h"

#include "base/Format.h"
#include "messaging/Logging.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "serial/PortList.h"
#include "serial/Serial.h"

#include <algorithm>
#include <chrono>
#include <sstream>

TT_BEGIN_CLASS(TRidudCounterPrinterLink)
  TT_SERVICE(SID_SERIAL_LISTENER)
  TT_METHOD(ProcessPingMessage)
  TT_METHOD(ProcessSerialListMessage)
TT_END_CLASS

std::string CountDetailsJson(const std::vector<TReceiptLine>& Lines) {
  std::ostringstream S;
  S << '[';
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I) S << ',';
    S << "{\"denom\":" << Lines[I].Denom << ",\"count\":" << Lines[I].Count << ",\"value\":" << Lines[I].Value << '}';
  }
  S << ']';
  return S.str();
}

int64_t CountTotal(const std::vector<TReceiptLine>& Lines) {
  int64_t Sum = 0;
  for (const TReceiptLine& L : Lines) Sum += L.Value;
  return Sum;
}

TRidudCounterPrinterLink::TRidudCounterPrinterLink(std::string DeclaredPort, std::shared_ptr<IReceiptStore> Store)
    : FDeclaredPort(std::move(DeclaredPort)), FStore(std::move(Store)), FSerial(std::make_unique<TSerial>()) {
  FSerial->SetBaudRate(9600);
  FSerial->SetByteSize(8);
  FSerial->SetParity(spNone);
  FSerial->SetStopBits(ssOne);
  FSerial->SetDTR(sDTRDisable);
  FSerial->SetRTS(sRTSDisable);
  FSerial->OnDataRecieved = [this](TSerial*) { Receive(); };
  FParser.OnReceipt = [this](const TReceipt& R) { Received(R); };
}

TRidudCounterPrinterLink::~TRidudCounterPrinterLink() {
  FSerial.reset(); // closes the port
}

void TRidudCounterPrinterLink::Start() {
  TT_ASSERT(MessageSystem && !FStarted);
  if (!MessageSystem->Require(TMessageTimer::ComponentName(), 5000))
    throw Exception(std::string_view("The printer link needs the message timer, which is not running."));
  FStarted = true;
  Attach(MessageSystem->MainThreadEndPoint());
  TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(GetID()), TimerIntervalMs);
  // Looks for a port at once, as a device change would.
  TBaseMessage::CreateReceiver<TSerialListMessage>(GetID())->Send();
}

void TRidudCounterPrinterLink::Stop() {
  if (FStopped) return;
  FStopped = true;
  ClosePort();
  FOpenDue.reset();
  if (FStarted) Detach();
}

bool TRidudCounterPrinterLink::GetConnected() const {
  return FSerial && FSerial->Active();
}

int64_t TRidudCounterPrinterLink::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TRidudCounterPrinterLink::ProcessPingMessage(TPingMessage*) {
  if (FStopped) return;
  const int64_t Now = NowMs();
  FParser.Tick(Now);
  if (FOpenDue && Now >= *FOpenDue) {
    FOpenDue.reset();
    OpenPort();
  } else if (!FOpenDue && Now >= FNextPortCheck) {
    FNextPortCheck = Now + PortCheckIntervalMs;
    if (GetConnected()) CheckPort();
    else ChoosePort();
  }
  if (!FStopped) TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(GetID()), TimerIntervalMs);
}

void TRidudCounterPrinterLink::ProcessSerialListMessage(TSerialListMessage*) {
  if (!FStopped) ChoosePort();
}

void TRidudCounterPrinterLink::ChoosePort() {
  std::vector<std::string> Candidates;
  if (!FDeclaredPort.empty()) Candidates.push_back(FDeclaredPort);
  // Only adapters that say they are Prolific's: a port whose maker is unknown may be the scale itself.
  IMemDataSet Ports = ListComPorts();
  for (TMemRecord* R : Ports->All()) {
    const auto* P = static_cast<const TComportRecord*>(R);
    if (P->Manufacturer().find(Manufacturer) == UnicodeString::npos) continue;
    std::string Path = UnicodeToUTF8(P->Filename());
    if (std::find(Candidates.begin(), Candidates.end(), Path) == Candidates.end()) Candidates.push_back(std::move(Path));
  }
  if (GetConnected()) {
    if (std::find(Candidates.begin(), Candidates.end(), FOpenPath) != Candidates.end()) return;
    Notice(UTF8ToUnicode("The printer port " + FOpenPath + " is no longer there; it was closed."));
    ClosePort();
  }
  if (Candidates.empty() || FOpenDue) return;
  FCandidate = Candidates.front();
  FOpenDue = NowMs() + OpenDelayMs;
}

void TRidudCounterPrinterLink::OpenPort() {
  if (GetConnected()) return;
  try {
    FSerial->SetCOMPort(PortNumberOf(FCandidate));
    FSerial->SetActive(true);
  } catch (const std::exception& E) {
    // Tried again at the next look at the ports; said once per port.
    if (FOpenFailedPath != FCandidate)
      Notice(UTF8ToUnicode("The printer port " + FCandidate + " cannot be opened: " + E.what()));
    FOpenFailedPath = FCandidate;
    FNextPortCheck = NowMs() + PortCheckIntervalMs;
    return;
  }
  FOpenPath = FCandidate;
  FParser.Restart("8753");
  FNextPortCheck = NowMs() + PortCheckIntervalMs;
  // A port that keeps failing right after opening is not announced again each time.
  FOpenFailedPath.clear();
  if (FStoppedPath != FOpenPath) Notice(UTF8ToUnicode("Listening for receipts on " + FOpenPath + "."));
  Receive(); // bytes that came before the data event was bound
}

void TRidudCounterPrinterLink::ClosePort() {
  if (!FSerial || !FSerial->Active()) return;
  FSerial->SetActive(false);
  FOpenPath.clear();
}

// A port whose device went away leaves its reader stopped; a short wait for one byte raises then.
// The byte that may come meanwhile goes to the parser like any other.
void TRidudCounterPrinterLink::CheckPort() {
  try {
    if (FSerial->RxBufferCount() > 0) return; // the data event is on its way
    uint8_t Byte = 0;
    if (FSerial->Recieve(&Byte, 1, 1, false) == 1)
      FParser.Feed(std::string_view(reinterpret_cast<const char*>(&Byte), 1), NowMs());
  } catch (const std::exception& E) {
    if (FStoppedPath != FOpenPath)
      Notice(UTF8ToUnicode("The printer port " + FOpenPath + " stopped working (" + E.what() + "); it was closed."));
    FStoppedPath = FOpenPath;
    ClosePort();
    return;
  }
  ChoosePort();
}

void TRidudCounterPrinterLink::Receive() {
  if (!GetConnected()) return;
  std::string Bytes;
  for (int32_t Count = FSerial->RxBufferCount(); Count > 0; Count = FSerial->RxBufferCount()) {
    Bytes.resize(static_cast<size_t>(Count));
    const int32_t Got = FSerial->Recieve(Bytes.data(), Count, 0, false);
    if (Got <= 0) break;
    FStoppedPath.clear(); // the port works: its next failure is worth saying
    FParser.Feed(std::string_view(Bytes.data(), static_cast<size_t>(Got)), NowMs());
  }
}

void TRidudCounterPrinterLink::Received(const TReceipt& Receipt) {
  if (Receipt.TotalOk) {
    Store(Receipt);
    if (OnResult) OnResult(Receipt.Source, Receipt.Currency, FDataID, CountDataSet(Receipt.Lines));
  }
  if (OnReceipt) OnReceipt(Receipt);
}

void TRidudCounterPrinterLink::Store(const TReceipt& Receipt) {
  if (!FStore) {
    if (!FNoStoreSaid) Notice(u"No count database: finished counts are not stored.");
    FNoStoreSaid = true;
    return;
  }
  try {
    if (Receipt.Lines.empty() && Receipt.FollowsCount && FLastStoredID > 0) {
      FStore->StoreSerials(FLastStoredID, Receipt.Serials);
    } else {
      FLastStoredID = 0;
      FLastStoredID = FStore->StoreCount(Receipt, Receipt.When ? *Receipt.When : Now());
      FDataID = FLastStoredID;
    }
    if (FStoreFailing) Notice(u"Finished counts are stored again.");
    FStoreFailing = false;
  } catch (const std::exception& E) {
    TLogging::Error(UTF8ToUnicode(std::string("Printer link: a count was not stored: ") + E.what()));
    if (!FStoreFailing)
      Notice(UTF8ToUnicode(std::string("Finished counts cannot be stored (") + E.what() +
                           "); the link goes on reading receipts."));
    FStoreFailing = true;
  }
}

void TRidudCounterPrinterLink::Notice(const UnicodeString& Text) {
  TLogging::Normal(Text);
  if (OnNotice) OnNotice(Text);
}

IMemDataSet TRidudCounterPrinterLink::CountDataSet(const std::vector<TReceiptLine>& Lines) {
  IMemDataSet DS = CreateDataSet(u"Count", CountSchema);
  for (const TReceiptLine& L : Lines) DS->AddRecord({L.Denom, L.Count, L.Value});
  return DS;
}
