// Memory layouts per device code and the fixed addresses of the scale's memory map.
#include "scale/MS7391MemoryMap.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>
#include <vector>

// Each known device code maps to its full row of seven addresses. Any other code gives
// NoMemoryLayout, including zero, negatives, 65535 and the neighbouring 7390. Its Donominations
// and DateTime fields are checked to read -1.
TEST(MemoryLayout, RowsOfTheKnownDevices) {
  struct Case {
    int32_t Code;
    TDKTMemoryLayout Layout;
  } Cases[] = {
      {7363, {0, 15600, 27600, -1, -1, 0x7FF0, 0x7FF8}},
      {7377, {0, 14000, 26000, 31760, 32400, 0x7FF0, 0x7FF8}},
      {7391, {0, 15600, -1, -1, -1, 0x7FF0, 0x7FF8}},
      {0, NoMemoryLayout},
      {-1, NoMemoryLayout},
      {7390, NoMemoryLayout},
      {65535, NoMemoryLayout},
  };
  for (const auto& C : Cases) {
    const TDKTMemoryLayout L = MemoryLayoutOf(C.Code);
    EXPECT_EQ(L, C.Layout) << C.Code;
  }
  EXPECT_EQ(NoMemoryLayout.Donominations, -1);
  EXPECT_EQ(NoMemoryLayout.DateTime, -1);
}

TEST(MemoryLayout, RecordAreasAscendOnRecordBoundariesBelowTheRegionName) {
  for (int32_t Code : {7363, 7377, 7391}) {
    const TDKTMemoryLayout L = MemoryLayoutOf(Code);
    int32_t Previous = -1;
    // Negative entries mark areas a device lacks and are skipped. For 7391 only 0 and 15600 are
    // compared, and each must be a multiple of DenomRecordSize.
    for (int32_t A : {L.Donominations, L.Packages, L.VouchersTokens, L.Overlays, L.BankRef}) {
      if (A < 0) continue;
      EXPECT_GT(A, Previous) << Code;
      EXPECT_EQ(A % DenomRecordSize, 0) << Code << " " << A;
      Previous = A;
    }
    EXPECT_LT(Previous, L.RegionName) << Code;
    // Every row has RegionName 0x7FF0 and DateTime 0x7FF8, so this holds only while the region
    // name occupies exactly those eight bytes.
    EXPECT_EQ(L.DateTime, L.RegionName + RegionNameLength);
    EXPECT_LE(L.DateTime + TableDateTimeLength, TableImageSize - 2) << "0x7FFE-0x7FFF stay untouched";
  }
}

// Device 7363 keeps its machine data at 0x7E00, and 7377 and 7391 keep it at 0x8000. An unknown
// code returns -1 instead of throwing.
TEST(MemoryMap, MachineDataAddressByDevice) {
  EXPECT_EQ(MachineDataAddress(7363), 0x7E00);
  EXPECT_EQ(MachineDataAddress(7377), 0x8000);
  EXPECT_EQ(MachineDataAddress(7391), 0x8000);
  EXPECT_EQ(MachineDataAddress(0), -1);
  EXPECT_EQ(MachineDataAddress(1234), -1);
  EXPECT_EQ(CountBlockBase, 0x8000 + MachineDataLength) << "count blocks follow the machine data";
}

// Blocks are spaced by the block size, starting at 32817. Block 1 starts at 32817 + 1044, and
// block 31 starts at 32817 + 31 x 1044 = 65181. Any ID from 32 upwards throws ERangeError.
TEST(MemoryMap, StartOfCountBlocks) {
  struct Case {
    uint8_t ID;
    uint16_t Start;
  } Cases[] = {{0, 32817}, {1, 32817 + 1044}, {30, 64137}, {31, 65181}};
  for (const auto& C : Cases)
    EXPECT_EQ(StartOfCountBlock(C.ID), C.Start) << int(C.ID);
  for (int ID : {32, 33, 100, 255})
    EXPECT_THROW(StartOfCountBlock(static_cast<uint8_t>(ID)), ERangeError) << ID;
}

// Block 30 ends at 64137 + 1044 = 65181, which is within 0x10000. Block 31 would end at 66225,
// past the 16-bit address range.
TEST(MemoryMap, Block30IsTheLastThatFitsWhole) {
  EXPECT_LE(StartOfCountBlock(LastWholeCountBlock) + CountBlockSize, 0x10000);
  EXPECT_GT(StartOfCountBlock(LastWholeCountBlock + 1) + CountBlockSize, 0x10000);
}

// Device 7391 and the unknown code 0 give two coin package kinds and three note package kinds,
// while 7363 and 7377 give one of each. Types other than 1 and 2 give an empty list.
TEST(MemoryMap, PackageKindsPerDenomination) {
  struct Case {
    int32_t Code;
    uint8_t Typ;
    std::vector<uint8_t> Kinds;
  } Cases[] = {
      {7391, 1, {250, 251}}, {7391, 2, {253, 254, 255}}, {7363, 1, {250}}, {7363, 2, {253}},
      {7377, 1, {250}},      {7377, 2, {253}},           {7391, 3, {}},    {7391, 250, {}},
      {0, 1, {250, 251}},    {0, 2, {253, 254, 255}},
  };
  for (const auto& C : Cases) {
    const auto K = PackageKindsOf(C.Code, C.Typ);
    EXPECT_EQ(std::vector<uint8_t>(K.begin(), K.end()), C.Kinds) << C.Code << " " << int(C.Typ);
  }
}

TEST(MemoryMap, PackageAreaEndsAtTheVoucherAreaOrInWholeRecordsBelowTheName) {
  // When a voucher area exists, the package area stops where the voucher area begins.
  EXPECT_EQ(PackageAreaEnd(MemoryLayoutOf(7363)), 27600);
  EXPECT_EQ(PackageAreaEnd(MemoryLayoutOf(7377)), 26000);
  // 15600 + 857 x 20 = 32740, the end of the last whole record below 0x7FF0 (32752).
  EXPECT_EQ(PackageAreaEnd(MemoryLayoutOf(7391)), 32740);
  // With no layout there is no end, and -1 comes back.
  EXPECT_EQ(PackageAreaEnd(MemoryLayoutOf(0)), -1);
}
