// The currency page against the emulator at the real line speed (ms7391-sim --pace, in-process): a
// full read and a write of a 7391 table started from the page, beside the same read and write driven
// the way the command line drives them (a table transfer whose caller waits for its end, no window).
// Goals: the page's transfer takes at most 1.05 times the command line's, and the GUI thread's longest
// stall during the page's runs (the lateness of a 10 ms timer) stays below 50 ms.
#include "BenchRatios.h"

#include "gui/CurrencyPage.h"
#include "gui/DataSetList.h"
#include "gui/QtMainThreadWaker.h"
#include "gui/VCLHandler.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "scale/TableTransfer.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

constexpr double StallGoalMs = 50;

std::filesystem::path GFolder;
TMS7391Simulator* GSim = nullptr;
TfraCurrency* GPage = nullptr;
TTableTransfer* GCli = nullptr;
double GWorstStallMs = 0;

// The command line's way: start the transfer, wait for its end.
class TWaitingObserver : public ITableTransferObserver {
public:
  void TransferFinished(const TTableTransferResult& R) override {
    std::lock_guard<std::mutex> Lock(FLock);
    FResult = R;
    FDone = true;
    FCond.notify_all();
  }
  TTableTransferResult Wait() {
    std::unique_lock<std::mutex> Lock(FLock);
    FCond.wait(Lock, [this] { return FDone; });
    FDone = false;
    return FResult;
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FDone = false;
  TTableTransferResult FResult;
};
TWaitingObserver GObserver;

// Serves the GUI thread until the page's transfer has ended; the longest lateness of a 10 ms timer.
double PumpPage() {
  QElapsedTimer Clock;
  Clock.start();
  int64_t Last = 0;
  double Worst = 0;
  QTimer Tick;
  Tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Tick, &QTimer::timeout, [&] {
    const int64_t Now = Clock.elapsed();
    Worst = std::max(Worst, static_cast<double>(Now - Last - 10));
    Last = Now;
  });
  Tick.start(10);
  while (GPage->TransferRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return Worst;
}

void WaitForReady() {
  while (GPage->State() != dcConnected) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

double Seconds(const QElapsedTimer& T) {
  return static_cast<double>(T.nsecsElapsed()) / 1e9;
}

void BM_Read(benchmark::State& State, bool Page) {
  for (auto _ : State) {
    WaitForReady();
    QElapsedTimer T;
    T.start();
    if (Page) {
      GPage->LoadFromDeviceClick();
      const double Stall = PumpPage();
      GWorstStallMs = std::max(GWorstStallMs, Stall);
      State.counters["stall_ms"] = Stall;
      if (!GPage->LastResult().Success) State.SkipWithError(GPage->LastResult().Message.c_str());
    } else {
      GCli->RequestRead();
      const TTableTransferResult R = GObserver.Wait();
      if (!R.Success) State.SkipWithError(R.Message.c_str());
    }
    State.SetIterationTime(Seconds(T));
  }
  State.SetItemsProcessed(State.iterations());
}

// Each write switches the smallest coin on or off, so every write sends the same number of bytes.
void BM_Write(benchmark::State& State, bool Page) {
  for (auto _ : State) {
    WaitForReady();
    TDataSetList* L = GPage->DenomList();
    TMemRecord* Row = L->GetRecordFromNode(0);
    L->SetIsChecked(Row, L->GetIsChecked(Row) == dlChecked ? dlUnchecked : dlChecked);
    QElapsedTimer T;
    T.start();
    if (Page) {
      GPage->SaveToDeviceClick();
      const double Stall = PumpPage();
      GWorstStallMs = std::max(GWorstStallMs, Stall);
      State.counters["stall_ms"] = Stall;
      if (!GPage->LastResult().Success) State.SkipWithError(GPage->LastResult().Message.c_str());
    } else {
      TTableWriteOptions O;
      O.Denoms = GPage->Denoms();
      for (TMemRecord* R : O.Denoms->All()) {
        auto* D = static_cast<TDenom7391*>(R);
        D->SetActive(D->SelectedActive());
      }
      O.Timestamp = O.Denoms->GetTimestamp();
      O.BackupFolder = UTF8ToUnicode((GFolder / "backups").string());
      GCli->RequestWrite(O);
      const TTableTransferResult R = GObserver.Wait();
      if (!R.Success) State.SkipWithError(R.Message.c_str());
    }
    State.SetIterationTime(Seconds(T));
  }
  State.SetItemsProcessed(State.iterations());
}

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);

  GFolder = std::filesystem::temp_directory_path() / ("tt-currency-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(GFolder);
  DeclarePort({(GFolder / "scale").string(), "04D8", "000B", "Brinmoor"});
  TMS7391SimOptions O;
  O.TableFile = TT_BENCH_DEMO_TABLE;
  O.Pace = true;
  O.LinkPath = (GFolder / "scale").string();
  O.RebootDelayMs = 300;
  TMS7391Simulator Sim(O);
  Sim.Start();
  GSim = &Sim;
  auto System = std::make_unique<TMessageSystem>(std::make_unique<TQtMainThreadWaker>());
  VCLHandler = TMessageHandler::CreateAndAttach<TVCLHandler>(nullptr);
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT"));
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL"));
  auto Cli = TMessageHandler::CreateAndAttach<TTableTransfer>(u"CLI");
  Cli->SetObserver(&GObserver);
  System->AddMessageHandler(Cli);
  GCli = Cli.Get();
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName));

  int Result = 0;
  {
    TfraCurrency Page;
    GPage = &Page;
    Page.SetBackupFolder(QString::fromStdString((GFolder / "backups").string()));
    Page.show();
    // The page's own first read, then the measured runs.
    while (!(Page.Denoms() && Page.State() == dcConnected))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (const bool IsPage : {false, true}) {
      const char* Who = IsPage ? "page" : "cli";
      benchmark::RegisterBenchmark((std::string("read/") + Who + "/7391").c_str(), BM_Read, IsPage)
          ->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("write/") + Who + "/7391").c_str(), BM_Write, IsPage)
          ->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    TRatioReporter Reporter("page", {{"cli", 1 / 1.05}});
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    std::printf("\nlongest GUI stall during the page's runs: %.1f ms (goal below %.0f ms): %s\n", GWorstStallMs,
                StallGoalMs, GWorstStallMs < StallGoalMs ? "met" : "NOT MET");
    Result = GWorstStallMs < StallGoalMs ? 0 : 1;
    GPage = nullptr;
  }
  System->ShutDown();
  VCLHandler = nullptr;
  System.reset();
  Sim.Stop();
  std::filesystem::remove_all(GFolder);
  benchmark::Shutdown();
  return Result;
}
