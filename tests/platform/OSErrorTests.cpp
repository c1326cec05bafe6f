// System errors: EOSError carries the code and a message naming the operation and the system's text,
// and the platform's objects raise it when the system refuses them a handle.
#include "platform/Event.h"
#include "platform/OSError.h"
#include "platform/WaitableTimer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(OSError, CarriesCodeOperationAndSystemText) {
  for (const int Code : {ENOENT, EACCES, EMFILE}) {
    const EOSError E(Code, "open \"DKT.fdb\"");
    EXPECT_EQ(E.ErrorCode(), Code);
    const std::string What = E.what();
    EXPECT_EQ(What.rfind("open \"DKT.fdb\" failed: ", 0), 0u) << What;
    EXPECT_NE(What.find(std::strerror(Code)), std::string::npos) << What;
    EXPECT_NE(What.find(std::to_string(Code)), std::string::npos) << What;
    EXPECT_EQ(E.Message(), UTF8ToUnicode(What));
  }
}

TEST(OSError, SysErrorMessageIsTheSystemsText) {
  EXPECT_EQ(SysErrorMessage(ENOENT), UTF8ToUnicode(std::strerror(ENOENT)));
  EXPECT_FALSE(SysErrorMessage(123456).empty());
}

TEST(OSError, RaiseLastOSErrorTakesErrno) {
  errno = EACCES;
  EXPECT_EQ(GetLastOSError(), EACCES);
  try {
    RaiseLastOSError("chmod");
    FAIL() << "nothing raised";
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), EACCES);
  }
}

// Lowers the limit of open files for its lifetime.
class TFileLimit {
public:
  explicit TFileLimit(rlim_t Soft) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &FSaved), 0);
    rlimit Lowered = FSaved;
    Lowered.rlim_cur = Soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &Lowered), 0);
  }
  ~TFileLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }

private:
  rlimit FSaved{};
};

// Creates objects until the system refuses; the refusal must be an EOSError with EMFILE.
void ExpectRunsOutOfHandles(const std::function<std::shared_ptr<void>()>& Create) {
  // The undefined-behaviour sanitizer checks the dynamic type of an object the first time it meets it,
  // using a pipe; meet the types here, while handles are still free.
  Create();
  try {
    RaiseOSError(EMFILE, "warm-up");
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), EMFILE);
  }

  int ErrorCode = 0;
  {
    std::vector<std::shared_ptr<void>> Held;
    TFileLimit Limit(64);
    try {
      for (int I = 0; I < 64; ++I) Held.push_back(Create());
    } catch (const EOSError& E) {
      ErrorCode = E.ErrorCode();
    }
  }
  EXPECT_EQ(ErrorCode, EMFILE) << "64 handles under a limit of 64 open files, or another error";
}

TEST(OSError, EventRaisesWhenOutOfHandles) {
  ExpectRunsOutOfHandles([] { return std::make_shared<TEvent>(rmAutoReset); });
}

TEST(OSError, TimerRaisesWhenOutOfHandles) {
  ExpectRunsOutOfHandles([] { return std::make_shared<TWaitableTimer>(); });
}

} // namespace
