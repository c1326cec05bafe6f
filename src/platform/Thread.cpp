// Threads on std::thread: the new thread names itself and reports its ID before its body runs, and
// signals an event when the body has returned so that its end can be waited for with a time-out.
#include "platform/Thread.h"

#include "platform/PlatformInternal.h"

#include <utility>

namespace {

thread_local UnicodeString CurrentThreadName;

} // namespace

void SetCurrentThreadName(UnicodeStringView Name) {
  CurrentThreadName.assign(Name);
  SetOSThreadName(Name);
}

const UnicodeString& GetCurrentThreadName() noexcept { return CurrentThreadName; }

TThread::TThread(UnicodeString Name, std::function<void()> Body) : FName(std::move(Name)), FFinished(rmManualReset) {
  TEvent Started(rmAutoReset);
  FThread = std::thread([this, &Started, Body = std::move(Body)] {
    SetCurrentThreadName(FName);
    FThreadID = GetCurrentThreadID();
    // The last touch of Started: the constructor may return and destroy it right after.
    Started.SetEvent();
    Body();
    FFinished.SetEvent();
  });
  Started.WaitFor(WaitInfinite);
}

TThread::~TThread() { Join(); }

bool TThread::WaitFor(int64_t TimeoutMs) { return FFinished.WaitFor(TimeoutMs); }

void TThread::Join() {
  if (FThread.joinable()) FThread.join();
}
