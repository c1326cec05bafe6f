// Start-up of the desktop program: from starting the process to the first painted main window, for
// the real run of tabletender and for a bare QMainWindow program built the same way, ten starts each,
// side by side in one run; and the shutdown with the emulated scale connected. Goals: ours at most 1.5
// times the bare window and under 400 ms; shutdown under 300 ms. The window is drawn by Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment: RunProbe copies it into each probe's environment, and ShutdownWithScale
// passes it unchanged to the emulator.
extern char** environ;

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

// StartUp fills the "bare" and "ours" series and ShutdownWithScale fills "shutdown", one value per
// successful iteration; main reads the medians after every benchmark has run.
std::map<std::string, std::vector<double>> Samples; // milliseconds by series

fs::path Scratch() {
  // Built once, on the first call, and named after the process id, so two benchmark processes
  // running at once get different folders; every probe home lies beneath it and main removes the
  // whole tree.
  static const fs::path Folder = [] {
    fs::path P = fs::temp_directory_path() / ("tt-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(P);
    return P;
  }();
  return Folder;
}

// Starts Program with its output on a pipe; the lines it prints until it ends.
struct TProbe {
  // -1 means the line never came. PaintedMs is measured by this process, from the spawn to reading
  // "painted"; ShutdownMs is the number the probe printed itself.
  double PaintedMs = -1;
  double ShutdownMs = -1;
  // The exit code if the child exited normally, otherwise -1; it stays -1 if the spawn failed.
  int Status = -1;
};

TProbe RunProbe(const char* Program, const std::vector<std::string>& Env) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  // The child closes its copy of the read end, so only the parent reads.
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  std::vector<std::string> All;
  for (char** E = environ; *E; ++E) All.emplace_back(*E);
  for (const std::string& E : Env) All.push_back(E);
  std::vector<char*> EnvP;
  // EnvP points into the strings of All, so All must stay alive until posix_spawn has returned.
  for (std::string& E : All) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  char* Argv[] = {const_cast<char*>(Program), nullptr};
  TProbe R;
  // Taken just before the spawn, so PaintedMs includes process creation and library loading.
  const auto Start = TClock::now();
  pid_t Pid = 0;
  const int Rc = posix_spawn(&Pid, Program, &Actions, nullptr, Argv, EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  if (Rc != 0) {
    ::close(Pipe[0]);
    return R;
  }
  std::string Line;
  char C;
  // Reading one byte at a time timestamps "painted" as soon as its newline arrives. A last line
  // without a newline is dropped.
  while (::read(Pipe[0], &C, 1) == 1) {
    if (C != '\n') {
      Line += C;
      continue;
    }
    // The shutdown branch is a prefix test at position 0, and +9 skips the length of "shutdown ".
    if (Line == "painted") R.PaintedMs = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    else if (Line.rfind("shutdown ", 0) == 0) R.ShutdownMs = std::atof(Line.c_str() + 9);
    Line.clear();
  }
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  // Reaps the child after end of file, so no zombie is left between iterations.
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return R;
}

// Each Run name gets its own home, so every start begins with empty config and data folders. Only
// "run" is created beforehand.
std::vector<std::string> ProbeEnvironment(const std::string& Run) {
  const fs::path Home = Scratch() / Run;
  fs::create_directories(Home / "run");
  return {"QT_QPA_PLATFORM=" + std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen"),
          "XDG_CONFIG_HOME=" + (Home / "config").string(), "XDG_DATA_HOME=" + (Home / "data").string(),
          "XDG_RUNTIME_DIR=" + (Home / "run").string()};
}

void StartUp(benchmark::State& State, const char* Series, const char* Program) {
  int N = 0;
  for (auto _ : State) {
    // Homes are named Series plus the iteration number, e.g. "bare0" to "bare9".
    const TProbe P = RunProbe(Program, ProbeEnvironment(std::string(Series) + std::to_string(N++)));
    // The first failure ends this benchmark; samples taken before it stay in Samples.
    if (P.PaintedMs < 0 || P.Status != 0) {
      State.SkipWithError("the probe did not paint its window or failed");
      return;
    }
    // Manual time is in seconds: 250 ms gives 0.25.
    State.SetIterationTime(P.PaintedMs / 1000);
    Samples[Series].push_back(P.PaintedMs);
  }
}

// One emulator serves every iteration; each probe start connects to it through the link path.
void ShutdownWithScale(benchmark::State& State) {
  const fs::path Link = Scratch() / "scale";
  pid_t Sim = 0;
  const std::string LinkArg = Link.string();
  char* Argv[] = {const_cast<char*>(TT_SIM_PROGRAM), const_cast<char*>("--table"), const_cast<char*>(TT_DEMO_TABLE),
                  const_cast<char*>("--link"), const_cast<char*>(LinkArg.c_str()), nullptr};
  if (posix_spawn(&Sim, TT_SIM_PROGRAM, nullptr, nullptr, Argv, environ) != 0) {
    State.SkipWithError("cannot start the emulator");
    return;
  }
  // Polls at most 100 times 50 ms, i.e. 5 s, for the emulator to create the link, and continues
  // either way.
  for (int I = 0; I < 100 && !fs::exists(Link); ++I) ::usleep(50000);
  int N = 0;
  for (auto _ : State) {
    std::vector<std::string> Env = ProbeEnvironment("shutdown" + std::to_string(N++));
    Env.push_back("TT_PROBE_SHUTDOWN=1");
    Env.push_back("TABLETENDER_PORTS=" + Link.string() + "=04D8:000A");
    const TProbe P = RunProbe(TT_PROBE_OURS, Env);
    if (P.ShutdownMs < 0 || P.Status != 0) {
      State.SkipWithError("the probe did not report its shutdown");
      // break rather than return, so that the emulator is still stopped below.
      break;
    }
    State.SetIterationTime(P.ShutdownMs / 1000);
    Samples["shutdown"].push_back(P.ShutdownMs);
  }
  ::kill(Sim, SIGTERM);
  ::waitpid(Sim, nullptr, 0);
}

// Takes a copy, so the sort leaves Samples unchanged. {3,1,2} gives 2; {4,1,3,2} gives (2+3)/2 =
// 2.5; empty gives -1.
double Median(std::vector<double> V) {
  if (V.empty()) return -1;
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

} // namespace

// Manual time makes the reported time the painted time, not the whole iteration, which also
// includes the child's exit.
BENCHMARK_CAPTURE(StartUp, bare, "bare", TT_PROBE_BARE)->Name("first_paint/bare_qmainwindow")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(StartUp, ours, "ours", TT_PROBE_OURS)->Name("first_paint/tabletender")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ShutdownWithScale)->Name("shutdown_scale_connected/tabletender")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // operator[] creates an empty series for a benchmark that was filtered out, and its median is
  // then -1.
  const double Bare = Median(Samples["bare"]), Ours = Median(Samples["ours"]), Down = Median(Samples["shutdown"]);
  std::printf("\nmedian of %zu starts: tabletender %.1f ms, bare QMainWindow %.1f ms, ratio %.2f\n",
              Samples["ours"].size(), Ours, Bare, Bare > 0 ? Ours / Bare : 0.0);
  // Both verdicts require positive medians, so a missing series reads NOT met.
  std::printf("goal ours <= 1.5 x bare: %s; goal ours < 400 ms: %s\n",
              Bare > 0 && Ours > 0 && Ours <= 1.5 * Bare ? "met" : "NOT met", Ours > 0 && Ours < 400 ? "met" : "NOT met");
  std::printf("median shutdown with the scale connected: %.1f ms; goal < 300 ms: %s\n", Down,
              Down >= 0 && Down < 300 ? "met" : "NOT met");
  std::error_code Error;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(Scratch(), Error);
  return 0;
}
