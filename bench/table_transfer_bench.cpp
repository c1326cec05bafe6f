// The table transfer against the emulator at the real line speed (ms7391-sim --pace, in-process): a
// full table read and a write of a few changed denominations per device code, and on the 7391 writes
// that shrink and grow the table. Each run is set against
// what the line and the protocol take anyway: every byte both ways at 960 bytes per second, the pauses
// the protocol prescribes (25 ms per command, 500 ms before a reset) and the scale's turnaround per
// command. What is left is the handler's own overhead; the goal is below 5 %.
#include "messaging/Logging.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "scale/TableTransfer.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr double WireBytesPerSecond = 960;
constexpr double CommandPauseS = 0.025;
constexpr double ResetPauseS = 0.5;
constexpr double TurnaroundS = 0.002; // the emulator's, per answered command

std::atomic<int64_t> GWireBytes{0};
std::atomic<int64_t> GReceivedBytes{0};
std::atomic<int64_t> GCommands{0};
std::atomic<int64_t> GResets{0};

bool StartsWith(const UnicodeString& S, const char16_t* Prefix) {
  return S.rfind(Prefix, 0) == 0;
}

// Counts the bytes the serial handler writes and reads ("TX: 24 4D ...") and the commands the scale
// handler accepts ("Cmd: LOCK").
void CountEntry(const TLogMessage& Entry) {
  const UnicodeString& T = Entry.FContent;
  if (StartsWith(T, u"TX: ") || StartsWith(T, u"RX: ")) {
    const auto Bytes = static_cast<int64_t>((T.size() - 4 + 1) / 3);
    GWireBytes += Bytes;
    if (StartsWith(T, u"RX: ")) GReceivedBytes += Bytes;
  }
  else if (StartsWith(T, u"Cmd: ")) {
    ++GCommands;
    if (T == u"Cmd: RESE") ++GResets;
  }
}

IMemDataSet MakeBenchTable(int Coins, int Notes, int Inactive) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"BENCHLND");
  DS->SetTimestamp(EncodeDateTime(2024, 6, 1, 12, 0, 0, 0));
  int N = 0;
  const auto Add = [&](uint8_t Typ) {
    const uint16_t Code = static_cast<uint16_t>((1 + N / 26 % 26) << 10 | (1 + N % 26) << 5 | 5);
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    D->SetKey(static_cast<int32_t>(uint32_t(Typ ^ 0x80) << 24 | (N >= Inactive ? 0x800000u : 0u) | uint32_t(Code) << 8 | 0x15));
    D->SetWeightRef1(Typ == 1 ? 7.5 : 0.9);
    D->SetSDRef1(0.02);
    for (const uint8_t Kind : Typ == 1 ? std::vector<uint8_t>{250, 251} : std::vector<uint8_t>{253, 254, 255}) {
      D->SetPackageWeight1(Kind, 12.5);
      D->SetPackageSD1(Kind, 0.1);
      D->SetPackageContent1(Kind, 50);
    }
    ++N;
  };
  for (int I = 0; I < Coins; ++I) Add(1);
  for (int I = 0; I < Notes; ++I) Add(2);
  return DS;
}

class TBenchObserver : public ITableTransferObserver {
public:
  void TransferFinished(const TTableTransferResult& R) override {
    std::lock_guard<std::mutex> Lock(FLock);
    Result = R;
    Done = true;
    FCond.notify_all();
  }
  TTableTransferResult Wait() {
    std::unique_lock<std::mutex> Lock(FLock);
    FCond.wait(Lock, [this] { return Done; });
    Done = false;
    return Result;
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool Done = false;
  TTableTransferResult Result;
};

// The emulator of one device code and the handlers that talk to it, for the whole program run.
struct TBench {
  explicit TBench(int32_t DeviceCode) {
    const auto Dir = std::filesystem::temp_directory_path() / ("tt-transfer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    TMS7391SimOptions O;
    O.DeviceCode = DeviceCode;
    O.Pace = true;
    O.TableImage = TDenom7391::ToBytes(MakeBenchTable(20, 10, 0), 0, DeviceCode);
    O.LinkPath = (Dir / ("scale-" + std::to_string(DeviceCode))).string();
    O.RebootDelayMs = 300;
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
    DeclarePort({O.LinkPath, "04D8", "000A", ""});
    const std::string Link = O.LinkPath;
    TMS7391Status::StatusDisconnected();
    System = std::make_unique<TMessageSystem>();
    System->AddMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT"));
    System->AddMessageHandler(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL"));
    Transfer = TMessageHandler::CreateAndAttach<TTableTransfer>(u"TRANSFER");
    Transfer->SetObserver(&Observer);
    System->AddMessageHandler(Transfer);
    // Only this emulator: the ports of earlier device codes stay declared.
    System->AddMessageHandler(TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, [Link] {
      IMemDataSet All = ListComPorts();
      IMemDataSet Only = CreateDataSet(u"COMPorts", ComPortsSchema);
      for (TMemRecord* R : All->All())
        if (UnicodeToUTF8(R->GetUnicodeStringField(fldComPortFile)) == Link)
          Only->AddRecord({R->GetIntField(fldComPortCOM), R->GetUnicodeStringField(fldComPortFile), u"", u"",
                           R->GetUnicodeStringField(fldComPortHardwareID)});
      return Only;
    }));
    WaitReady();
  }
  ~TBench() {
    System->ShutDown();
    Transfer.Reset();
    System.reset();
    Sim->Stop();
    TMS7391Status::StatusDisconnected();
  }
  void WaitReady() const {
    while (TMS7391::GetState() != msReady)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::unique_ptr<TMS7391Simulator> Sim;
  std::unique_ptr<TMessageSystem> System;
  TCountedPtr<TTableTransfer> Transfer;
  TBenchObserver Observer;
};

struct TResult {
  double Measured = 0, Baseline = 0, Paced = 0;
};
std::map<std::string, TResult> GResults;

// Baseline: both directions at line speed, as a real cable takes them. Paced: only what the emulator
// paces (its answers; a pseudo-terminal carries the host's bytes at once), so measured minus paced is
// what the program itself adds.
void Report(benchmark::State& State, const std::string& Name, const TResult& R) {
  State.counters["wire_and_pauses_s"] = R.Baseline;
  State.counters["measured_s"] = R.Measured;
  State.counters["overhead_pct"] = (R.Measured / R.Baseline - 1) * 100;
  State.counters["overhead_vs_paced_pct"] = (R.Measured / R.Paced - 1) * 100;
  GResults[Name] = R;
}

double Baseline(int64_t Bytes, int64_t Commands, int64_t Resets) {
  return Bytes / WireBytesPerSecond + Commands * (CommandPauseS + TurnaroundS) + Resets * ResetPauseS;
}

void AddRun(TResult& R, double Seconds) {
  R.Measured += Seconds;
  R.Baseline += Baseline(GWireBytes, GCommands, GResets);
  R.Paced += Baseline(GReceivedBytes, GCommands, GResets);
}

TBench& BenchFor(int32_t Code) {
  static std::map<int32_t, std::unique_ptr<TBench>> Benches;
  static int32_t Current = 0;
  if (Current != Code) {
    Benches.clear(); // one message system at a time
    Benches[Code] = std::make_unique<TBench>(Code);
    Current = Code;
  }
  return *Benches[Code];
}

void BM_TableRead(benchmark::State& State) {
  const auto Code = static_cast<int32_t>(State.range(0));
  TBench& B = BenchFor(Code);
  TResult Result;
  for (auto _ : State) {
    GWireBytes = GReceivedBytes = GCommands = GResets = 0;
    const auto T0 = std::chrono::steady_clock::now();
    B.Transfer->RequestRead();
    const TTableTransferResult R = B.Observer.Wait();
    const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    if (!R.Success) State.SkipWithError(R.Message.c_str());
    State.SetIterationTime(S);
    AddRun(Result, S);
  }
  Report(State, "read " + std::to_string(Code), Result);
}

// A write of table Round (1, 2, ...) of a sequence, each the one before with a few denominations
// changed, or tables that shrink and grow by turns.
TTableWriteOptions WriteRound(int Round, bool Resize) {
  TTableWriteOptions O;
  O.Denoms = Resize ? (Round % 2 ? MakeBenchTable(12, 4, 0) : MakeBenchTable(20, 10, 0))
                    : MakeBenchTable(20, 10, Round % 2 ? 3 : 0);
  O.Timestamp = O.Denoms->GetTimestamp();
  O.Verify = false;
  O.BackupFolder = UTF8ToUnicode(
      (std::filesystem::temp_directory_path() / ("tt-transfer-bench-" + std::to_string(::getpid())) / "backups")
          .string());
  return O;
}

void RunWrites(benchmark::State& State, bool Resize, const char* Name) {
  const auto Code = static_cast<int32_t>(State.range(0));
  TBench& B = BenchFor(Code);
  TResult Result;
  int Round = 0;
  int64_t Pieces = 0, Bytes = 0;
  for (auto _ : State) {
    const TTableWriteOptions O = WriteRound(++Round, Resize);
    GWireBytes = GReceivedBytes = GCommands = GResets = 0;
    const auto T0 = std::chrono::steady_clock::now();
    B.Transfer->RequestWrite(O);
    const TTableTransferResult R = B.Observer.Wait();
    const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    if (!R.Success) State.SkipWithError(R.Message.c_str());
    State.SetIterationTime(S);
    AddRun(Result, S);
    Pieces += static_cast<int64_t>(R.Pieces.size());
    for (const TWritePiece& P : R.Pieces)
      Bytes += P.Length;
    State.PauseTiming();
    // The scale restarts after the write; the next round waits until it is back.
    while (TMS7391::GetState() != msDisconnected && TMS7391::GetState() != msReady)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    B.WaitReady();
    State.ResumeTiming();
  }
  State.counters["pieces_per_write"] = static_cast<double>(Pieces) / std::max(Round, 1);
  State.counters["bytes_per_write"] = static_cast<double>(Bytes) / std::max(Round, 1);
  Report(State, std::string(Name) + " " + std::to_string(Code), Result);
}

// A few denominations switched off, then on again in the next round.
void BM_TableWrite(benchmark::State& State) {
  RunWrites(State, false, "write");
}

// 30 denominations down to 16 and back up: the write clears the records it removes from the top
// down before it writes the rest, so that a cut at any moment leaves nothing the next read misses.
void BM_TableWriteResize(benchmark::State& State) {
  RunWrites(State, true, "resize");
}

BENCHMARK(BM_TableRead)->Arg(7391)->Arg(7363)->Arg(7377)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWrite)->Arg(7391)->Arg(7363)->Arg(7377)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWriteResize)->Arg(7391)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  TLogging::SetEntryHook(CountEntry);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-12s %11s %15s %9s %13s %9s   goal: overhead below 5 %%\n", "transfer", "measured s",
              "wire+pauses s", "overhead", "paced only s", "overhead");
  bool AllMet = true;
  for (const auto& [Name, R] : GResults) {
    const double Overhead = (R.Measured / R.Baseline - 1) * 100, OverPaced = (R.Measured / R.Paced - 1) * 100;
    const bool Met = Overhead < 5 && OverPaced < 5;
    AllMet = AllMet && Met;
    std::printf("%-12s %11.3f %15.3f %8.2f%% %13.3f %8.2f%%   %s\n", Name.c_str(), R.Measured, R.Baseline, Overhead,
                R.Paced, OverPaced, Met ? "met" : "MISSED");
  }
  std::printf("%s\n", AllMet ? "goal met" : "goal missed");
  return 0;
}
