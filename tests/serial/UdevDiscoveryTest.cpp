// Port discovery and hot-plug under umockdev, without hardware: a USB CDC tty with the scale's
// identifiers is listed with the right fields, arrivals and removals reach the port listener, and the
// removal of the port of an open connection ends that connection first. umockdev works through a
// preloaded library, so the launcher test runs the mock cases in a child under umockdev-wrapper.
#include "SerialTestSupport.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#ifdef TT_HAVE_UMOCKDEV
#include <umockdev.h>
#endif

namespace {

constexpr const char* ChildVariable = "TABLETENDER_UMOCKDEV_CHILD";

bool InChild() { return std::getenv(ChildVariable) != nullptr; }

TEST(UdevDiscovery, MockCasesPassUnderUmockdev) {
  if (InChild()) GTEST_SKIP() << "this is the child run";
#ifndef TT_HAVE_UMOCKDEV
  GTEST_SKIP() << "built without libumockdev (Debian libumockdev-dev): discovery is not tested";
#else
  if (access("/usr/bin/umockdev-wrapper", X_OK) != 0)
    GTEST_SKIP() << "umockdev-wrapper is not installed (Debian umockdev): discovery is not tested";
  char Self[4096];
  const ssize_t N = readlink("/proc/self/exe", Self, sizeof Self - 1);
  ASSERT_GT(N, 0);
  Self[N] = '\0';
  // Sanitizer runtimes want to come first; the preloaded library is loaded before them here.
  const char* Asan = std::getenv("ASAN_OPTIONS");
  const std::string AsanOptions = std::string(Asan ? Asan : "") + (Asan ? ":" : "") + "verify_asan_link_order=0";
  // umockdev's own threads run in libraries that the thread sanitizer cannot see into.
  const char* Tsan = std::getenv("TSAN_OPTIONS");
  const std::string TsanOptions = std::string(Tsan ? Tsan : "") + (Tsan ? ":" : "") +
                                  "suppressions=" TT_UMOCKDEV_TSAN_SUPPRESSIONS;
  const std::string Command = std::string(ChildVariable) + "=1 TSAN_OPTIONS='" + TsanOptions + "' ASAN_OPTIONS='" + AsanOptions +
                              "' /usr/bin/umockdev-wrapper '" + Self +
                              "' --gtest_filter='UdevDiscoveryMock.*' --gtest_brief=0 2>&1";
  FILE* Child = popen(Command.c_str(), "r");
  ASSERT_NE(Child, nullptr);
  std::string Output;
  std::array<char, 4096> Buffer;
  while (size_t Got = fread(Buffer.data(), 1, Buffer.size(), Child)) Output.append(Buffer.data(), Got);
  const int Status = pclose(Child);
  if (Output.find("UMOCKDEV-UNAVAILABLE") != std::string::npos)
    GTEST_SKIP() << "umockdev cannot run on this machine:\n" << Output;
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
  EXPECT_NE(Output.find("[  PASSED  ] 3 tests."), std::string::npos) << Output;
#endif
}

#ifdef TT_HAVE_UMOCKDEV

class UdevDiscoveryMock : public SerialTest {
protected:
  void SetUp() override {
    if (!InChild()) GTEST_SKIP() << "runs in the child of UdevDiscovery.MockCasesPassUnderUmockdev";
    Bed = umockdev_testbed_new();
    // Only a test bed made while the preloaded library is active is one that udev sees.
    if (!umockdev_in_mock_environment()) {
      std::puts("UMOCKDEV-UNAVAILABLE: the preloaded library is not active");
      g_object_unref(std::exchange(Bed, nullptr));
      GTEST_SKIP();
    }
    SerialTest::SetUp();
  }
  void TearDown() override {
    if (!Bed) return;
    SerialTest::TearDown();
    g_free(Usb);
    g_free(Tty);
    g_object_unref(Bed);
  }
  // The scale as the kernel shows it: a USB device and its CDC ACM tty named DevName.
  void Plug(const char* DevName, const char* Major = nullptr, const char* Minor = nullptr) {
    Usb = umockdev_testbed_add_device(Bed, "usb", "1-1", nullptr, "idVendor", "04d8", "idProduct", "000a",
                                      "manufacturer", "Example Scales", "product", "MS7391", "serial", "0001",
                                      nullptr, "DEVTYPE", "usb_device", nullptr);
    Tty = Major ? umockdev_testbed_add_device(Bed, "tty", "ttyACM0", Usb, nullptr, "DEVNAME", DevName, "MAJOR", Major,
                                              "MINOR", Minor, nullptr)
                : umockdev_testbed_add_device(Bed, "tty", "ttyACM0", Usb, nullptr, "DEVNAME", DevName, nullptr);
  }

  // The number of list messages once none has come for three settling delays.
  int ListsOnceQuiet() {
    const auto Quiet = std::chrono::milliseconds(3 * TSerialHandler::DeviceSettleMs);
    int Count = Probe->Lists();
    for (int Round = 0; Round < 10; ++Round) {
      std::this_thread::sleep_for(Quiet);
      if (Probe->Lists() == Count) break;
      Count = Probe->Lists();
    }
    return Count;
  }

  UMockdevTestbed* Bed = nullptr;
  gchar* Usb = nullptr;
  gchar* Tty = nullptr;
};

TEST_F(UdevDiscoveryMock, UsbCdcTtyIsListedWithItsIdentifiers) {
  // A tty without a USB parent is no port of ours.
  gchar* Console = umockdev_testbed_add_device(Bed, "tty", "ttyS0", nullptr, nullptr, "DEVNAME", "/dev/ttyS0", nullptr);
  Plug("/dev/ttyACM0");
  IMemDataSet Ports = ListComPorts();
  TComportRecord* Found = nullptr;
  for (TMemRecord* R = Ports->First(); R; R = R->Next()) {
    auto* P = static_cast<TComportRecord*>(R);
    EXPECT_NE(P->Filename(), u"/dev/ttyS0");
    if (P->Filename() == u"/dev/ttyACM0") Found = P;
  }
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->COMPort(), PortNumberOf("/dev/ttyACM0"));
  EXPECT_EQ(Found->PortName(), u"MS7391 (ttyACM0)");
  EXPECT_EQ(Found->Manufacturer(), u"Example Scales");
  EXPECT_EQ(Found->HardwareID(), u"USB\\VID_04D8&PID_000A");
  EXPECT_EQ(Found->VID(), u"04D8");
  EXPECT_EQ(Found->PID(), u"000A");
  // The number stays with the path when the list is made again.
  const int32_t Number = Found->COMPort();
  EXPECT_EQ(static_cast<TComportRecord*>(ListComPorts()->ByInteger(0, Number))->Filename(), u"/dev/ttyACM0");
  g_free(Console);
}

TEST_F(UdevDiscoveryMock, ArrivalRemovalAndOtherChangesReachTheListener) {
  StartHandler();
  ASSERT_TRUE(Handler->WatchesDevices());
  Plug("/dev/ttyACM0");
  umockdev_testbed_uevent(Bed, Tty, "add");
  EXPECT_TRUE(WaitFor([&] { return Probe->Lists() >= 1; }));
  // Plugging sends notices of its own (the USB device's arrival and change); a slow run may still
  // be settling them, so their list messages are let through before counting.
  const int AfterArrival = ListsOnceQuiet();
  // A burst of other changes gives one list message, after the settling delay.
  umockdev_testbed_uevent(Bed, Usb, "change");
  umockdev_testbed_uevent(Bed, Usb, "change");
  umockdev_testbed_uevent(Bed, Usb, "change");
  EXPECT_TRUE(WaitFor([&] { return Probe->Lists() == AfterArrival + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * TSerialHandler::DeviceSettleMs)); // no second one
  EXPECT_EQ(Probe->Lists(), AfterArrival + 1);
  umockdev_testbed_uevent(Bed, Tty, "remove");
  EXPECT_TRUE(WaitFor([&] { return Probe->Lists() == AfterArrival + 2; }));
}

TEST_F(UdevDiscoveryMock, RemovingThePortOfAnOpenConnectionDisconnectsBeforeTheListMessage) {
  StartHandler();
  ASSERT_TRUE(Handler->WatchesDevices());
  // The mocked tty carries the device number of a pseudo-terminal, so that the connection is a real
  // one. umockdev takes over every request on descriptors opened under /dev, so the port is opened
  // through a link elsewhere and recognised by its number, as a port opened through a /dev/serial/by-id
  // link would be.
  TPtyPair Pty;
  struct stat St {};
  ASSERT_EQ(stat(Pty.Path().c_str(), &St), 0);
  const std::string Major = std::to_string(major(St.st_rdev)), Minor = std::to_string(minor(St.st_rdev));
  Plug("/dev/ttyACM0", Major.c_str(), Minor.c_str());
  const std::string Link = ::testing::TempDir() + "tabletender-scale-" + std::to_string(getpid());
  unlink(Link.c_str());
  ASSERT_EQ(symlink(Pty.Path().c_str(), Link.c_str()), 0);
  const TSerialEventRecord Answer = Connect(Link, 8);
  unlink(Link.c_str());
  ASSERT_EQ(Answer.Event, seConnected) << "error " << Answer.Error;
  // Plugging sent its own notices (a port arrival, a USB device change); their list messages are
  // let through first.
  ASSERT_TRUE(WaitFor([&] { return Probe->Lists() >= 2; }));
  ListsOnceQuiet();
  const size_t Before = Probe->Events().size();
  umockdev_testbed_uevent(Bed, Tty, "remove");
  ASSERT_TRUE(WaitFor([&] { return Probe->Events().size() >= Before + 2; }));
  const std::vector<TSerialEventRecord> Events = Probe->Events();
  EXPECT_FALSE(Events[Before].List);
  EXPECT_EQ(Events[Before].Event, seDisconnect);
  EXPECT_EQ(Events[Before].ID, 8);
  EXPECT_TRUE(Events[Before + 1].List);
  EXPECT_EQ(Probe->Count(seDisconnect, 8), 1u);
}

#endif

} // namespace
