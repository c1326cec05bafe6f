// The emulator's thread: one poll over the pseudo-terminal and a wake-up event, the device model fed
// with whatever the host wrote, answers sent when they are due (paced, delayed or in pieces as asked),
// live units on their schedule, and the leave-and-return of the bus on reset and unplug.
#include "ms7391-sim/MS7391Simulator.h"

#include "ms7391-sim/MS7391SimDevice.h"
#include "ms7391-sim/MS7391SimPty.h"

#include "base/DateTime.h"
#include "platform/Streams.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// 10 bits a byte at 9600 baud.
constexpr auto PacedByteTime = std::chrono::microseconds(1042);
// The scale's pause between the end of a command and the start of its answer.
constexpr auto PacedTurnaround = 2ms;
// After acknowledging a reset the scale lingers this long, so the host can read the acknowledgement.
constexpr auto ResetSettle = 50ms;
// Gap between the pieces of a split answer.
constexpr auto PieceGap = 1ms;

// The current UTC time with milliseconds, ending in "Z", used for the log lines.
std::string UTCTimeText() {
  return UnicodeToUTF8(FormatDateTime(u"yyyy-mm-ddThh:nn:ss.zzz", NowUTC())) + "Z";
}

[[noreturn]] void Fail(const std::string& Utf8) {
  throw ESimulatorError(UTF8ToUnicode(Utf8));
}

// Replaced as a whole: a reader never sees half a dump.
void WriteMemoryFile(const std::string& Path, std::span<const uint8_t> Memory) {
  // Any library error is raised again as ESimulatorError naming the dump path.
  try {
    WriteFileBytes(UTF8ToUnicode(Path), Memory);
  } catch (const Exception& E) {
    Fail("cannot write the memory dump \"" + Path + "\": " + E.what());
  }
}

} // namespace

// The state shared by the emulator thread and the public methods, all of it guarded by Mutex. It
// is the ISimDeviceOutput that the device model answers through, so Answer, CommandReceived and
// RebootRequested run inside Device->Receive or Device->RunLive.
struct TMS7391Simulator::TImpl : ISimDeviceOutput {
  // A chunk of an answer that may be written no earlier than Due; Sent counts the bytes already
  // written when a write went through only in part.
  struct TPiece {
    TSimTime Due;
    std::vector<uint8_t> Bytes;
    size_t Sent = 0;
  };

  TMS7391SimOptions Options;
  std::unique_ptr<TMS7391SimDevice> Device;
  std::function<void(const std::string&)> OnEnumerated;

  // Mutable so that the const accessors can lock it too.
  mutable std::mutex Mutex;
  mutable std::condition_variable EnumeratedCV;
  std::thread Thread;
  TSimPty Pty;
  // An eventfd that Wake writes to, so that a poll waiting in Run returns and sees a new stop or
  // leave request.
  int WakeFd = -1;
  std::ofstream Log;
  // Drives only the piece sizes of split answers; seeding it from Faults.Seed repeats the same
  // sizes for the same seed.
  std::mt19937 Rng;

  bool Running = false;
  bool StopRequested = false;
  bool LeaveRequested = false;
  uint64_t Enumerations = 0;
  std::deque<TPiece> Queue;
  // Due time of the last queued piece. A new answer never gets an earlier time, so the queue stays
  // in time order and Flush can stop at the first piece not yet due.
  TSimTime LastDue{};
  bool WriteBlocked = false;
  std::optional<TSimTime> LeaveAt;  // a reset was acknowledged: leave once the answer is out
  std::optional<TSimTime> ReturnAt; // off the bus until then
  // Bytes handed to the device since construction or the last SetFaults; UnplugFired makes the
  // unplug fault happen only once.
  int64_t BytesReceived = 0;
  bool UnplugFired = false;
  std::vector<TSimCommandRecord> Commands;

  // ---- ISimDeviceOutput, called with Mutex held ----

  void Answer(std::vector<uint8_t> Bytes) override {
    if (!Pty.IsOpen() || Bytes.empty()) return;
    const TSimTime Now = TSimClock::now();
    // Example: ExtraLatencyMs 5, no pacing, nothing queued: Due is now + 5 ms. If an earlier
    // answer still ends later than that, Due takes its LastDue instead, so the new answer queues
    // behind it.
    TSimTime Due = std::max(Now + std::chrono::milliseconds(Options.Faults.ExtraLatencyMs) +
                                (Options.Pace ? PacedTurnaround : 0ms),
                            LastDue);
    const auto Push = [&](std::vector<uint8_t> Piece) {
      Queue.push_back({Due, std::move(Piece)});
      LastDue = Due;
    };
    if (Options.Pace) {
      // Pacing makes one piece per byte, each 1042 µs after the one before; a 6-byte answer goes
      // out over about 5.2 ms after the turnaround.
      for (const uint8_t B : Bytes) {
        Push({B});
        Due += PacedByteTime;
      }
    } else if (Options.Faults.SplitMax > 0) {
      // Each piece gets a random size from 1 to SplitMax, cut to what remains, and comes 1 ms
      // after the last. With SplitMax 3 and 7 bytes, draws of 3, 3, 3 give pieces of 3, 3 and 1.
      std::uniform_int_distribution<size_t> Size(1, static_cast<size_t>(Options.Faults.SplitMax));
      for (size_t Pos = 0; Pos < Bytes.size();) {
        const size_t N = std::min(Size(Rng), Bytes.size() - Pos);
        Push(std::vector<uint8_t>(Bytes.begin() + static_cast<std::ptrdiff_t>(Pos),
                                  Bytes.begin() + static_cast<std::ptrdiff_t>(Pos + N)));
        Pos += N;
        Due += PieceGap;
      }
    } else {
      Push(std::move(Bytes));
    }
    // A paced answer occupies the line until its last byte is through.
    if (Options.Pace) LastDue = Due;
  }

  void CommandReceived(const TSimCommandRecord& R) override {
    // Every record is kept in memory, log or no log. The log line writes null for an absent start,
    // length or CRC, and is flushed each time so a reader sees every command at once.
    Commands.push_back(R);
    if (!Log.is_open()) return;
    nlohmann::ordered_json J;
    J["command"] = R.Command;
    J["start"] = R.Start ? nlohmann::ordered_json(*R.Start) : nlohmann::ordered_json(nullptr);
    J["length"] = R.Length ? nlohmann::ordered_json(*R.Length) : nlohmann::ordered_json(nullptr);
    J["crc"] = R.CRC ? nlohmann::ordered_json(*R.CRC) : nlohmann::ordered_json(nullptr);
    J["accepted"] = R.Accepted;
    J["time"] = UTCTimeText();
    Log << J.dump() << '\n' << std::flush;
  }

  // Only schedules the leave: Run carries it out once the queue is empty and this time has passed,
  // so the acknowledgement gets out first.
  void RebootRequested() override { LeaveAt = TSimClock::now() + ResetSettle; }

  // ---- the bus ----

  void EnterBus() {
    Pty.Open();
    try {
      // The pseudo-terminal is opened before the link, since the link needs its slave path to
      // point at.
      if (!Options.LinkPath.empty()) SetSimLink(Options.LinkPath, Pty.SlavePath());
    } catch (...) {
      Pty.Close(); // a scale the host cannot find is not on the bus
      throw;
    }
    // Counted only after a successful entry. The queue and LastDue are cleared so that nothing
    // from before delays the answers on the new connection.
    ++Enumerations;
    Queue.clear();
    WriteBlocked = false;
    LastDue = {};
  }

  void LeaveBus(TSimTime Now) {
    // Bytes still on their way are lost with the connection.
    Queue.clear();
    WriteBlocked = false;
    LeaveAt.reset();
    if (!Options.LinkPath.empty()) RemoveSimLink(Options.LinkPath);
    Pty.Close();
    // Run enters the bus again once this time is reached; Run also counts it as a deadline while
    // the scale is off the bus.
    ReturnAt = Now + std::chrono::milliseconds(Options.RebootDelayMs);
  }

  // Adds one to the eventfd counter, which makes it readable and ends the poll in Run.
  void Wake() const {
    const uint64_t One = 1;
    [[maybe_unused]] const ssize_t N = ::write(WakeFd, &One, sizeof One);
  }

  // Writes the due pieces in order. A partial write keeps the rest in the piece and sets
  // WriteBlocked, so Run polls for POLLOUT; any other error drops the whole queue. WriteBlocked
  // ends false only when the queue is empty or the next piece is not due.
  void Flush(TSimTime Now) {
    while (Pty.IsOpen() && !Queue.empty() && Queue.front().Due <= Now) {
      TPiece& P = Queue.front();
      const ssize_t N = ::write(Pty.Master(), P.Bytes.data() + P.Sent, P.Bytes.size() - P.Sent);
      if (N < 0) {
        // The slave's input queue is full (a host that does not read) or the link is going: try later.
        WriteBlocked = errno == EAGAIN || errno == EINTR;
        if (!WriteBlocked) Queue.clear();
        return;
      }
      P.Sent += static_cast<size_t>(N);
      if (P.Sent < P.Bytes.size()) {
        WriteBlocked = true;
        return;
      }
      Queue.pop_front();
    }
    WriteBlocked = false;
  }

  void ReadHost(TSimTime Now) {
    uint8_t Buf[4096];
    for (;;) {
      // Reads until read returns 0 or -1, so each readable event is taken in full.
      const ssize_t N = ::read(Pty.Master(), Buf, sizeof Buf);
      if (N <= 0) return; // EAGAIN: all read; EIO: no host holds the slave
      std::span<const uint8_t> Bytes(Buf, static_cast<size_t>(N));
      const int64_t Limit = Options.Faults.UnplugAfterBytes;
      // Example: limit 10, 7 bytes received so far, and a read of 5: the device gets only the
      // first 3, and then the scale leaves the bus and stops reading.
      const bool Unplug = Limit >= 0 && !UnplugFired && BytesReceived + N >= Limit;
      if (Unplug) Bytes = Bytes.first(static_cast<size_t>(Limit - BytesReceived));
      BytesReceived += static_cast<int64_t>(Bytes.size());
      Device->Receive(Bytes, Now, *this);
      if (Unplug) {
        UnplugFired = true;
        LeaveBus(Now);
        return;
      }
    }
  }

  // The earliest time Run must wake. The queue front is skipped while writes are blocked, because
  // POLLOUT will wake the loop; LeaveAt counts only once the queue is empty, as in Run's own
  // check.
  std::optional<TSimTime> NextDeadline() const {
    std::optional<TSimTime> D;
    const auto Take = [&D](std::optional<TSimTime> T) {
      if (T && (!D || *T < *D)) D = T;
    };
    if (Pty.IsOpen()) {
      if (!Queue.empty() && !WriteBlocked) Take(Queue.front().Due);
      Take(Device->NextLiveDue());
      if (Queue.empty()) Take(LeaveAt);
    }
    Take(ReturnAt);
    return D;
  }

  // Holds Mutex except during poll and the OnEnumerated call. Each pass handles a requested leave,
  // then a due return, then live units, the flush and a finished reset, and then waits.
  void Run() {
    std::unique_lock L(Mutex);
    while (!StopRequested) {
      TSimTime Now = TSimClock::now();
      if (LeaveRequested) {
        LeaveRequested = false;
        if (Pty.IsOpen()) LeaveBus(Now);
      }
      if (ReturnAt && Now >= *ReturnAt) {
        ReturnAt.reset();
        try {
          EnterBus();
          // Reached only when EnterBus succeeded; if it failed, the device is not power-cycled.
          Device->PowerCycle();
        } catch (const ESimulatorError& E) {
          // No new pseudo-terminal now (descriptors exhausted): the scale stays away and tries again.
          std::fprintf(stderr, "ms7391-sim: %s\n", E.what());
          // The retry is one second later.
          ReturnAt = Now + 1s;
        }
        if (Pty.IsOpen()) {
          EnumeratedCV.notify_all();
          if (OnEnumerated) {
            const std::string Path = Pty.SlavePath();
            L.unlock();
            OnEnumerated(Path);
            L.lock();
            // The pass starts again with a fresh Now, because time passed and state may have
            // changed while the lock was released for the callback.
            continue;
          }
        }
      }
      if (Pty.IsOpen()) {
        Device->RunLive(Now, *this);
        Flush(Now);
        // A reset that was acknowledged leaves only once its answer has been written and the
        // settle time is over.
        if (LeaveAt && Queue.empty() && Now >= *LeaveAt) LeaveBus(Now);
      }

      pollfd Fds[2] = {{WakeFd, POLLIN, 0}, {-1, 0, 0}};
      nfds_t Count = 1;
      if (Pty.IsOpen()) {
        Fds[1] = {Pty.Master(), static_cast<short>(POLLIN | (WriteBlocked ? POLLOUT : 0)), 0};
        Count = 2;
      }
      int Timeout = -1;
      if (const auto D = NextDeadline()) {
        // Rounded up so that poll does not wake just before the deadline and spin. Clamped to
        // 0..60000: a deadline already past gives 0, and 150.2 ms left gives 151.
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(*D - Now).count();
        Timeout = static_cast<int>(std::clamp<int64_t>(Left, 0, 60000));
      }
      L.unlock();
      const int R = ::poll(Fds, Count, Timeout);
      L.lock();
      // A time-out or an interrupted poll just starts the next pass, which handles whatever has
      // come due.
      if (R <= 0) continue;
      if (Fds[0].revents & POLLIN) {
        uint64_t V;
        // Draining the counter stops the eventfd from staying readable.
        [[maybe_unused]] const ssize_t N = ::read(WakeFd, &V, sizeof V);
      }
      // Events count only when the descriptor that was polled is still the current master.
      if (Count == 2 && Pty.IsOpen() && Pty.Master() == Fds[1].fd) {
        if (Fds[1].revents & POLLIN) ReadHost(TSimClock::now());
        // Lets the next Flush try again, and NextDeadline counts the queue front once more.
        if (Fds[1].revents & POLLOUT) WriteBlocked = false;
      }
    }
  }
};

// All input is loaded and checked before anything is opened, so a failure here leaves nothing to
// undo. An existing non-link at the link path is rejected now rather than at Start. Options is
// moved last because the lines above still read it.
TMS7391Simulator::TMS7391Simulator(TMS7391SimOptions Options) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Rng.seed(Options.Faults.Seed);
  const std::vector<uint8_t> Image = LoadSimTableImage(Options);
  TSimLiveScript Live =
      Options.LiveScriptFile.empty() ? DemoSimLiveScript() : LoadSimLiveScript(Options.LiveScriptFile);
  if (!Options.LinkPath.empty()) CheckSimLinkPath(Options.LinkPath);
  FImpl->Device = std::make_unique<TMS7391SimDevice>(Options, Image, std::move(Live));
  FImpl->Options = std::move(Options);
}

TMS7391Simulator::~TMS7391Simulator() {
  try {
    Stop();
  } catch (...) {
    // A dump that cannot be written must not end the program from a destructor.
  }
}

void TMS7391Simulator::SetOnEnumerated(std::function<void(const std::string&)> Callback) {
  std::lock_guard L(FImpl->Mutex);
  FImpl->OnEnumerated = std::move(Callback);
}

// The log is truncated on each Start. A failure while entering the bus closes the eventfd and the
// log again. The first OnEnumerated call runs on the calling thread, before the emulator thread
// exists, so it comes before any host byte is handled.
void TMS7391Simulator::Start() {
  TImpl& I = *FImpl;
  std::function<void(const std::string&)> Callback;
  std::string Path;
  {
    std::lock_guard L(I.Mutex);
    if (I.Running) return;
    if (!I.Options.LogPath.empty()) {
      I.Log.open(I.Options.LogPath, std::ios::out | std::ios::trunc);
      if (!I.Log) Fail("cannot write the log \"" + I.Options.LogPath + "\": " + std::strerror(errno));
    }
    I.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (I.WakeFd < 0) Fail(std::string("cannot create an event: ") + std::strerror(errno));
    try {
      I.EnterBus();
    } catch (...) {
      ::close(I.WakeFd);
      I.WakeFd = -1;
      I.Log.close();
      throw;
    }
    I.StopRequested = false;
    I.LeaveRequested = false;
    I.Running = true;
    Callback = I.OnEnumerated;
    Path = I.Pty.SlavePath();
  }
  // Outside the lock, so that the callback may ask the simulator for anything.
  if (Callback) Callback(Path);
  std::lock_guard L(I.Mutex);
  // The thread captures TImpl by reference; the destructor's Stop joins it before FImpl is freed.
  I.Thread = std::thread([&I] { I.Run(); });
}

// Sets the flag and wakes the thread, then joins without the lock, since Run needs the lock to see
// the flag. The dump is written last, so if it fails, everything else is already closed. Waiters
// in WaitForEnumeration are woken and return empty.
void TMS7391Simulator::Stop() {
  TImpl& I = *FImpl;
  {
    std::lock_guard L(I.Mutex);
    if (!I.Running) return;
    I.StopRequested = true;
    I.Wake();
  }
  if (I.Thread.joinable()) I.Thread.join();
  std::lock_guard L(I.Mutex);
  I.Running = false;
  if (!I.Options.LinkPath.empty()) RemoveSimLink(I.Options.LinkPath);
  I.Pty.Close();
  ::close(I.WakeFd);
  I.WakeFd = -1;
  I.Log.close();
  I.EnumeratedCV.notify_all();
  if (!I.Options.DumpPath.empty()) WriteMemoryFile(I.Options.DumpPath, I.Device->Memory());
}

bool TMS7391Simulator::Running() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Running;
}

std::string TMS7391Simulator::SlavePath() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Pty.SlavePath();
}

uint64_t TMS7391Simulator::Enumerations() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Enumerations;
}

std::string TMS7391Simulator::WaitForEnumeration(uint64_t AfterEnumerations, std::chrono::milliseconds Timeout) const {
  std::unique_lock L(FImpl->Mutex);
  const TImpl& I = *FImpl;
  // Typical use: take Enumerations() before a Reset, then pass it here; the wait ends when the
  // count has grown and the new pseudo-terminal is open.
  const bool Done = I.EnumeratedCV.wait_for(L, Timeout, [&I, AfterEnumerations] {
    return !I.Running || (I.Enumerations > AfterEnumerations && I.Pty.IsOpen());
  });
  return Done && I.Running ? I.Pty.SlavePath() : std::string();
}

void TMS7391Simulator::Reset() {
  std::lock_guard L(FImpl->Mutex);
  // Only a flag: the thread leaves the bus on its next pass. Before Start, the flag is cleared by
  // Start and has no effect.
  FImpl->LeaveRequested = true;
  if (FImpl->Running) FImpl->Wake();
}

void TMS7391Simulator::Unplug() {
  Reset();
}

std::vector<uint8_t> TMS7391Simulator::ReadMemory(uint16_t Start, size_t Length) const {
  // The sum is in size_t, so a Start near the top of the 16-bit range cannot wrap round and pass
  // the check.
  if (Start + Length > SimMemorySize) throw ERangeError(std::string_view("memory read passes 0xFFFF"));
  std::lock_guard L(FImpl->Mutex);
  const auto M = FImpl->Device->Memory();
  return std::vector<uint8_t>(M.begin() + Start, M.begin() + Start + static_cast<std::ptrdiff_t>(Length));
}

void TMS7391Simulator::WriteMemory(uint16_t Start, std::span<const uint8_t> Data) {
  if (Start + Data.size() > SimMemorySize) throw ERangeError(std::string_view("memory write passes 0xFFFF"));
  std::lock_guard L(FImpl->Mutex);
  // Done under the mutex, so a command handled on the emulator thread never sees a half-done
  // write.
  std::copy(Data.begin(), Data.end(), FImpl->Device->Memory().begin() + Start);
}

void TMS7391Simulator::DumpMemory(const std::string& Path) const {
  // The copy is taken under the lock, and the file is written without it, so the emulator thread
  // is not held up by file I/O.
  WriteMemoryFile(Path, ReadMemory(0, SimMemorySize));
}

void TMS7391Simulator::DumpMemory() const {
  // Does nothing when no dump path was given.
  if (!FImpl->Options.DumpPath.empty()) DumpMemory(FImpl->Options.DumpPath);
}

void TMS7391Simulator::SetFaults(const TMS7391SimFaults& Faults) {
  std::lock_guard L(FImpl->Mutex);
  // The new faults are checked on a copy, so rejected faults leave the old ones in force.
  TMS7391SimOptions Checked = FImpl->Options;
  Checked.Faults = Faults;
  CheckSimOptions(Checked);
  FImpl->Options.Faults = Faults;
  FImpl->Device->SetFaults(Faults);
  FImpl->BytesReceived = 0;
  FImpl->UnplugFired = false;
  // Reseeding means the same seed repeats the same piece sizes from here on.
  FImpl->Rng.seed(Faults.Seed);
}

std::vector<TSimCommandRecord> TMS7391Simulator::Commands() const {
  std::lock_guard L(FImpl->Mutex);
  // Returns a copy, so the caller can use it while commands keep arriving.
  return FImpl->Commands;
}

void TMS7391Simulator::ClearCommands() {
  std::lock_guard L(FImpl->Mutex);
  FImpl->Commands.clear();
}

bool TMS7391Simulator::Locked() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Device->Locked();
}

bool TMS7391Simulator::InLiveMode() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Device->InLiveMode();
}

uint64_t TMS7391Simulator::CommandCount() const {
  std::lock_guard L(FImpl->Mutex);
  return FImpl->Device->CommandCount();
}

int32_t TMS7391Simulator::DeviceCode() const {
  return FImpl->Device->DeviceCode();
}
