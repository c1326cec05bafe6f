// Writing one changed table to a fleet of scales: eight emulators at the real line speed (--pace,
// in-process) written by "tabletender-cli table write --all" against the same write to one of them, in
// the same run. The command line runs one process per scale in parallel, so the eight should take about
// as long as the one; the goal is at most 1.2 times as long (the quickest of three runs of each). The program is found beside this one in the
// build tree, or at $TABLETENDER_CLI.
#include "dataset/DataSetIO.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int FleetSize = 8;

fs::path CliPath() {
  if (const char* Env = std::getenv("TABLETENDER_CLI"); Env && *Env) return Env;
  return fs::read_symlink("/proc/self/exe").parent_path() / ".." / "apps" / "tabletender-cli" / "tabletender-cli";
}

// A euro table of eight coins and seven notes; Variant switches one coin off, so that two variants
// differ by a few bytes and every write has something to send.
IMemDataSet FleetTable(int Variant) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"FLEET   ");
  DS->SetTimestamp(EncodeDateTime(2024, 1, 1, 8, 0, 0, 0));
  uint16_t Eur = 0;
  TryEncodeCurrencyCode(u"EUR", Eur);
  const uint8_t Coins[] = {0x01, 0x02, 0x05, 0x11, 0x12, 0x15, 0x21, 0x22};
  const uint8_t Notes[] = {0x05, 0x11, 0x12, 0x15, 0x21, 0x22, 0x25};
  int N = 0;
  const auto Add = [&](uint8_t Typ, uint8_t Code) {
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    const bool Active = !(Typ == 1 && N == Variant);
    D->SetKey(static_cast<int32_t>((static_cast<uint32_t>(Typ ^ 0x80) << 24) | (Active ? 0x800000u : 0u) |
                                   (static_cast<uint32_t>(Eur) << 8) | Code));
    D->SetWeightRef1(Typ == 1 ? 2.0 + N * 0.5 : 0.7 + N * 0.01);
    D->SetSDRef1(0.02);
    D->SetWeightCal1(0);
    D->SetSDCal1(0);
    D->SetWeightRef2(0);
    D->SetSDRef2(0);
    D->SetWeightCal2(0);
    D->SetSDCal2(0);
    ++N;
  };
  for (uint8_t C : Coins) Add(1, C);
  for (uint8_t C : Notes) Add(2, C);
  return DS;
}

struct TFleet {
  TFleet() {
    Dir = fs::temp_directory_path() / ("tt-fleet-bench-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    // Backups go below here, not into the user's data folder.
    ::setenv("XDG_DATA_HOME", Dir.c_str(), 1);
    for (int V = 0; V < 2; ++V) {
      Tables[V] = (Dir / ("table-" + std::to_string(V) + ".mds")).string();
      SaveDataSetToFile(FleetTable(V), UTF8ToUnicode(Tables[V]));
    }
    const TBytes Image = TDenom7391::ToBytes(FleetTable(1), EncodeDateTime(2024, 1, 1, 8, 0, 0, 0), 7391);
    for (int I = 0; I < FleetSize; ++I) {
      TMS7391SimOptions O;
      O.Pace = true;
      O.TableImage = Image;
      O.LinkPath = (Dir / ("scale-" + std::to_string(I))).string();
      Sims.push_back(std::make_unique<TMS7391Simulator>(O));
      Sims.back()->Start();
      Ports.push_back(O.LinkPath);
    }
  }
  ~TFleet() {
    for (auto& S : Sims) S->Stop();
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }
  fs::path Dir;
  std::string Tables[2];
  std::vector<std::unique_ptr<TMS7391Simulator>> Sims;
  std::vector<std::string> Ports;
  int Next = 0; // the variant the next write sends
};

TFleet& Fleet() {
  static TFleet F;
  return F;
}

// One "table write --all" to the first Count scales; false when it failed.
bool WriteAll(int Count, const std::string& Table) {
  std::vector<std::string> Args{CliPath().string(), "--quiet", "table", "write", Table, "--all"};
  for (int I = 0; I < Count; ++I) Args.insert(Args.end(), {"--port", Fleet().Ports[static_cast<size_t>(I)]});
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Pid = 0;
  const int Rc = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) return false;
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0) {
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::map<int, double> GSeconds;

void BM_FleetWrite(benchmark::State& State) {
  const int Count = static_cast<int>(State.range(0));
  TFleet& F = Fleet();
  // Every scale starts from the same table; the two variants alternate, so each write changes it.
  for (auto _ : State) {
    const std::string& Table = F.Tables[F.Next];
    const auto Start = std::chrono::steady_clock::now();
    const bool Ok = WriteAll(Count, Table);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    if (!Ok) {
      State.SkipWithError("the write failed");
      break;
    }
    // The quickest of the runs: the machine is shared, and a busy moment says nothing about the fleet.
    const auto Best = GSeconds.find(Count);
    if (Best == GSeconds.end() || Seconds < Best->second) GSeconds[Count] = Seconds;
    // Bring every scale back to the same starting table for the next write.
    if (Count < FleetSize && !WriteAll(FleetSize, Table)) State.SkipWithError("the fleet could not be aligned");
    F.Next = 1 - F.Next;
  }
}

} // namespace

BENCHMARK(BM_FleetWrite)->Arg(1)->Arg(FleetSize)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!fs::exists(CliPath())) {
    std::fprintf(stderr, "fleet_bench: %s not found; build tabletender-cli or set TABLETENDER_CLI\n", CliPath().c_str());
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (GSeconds.count(1) && GSeconds.count(FleetSize)) {
    const double Ratio = GSeconds[FleetSize] / GSeconds[1];
    std::printf("\nquickest of 3: write to 1 scale %.2f s, to %d scales %.2f s: %.2f times; goal at most 1.20: %s\n", GSeconds[1],
                FleetSize, GSeconds[FleetSize], Ratio, Ratio <= 1.2 ? "met" : "MISSED");
  }
  return 0;
}
