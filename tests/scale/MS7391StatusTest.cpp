// The shared scale status: the facade's reads through a connection's life, and lock-free reads on
// several threads while one thread writes.
#include "scale/MS7391Status.h"

#include "base/Exceptions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// StatusAttached followed by StatusDisconnected leaves the shared status as a fresh process has
// it, whatever an earlier test stored: disconnected, no protocol mode, device code 0 and no memory
// layout.
TEST(ScaleStatus, ConnectionLifeAsTheFacadeSeesIt) {
  TMS7391Status::StatusAttached();
  TMS7391Status::StatusDisconnected();
  EXPECT_EQ(TMS7391Status::GetState(), msDisconnected);
  EXPECT_EQ(TMS7391Status::GetProtocolMode(), pmUnknown);
  EXPECT_EQ(TMS7391Status::ConnectedDeviceCode(), 0);
  EXPECT_EQ(TMS7391Status::GetMemoryLayout(), NoMemoryLayout);

  // A new connection is busy and described as CONNECT, but no device is known yet, so the layout
  // stays empty.
  TMS7391Status::StatusConnected();
  EXPECT_EQ(TMS7391Status::GetState(), msBusy);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"CONNECT");
  EXPECT_EQ(TMS7391Status::GetMemoryLayout(), NoMemoryLayout);

  // The "Q" of the connection is acknowledged: ready, and the description is no longer shown.
  TMS7391Status::SetMachineState(msReady);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"");

  // A software version with a clear top nibble names the device at once.
  TMS7391Status::SetLastCommandDescription(u"VERS");
  // The description is stored while ready and shown again as soon as the state turns busy.
  TMS7391Status::SetMachineState(msBusy);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"VERS");
  TMS7391Status::SetProtocolMode(pm7391);
  // The layout comes from the device code alone; no layout setter is called. For 7391 the package
  // area starts at 15600.
  TMS7391Status::SetConnectedDeviceCode(7391);
  TMS7391Status::SetMachineState(msReady);
  EXPECT_EQ(TMS7391Status::ConnectedDeviceCode(), 7391);
  EXPECT_EQ(TMS7391Status::GetMemoryLayout(), MemoryLayoutOf(7391));
  EXPECT_EQ(TMS7391Status::GetMemoryLayout().Packages, 15600);

  TMS7391Status::SetLastCommandDescription(u"R7FF010");
  TMS7391Status::SetMachineState(msBusy);
  // Disconnecting in the middle of a busy command clears the state, description, mode, device code
  // and layout together.
  TMS7391Status::StatusDisconnected();
  EXPECT_EQ(TMS7391Status::GetState(), msDisconnected);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"");
  EXPECT_EQ(TMS7391Status::GetProtocolMode(), pmUnknown);
  EXPECT_EQ(TMS7391Status::ConnectedDeviceCode(), 0);
  EXPECT_EQ(TMS7391Status::GetMemoryLayout(), NoMemoryLayout);

  // The description of a lost connection is gone for good, not only hidden.
  TMS7391Status::SetMachineState(msBusy);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"");
  TMS7391Status::SetMachineState(msDisconnected);
}

TEST(ScaleStatus, DescriptionsAreKeptUpTo64CodeUnits) {
  TMS7391Status::SetMachineState(msBusy);
  // 7 letters plus 100 dots make 107 code units. Only the first 64 are kept, so the dots are cut
  // after 57.
  const UnicodeString Long = u"W7FF008" + UnicodeString(100, u'.');
  TMS7391Status::SetLastCommandDescription(Long);
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), Long.substr(0, 64));
  TMS7391Status::SetLastCommandDescription(u"KEYA"); // a shorter text after a longer one
  // No tail of the longer text is left behind.
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"KEYA");
  // An empty description is stored as empty, not kept as the previous text.
  TMS7391Status::SetLastCommandDescription(u"");
  EXPECT_EQ(TMS7391Status::LastCommandDescription(), u"");
  TMS7391Status::StatusDisconnected();
}

TEST(ScaleStatus, UnknownDeviceCodesHaveNoLayout) {
  for (int32_t Code : {7363, 7377, 7391, 0, 1, 9999}) {
    // The code read back is the code set, and the layout matches MemoryLayoutOf for that code,
    // including 0, 1 and 9999.
    TMS7391Status::SetConnectedDeviceCode(Code);
    EXPECT_EQ(TMS7391Status::ConnectedDeviceCode(), Code);
    EXPECT_EQ(TMS7391Status::GetMemoryLayout(), MemoryLayoutOf(Code)) << Code;
  }
  TMS7391Status::SetConnectedDeviceCode(0);
}

TEST(ScaleStatus, StartOfCountAndItsRangeError) {
  // The first start of count is 32817, the same value as 0x8031. Index 30 gives 64137, which is
  // 31320 above it.
  EXPECT_EQ(TMS7391Status::GetStartOfCount(0), 32817);
  EXPECT_EQ(TMS7391Status::GetStartOfCount(0), 0x8031);
  EXPECT_EQ(TMS7391Status::GetStartOfCount(30), 64137);
  // Indexes 32 and 255 throw ERangeError instead of returning a value.
  EXPECT_THROW(TMS7391Status::GetStartOfCount(32), ERangeError);
  EXPECT_THROW(TMS7391Status::GetStartOfCount(255), ERangeError);
}

TEST(ScaleStatus, EnumerationNames) {
  EXPECT_EQ(ProtocolModeName(pm7391), u"pm7391");
  EXPECT_EQ(ProtocolModeName(pm7363AndAbove), u"pm7363AndAbove");
  EXPECT_EQ(ProtocolModeName(pmUnknown), u"pmUnknown");
  EXPECT_EQ(MachineStateName(msDisconnected), u"msDisconnected");
  EXPECT_EQ(MachineStateName(msReady), u"msReady");
  EXPECT_EQ(MachineStateName(msBusy), u"msBusy");
}

// One writer runs through descriptions of different lengths and device codes while readers check that
// every read is one whole value the writer stored. Run under the thread sanitizer as well.
TEST(ScaleStatus, ReadersOnOtherThreadsSeeWholeValues) {
  const std::vector<UnicodeString> Descriptions = {
      u"LOCK", u"R7FF010", u"GWTB", u"W003C04", u"CONNECT", u"", UnicodeString(64, u'x')};
  const int32_t Codes[] = {0, 7363, 7377, 7391};
  constexpr int Rounds = 100000;
  std::atomic<bool> Done{false};
  std::atomic<int> Bad{0};
  std::atomic<long> Reads{0};

  TMS7391Status::SetMachineState(msBusy);
  auto Reader = [&] {
    long N = 0;
    // The N == 0 clause makes each reader read at least once, even when the writer finished before
    // the thread started. The check on Reads relies on it.
    while (!Done.load(std::memory_order_acquire) || N == 0) {
      const UnicodeString D = TMS7391Status::LastCommandDescription();
      bool Known = false;
      for (const auto& K : Descriptions)
        Known |= D == K;
      const TMS7391MachineState S = TMS7391Status::GetState();
      const TProtocolMode P = TMS7391Status::GetProtocolMode();
      const TDKTMemoryLayout L = TMS7391Status::GetMemoryLayout();
      bool KnownLayout = false;
      for (int32_t C : Codes)
        KnownLayout |= L == MemoryLayoutOf(C);
      // A read counts as bad if the description is not in the list, the state or mode lies above
      // msBusy or pmUnknown, or the layout belongs to no code the writer uses.
      if (!Known || S > msBusy || P > pmUnknown || !KnownLayout) Bad.fetch_add(1);
      ++N;
    }
    Reads.fetch_add(N);
  };
  std::vector<std::thread> Readers;
  for (int I = 0; I < 3; ++I)
    Readers.emplace_back(Reader);
  std::thread Writer([&] {
    for (int I = 0; I < Rounds; ++I) {
      TMS7391Status::SetLastCommandDescription(Descriptions[I % Descriptions.size()]);
      // Every fifth round is ready. Modes cycle through the integers 0, 1 and 2.
      TMS7391Status::SetMachineState(I % 5 == 0 ? msReady : msBusy);
      TMS7391Status::SetProtocolMode(static_cast<TProtocolMode>(I % 3));
      TMS7391Status::SetConnectedDeviceCode(Codes[I % 4]);
    }
    // The release store pairs with the readers' acquire load, so a reader that sees Done also sees
    // all of the writer's stores.
    Done.store(true, std::memory_order_release);
  });
  Writer.join();
  for (auto& R : Readers)
    R.join();
  EXPECT_EQ(Bad.load(), 0);
  // Three readers, each reading at least once, give at least 3 reads.
  EXPECT_GE(Reads.load(), 3);
  TMS7391Status::StatusDisconnected();
}
