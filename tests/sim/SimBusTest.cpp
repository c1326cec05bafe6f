// Leaving and re-entering the bus: a reset from the host, an unplug, and the link that follows the
// scale to its new pseudo-terminal. Memory survives; the lock and live mode do not.
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391Records.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>

namespace {

std::string LinkTarget(const std::string& Link) {
  std::error_code E;
  const auto T = std::filesystem::read_symlink(Link, E);
  return E ? std::string() : T.string();
}

class SimBusTest : public ::testing::Test {
protected:
  void Start(TMS7391SimOptions O) {
    O.LinkPath = Dir.File("scale");
    O.RebootDelayMs = 300;
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
    Port.Open(O.LinkPath);
  }

  TTempFolder Dir;
  std::unique_ptr<TMS7391Simulator> Sim;
  TSimHostPort Port;
};

TEST_F(SimBusTest, ResetAcknowledgesThenReenumeratesWithMemoryKept) {
  Start({});
  const std::string Link = Dir.File("scale");
  const std::string First = Sim->SlavePath();
  EXPECT_EQ(LinkTarget(Link), First);
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  const TWriteFrame7391 F = BuildWriteFrame(0x0300, Hex("01 02 03"));
  ASSERT_EQ(Port.Command(F, 4), OKBytes);

  EXPECT_EQ(Port.Command(SimFrame(0x0F), 4), OKBytes);
  // The old port dies without the host closing it first, and the link goes with it.
  EXPECT_TRUE(Port.WaitForHangup());
  EXPECT_TRUE(LinkTarget(Link).empty() || LinkTarget(Link) != First);
  const std::string Second = Sim->WaitForEnumeration(1, SimTestTimeout);
  ASSERT_FALSE(Second.empty());
  EXPECT_EQ(Sim->Enumerations(), 2u);
  EXPECT_EQ(LinkTarget(Link), Second);

  TSimHostPort Again(Link);
  EXPECT_FALSE(Sim->Locked());
  EXPECT_EQ(Sim->ReadMemory(0x0300, 3), Hex("01 02 03"));
  // The scale counts its power-ups in the machine data.
  EXPECT_EQ(ToHex(Sim->ReadMemory(0x8000 + offsetof(TMS7391MachineData, PowerUP), 2)), "0002");
  EXPECT_EQ(Again.Command(SimFrame(0x06), 6).size(), 6u);
}

TEST_F(SimBusTest, UnplugFromTheTestLooksTheSameToTheHost) {
  Start({});
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  Sim->Unplug();
  EXPECT_TRUE(Port.WaitForHangup());
  ASSERT_FALSE(Sim->WaitForEnumeration(1, SimTestTimeout).empty());
  EXPECT_FALSE(Sim->Locked());
}

TEST_F(SimBusTest, UnplugAfterBytesFault) {
  TMS7391SimOptions O;
  O.Faults.UnplugAfterBytes = 6; // a whole lock frame, then half of the next
  Start(O);
  EXPECT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  Port.Write(SimFrame(0x06));
  EXPECT_TRUE(Port.Read(6, std::chrono::milliseconds(500)).empty());
  EXPECT_TRUE(Port.WaitForHangup());
  const std::string Path = Sim->WaitForEnumeration(1, SimTestTimeout);
  ASSERT_FALSE(Path.empty());
  // The fault fires once: the scale answers on its new port.
  TSimHostPort Again(Path);
  EXPECT_EQ(Again.Command(SimFrame(0x06), 6).size(), 6u);
  EXPECT_EQ(Again.Command(SimFrame(0x09), 4), OKBytes);
}

TEST_F(SimBusTest, StopRemovesTheLinkAndSeveralScalesRunSideBySide) {
  Start({});
  TMS7391SimOptions O;
  O.DeviceCode = 7363;
  O.LinkPath = Dir.File("second");
  TMS7391Simulator Second(O);
  Second.Start();
  TSimHostPort Other(O.LinkPath);
  EXPECT_EQ(ToHex(Port.Command(SimFrame(0x06), 6)), "01234F4B0D0A");
  EXPECT_EQ(ToHex(Other.Command(SimFrame(0x06), 6)), "11234F4B0D0A");
  Second.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(O.LinkPath));
  EXPECT_TRUE(Other.WaitForHangup());
  Sim->Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(Dir.File("scale")));
  EXPECT_TRUE(Sim->SlavePath().empty());
}

} // namespace
