// TRidudCounterPrinterLink: listens on the printer port of other counting machines (a USB-serial
// adapter whose manufacturer is "Prolific", or a port the user declared) and turns their receipts into
// counts through TReceiptParser. It lives on the main-thread endpoint: the port's data events and the
// 100 ms ticks of the message timer arrive there as messages, so the desktop program, the command line
// and the tests drive the same link. Finished counts go to an optional store; without one (or when it
// fails) the link keeps reading and says so once.
#pragma once

#include "dataset/MemDataSet.h"
#include "messaging/MessageHandler.h"
#include "messaging/MessageTimer.h"
#include "printerlink/ReceiptParser.h"
#include "printerlink/ReceiptStore.h"
#include "serial/SerialMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TSerial;

// Field numbers of the "Count" data set handed to OnResult: schema "Denom:int#Count:int;Value:int".
enum : int32_t { fldCountDenom = 0, fldCountCount = 1, fldCountValue = 2 };
inline constexpr const char16_t* CountSchema = u"Denom:int#Count:int;Value:int";

class TRidudCounterPrinterLink : public TMessageHandler {
  TT_CLASS(TRidudCounterPrinterLink, TMessageHandler)

public:
  // Receives each finished count; DataID is the stored count's identifier (0 without a store) and the
  // handler may change it.
  using TResultEvent = std::function<void(const AnsiString& Source, const AnsiString& Currency, int32_t& DataID,
                                          const IMemDataSet& Data)>;
  using TReceiptEvent = std::function<void(const TReceipt& Receipt)>;
  using TNoticeEvent = std::function<void(const UnicodeString& Text)>;

  static constexpr int64_t TimerIntervalMs = 100;
  // After a port appears the link waits this long before opening it (the adapter settles).
  static constexpr int64_t OpenDelayMs = 250;
  // While no port is open the ports are looked at again this often; an open port is checked as often.
  static constexpr int64_t PortCheckIntervalMs = 1000;
  static constexpr const char16_t* Manufacturer = u"Prolific";

  // DeclaredPort: a device path taken before any Prolific adapter (settings value "PrinterPort" or
  // --port); empty for none. Store may be null.
  explicit TRidudCounterPrinterLink(std::string DeclaredPort = {}, std::shared_ptr<IReceiptStore> Store = nullptr);
  ~TRidudCounterPrinterLink() override;

  // Main thread, once the message system and its timer run: attaches the link to the main-thread
  // endpoint, starts its timer and looks for a port.
  void Start();
  // Closes the port and detaches; the link cannot be started again.
  void Stop();

  // Whether the port is open.
  bool GetConnected() const;
  // Whether a receipt is being read.
  bool GetBusy() const noexcept { return FParser.Busy(); }
  // The open port's device path; empty when closed.
  const std::string& PortPath() const noexcept { return FOpenPath; }
  const TReceiptParser& Parser() const noexcept { return FParser; }
  int32_t DataID() const noexcept { return FDataID; }

  TResultEvent OnResult;
  // Every receipt the parser reports, finished or thrown away, after it was stored. It must not call
  // Stop.
  TReceiptEvent OnReceipt;
  // What the link has to say to a person: a port opened or lost, counts not stored.
  TNoticeEvent OnNotice;

  void ProcessPingMessage(TPingMessage* Msg);
  // The set of ports may have changed (the serial handler's device monitor, or the link's own notice).
  void ProcessSerialListMessage(TSerialListMessage* Msg);

  // A "Count" data set of the rows.
  static IMemDataSet CountDataSet(const std::vector<TReceiptLine>& Lines);

private:
  void ChoosePort();
  void OpenPort();
  void ClosePort();
  void CheckPort();
  void Receive();
  void Received(const TReceipt& Receipt);
  void Store(const TReceipt& Receipt);
  void Notice(const UnicodeString& Text);
  static int64_t NowMs();

  std::string FDeclaredPort;
  std::shared_ptr<IReceiptStore> FStore;
  std::unique_ptr<TSerial> FSerial;
  TReceiptParser FParser;
  std::string FOpenPath;
  std::string FCandidate;            // the port to open once FOpenDue has come
  std::optional<int64_t> FOpenDue;
  int64_t FNextPortCheck = 0;
  std::string FOpenFailedPath;       // the port that could not be opened last, said once
  std::string FStoppedPath;          // the port that stopped working, said once until it delivers bytes
  int32_t FDataID = 0;
  int32_t FLastStoredID = 0;         // the count stored last, for serial numbers printed after it
  bool FStoreFailing = false;
  bool FNoStoreSaid = false;
  bool FStarted = false;
  bool FStopped = false;
};
