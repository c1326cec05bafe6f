// The table as the scale holds it: building the 32 KiB device image from a "Denominations" data set
// (records sorted in device order, the package area per device code, name and date at the top) and
// parsing a device image or a ".bin" weight-table file back into a data set.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Status.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void DefaultDebugOut(UnicodeStringView Line) {
  static const bool Enabled = std::getenv("TABLETENDER_DEBUG") != nullptr;
  if (!Enabled) return;
  const std::string Text = UnicodeToUTF8(Line) + "\n";
  std::fwrite(Text.data(), 1, Text.size(), stderr);
}

std::atomic<TDenom7391DebugOut> GDebugOut{&DefaultDebugOut};

void DebugOut(const char* Fmt, std::initializer_list<TVarRec> Args) {
  GDebugOut.load(std::memory_order_acquire)(Format(Fmt, Args));
}

bool IsDenomDataSet(const IMemDataSet& DS) {
  return DS->GetRecordClass() && DS->GetRecordClass()->InheritsFrom(TDenom7391::StaticClass());
}

} // namespace

void SetDenom7391DebugOut(TDenom7391DebugOut Sink) {
  GDebugOut.store(Sink ? Sink : &DefaultDebugOut, std::memory_order_release);
}

TBytes TDenom7391::ToBytes(const IMemDataSet& Denoms, TDateTime Timestamp) {
  return ToBytes(Denoms, Timestamp, TMS7391Status::ConnectedDeviceCode());
}

TBytes TDenom7391::ToBytes(const IMemDataSet& Denoms, TDateTime Timestamp, int32_t DeviceCode) {
  if (!Denoms || DeviceCode <= 0) return {};
  TT_ASSERT(IsDenomDataSet(Denoms));
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  // A device without a package area has no known table layout; an image guessed for it would be wrong.
  if (Layout.Packages < 0) return {};
  Denoms->Sort([](TMemRecord* Item1, TMemRecord* Item2) { return SortDevice(Item1, Item2); });

  TBytes Image;
  Image.reserve(TableImageSize);
  uint8_t Record[DenomRecordSize];
  const auto Append = [&Image, &Record] { Image.insert(Image.end(), std::begin(Record), std::end(Record)); };
  // Package records follow the denominations that were written, so the package area stays in step
  // with the denomination area when a record with an unwritable weight is left out.
  std::vector<const TDenom7391*> Written;
  // Denominations beyond their area would run into the package area and shift every package record
  // against its denomination; they are left out, with their packages.
  const auto DenomEnd = static_cast<size_t>(Layout.Packages);
  size_t DenomLength = 0;
  for (TMemRecord* R : Denoms->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (!D->ToBlob(0, Record)) continue;
    DenomLength += DenomRecordSize;
    if (DenomLength > DenomEnd) continue;
    Append();
    Written.push_back(D);
  }
  if (DenomLength > DenomEnd)
    DebugOut("Buffer too large: %d > %d", {static_cast<int64_t>(DenomLength), Layout.Packages});
  if (Image.size() < DenomEnd) Image.resize(DenomEnd, 0);
  for (const TDenom7391* D : Written)
    for (const uint8_t Kind : PackageKindsOf(DeviceCode, D->Typ())) {
      D->ToBlob(Kind, Record); // an empty or unwritable package is a zero record in its place
      Append();
    }
  if (Layout.VouchersTokens != -1) {
    const auto End = static_cast<size_t>(Layout.VouchersTokens);
    if (Image.size() > End)
      DebugOut("Buffer too large: %d > %d", {static_cast<int64_t>(Image.size()), Layout.VouchersTokens});
    Image.resize(End, 0);
  } else {
    const auto End = static_cast<size_t>(PackageAreaEnd(Layout));
    if (Image.size() > End) {
      DebugOut("Buffer too large: %d > %d", {static_cast<int64_t>(Image.size()), static_cast<int64_t>(End)});
      Image.resize(End);
    }
  }
  Image.resize(TableImageSize, 0);

  // Moments outside the years 2000 to 2099 have no BCD form; they are written as no date. The year is
  // taken as the BCD writer decodes it: a moment a fraction of a millisecond before 2100 rounds to 2100.
  int Year, Month, Day;
  DecodeDate(Timestamp, Year, Month, Day);
  if (Year >= 2000 && Year <= 2099)
    DateTimeToBCD(Timestamp, std::span<uint8_t, TableDateTimeLength>(Image.data() + TableDateTimeAddress,
                                                                     TableDateTimeLength));
  const UnicodeString& Name = Denoms->GetName();
  if (Name.size() == RegionNameLength) {
    const AnsiString Bytes = UnicodeToAnsi(Name);
    std::memcpy(Image.data() + RegionNameAddress, Bytes.data(), RegionNameLength);
  }
  return Image;
}

bool TDenom7391::LoadFromBin(const uint8_t* Src, int32_t Len, IMemDataSet& Result,
                             TDenom7391BinFormat Format) {
  TT_ASSERT(Src != nullptr);
  TT_ASSERT(Len >= 0);
  Result.Reset();
  IMemDataSet DS = CreateDataset();
  const auto Size = static_cast<size_t>(Len);
  size_t Pos = 0;
  for (; Size - Pos >= DenomRecordSize; Pos += DenomRecordSize) {
    const TDenom7391Bytes Rec(Src + Pos, DenomRecordSize);
    if (FindKey(*DS, GetKey(Rec))) return false;
    switch (GetDenomType(Rec)) {
    case dtValidRegular:
      if (!static_cast<TDenom7391*>(DS->AddRecord())->Parse(Rec)) return false;
      break;
    case dtValidContainerCoin:
    case dtValidContainerNote:
      if (!UpdateParent(Rec, DS)) return false;
      break;
    case dtNotValid:
      break;
    }
  }
  const size_t Tail = Size - Pos;
  if (Tail > 0) {
    if (!Format.Contains(dbfWithTimestamp)) return false;
    // 8 bytes: the BCD date and time and two unused bytes; 16 bytes: an 8-character name before them.
    if (Tail != 8 && Tail != 16) return false;
    const uint8_t* Date = Src + Pos + (Tail - 8);
    TDateTime Timestamp;
    // A whole image written without a date (a scale that never had a table, a table without a time
    // stamp) has zeros there; any other bytes, and the tail of a shorter file, must be a date.
    const bool NoDate = Size == TableImageSize &&
                        std::all_of(Date, Date + TableDateTimeLength, [](uint8_t B) { return B == 0; });
    if (NoDate) Timestamp = 0;
    else if (!TryBCDToDateTime(std::span<const uint8_t, TableDateTimeLength>(Date, TableDateTimeLength), Timestamp))
      return false;
    DS->SetTimestamp(Timestamp);
    if (Tail == 16)
      DS->SetName(AnsiToUnicode(AnsiStringView(reinterpret_cast<const char*>(Src + Pos), RegionNameLength)));
  }
  Result = DS;
  return true;
}

IMemDataSet TDenom7391::LoadFromBin(std::span<const uint8_t> Src, TDenom7391BinFormat Format) {
  static const uint8_t Empty = 0;
  // The pointer form counts in 32 bits; no table comes near that.
  if (Src.size() > static_cast<size_t>(INT32_MAX)) return {};
  IMemDataSet Result;
  LoadFromBin(Src.empty() ? &Empty : Src.data(), static_cast<int32_t>(Src.size()), Result, Format);
  return Result;
}
