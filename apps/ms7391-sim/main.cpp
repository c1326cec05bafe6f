// ms7391-sim: an MS7391 scale on a pseudo-terminal. Prints the slave path and "ready" (again after every
// re-enumeration), runs until SIGINT or SIGTERM, dumps its memory on SIGUSR1. Bad input ends it with
// status 2 and one line on standard error.
#include "ms7391-sim/MS7391Simulator.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <pthread.h>
#include <string>

namespace {

constexpr int ExitBadInput = 2;

void ReportError(const char* Utf8Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "ms7391-sim: %s\n", Utf8Message);
}

void PrintReady(const std::string& SlavePath) {
  std::printf("%s\nready\n", SlavePath.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  CLI::App App("An MS7391 scale on a pseudo-terminal, with fault injection.", "ms7391-sim");
  TMS7391SimOptions O;
  TMS7391SimFaults& F = O.Faults;
  std::string CorruptKind = "data";
  App.add_option("--device", O.DeviceCode, "Device family: 7391, 7363 or 7377")->capture_default_str();
  App.add_option("--table", O.TableFile, "Table to hold: a denominations file (.mds) or weight table (.bin)");
  // Not this program's version: the firmware version the emulated scale reports to the programs.
  App.add_option("--version", O.Version,
                 "Firmware version the emulated scale reports, for example 2.91 (sets it; this is not the "
                 "version of ms7391-sim)")
      ->capture_default_str();
  App.add_flag("--cheques", O.ChequesEnabled, "Start with the cheque setting on (7391)");
  App.add_option("--serial", O.Serial, "Serial number in the machine data")->capture_default_str();
  App.add_flag("--pace", O.Pace, "Talk at the real 9600-baud rate with the scale's turnaround");
  App.add_option("--link", O.LinkPath, "Keep a symbolic link at PATH to the current pseudo-terminal");
  App.add_option("--log", O.LogPath, "Write one JSON line per command received to PATH");
  App.add_option("--dump", O.DumpPath, "Write the 64 KiB memory to PATH on exit and on SIGUSR1");
  App.add_option("--live", O.LiveScriptFile, "Live count mode script (default: a demo sequence)");
  App.add_option("--reboot-delay", O.RebootDelayMs, "Milliseconds off the bus on reset and unplug")
      ->capture_default_str();
  App.add_option("--unplug-after-bytes", F.UnplugAfterBytes, "Fault: leave the bus after N bytes received");
  App.add_option("--mute-after", F.MuteAfterCommands, "Fault: stop answering after N commands");
  App.add_option("--corrupt-reads", F.CorruptReadEvery, "Fault: damage every K-th memory-read answer");
  App.add_option("--corrupt-read", F.CorruptReadOnly, "Fault: damage only the N-th memory-read answer");
  App.add_option("--corrupt-kind", CorruptKind, "How reads are damaged: data, range or handshake")
      ->check(CLI::IsMember({"data", "range", "handshake"}))
      ->capture_default_str();
  App.add_flag("--refuse-writes", F.RefuseWrites, "Fault: refuse every memory write");
  App.add_option("--latency", F.ExtraLatencyMs, "Fault: milliseconds added before every answer");
  App.add_option("--split", F.SplitMax, "Fault: send answers in pieces of 1 to N bytes");
  App.add_option("--seed", F.Seed, "Seed of the piece sizes")->capture_default_str();

  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp& E) {
    return App.exit(E);
  } catch (const CLI::ParseError& E) {
    ReportError(E.what());
    return ExitBadInput;
  }
  static const std::map<std::string, TSimCorruption> Kinds = {
      {"data", scData}, {"range", scRange}, {"handshake", scHandshake}};
  F.CorruptKind = Kinds.at(CorruptKind);

  // The signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  sigaddset(&Signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    TMS7391Simulator Sim(O);
    Sim.SetOnEnumerated(PrintReady);
    Sim.Start();
    for (;;) {
      int Signal = 0;
      if (sigwait(&Signals, &Signal) != 0) continue;
      if (Signal != SIGUSR1) break;
      try {
        Sim.DumpMemory();
      } catch (const std::exception& E) {
        ReportError(E.what()); // a failed dump on request does not stop the scale
      }
    }
    Sim.Stop();
    return 0;
  } catch (const std::exception& E) {
    ReportError(E.what());
  }
  return ExitBadInput;
}
