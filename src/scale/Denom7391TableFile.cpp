#include "scale/Denom7391TableFile.h"

#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

#include <filesystem>

namespace {

[[noreturn]] void Fail(const UnicodeString& File, std::string_view What) {
  throw ETableFileError(u"\"" + File + u"\" " + U(What));
}

IMemDataSet LoadDenominationsFile(const UnicodeString& File) {
  IMemDataSet DS = TDenom7391::LoadFromFile(File);
  if (!TDenom7391::CheckDataset(DS)) Fail(File, "is not a denominations file");
  return DS;
}

IMemDataSet LoadWeightTableFile(const UnicodeString& File) {
  // One byte more than a file may hold tells a file that is too long from one that fits.
  const TBytes Bytes = ReadFileBytes(File, TableImageSize + 1);
  if (Bytes.size() > TableImageSize)
    Fail(File, "is longer than " + std::to_string(TableImageSize) + " bytes; it is no weight table");
  if (Bytes.empty()) Fail(File, "is empty; it is no weight table");
  IMemDataSet DS = TDenom7391::LoadFromBin(Bytes, {dbfWithTimestamp});
  if (!DS) Fail(File, "is not a valid weight table");
  // The region name lies inside the last record span, where the record parser does not look.
  if (Bytes.size() == TableImageSize) {
    const UnicodeString Name = DecodeRegionName(
        std::span<const uint8_t, RegionNameLength>(Bytes.data() + RegionNameAddress, RegionNameLength));
    if (!Name.empty()) DS->SetName(Name);
  }
  TDenom7391::CheckDataset(DS);
  return DS;
}

} // namespace

TTableFileKind TableFileKindOf(const UnicodeString& File) {
  const UnicodeString Ext = LowerCase(std::filesystem::path(File).extension().u16string());
  if (Ext == u".mds") return tfkDenominations;
  if (Ext == u".bin") return tfkWeightTable;
  Fail(File, "is neither a denominations file (.mds) nor a weight-table file (.bin)");
}

IMemDataSet LoadTableFile(const UnicodeString& File, TTableFileKind Kind) {
  return Kind == tfkDenominations ? LoadDenominationsFile(File) : LoadWeightTableFile(File);
}

IMemDataSet LoadTableFile(const UnicodeString& File) {
  return LoadTableFile(File, TableFileKindOf(File));
}
