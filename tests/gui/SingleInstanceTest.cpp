// One instance per user: a second claim on the same folder fails while the first holds it, asks the
// first to raise its window, and succeeds once the first is gone.
#include "GuiTestSupport.h"
#include "TempFolder.h"

#include "gui/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(SingleInstance, ASecondClaimRaisesTheFirstAndTheLockEndsWithIt) {
  TTempFolder Folder("tt-instance");
  auto First = std::make_unique<TSingleInstance>(Folder.Path());
  ASSERT_TRUE(First->Acquire());
  int Raised = 0;
  QObject::connect(First.get(), &TSingleInstance::RaiseRequested, [&Raised] { ++Raised; });

  // The second start runs elsewhere (its own process in real life), so the first can answer it.
  std::atomic<int> Result{-1};
  std::thread Second([&] {
    TSingleInstance Other(Folder.Path());
    if (Other.Acquire()) Result = 2;
    else Result = Other.RaiseRunning(10000) ? 1 : 0;
  });
  ASSERT_TRUE(PumpUntil([&] { return Result.load() >= 0; }, 20000));
  Second.join();
  EXPECT_EQ(Result.load(), 1) << "0: the raise was not confirmed; 2: the lock was not held";
  EXPECT_EQ(Raised, 1);

  First.reset();
  TSingleInstance Later(Folder.Path());
  EXPECT_TRUE(Later.Acquire()) << "the lock goes with its holder";
}
