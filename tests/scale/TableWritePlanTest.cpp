// The order of a table write and the checks around it: a write cut after any piece leaves the scale
// with nothing outside what the next write reads, so that the same write again, or the backup written
// back, gives exactly the intended bytes; and a whole image is checked for the device before it goes.
#include "ScaleHandlerTestSupport.h"

#include "scale/Denom7391.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/TableWritePlan.h"

#include <optional>
#include <random>

namespace {

int32_t AreaEnd(int32_t Code) {
  return PackageAreaEnd(MemoryLayoutOf(Code));
}

bool InTableAreas(int32_t Code, int32_t Offset) {
  return Offset < AreaEnd(Code) || (Offset >= RegionNameAddress && Offset < WriteCompareEnd);
}

// What the scale handler's composed table read returns for Memory: the denomination area in reads of
// 240 bytes up to the first record that is none, the package records of the denominations found, the
// name and date; none when it refuses a record.
std::optional<TBytes> ComposedRead(const TBytes& Memory, int32_t Code) {
  const TDKTMemoryLayout L = MemoryLayoutOf(Code);
  TBytes View(TableImageSize, 0);
  IMemDataSet DS = TDenom7391::CreateDataset();
  int32_t Pos = 0, End = L.Packages;
  bool Packages = false;
  while (Pos < End) {
    const int32_t Size = std::min(240, End - Pos);
    std::copy(Memory.begin() + Pos, Memory.begin() + Pos + Size, View.begin() + Pos);
    for (int32_t O = 0; O + DenomRecordSize <= Size; O += DenomRecordSize) {
      const TDenom7391Bytes Rec(Memory.data() + Pos + O, DenomRecordSize);
      const TDenom7391Type T = TDenom7391::GetDenomType(Rec);
      if (T == dtValidRegular) {
        if (!static_cast<TDenom7391*>(DS->AddRecord())->Parse(Rec)) return std::nullopt;
      } else if (T != dtNotValid) {
        if (!TDenom7391::UpdateParent(Rec, DS)) return std::nullopt;
      } else if (!Packages) {
        Pos = L.Packages - Size;
        break;
      }
    }
    Pos += Size;
    if (!Packages && Pos >= End) {
      Packages = true;
      Pos = L.Packages;
      End = L.Packages;
      for (TMemRecord* R : DS->All())
        End += static_cast<int32_t>(PackageKindsOf(Code, static_cast<TDenom7391*>(R)->Typ()).size()) * DenomRecordSize;
      End = std::min(End, AreaEnd(Code));
    }
  }
  std::copy(Memory.begin() + RegionNameAddress, Memory.end(), View.begin() + RegionNameAddress);
  return View;
}

// What a write compares with: the composed read, or the areas as they are where it cannot be trusted.
TBytes ScaleView(const TBytes& Memory, int32_t Code) {
  std::optional<TBytes> View = ComposedRead(Memory, Code);
  if (View && PackagesMatchDenominations(*View, Code)) return *View;
  TBytes Raw(TableImageSize, 0);
  for (int32_t I = 0; I < TableImageSize; ++I)
    if (InTableAreas(Code, I) || I >= WriteCompareEnd) Raw[I] = Memory[I];
  return Raw;
}

void Apply(TBytes& Memory, const TWritePiece& P, const TBytes& Cleared, const TBytes& Generated) {
  const TBytes& Source = P.Clearing ? Cleared : Generated;
  std::copy(Source.begin() + P.Start, Source.begin() + P.Start + P.Length, Memory.begin() + P.Start);
}

// A whole write as the table transfer makes it, from what it reads to the end.
void WriteAll(TBytes& Memory, const TBytes& Generated, int32_t Code) {
  TBytes Cleared;
  for (const TWritePiece& P : PlanWritePieces(ScaleView(Memory, Code), Generated, Code, Cleared))
    Apply(Memory, P, Cleared, Generated);
}

// Memory of a scale holding Table, with bytes of the device's own in the gaps between the table areas.
TBytes ScaleMemory(const IMemDataSet& Table, int32_t Code) {
  TBytes M = TDenom7391::ToBytes(Table, Table->GetTimestamp(), Code);
  for (int32_t I = AreaEnd(Code); I < RegionNameAddress; ++I)
    M[I] = static_cast<uint8_t>(0xA5 ^ I);
  M[TableImageSize - 1] = 0x5A; // never written
  return M;
}

::testing::AssertionResult SameTableAreas(const TBytes& A, const TBytes& B, int32_t Code) {
  for (int32_t I = 0; I < WriteCompareEnd; ++I)
    if (InTableAreas(Code, I) && A[I] != B[I])
      return ::testing::AssertionFailure() << "first difference at offset " << I;
  return ::testing::AssertionSuccess();
}

struct TTableCase {
  const char* Name;
  int OldCoins, OldNotes, NewCoins, NewNotes;
};

TEST(WritePlan, ACutAtAnyPieceHidesNothingAndTheSameWriteOrTheBackupEndsExact) {
  const TTableCase Cases[] = {
      {"shrink", 30, 12, 20, 0},       {"grow", 4, 2, 25, 9},     {"coins to notes", 10, 0, 8, 6},
      {"notes to coins", 2, 8, 8, 2},  {"to empty", 6, 6, 0, 0},  {"from empty", 0, 0, 7, 5},
      {"few changed", 20, 10, 20, 10},
  };
  for (const int32_t Code : {7391, 7363, 7377})
    for (const TTableCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + " on " + std::to_string(Code));
      const IMemDataSet OldTable = MakeTable(C.OldCoins, C.OldNotes, u"OLDLANDS");
      const IMemDataSet NewTable = MakeTable(C.NewCoins, C.NewNotes, u"NEWLANDS");
      if (C.NewCoins == C.OldCoins) NthDenom(NewTable, 3)->SetWeightRef1(7.75);
      const TBytes Old = ScaleMemory(OldTable, Code);
      const TBytes New = TDenom7391::ToBytes(NewTable, NewTable->GetTimestamp(), Code);
      TBytes Cleared;
      const std::vector<TWritePiece> Pieces = PlanWritePieces(ScaleView(Old, Code), New, Code, Cleared);
      ASSERT_FALSE(Pieces.empty());
      for (size_t Cut = 0; Cut <= Pieces.size(); ++Cut) {
        TBytes Memory = Old;
        for (size_t I = 0; I < Cut; ++I)
          Apply(Memory, Pieces[I], Cleared, New);
        // What the next write reads is what the scale holds.
        ASSERT_TRUE(SameTableAreas(ScaleView(Memory, Code), Memory, Code)) << "cut after " << Cut;
        TBytes Again = Memory;
        WriteAll(Again, New, Code);
        ASSERT_TRUE(SameTableAreas(Again, New, Code)) << "cut after " << Cut;
        TBytes Restored = Memory;
        WriteAll(Restored, Old, Code);
        ASSERT_TRUE(SameTableAreas(Restored, Old, Code)) << "cut after " << Cut;
        // The device's own bytes are never written.
        ASSERT_TRUE(std::equal(Again.begin() + AreaEnd(Code), Again.begin() + RegionNameAddress,
                               Old.begin() + AreaEnd(Code)));
        ASSERT_EQ(Again[TableImageSize - 1], 0x5A);
      }
    }
}

TEST(WritePlan, AFewChangedDenominationsCostNoMorePiecesThanBefore) {
  const IMemDataSet OldTable = MakeTable(20, 10);
  IMemDataSet NewTable = MakeTable(20, 10);
  for (const int I : {2, 11, 25})
    NthDenom(NewTable, I)->SetActive(false);
  for (const int32_t Code : {7391, 7363, 7377}) {
    const TBytes Old = TDenom7391::ToBytes(OldTable, 0, Code), New = TDenom7391::ToBytes(NewTable, 0, Code);
    TBytes Cleared;
    const std::vector<TWritePiece> Plan = PlanWritePieces(Old, New, Code, Cleared);
    EXPECT_EQ(Plan, ComputeWritePieces(Old, New)) << Code;
  }
}

TEST(WritePlan, PackagesOfOtherDenominationsAreNoTrustedView) {
  const TBytes Image = TDenom7391::ToBytes(MakeTable(3, 2), 0, 7391);
  EXPECT_TRUE(PackagesMatchDenominations(Image, 7391));
  TBytes Swapped = Image;
  const int32_t P = MemoryLayoutOf(7391).Packages;
  std::swap_ranges(Swapped.begin() + P, Swapped.begin() + P + 20, Swapped.begin() + P + 20); // roll and bag
  EXPECT_FALSE(PackagesMatchDenominations(Swapped, 7391));
  TBytes Empty = Image;
  std::fill(Empty.begin() + P, Empty.begin() + P + 20, uint8_t(0)); // an empty package is fine
  EXPECT_TRUE(PackagesMatchDenominations(Empty, 7391));
}

TEST(TableImageCheck, RefusesWhatTheDeviceWouldNotHoldAndKeepsNameAndDate) {
  TBytes Rebuilt;
  const TBytes Good = TDenom7391::ToBytes(MakeTable(5, 3), EncodeDateTime(2024, 3, 14, 15, 9, 26, 0), 7363);
  EXPECT_EQ(CheckTableImage(Good, 7363, Rebuilt), "");
  EXPECT_EQ(Rebuilt, Good);

  TBytes Random(TableImageSize);
  std::mt19937 Gen(7);
  for (uint8_t& B : Random)
    B = static_cast<uint8_t>(Gen());
  const TBytes Other = TDenom7391::ToBytes(MakeTable(5, 3), 0, 7391);
  TBytes MachineData = Good;
  MachineData[0x7E00] = 0x11; // the 7363 keeps its machine data there
  TBytes Short = Good;
  Short.pop_back();
  const struct {
    const TBytes* Image;
    const char* Why;
  } Refused[] = {
      {&Random, "is no table of a 7363"},
      {&Other, "does not belong to its denomination"},
      {&MachineData, "outside the table's records"},
      {&Short, "32768 bytes"},
  };
  for (const auto& R : Refused) {
    const std::string Why = CheckTableImage(*R.Image, 7363, Rebuilt);
    EXPECT_NE(Why.find(R.Why), std::string::npos) << Why;
    EXPECT_TRUE(Rebuilt.empty());
  }
  // A record that the model would write otherwise (a stray byte in an unused field of the name area
  // is kept; one in the records is not).
  TBytes Stray = Good;
  Stray[15600 + 20 * 8 + 3] ^= 0x40;
  EXPECT_NE(CheckTableImage(Stray, 7363, Rebuilt), "");

  // An empty table is a table; name bytes that decode to no name go as they are.
  TBytes Empty(TableImageSize, 0);
  std::fill(Empty.begin() + RegionNameAddress, Empty.begin() + RegionNameAddress + RegionNameLength, uint8_t(0xFF));
  EXPECT_EQ(CheckTableImage(Empty, 7391, Rebuilt), "");
  EXPECT_EQ(Rebuilt, Empty);
}

} // namespace
