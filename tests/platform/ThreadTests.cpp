// Threads: the body runs on a new thread under its full name and ID, IDs are stable and distinct,
// and the end of a thread can be waited for like an event.
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

// The inner block ends the thread object's life before the captured locals are read, and the
// checks assume the body has finished by then.
TEST(Thread, BodyRunsOnANewThreadUnderItsFullNameAndID) {
  const UnicodeString Name = u"a thread name far longer than the system keeps";
  UnicodeString SeenName;
  // SeenID and SeenAgain start unequal (0 and 1), so the equality check passes only if the body
  // ran and wrote both values.
  TThreadID SeenID = 0, SeenAgain = 1;
  TThreadID ReportedID;
  {
    TThread Thread(Name, [&] {
      SeenName = GetCurrentThreadName();
      SeenID = GetCurrentThreadID();
      SeenAgain = GetCurrentThreadID();
    });
    ReportedID = Thread.ThreadID();
    EXPECT_EQ(Thread.Name(), Name);
  }
  EXPECT_EQ(SeenName, Name);
  EXPECT_EQ(SeenID, SeenAgain);
  EXPECT_EQ(ReportedID, SeenID);
  // The ID is compared with the test's own thread, which shows the body ran on a different thread.
  EXPECT_NE(SeenID, GetCurrentThreadID());
}

TEST(Thread, LiveThreadsHaveDistinctIDs) {
  constexpr int Count = 5;
  // Manual reset, so one SetEvent releases all five blocked workers at once.
  TEvent Release(rmManualReset);
  // The set starts with the main thread's ID, so a final size of Count + 1 = 6 means each worker's
  // ID differs from the others and from the main thread's.
  std::set<TThreadID> IDs{GetCurrentThreadID()};
  std::vector<std::unique_ptr<TThread>> Threads;
  for (int I = 0; I < Count; ++I) {
    Threads.push_back(std::make_unique<TThread>(u"worker", [&] { Release.WaitFor(WaitInfinite); }));
    IDs.insert(Threads.back()->ThreadID());
  }
  Release.SetEvent();
  // The workers are destroyed only after the release, and all five were alive when their IDs were
  // collected.
  Threads.clear();
  EXPECT_EQ(IDs.size(), static_cast<size_t>(Count + 1));
}

TEST(Thread, EndCanBeWaitedForAlongsideOtherHandles) {
  TEvent Release(rmAutoReset), Other(rmAutoReset);
  TThread Thread(u"worker", [&] { Release.WaitFor(WaitInfinite); });
  // The worker is still blocked on Release, so a 50 ms wait on its end returns false.
  EXPECT_FALSE(Thread.WaitFor(50));
  // Other is never set and the worker is still blocked, so a zero time-out wait over both reports
  // a time-out.
  EXPECT_EQ(WaitForMultiple({Other, Thread.Finished()}, 0).Result, wrTimeout);
  Release.SetEvent();
  const TWaitOutcome O = WaitForMultiple({Other, Thread.Finished()}, 10000);
  EXPECT_EQ(O.Result, wrSignaled);
  // Index 1 is Finished(), the second target in the list.
  EXPECT_EQ(O.Index, 1u);
  // The end stays signalled for every later wait.
  EXPECT_TRUE(Thread.WaitFor(0));
  // Joining twice in a row must be harmless, and the end stays signalled afterwards.
  Thread.Join();
  Thread.Join();
  EXPECT_TRUE(Thread.WaitFor(0));
}

TEST(Thread, NameCanBeChangedAndCleared) {
  UnicodeString Renamed, Cleared = u"not cleared";
  TThread Thread(u"first", [&] {
    SetCurrentThreadName(u"second");
    Renamed = GetCurrentThreadName();
    SetCurrentThreadName(u"");
    Cleared = GetCurrentThreadName();
  });
  Thread.Join();
  EXPECT_EQ(Renamed, u"second");
  EXPECT_EQ(Cleared, u"");
}

TEST(Thread, NamesAreKeptPerThread) {
  UnicodeString InThread;
  TEvent Named(rmAutoReset), Checked(rmAutoReset);
  TThread A(u"thread A", [&] {
    Named.SetEvent();
    Checked.WaitFor(WaitInfinite);
    InThread = GetCurrentThreadName();
  });
  // A parks on Checked after signalling Named, so B is created and ended while A is alive. A then
  // reads its own name, which B's name must not have replaced.
  ASSERT_TRUE(Named.WaitFor(10000));
  TThread B(u"thread B", [] {});
  B.Join();
  Checked.SetEvent();
  A.Join();
  EXPECT_EQ(InThread, u"thread A");
}

} // namespace
