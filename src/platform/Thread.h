// Threads: starting a named thread whose end can be waited for, thread names and thread IDs. Names are
// kept in full here; the operating system may get a shortened copy for debuggers and process lists.
#pragma once

#include "base/Text.h"
#include "platform/Event.h"

#include <cstdint>
#include <functional>
#include <thread>

// The system's ID of a thread: stable for the thread's life, unique among the process's live threads.
using TThreadID = uint32_t;

TThreadID GetCurrentThreadID() noexcept;

// Names the calling thread. The name is kept in full for GetCurrentThreadName; the system gets as much
// as it can hold (15 bytes of UTF-8 on Linux, cut at a character boundary). An empty name clears it.
void SetCurrentThreadName(UnicodeStringView Name);
// The full name last given by SetCurrentThreadName on this thread, or empty.
const UnicodeString& GetCurrentThreadName() noexcept;

// A thread that runs Body under Name from the moment it is constructed. The destructor joins it.
// An exception escaping Body ends the process, as with std::thread.
class TThread {
public:
  TThread(UnicodeString Name, std::function<void()> Body);
  ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Known as soon as the constructor returns.
  TThreadID ThreadID() const noexcept { return FThreadID; }
  const UnicodeString& Name() const noexcept { return FName; }
  // Signalled (manual reset) when Body has returned, so the end can be one target of a wait.
  const TEvent& Finished() const noexcept { return FFinished; }
  // True when Body returned within TimeoutMs.
  bool WaitFor(int64_t TimeoutMs);
  // Waits for the end without limit; does nothing when already joined.
  void Join();

private:
  UnicodeString FName;
  TEvent FFinished;
  TThreadID FThreadID = 0;
  std::thread FThread;
};
