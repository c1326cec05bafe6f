// The pieces of a table write and their order, the extent of a table in an image, the check of the
// package area against its denominations, and the check of a whole image before it is written.
#include "scale/TableWritePlan.h"

#include "base/Exceptions.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391MemoryMap.h"

#include <algorithm>
#include <cstdio>

namespace {

int32_t PackageBytesOf(int32_t DeviceCode, uint8_t Typ) {
  return static_cast<int32_t>(PackageKindsOf(DeviceCode, Typ).size()) * DenomRecordSize;
}

bool IsZero(const uint8_t* P, size_t N) {
  return std::all_of(P, P + N, [](uint8_t B) { return B == 0; });
}

std::string Hex(int32_t V) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%04X", static_cast<unsigned>(V));
  return Text;
}

} // namespace

bool NextWritePiece(const TBytes& Read, const TBytes& Generated, int32_t& Position, TWritePiece& Piece) {
  TT_ASSERT(Read.size() == Generated.size());
  const auto Size = static_cast<int32_t>(Read.size());
  const int32_t Limit = std::min(WriteCompareEnd, Size);
  int32_t Start = std::max(Position, 0);
  while (Start < Limit && Read[Start] == Generated[Start])
    ++Start;
  if (Start >= Limit) {
    Position = WriteCompareEnd;
    return false;
  }
  int32_t End = std::min({Start + 54, WriteCompareEnd, Start | 63, Size - 1});
  while (End > Start && Read[End] == Generated[End])
    --End;
  Piece = {Start, End - Start + 1};
  Position = End + 1;
  return true;
}

std::vector<TWritePiece> ComputeWritePieces(const TBytes& Read, const TBytes& Generated) {
  std::vector<TWritePiece> Pieces;
  int32_t Position = 0;
  TWritePiece P;
  while (NextWritePiece(Read, Generated, Position, P))
    Pieces.push_back(P);
  return Pieces;
}

TTableExtent TableExtentOf(const TBytes& Image, int32_t DeviceCode) {
  TTableExtent E;
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  if (Layout.Packages < 0 || Image.size() < TableImageSize) return E;
  while ((E.Denoms + 1) * DenomRecordSize <= Layout.Packages &&
         TDenom7391::GetDenomType(TDenom7391Bytes(Image.data() + E.Denoms * DenomRecordSize, DenomRecordSize)) ==
             dtValidRegular) {
    E.PackageBytes += PackageBytesOf(DeviceCode, Image[E.Denoms * DenomRecordSize]);
    ++E.Denoms;
  }
  E.PackageBytes = std::min(E.PackageBytes, PackageAreaEnd(Layout) - Layout.Packages);
  return E;
}

// Why the order holds: the composed read sees the denominations up to the first record that is none
// and the package records their types call for. Clearing from the top down first leaves, after every
// piece, only zeros above the cleared point, and the package area is cleared down to the least extent
// the denominations will show at any moment of the writing that follows (old records being replaced
// one by one by new ones, from the bottom up); so whatever is non-zero stays within what is read.
std::vector<TWritePiece> PlanWritePieces(const TBytes& Read, const TBytes& Generated, int32_t DeviceCode,
                                         TBytes& Cleared) {
  Cleared = Read;
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  if (Layout.Packages < 0 || Read.size() != TableImageSize || Generated.size() != TableImageSize)
    return ComputeWritePieces(Read, Generated);
  const TTableExtent Old = TableExtentOf(Read, DeviceCode), New = TableExtentOf(Generated, DeviceCode);
  const int32_t Common = std::min(Old.Denoms, New.Denoms);
  const auto TypeAt = [](const TBytes& Image, int32_t Slot) { return Image[Slot * DenomRecordSize]; };
  // Extent while slots below I hold the new records and the rest of the common slots the old ones.
  int32_t OldTail = 0;
  for (int32_t J = 0; J < Common; ++J)
    OldTail += PackageBytesOf(DeviceCode, TypeAt(Read, J));
  int32_t NewHead = 0, Least = OldTail;
  for (int32_t I = 0; I < New.Denoms; ++I) {
    NewHead += PackageBytesOf(DeviceCode, TypeAt(Generated, I));
    if (I < Common) OldTail -= PackageBytesOf(DeviceCode, TypeAt(Read, I));
    Least = std::min(Least, NewHead + OldTail);
  }
  const int32_t AreaEnd = PackageAreaEnd(Layout);
  const int32_t ClearFrom = std::min(Layout.Packages + Least, AreaEnd);
  std::fill(Cleared.begin() + New.Denoms * DenomRecordSize, Cleared.begin() + Layout.Packages, uint8_t(0));
  std::fill(Cleared.begin() + ClearFrom, Cleared.begin() + AreaEnd, uint8_t(0));

  std::vector<TWritePiece> Pieces = ComputeWritePieces(Read, Cleared);
  std::reverse(Pieces.begin(), Pieces.end());
  for (TWritePiece& P : Pieces)
    P.Clearing = true;
  const std::vector<TWritePiece> Rest = ComputeWritePieces(Cleared, Generated);
  Pieces.insert(Pieces.end(), Rest.begin(), Rest.end());
  return Pieces;
}

bool PackagesMatchDenominations(const TBytes& Image, int32_t DeviceCode) {
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  if (Layout.Packages < 0 || Image.size() < TableImageSize) return true;
  const TTableExtent E = TableExtentOf(Image, DeviceCode);
  const int32_t AreaEnd = PackageAreaEnd(Layout);
  int32_t Pos = Layout.Packages;
  for (int32_t Slot = 0; Slot < E.Denoms; ++Slot) {
    const uint8_t* Denom = Image.data() + Slot * DenomRecordSize;
    for (const uint8_t Kind : PackageKindsOf(DeviceCode, Denom[0])) {
      if (Pos + DenomRecordSize > AreaEnd) return true;
      const uint8_t* P = Image.data() + Pos;
      if (!IsZero(P, DenomRecordSize) && (P[0] != Kind || !std::equal(P + 1, P + 4, Denom + 1))) return false;
      Pos += DenomRecordSize;
    }
  }
  return true;
}

std::string CheckTableImage(const TBytes& Image, int32_t DeviceCode, TBytes& Rebuilt) {
  Rebuilt.clear();
  if (Image.size() != TableImageSize)
    return "a table image has " + std::to_string(TableImageSize) + " bytes, not " + std::to_string(Image.size());
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  if (Layout.Packages < 0) return "there is no table layout for device code " + std::to_string(DeviceCode);
  const std::string Device = "a " + std::to_string(DeviceCode);
  IMemDataSet DS = TDenom7391::CreateDataset();
  const TTableExtent E = TableExtentOf(Image, DeviceCode);
  for (int32_t Slot = 0; Slot < E.Denoms; ++Slot) {
    const TDenom7391Bytes Rec(Image.data() + Slot * DenomRecordSize, DenomRecordSize);
    if (TDenom7391::FindKey(*DS, TDenom7391::GetKey(Rec)) || !static_cast<TDenom7391*>(DS->AddRecord())->Parse(Rec))
      return "the denomination record at " + Hex(Slot * DenomRecordSize) + " is not valid";
  }
  const int32_t AreaEnd = PackageAreaEnd(Layout);
  int32_t Pos = Layout.Packages;
  for (int32_t Slot = 0; Slot < E.Denoms; ++Slot)
    for (const uint8_t Kind : PackageKindsOf(DeviceCode, Image[Slot * DenomRecordSize])) {
      if (Pos + DenomRecordSize > AreaEnd) break;
      const TDenom7391Bytes Rec(Image.data() + Pos, DenomRecordSize);
      const bool Empty = IsZero(Rec.data(), DenomRecordSize);
      if (!Empty && (Rec[0] != Kind || !TDenom7391::UpdateParent(Rec, DS)))
        return "the package record at " + Hex(Pos) + " does not belong to its denomination on " + Device;
      Pos += DenomRecordSize;
    }
  DS->SetName(DecodeRegionName(std::span<const uint8_t, RegionNameLength>(Image.data() + RegionNameAddress,
                                                                          RegionNameLength)));
  TDateTime Date = 0;
  if (!TryBCDToDateTime(std::span<const uint8_t, TableDateTimeLength>(Image.data() + TableDateTimeAddress,
                                                                      TableDateTimeLength),
                        Date))
    Date = 0;
  TBytes Built = TDenom7391::ToBytes(DS, Date, DeviceCode);
  if (Built.size() != TableImageSize) return "there is no table layout for device code " + std::to_string(DeviceCode);
  // The name and date go as they are; the scale may keep bytes there that no name decodes to.
  std::copy(Image.begin() + RegionNameAddress, Image.begin() + WriteCompareEnd, Built.begin() + RegionNameAddress);
  for (int32_t I = 0; I < WriteCompareEnd; ++I) {
    if (Built[I] == Image[I]) continue;
    if (I >= AreaEnd && I < RegionNameAddress)
      return "the image sets byte " + Hex(I) + ", outside the table's records, where " + Device +
             " keeps data of its own";
    return "the image is no table of " + Device + ": its records do not give it back (first difference at " +
           Hex(I) + ")";
  }
  Rebuilt = std::move(Built);
  return {};
}
