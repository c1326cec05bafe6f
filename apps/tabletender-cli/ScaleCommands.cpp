// The commands that talk to a scale: "scale info|display|key|lock|unlock|reset|clear-count|
// clear-current-count", "table read|write", "mem read", "count get" and "live". Each starts the message
// system with the timer, the serial handler and the scale handler, waits until the scale is ready and
// asks through the facade TMS7391 (or the table transfer) from the main thread, whose headless loop
// receives the answers. A scale that fails, refuses, is not found or goes away ends the program with
// status 3; bad input with status 2.
#include "CliCommon.h"
#include "CliOutput.h"
#include "FleetCommands.h"
#include "PortCheck.h"
#include "ScaleText.h"
#include "TableEdit.h"
#include "JsonText.h"
#include "TableFiles.h"
#include "TransferSignals.h"

#include "dataset/DataSetIO.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TableFile.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Handler.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/TableTransfer.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// The status that WithScale exits with after any EScaleFailure; CliFail reports bad input in its
// own way.
constexpr int CliExitScaleFailed = 3;
// How long Start polls for msReady before it fails. The failure text says "15 seconds", so the two
// must change together.
constexpr int64_t FindScaleTimeoutMs = 15000;
// Longer than the handler's own answer time-out, which answers every command that gets stuck.
constexpr int64_t AnswerWaitMs = 60000;

// The scale failed, refused, was not found or went away.
TT_DECLARE_EXCEPTION(EScaleFailure, Exception);

// Messages are built in UTF-8 and converted for the exception; WithScale prints what() only after
// the session has shut down.
[[noreturn]] void ScaleFail(const std::string& Utf8Message) {
  throw EScaleFailure(UTF8ToUnicode(Utf8Message));
}

std::string Utf8(UnicodeStringView S) {
  return UnicodeToUTF8(S);
}

// Decimal, or hexadecimal after "0x".
uint32_t NumberArg(const std::string& Name, const std::string& Text) {
  // A hexadecimal number needs a digit after the prefix. "0x" alone is taken as decimal, stops at
  // 'x' and fails. Example: "0x7FF0" gives 32752 and "100" gives 100.
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char* First = Text.data() + (Hex ? 2 : 0);
  const char* Last = Text.data() + Text.size();
  uint32_t V = 0;
  // from_chars into uint32_t rejects a sign and out-of-range text such as "4294967296". End !=
  // Last rejects trailing text such as "12k".
  const auto [End, Ec] = std::from_chars(First, Last, V, Hex ? 16 : 10);
  if (Text.empty() || Ec != std::errc() || End != Last)
    CliFail(Name + ": \"" + Text + "\" is not a decimal or 0x-hexadecimal number");
  return V;
}

std::string IsoDateTime(TDateTime D) {
  return Utf8(FormatDateTime(u"yyyy-mm-ddThh:nn:ss", D));
}

// Set only by OnInterrupt. It is read by Next, by the wait in Start, by the loop in RunLive and,
// through the pointer it is given, by TTransferSignals.
volatile std::sig_atomic_t GInterrupted = 0;

// Who answers the facade's requests on the main thread.
class TCliRequester : public TMessageHandler {
  TT_CLASS(TCliRequester, TMessageHandler)

  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg) { FResponses.emplace_back(Msg->Clone()); }
  // A clone of each response is queued in arrival order. Send empties the queue before each
  // request, and Next takes from its front.
  std::vector<std::unique_ptr<TMS7391ResponseMessage>> FResponses;
};
TT_BEGIN_CLASS(TCliRequester)
  TT_METHOD(ProcessMS7391ResponseMessage)
TT_END_CLASS

// Progress on standard error when it is a terminal; the transfer's end for the waiting loop.
class TCliTransferObserver : public ITableTransferObserver {
public:
  // The label is the one the last reading, writing or verifying state set.
  void TransferProgress(int64_t Done, int64_t Expected) override { FProgress.Show(FWhat, Done, Expected); }
  // States other than writing, verifying or reading keep the previous label. LastStep ignores
  // failed, done and unlocking, so after a failure it names the step that failed; RunTransfer
  // copies it for TransferFailure.
  void TransferStateChanged(TTableTransferState State) override {
    FState = State;
    if (State == ttsWriting) FWhat = "writing";
    else if (State == ttsVerifying) FWhat = "verifying";
    else if (State == ttsReadingTable || State == ttsReadingImage) FWhat = "reading";
    // The unlock after a failure is clean-up; the failure belongs to the step before it.
    if (State != ttsFailed && State != ttsDone && State != ttsUnlocking) LastStep = State;
  }
  // Result is stored before Finished is set; RunTransfer's loop waits on Finished and then returns
  // Result.
  void TransferFinished(const TTableTransferResult& R) override {
    FProgress.Finish();
    Result = R;
    Finished = true;
  }

  TCliProgress FProgress;
  const char* FWhat = "reading";
  // Passed to Signals.Handle so that a signal is handled according to the step in flight.
  TTableTransferState FState = ttsIdle;
  TTableTransferState LastStep = ttsIdle;
  bool Finished = false;
  TTableTransferResult Result;
};

// Construction starts the message system and returns only once the scale is ready. Destruction
// shuts the system down and marks the facade's status disconnected. It is not copyable because it
// owns the message system.
class TScaleSession {
public:
  TScaleSession() {
    // FLoop borrows the waker that FSystem owns after the move, so it is valid only while FSystem
    // lives.
    auto Waker = std::make_unique<THeadlessWaker>();
    FLoop = Waker.get();
    FSystem = std::make_unique<TMessageSystem>(std::move(Waker));
    // A constructor that throws gets no destructor call, so the shutdown has to happen here.
    try {
      Start();
    } catch (...) {
      FSystem->ShutDown();
      throw;
    }
  }
  ~TScaleSession() {
    FSystem->ShutDown();
    TMS7391Status::StatusDisconnected();
  }
  TScaleSession(const TScaleSession&) = delete;
  TScaleSession& operator=(const TScaleSession&) = delete;

  const std::string& PortPath() const { return FPortPath; }

  // Runs Op with a new response for this requester and waits for the answer; a failed answer raises.
  std::unique_ptr<TMS7391ResponseMessage> Ask(const std::function<void(TMS7391ResponseMessage*)>& Op,
                                              const char* What) {
    // A null result means no answer within AnswerWaitMs, or an interrupt.
    std::unique_ptr<TMS7391ResponseMessage> R = TryAsk(Op);
    if (!R) ScaleFail(std::string(What) + ": the scale did not answer");
    if (R->FState != csSuccess) ScaleFail(std::string(What) + ": " + StateText(R->FState));
    return R;
  }
  // It checks no state, so callers that accept some failures (RunInfo, RunSimple) judge FState
  // themselves.
  std::unique_ptr<TMS7391ResponseMessage> TryAsk(const std::function<void(TMS7391ResponseMessage*)>& Op) {
    Send(Op);
    return Next(AnswerWaitMs);
  }
  void Send(const std::function<void(TMS7391ResponseMessage*)>& Op) {
    // Drops anything still queued from earlier requests, so that Next sees only what arrives after
    // this send.
    FRequester->FResponses.clear();
    // The facade call gets a fresh message addressed to the requester's ID. Its answer comes back
    // through ProcessMS7391ResponseMessage.
    Op(new TMS7391ResponseMessage(FRequester->GetID()));
  }
  // The next response, waiting up to TimeoutMs (WaitInfinite: no limit); null on time-out or interrupt.
  // Interruptible false: an interrupt does not end the wait (the clean-up after one).
  std::unique_ptr<TMS7391ResponseMessage> Next(int64_t TimeoutMs, bool Interruptible = true) {
    // With WaitInfinite the deadline is still computed, but the loop condition never looks at it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    const auto Stop = [this, Interruptible] { return !FRequester->FResponses.empty() || (Interruptible && GInterrupted); };
    // In slices, so that an interrupt is seen soon whatever the loop's wait does with it.
    while (!Stop() && (TimeoutMs == WaitInfinite || std::chrono::steady_clock::now() < Deadline))
      FLoop->RunUntil(Stop, 200);
    if (FRequester->FResponses.empty()) return nullptr;
    // Oldest first; later responses stay queued for the next call. StopLive relies on this to skip
    // live units until the stop's own answer.
    auto R = std::move(FRequester->FResponses.front());
    FRequester->FResponses.erase(FRequester->FResponses.begin());
    return R;
  }

  // Signals stop a read and, the second time, a write after the piece in flight (TTransferSignals).
  TTableTransferResult RunTransfer(const std::function<void(TTableTransfer&)>& StartIt, TTransferSignals& Signals,
                                   bool Write) {
    // The observer lives on this stack frame and is detached again before the function returns.
    TCliTransferObserver Observer;
    FTransfer->SetObserver(&Observer);
    StartIt(*FTransfer);
    // A signal that came before the transfer started, such as one during the scale search, is
    // handled at once. After that, each change in the count calls Handle once, even when several
    // signals arrived within one slice.
    int Seen = Signals.Count();
    if (Seen > 0) Signals.Handle(*FTransfer, Write, Observer.FState);
    while (!Observer.Finished) {
      FLoop->RunUntil([&] { return Observer.Finished || Signals.Count() != Seen; }, 200);
      if (Signals.Count() != Seen) {
        Seen = Signals.Count();
        Signals.Handle(*FTransfer, Write, Observer.FState);
      }
    }
    FTransfer->SetObserver(nullptr);
    FLastStep = Observer.LastStep;
    return Observer.Result;
  }

  // Any value the switch does not list falls through to the generic text.
  static std::string StateText(TMS7391CommandState State) {
    switch (State) {
    case csFailedOnDevice:
      return "the scale refused or did not answer";
    case csFailedWrongState:
      return "the scale is busy with another command";
    case csFailedNotConnected:
      return "the scale is not connected";
    case csFailedData:
      return "the scale sent malformed data";
    case csInProcess:
      return "the command did not finish";
    case csSuccess:
      return "done";
    }
    return "the command failed";
  }

  // Why a transfer failed, in words: the transfer's own reason, or the step and how the scale failed.
  std::string TransferFailure(const TTableTransferResult& R) const {
    // A FailedState of csSuccess means no scale command state caused the failure, so only the
    // transfer's message and the step are given.
    return TransferFailureText(R.Message, R.FailedState == csSuccess ? std::string() : StateText(R.FailedState),
                               FLastStep);
  }

private:
  void Start() {
    // Without --port, every listed port is handed to the handler's discovery.
    TMS7391Handler::TPortLister Lister = [] { return ListComPorts(); };
    const std::optional<TDeclaredPort> Named = SingleScalePort();
    const std::string GPortPath = Named ? Named->Path : std::string();
    if (!GPortPath.empty()) {
      // An unusable path fails with its remedy before any handler is attached.
      if (const std::optional<std::string> Problem = PortProblem(GPortPath)) ScaleFail(*Problem);
      // The given port is the scale, whatever it reports; other scales are left alone.
      DeclarePort(ScaleDeclaration(*Named));
      const std::string Path = GPortPath;
      // The handler sees only the record whose file equals the named path, compared in UTF-8.
      // Example: with --port /dev/ttyACM1 and two scales attached, only ttyACM1 is offered.
      Lister = [Path] {
        IMemDataSet All = ListComPorts();
        IMemDataSet Only = CreateDataSet(u"COMPorts", ComPortsSchema);
        for (TMemRecord* R : All->All())
          if (Utf8(R->GetUnicodeStringField(fldComPortFile)) == Path)
            Only->AddRecord({R->GetIntField(fldComPortCOM), R->GetUnicodeStringField(fldComPortFile),
                             R->GetUnicodeStringField(fldComPortName), R->GetUnicodeStringField(fldComPortManufacturer),
                             R->GetUnicodeStringField(fldComPortHardwareID)});
        return Only;
      };
    } else {
      // A malformed TABLETENDER_PORTS is bad input, said before any port is tried.
      try {
        // Called only to validate the variable; its result is thrown away here.
        EnvironmentPorts();
      } catch (const EArgumentException& E) {
        CliFail(std::string("TABLETENDER_PORTS: ") + E.what());
      }
    }
    Attach(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT"));
    Attach(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL"));
    FRequester = TMessageHandler::CreateAndAttach<TCliRequester>(UnicodeStringView());
    Attach(FRequester);
    FTransfer = TMessageHandler::CreateAndAttach<TTableTransfer>(UnicodeStringView());
    Attach(FTransfer);
    // The scale handler is attached last, with the lister chosen above.
    Attach(TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, Lister));
    // The status is no message: it is looked at between short waits.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FindScaleTimeoutMs);
    // Polls every 20 ms. An interrupt also ends the wait, and because the state is then not ready
    // it ends in the same ScaleFail.
    while (TMS7391::GetState() != msReady && !GInterrupted && std::chrono::steady_clock::now() < Deadline)
      FLoop->ProcessMessages(20);
    if (TMS7391::GetState() != msReady)
      ScaleFail(GPortPath.empty()
                    ? "no scale found (USB vendor 04D8, product 000A or 000B); connect it, or name its port with "
                      "--port or TABLETENDER_PORTS"
                    : "no scale answers on " + GPortPath +
                          ": the port opens, but nothing answered like an MS7391 within 15 seconds; is the scale "
                          "switched on and is this its port?");
    FPortPath = GPortPath;
    // Without --port the path comes from discovery afterwards; it stays empty if no listed port
    // matches.
    if (FPortPath.empty()) FPortPath = FindScalePort();
  }

  template <class T> void Attach(const TCountedPtr<T>& H) { FSystem->AddMessageHandler(IMessageHandler(H)); }

  // The path of the first port that discovery takes for the scale.
  static std::string FindScalePort() {
    // Takes the first listed port whose hardware ID yields a non-empty scale product ID; returns
    // an empty string when none does.
    IMemDataSet Ports = ListComPorts();
    for (TMemRecord* R : Ports->All()) {
      const auto* P = static_cast<const TComportRecord*>(R);
      if (!TMS7391Handler::ScaleProductID(P->HardwareID()).empty()) return Utf8(P->Filename());
    }
    return {};
  }

  THeadlessWaker* FLoop = nullptr;
  std::unique_ptr<TMessageSystem> FSystem;
  TCountedPtr<TCliRequester> FRequester;
  TCountedPtr<TTableTransfer> FTransfer;
  std::string FPortPath;
  // Set by each RunTransfer and read by TransferFailure.
  TTableTransferState FLastStep = ttsIdle;
};

// Runs Body with a session; a scale failure is reported after the session has ended and exits with 3.
void WithScale(const std::function<void(TScaleSession&)>& Body) {
  std::string Failure;
  try {
    TScaleSession Session;
    Body(Session);
  } catch (const EScaleFailure& E) {
    Failure = E.what();
  }
  if (Failure.empty()) return;
  // Flushing stdout keeps earlier results ahead of the error when both streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "tabletender-cli: %s\n", Failure.c_str());
  std::exit(CliExitScaleFailed);
}

// ---- scale ---------------------------------------------------------------------------------------------

void RunInfo() {
  WithScale([](TScaleSession& S) {
    const auto Version = S.Ask([](auto* R) { TMS7391::GetSoftwareVersion(R); }, "software version");
    // The hardware ID is asked only so that a failing answer ends the command; it is not printed.
    S.Ask([](auto* R) { TMS7391::GetHardwareID(R); }, "hardware ID");
    const auto TableVersion = S.TryAsk([](auto* R) { TMS7391::GetWeightTableVersion(R); });
    // csFailedData is accepted and yields a null tableVersion. A missing answer is worded as
    // csFailedOnDevice.
    if (!TableVersion || (TableVersion->FState != csSuccess && TableVersion->FState != csFailedData))
      ScaleFail("table version: " + TScaleSession::StateText(TableVersion ? TableVersion->FState : csFailedOnDevice));
    const auto Machine = S.Ask([](auto* R) { TMS7391::GetMachineData(R); }, "machine data");
    TJson J = TJson::object();
    J["port"] = S.PortPath();
    // Rounded to two decimals: 1.2349 gives 1.23.
    J["softwareVersion"] = std::round(Version->FVersion * 100) / 100;
    J["protocolMode"] = Utf8(ProtocolModeName(TMS7391::GetProtocolMode()));
    J["deviceCode"] = TMS7391::ConnectedDeviceCode();
    J["tableVersion"] = TableVersion->FState == csSuccess ? TJson(IsoDateTime(TableVersion->FVersion)) : TJson(nullptr);
    J["machineData"] = BytesToHex(Machine->FData);
    // "cheques" is present only when the machine data is at least as long as the struct. memcpy
    // copies it into an aligned local instead of casting the buffer.
    if (Machine->FData.size() >= sizeof(TMS7391MachineData)) {
      TMS7391MachineData M{};
      std::memcpy(&M, Machine->FData.data(), sizeof M);
      J["cheques"] = M.CCEnabled();
    }
    // The region name the table keeps beside its date.
    const auto Name = S.TryAsk([](auto* R) { TMS7391::GetData(0x7FF0, 8, R); });
    // Any failure, or a length other than 8, leaves tableName out instead of ending the command.
    if (Name && Name->FState == csSuccess && Name->FData.size() == 8)
      J["tableName"] = Utf8(Trim(DecodeRegionName(std::span<const uint8_t, 8>(Name->FData.data(), 8))));
    PrintResult(J, InfoText);
  });
}

void RunDisplay() {
  WithScale([](TScaleSession& S) {
    const auto R = S.Ask([](auto* M) { TMS7391::GetDisplay(M); }, "display");
    const TMS7391Display& D = R->FDisplay;
    // Invariant settings keep the rendered numbers independent of the locale.
    const TFormatSettings FS = TFormatSettings::Invariant();
    TJson J = TJson::object();
    J["count"] = Utf8(D.RenderCount());
    J["value"] = Utf8(D.RenderValue(FS));
    J["message"] = Utf8(D.RenderMessage(FS));
    J["total"] = Utf8(D.RenderTotal(FS));
    J["currency"] = Utf8(D.RenderCurrency());
    J["symbols"] = static_cast<uint32_t>(D.Symbols);
    J["hex"] = BytesToHex(WireBytes(D));
    std::cout << DumpJson(J) << '\n';
  });
}

void RunKey(const std::string& Name) {
  TMS7391Key Key;
  // The key name is checked before any session starts, so a bad name never touches the scale.
  if (!TryKeyByName(UTF8ToUnicode(Name), Key)) CliFail("\"" + Name + "\" is no key of the scale (MENU, ITEM, CLR, OK ...)");
  WithScale([Key, &Name](TScaleSession& S) {
    S.Ask([Key](auto* M) { TMS7391::KeyPress(Key, M); }, "key press");
    CliSay("pressed " + AsciiUpperCase(Name) + " on the scale on " + S.PortPath());
  });
}

void RunSimple(void (*Op)(TMS7391ResponseMessage*), const char* What) {
  WithScale([Op, What](TScaleSession& S) {
    const auto R = S.TryAsk(Op);
    if (!R) ScaleFail(std::string(What) + ": the scale did not answer");
    // A restarting scale may leave the bus before its acknowledgement arrives.
    const bool ResetGone = R->FCommand == cmdReset && R->FState == csFailedNotConnected;
    if (R->FState != csSuccess && !ResetGone) ScaleFail(std::string(What) + ": " + TScaleSession::StateText(R->FState));
    CliSay(std::string(What) + ": done on the scale on " + S.PortPath());
  });
}

// ---- table ---------------------------------------------------------------------------------------------

void RunTableRead(const std::string& Out) {
  // With --all the fleet read takes over and the extension check below is skipped.
  if (FleetAll()) return RunFleetRead(Out);
  // The extension is compared in lower case, so "TABLE.BIN" is accepted.
  const std::string Ext = LowerExtension(Out);
  if (Ext != ".bin" && Ext != ".mds")
    CliFail(Quoted(Out) + ": the output is a weight-table image (.bin) or a denominations file (.mds)");
  TTransferSignals Signals(&GInterrupted);
  WithScale([&](TScaleSession& S) {
    // An image is what the scale holds even when it is no whole table (a write was cut).
    const bool Raw = Ext == ".bin";
    // true asks for the raw image, false for the table; the last argument tells the signals this
    // is a read.
    const TTableTransferResult R = S.RunTransfer([Raw](TTableTransfer& T) { T.RequestRead(Raw); }, Signals, false);
    if (!R.Success) ScaleFail("table read from " + S.PortPath() + ": " + S.TransferFailure(R));
    if (Ext == ".bin") WriteFileBytes(PathArg(Out), R.Image);
    else SaveDataSetToFile(R.Denoms, PathArg(Out));
    // A null Denoms means the scale's bytes did not form a whole table.
    if (!R.Denoms)
      CliSay("the scale on " + S.PortPath() + " holds no whole table (a write was cut?); its image was saved as it is "
             "into " + Out);
    else
      CliSay("read " + TableSummary(R.Denoms) + " from the scale on " + S.PortPath() + " into " + Out);
  });
}

// CC is empty to keep the scale's setting, otherwise "on" or "off" as checked by the option.
struct TWriteArgs {
  std::string File;
  bool DryRun = false;
  std::string Backup;
  std::string CC;
};

void RunTableWrite(const TWriteArgs& A) {
  if (FleetAll()) return RunFleetWrite({A.File, A.DryRun, A.Backup, A.CC});
  TTableWriteOptions O;
  std::error_code Error;
  // The error_code overload turns a missing path or a stat error into false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(A.File, Error)) CliFail(Quoted(A.File) + " is no file");
  const std::string Ext = LowerExtension(A.File);
  // Only a .bin of exactly TableImageSize bytes is written as an image; a .bin of any other size
  // goes through LoadTableForUser.
  if (Ext == ".bin" && std::filesystem::file_size(A.File) == TableImageSize) {
    // A whole image (a backup) is written as it is, once it is checked for the device: read as a table
    // file it would lose its region name and date, which lie past the last whole record.
    O.Image = ReadFileBytes(PathArg(A.File));
  } else {
    O.Denoms = LoadTableForUser(A.File);
    O.Timestamp = O.Denoms->GetTimestamp();
  }
  // O.CC is set only when --cc was given; "off" gives false.
  if (!A.CC.empty()) O.CC = A.CC == "on";
  O.DryRun = A.DryRun;
  O.BackupPath = PathArg(A.Backup);
  // An existing backup is kept (a rerun after a failed write) and this attempt's goes beside it.
  if (!A.Backup.empty())
    if (const std::string Why = CheckBackupName(O.BackupPath); !Why.empty()) CliFail(Why);
  TTransferSignals Signals(&GInterrupted);
  WithScale([&](TScaleSession& S) {
    // Write is true, so a first signal does not stop the write (see TTransferSignals).
    const TTableTransferResult R = S.RunTransfer([&O](TTableTransfer& T) { T.RequestWrite(O); }, Signals, true);
    if (!R.Success)
      ScaleFail("table write to " + S.PortPath() + ": " + S.TransferFailure(R) +
                WriteFailureGuidance(R, A.Backup, S.PortPath()));
    // What changes in denominations: the scale's table before, the table written.
    const std::optional<TTableDiff> Diff = DiffWithScale(R.Image, O);
    TJson Pieces = TJson::array();
    int64_t Bytes = 0;
    // Bytes is the sum of the piece lengths: pieces of 16 and 32 bytes give 48.
    for (const TWritePiece& P : R.Pieces) {
      Pieces.push_back({{"start", P.Start}, {"length", P.Length}});
      Bytes += P.Length;
    }
    TJson J = TJson::object();
    J["pieces"] = std::move(Pieces);
    J["bytes"] = Bytes;
    J["backup"] = R.BackupPath.empty() ? TJson(nullptr) : TJson(Utf8(R.BackupPath));
    if (R.BackupUnreliable) J["unreliableBackup"] = Utf8(R.UnreliableBackupPath);
    J["verified"] = R.Verified;
    J["deviceCode"] = R.DeviceCode;
    if (Diff) J["changes"] = DiffJson(*Diff);
    if (CliTextOutput()) std::cout << (Diff ? DiffText(*Diff) : std::string()) << WriteResultText(J);
    else std::cout << DumpJson(J) << '\n';
    // The message goes to stderr after the result, so stdout holds only the result.
    if (R.BackupUnreliable) std::fprintf(stderr, "tabletender-cli: %s\n", R.Message.c_str());
    const std::string Changed = Diff ? Plural(static_cast<int64_t>(Diff->Changes.size()), "denomination", "denominations") + " changed, " : std::string();
    if (O.DryRun)
      CliSay("dry run on the scale on " + S.PortPath() + ": " + Changed + Plural(Bytes, "byte", "bytes") + " would be written; nothing was written");
    else
      CliSay(std::string(R.Verified ? "written and verified: " : "written (not verified): ") + Changed +
             Plural(Bytes, "byte", "bytes") + (R.BackupPath.empty() ? std::string() : "; backup " + Utf8(R.BackupPath)));
    // The write ended well, but the user asked to stop: a script sees it.
    if (Signals.Count() > 0) ScaleFail("table write: interrupted; the write was finished safely");
  });
}

// ---- memory, counts, live ----------------------------------------------------------------------------

void RunMemRead(const std::string& StartText, const std::string& LengthText) {
  const uint32_t Start = NumberArg("START", StartText);
  const uint32_t Length = NumberArg("LENGTH", LengthText);
  // The range must lie within 0 to 0xFFFF: START 0xFFF0 with LENGTH 16 passes, LENGTH 17 fails.
  if (Start > 0xFFFF) CliFail("START " + StartText + " is outside the scale's memory (0 to 0xFFFF)");
  if (Length < 1 || Start + Length > 0x10000)
    CliFail("LENGTH " + LengthText + " must be 1 or more and end at or below address 0xFFFF");
  WithScale([Start, Length](TScaleSession& S) {
    TBytes Data;
    // Reads in blocks of at most MemoryBlockMaxData bytes: a LENGTH of two and a half blocks takes
    // three reads, the last one half-sized. Each answer must match the requested start and size.
    for (uint32_t A = Start; A < Start + Length;) {
      const auto N = static_cast<uint16_t>(std::min<uint32_t>(MemoryBlockMaxData, Start + Length - A));
      const auto R = S.Ask([A, N](auto* M) { TMS7391::GetData(static_cast<uint16_t>(A), N, M); }, "memory read");
      if (R->FStart != A || R->FData.size() != N) ScaleFail("memory read: the scale answered another range");
      Data.insert(Data.end(), R->FData.begin(), R->FData.end());
      A += N;
    }
    std::cout << BytesToHex(Data) << '\n';
  });
}

// Shared by "count get" and "live". "packages" is left out when it is zero.
TJson CountLineJson(uint8_t Typ, const TCountDenomination& Denom, UnicodeStringView Currency, uint32_t SubTotal,
                    uint32_t Count, uint8_t Version) {
  TJson J = TJson::object();
  J["typ"] = Typ;
  J["type"] = Utf8(ItemTypeName(Typ));
  J["currency"] = Utf8(Currency);
  J["value"] = DoubleToJson(Denom.Value);
  if (Denom.Packages) J["packages"] = Denom.Packages;
  J["subTotal"] = SubTotal;
  J["count"] = Count;
  J["version"] = Version;
  return J;
}

void RunCountGet(int N) {
  // The upper bound is LastWholeCountBlock; the message explains why 31 is refused.
  if (N < 0 || N > LastWholeCountBlock)
    CliFail("count block " + std::to_string(N) + " does not exist: blocks 0 to " + std::to_string(LastWholeCountBlock) +
            " can be read (31 would run past the end of memory)");
  WithScale([N](TScaleSession& S) {
    const auto R = S.Ask([N](auto* M) { TMS7391::GetCount(static_cast<uint8_t>(N), M); }, "count read");
    const TCountBlock7391* B = R->Count();
    // A null block means the answer did not hold a whole count block.
    if (!B) ScaleFail("count read: the block is incomplete");
    TJson J = TJson::object();
    J["block"] = N;
    J["blockId"] = B->Header.BlockID;
    TDateTime When;
    J["dateTime"] = B->Header.TryGetDateTime(When) ? TJson(IsoDateTime(When)) : TJson(nullptr);
    J["reference"] = static_cast<uint32_t>(B->Header.Reference);
    TJson Lines = TJson::array();
    // Records with Typ 0 are skipped.
    for (const TCountRecord7391& L : B->Records)
      if (L.Typ != 0)
        Lines.push_back(CountLineJson(L.Typ, L.Denomination(), L.Currency(), L.SubTotal, L.Count, L.Version));
    J["records"] = std::move(Lines);
    J["total"] = static_cast<uint32_t>(B->Footer.Total);
    J["bank"] = static_cast<uint32_t>(B->Footer.Bank);
    PrintResult(J, CountBlockText);
  });
}

// Only sets the flag, which is all a signal handler may safely do here.
void OnInterrupt(int) {
  GInterrupted = 1;
}

// The stop is taken only between units; while one is still arriving it is refused and asked again.
void StopLive(TScaleSession& S) {
  // Up to 50 tries, 20 ms apart. The waits ignore the interrupt, because it is usually already
  // set. Live units still queued are skipped until the stop's own answer. Anything but
  // csFailedWrongState, a missing answer included, ends the retries.
  for (int Try = 0; Try < 50; ++Try) {
    S.Send([](auto* M) { TMS7391::LiveCountStop(M); });
    std::unique_ptr<TMS7391ResponseMessage> R;
    do
      R = S.Next(AnswerWaitMs, false);
    while (R && R->FCommand != cmdLiveCountStop);
    if (!R || R->FState != csFailedWrongState) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RunLive(int Records) {
  if (Records < 0) CliFail("--records must be 0 (no limit) or more");
  // The handlers are installed before the session, so an interrupt also ends the scale search.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  WithScale([Records](TScaleSession& S) {
    S.Send([](auto* M) { TMS7391::LiveCountStart(M); });
    int Units = 0;
    bool Ended = false;
    for (auto R = S.Next(WaitInfinite); R;
         R = (Records && Units >= Records) || GInterrupted ? nullptr : S.Next(WaitInfinite)) {
      if (R->FState != csSuccess) ScaleFail("live mode: " + TScaleSession::StateText(R->FState));
      TJson J = TJson::object();
      switch (R->FCommand) {
      case cmdDisplay:
        J["unit"] = "display";
        J["count"] = Utf8(R->FDisplay.RenderCount());
        J["value"] = Utf8(R->FDisplay.RenderValue(TFormatSettings::Invariant()));
        J["message"] = Utf8(R->FDisplay.RenderMessage(TFormatSettings::Invariant()));
        J["total"] = Utf8(R->FDisplay.RenderTotal(TFormatSettings::Invariant()));
        J["currency"] = Utf8(R->FDisplay.RenderCurrency());
        break;
      case cmdCountLine: {
        const TCountRecord7391Live& L = R->FCount;
        J["unit"] = "countLine";
        J.update(CountLineJson(L.Typ, L.Denomination(), L.Currency(), L.SubTotal, L.Count, L.Version));
        J["content"] = static_cast<uint32_t>(L.Content);
        break;
      }
      case cmdRefBank:
        J["unit"] = "refBank";
        J["reference"] = static_cast<uint32_t>(R->FRefBank.Reference);
        J["bank"] = static_cast<uint32_t>(R->FRefBank.Bank);
        J["currency"] = Utf8(R->FRefBank.Currency());
        break;
      case cmdClearCurrentCount:
        J["unit"] = "cleared";
        break;
      case cmdLiveCountError:
        J["unit"] = "error";
        // Two bytes are read big-endian: 0x01 0x02 gives 258. Any other size gives 0.
        J["code"] = R->FData.size() == 2 ? R->FData[0] << 8 | R->FData[1] : 0;
        Ended = true;
        break;
      // No "unit" is set here, so this answer is neither printed nor counted.
      default:
        // Live mode ended by the scale.
        Ended = true;
        break;
      }
      if (J.contains("unit")) {
        std::cout << (CliTextOutput() ? LiveUnitText(J) : DumpJson(J) + '\n') << std::flush;
        ++Units;
      }
      if (Ended) break;
    }
    // Stop is sent only when the program ended the loop; when the scale ended live mode there is
    // nothing to stop.
    if (!Ended) StopLive(S);
  });
}

} // namespace

// Each callback only stores the action to run later. The option values live in shared_ptrs that
// the lambdas capture, so they outlive this function.
void AddScaleCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Scale = App.add_subcommand("scale", "Talk to the scale: information, display, keys, lock, reset");
  Scale->require_subcommand(1);
  Scale->add_subcommand("info", "Software version, protocol, device code, table version and machine data as JSON")
      ->callback([&Action] { Action = RunInfo; });
  Scale->add_subcommand("display", "The scale's display as JSON")->callback([&Action] { Action = RunDisplay; });
  auto KeyName = std::make_shared<std::string>();
  CLI::App* KeyCmd = Scale->add_subcommand("key", "Press a key (MENU, ITEM, CLR, OK, ZERO ... in any case)");
  KeyCmd->add_option("NAME", *KeyName, "Key name without its k")->required();
  KeyCmd->callback([&Action, KeyName] { Action = [KeyName] { RunKey(*KeyName); }; });
  struct TSimple {
    const char* Name;
    const char* Help;
    void (*Op)(TMS7391ResponseMessage*);
  };
  // static, so the &C captured by each callback still refers to live storage when the action runs.
  static const TSimple Simple[] = {
      {"lock", "Lock the scale's keyboard", &TMS7391::Lock},
      {"unlock", "Unlock the scale's keyboard", &TMS7391::Unlock},
      {"reset", "Restart the scale", &TMS7391::Reset},
      {"clear-count", "Clear the stored counts", &TMS7391::ClearCount},
      {"clear-current-count", "Clear the current count", &TMS7391::ClearCurrentCount},
  };
  for (const TSimple& C : Simple)
    Scale->add_subcommand(C.Name, C.Help)->callback([&Action, &C] { Action = [&C] { RunSimple(C.Op, C.Name); }; });

  // "table" must already exist on App; CLI11's get_subcommand throws when it does not.
  CLI::App* Table = App.get_subcommand("table");
  auto ReadOut = std::make_shared<std::string>();
  CLI::App* ReadCmd = Table->add_subcommand("read", "Read the scale's currency table into OUT (.bin or .mds)");
  ReadCmd->add_option("-o,--output", *ReadOut, "Weight-table image (.bin) or denominations file (.mds); with --all a folder")->required();
  AddAllOption(ReadCmd);
  ReadCmd->callback([&Action, ReadOut] { Action = [ReadOut] { RunTableRead(*ReadOut); }; });
  auto Write = std::make_shared<TWriteArgs>();
  CLI::App* WriteCmd = Table->add_subcommand("write", "Write a table to the scale, only the bytes that differ");
  WriteCmd->add_option("FILE", Write->File, "Denominations file (.mds) or weight-table file (.bin)")->required();
  WriteCmd->add_flag("--dry-run", Write->DryRun, "Read the scale and print the pieces without writing");
  WriteCmd->add_option("--backup", Write->Backup, "File for the backup of the scale's table (must not exist); with --all a folder");
  WriteCmd->add_option("--cc", Write->CC, "Cheque option on or off (default: as the scale has it)")
      ->check(CLI::IsMember({"on", "off"}));
  AddAllOption(WriteCmd);
  WriteCmd->callback([&Action, Write] { Action = [Write] { RunTableWrite(*Write); }; });

  CLI::App* Mem = App.add_subcommand("mem", "The scale's memory");
  Mem->require_subcommand(1);
  auto MemArgs = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* MemRead = Mem->add_subcommand("read", "Print LENGTH bytes from START in hexadecimal");
  MemRead->add_option("START", MemArgs->first, "First address, decimal or 0x")->required();
  MemRead->add_option("LENGTH", MemArgs->second, "Number of bytes, decimal or 0x")->required();
  MemRead->callback([&Action, MemArgs] { Action = [MemArgs] { RunMemRead(MemArgs->first, MemArgs->second); }; });

  CLI::App* Count = App.add_subcommand("count", "Stored counts");
  Count->require_subcommand(1);
  auto CountN = std::make_shared<int>(0);
  // RunCountGet checks N against LastWholeCountBlock, not against the range in this help text.
  CLI::App* CountGet = Count->add_subcommand("get", "Print stored count block N (0 to 30) as JSON");
  CountGet->add_option("N", *CountN, "Block number")->required();
  CountGet->callback([&Action, CountN] { Action = [CountN] { RunCountGet(*CountN); }; });

  auto LiveRecords = std::make_shared<int>(0);
  CLI::App* Live = App.add_subcommand("live", "Print live count units as JSON lines until interrupted");
  Live->add_option("--records", *LiveRecords, "Stop after N units (0: until interrupted)");
  Live->callback([&Action, LiveRecords] { Action = [LiveRecords] { RunLive(*LiveRecords); }; });
}
