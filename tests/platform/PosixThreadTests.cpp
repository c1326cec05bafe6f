// What Linux sees of our threads: the ID is the kernel's thread ID, and the kernel's thread name is
// the name cut to 15 bytes of UTF-8 without splitting a character.
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The kernel's name of a thread of this process, from its comm file.
std::string KernelThreadName(TThreadID ID) {
  std::ifstream File("/proc/self/task/" + std::to_string(ID) + "/comm");
  std::string Name;
  if (!File || !std::getline(File, Name)) return "<no such thread>";
  return Name;
}

struct TNameCase {
  const char* CaseName;
  UnicodeString Name;
  std::string KernelName;
};

class KernelThreadNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(KernelThreadNameTest, IsTheNameCutToFifteenBytes) {
  std::string Seen;
  UnicodeString Kept;
  TThread Thread(u"placeholder", [&] {
    SetCurrentThreadName(GetParam().Name);
    Kept = GetCurrentThreadName();
    Seen = KernelThreadName(GetCurrentThreadID());
  });
  Thread.Join();
  EXPECT_EQ(Seen, GetParam().KernelName);
  EXPECT_EQ(Kept, GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, KernelThreadNameTest,
    testing::Values(TNameCase{"Short", u"TIMEOUT", "TIMEOUT"}, TNameCase{"Fifteen", u"fifteen-bytes-!", "fifteen-bytes-!"},
                    TNameCase{"Sixteen", u"sixteen-bytes-!!", "sixteen-bytes-!"},
                    TNameCase{"Long", u"a-name-longer-than-fifteen", "a-name-longer-t"},
                    // Ten two-byte characters: the 15th byte is half of the 8th, so 7 remain.
                    TNameCase{"CutInsideCharacter", u"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4",
                              "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
                    // A three-byte character ending exactly on byte 15 stays whole.
                    TNameCase{"CharacterEndsOnByte15", u"twelve-bytes\u20acmore", "twelve-bytes\xe2\x82\xac"},
                    TNameCase{"Empty", u"", ""}),
    [](const testing::TestParamInfo<TNameCase>& I) { return std::string(I.param.CaseName); });

TEST(PosixThread, StartedThreadCarriesItsNameInTheKernel) {
  std::string Seen;
  TThread Thread(u"SERIAL", [&] { Seen = KernelThreadName(GetCurrentThreadID()); });
  const TThreadID ID = Thread.ThreadID();
  Thread.Join();
  EXPECT_EQ(Seen, "SERIAL");
  EXPECT_EQ(KernelThreadName(ID), "<no such thread>") << "the thread has ended";
}

TEST(PosixThread, MainThreadIDIsTheProcessID) {
  // Holds for the thread that runs main, which is where GoogleTest runs the tests.
  EXPECT_EQ(GetCurrentThreadID(), static_cast<TThreadID>(getpid()));
}

} // namespace
