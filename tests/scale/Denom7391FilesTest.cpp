// Denominations files: tables written in the data-set stream format and read back from bytes, streams
// and files; older files without the second package slot; streams that hold no table; weight-table
// files.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "dataset/DataSetBinaryStreamer.h"
#include "dataset/DataSetIO.h"
#include "scale/Denom7391TableFile.h"
#include "scale/Denom7391TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// A table as files written before the second package slot existed: the same fields without
// CContent2247 to CContent2255.
IMemDataSet MakeOldLayoutTable() {
  // The fields added here are the ones older files held; the loaders are expected to add the
  // missing second content field for each kind, which OlderFilesGainTheSecondContentSlot checks.
  IMemDataSet DS = CreateDataSet(u"  EUROPE", Denom7391Schema, TDenom7391::StaticClass(), TableMoment());
  DS->AddField(mftByte, u"Typ", {mffNullable});
  DS->AddField(mftUnicodeString, u"Currency", {mffNullable});
  DS->AddField(mftDouble, u"Value", {mffNullable});
  DS->AddField(mftBoolean, u"Active", {mffNullable});
  // The field names come from the same TDenom7391 helpers the loader uses, so the upgraded table
  // and a current one name their per-kind fields alike.
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    DS->AddField(mftWord, TDenom7391::ContentFieldName(Kind));
    DS->AddField(mftDouble, TDenom7391::WeightRefFieldName(Kind));
    DS->AddField(mftDouble, TDenom7391::SDRefFieldName(Kind));
    DS->AddField(mftDouble, TDenom7391::WeightCalFieldName(Kind));
    DS->AddField(mftDouble, TDenom7391::SDCalFieldName(Kind));
  }
  // This single coin sets up three cases the loader must handle for packages 250, 251 and 252, and
  // the checks after loading confirm each one.
  TMemRecord* Coin = DS->AddRecord();
  Coin->SetIntField(dfKey, CoinKey);
  Coin->SetDoubleField(dfWeightRef1, 7.8);
  Coin->SetDoubleField(dfWeightRef2, 0);
  Coin->SetWordFieldN(u"CContent250", 40); // both weights known: slot 2 gets the content
  Coin->SetDoubleFieldN(u"CWeightRef250", 1.5);
  Coin->SetDoubleFieldN(u"CWeightCal250", 1.52);
  Coin->SetWordFieldN(u"CContent251", 500); // no calibrated weight: slot 2 stays empty
  Coin->SetDoubleFieldN(u"CWeightRef251", 20.0);
  // After loading, 3020 reads back as content 20 in both slots with marker 0, so the marker is
  // carried in the thousands: 3 × 1000 + 20.
  Coin->SetWordFieldN(u"CContent252", 3020); // marker 3 of a one-version coin is cleared
  Coin->SetDoubleFieldN(u"CWeightRef252", 2.0);
  Coin->SetDoubleFieldN(u"CWeightCal252", 2.0);
  return DS;
}

// Each test gets its own directory under the system temp path, and TearDown removes it, so files
// from one test never reach another.
class DenomFiles : public testing::Test {
protected:
  void SetUp() override {
    std::random_device Rd;
    // A random number in the name keeps separate runs apart; create_directories does not fail if
    // the directory already exists.
    FDir = fs::temp_directory_path() / ("tt-denom-" + std::to_string(Rd()));
    fs::create_directories(FDir);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code Ec;
    fs::remove_all(FDir, Ec);
  }
  // The loaders take UnicodeString paths, so the narrow path string is converted from UTF-8.
  UnicodeString PathOf(const char* Name) const { return UTF8ToUnicode((FDir / Name).string()); }

  fs::path FDir;
};

// These are the expectations shared by every reader of the table MakeEuroTable builds: name,
// timestamp, two records, and package values that include derived ones such as slot 2 content.
void ExpectEuroTable(const IMemDataSet& DS) {
  // An ASSERT in a void helper leaves only the helper, so the calling test goes on after a failure
  // here.
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetName(), u"  EUROPE");
  EXPECT_EQ(DS->GetTimestamp(), TableMoment());
  ASSERT_EQ(DS->GetRecordCount(), 2);
  const TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
  const TDenom7391* Note = TDenom7391::FindKey(*DS, NoteKey);
  ASSERT_TRUE(Coin && Note);
  EXPECT_EQ(Coin->WeightRef1(), 7.8);
  EXPECT_EQ(Coin->SDCal1(), 0.02);
  EXPECT_EQ(Note->WeightRef2(), 0.69);
  EXPECT_EQ(Coin->PackageContent1(250), 40);
  EXPECT_EQ(Coin->PackageContent2(250), 40);
  EXPECT_EQ(Coin->PackageContent1(251), 500);
  EXPECT_EQ(Coin->PackageContent2(251), 0) << "the bag has no calibrated weight";
  EXPECT_EQ(Note->PackageSubText1(253), 1) << "two versions keep their markers";
  EXPECT_EQ(Note->PackageSubText2(253), 2);
  EXPECT_EQ(Note->PackageSubText1(255), 3);
  EXPECT_EQ(Note->PackageContent1(255), 50);
}

} // namespace

TEST_F(DenomFiles, ATableComesBackFromBytesStreamsAndFiles) {
  IMemDataSet Table = MakeEuroTable();
  // The same bytes in the data-set stream format feed all three readers, so any difference between
  // them comes from the reader and not the data.
  const TBytes Bytes = DataSetToBytes(Table);

  ExpectEuroTable(TDenom7391::LoadFromBytes(Bytes));

  TMemStream Stream;
  Stream.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Write leaves the position at the end, and LoadFromStream reads from the current position.
  Stream.SetPosition(0);
  ExpectEuroTable(TDenom7391::LoadFromStream(&Stream));
  // The reader consumes exactly the table's bytes and no more.
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(Bytes.size()));

  SaveDataSetToFile(Table, PathOf("euro.mds"));
  IMemDataSet FromFile = TDenom7391::LoadFromFile(PathOf("euro.mds"));
  ExpectEuroTable(FromFile);
  ASSERT_TRUE(FromFile);
  EXPECT_EQ(FromFile->GetRecordClass(), TDenom7391::StaticClass());
  // The Typ field must come back as an ordinary field, not one flagged as calculated.
  EXPECT_FALSE(FromFile->GetFieldFlags(FromFile->GetFieldIndex(u"Typ")).Contains(mffCalculated))
      << "calculated fields come back as stored fields";
  // Equal counts show that loading a current file adds no content fields when they are already
  // stored.
  EXPECT_EQ(FromFile->GetFieldCount(), Table->GetFieldCount()) << "no second set of content fields";

  // The user's choice is taken from the keys when the table is checked.
  auto* Coin = TDenom7391::FindKey(*FromFile, CoinKey);
  EXPECT_FALSE(Coin->SelectedActive());
  // CheckDataset accepts this table, and as a side effect it sets the selection that
  // SelectedActive reports.
  EXPECT_TRUE(TDenom7391::CheckDataset(FromFile));
  EXPECT_TRUE(Coin->SelectedActive());

  // A loaded table writes the same image as the table it was saved from.
  EXPECT_EQ(TDenom7391::ToBytes(FromFile, FromFile->GetTimestamp(), 7391),
            TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391));
}

TEST_F(DenomFiles, OlderFilesGainTheSecondContentSlot) {
  const TBytes Bytes = DataSetToBytes(MakeOldLayoutTable());
  // Pass 0 reads from memory and pass 1 writes the same bytes to a file and reads that, so both
  // loaders must upgrade old files.
  for (int Pass = 0; Pass < 2; ++Pass) {
    IMemDataSet DS;
    if (Pass == 0) {
      DS = TDenom7391::LoadFromBytes(Bytes);
    } else {
      WriteFileBytes(PathOf("old.mds"), Bytes);
      DS = TDenom7391::LoadFromFile(PathOf("old.mds"));
    }
    ASSERT_TRUE(DS);
    for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
      // Every kind, not only the ones the coin uses, must gain a Word field under the second
      // content name.
      const int32_t F = DS->GetFieldIndex(TDenom7391::Content2FieldName(static_cast<uint8_t>(K)));
      ASSERT_GE(F, 0) << K;
      EXPECT_EQ(DS->GetFieldType(F), mftWord);
    }
    EXPECT_TRUE(TDenom7391::CheckDataset(DS));
    const TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
    ASSERT_TRUE(Coin);
    EXPECT_EQ(Coin->PackageContent1(250), 40);
    // Both reference and calibrated weights are set for package 250 (1.5 and 1.52), so its content
    // of 40 is copied into slot 2.
    EXPECT_EQ(Coin->PackageContent2(250), 40);
    EXPECT_EQ(Coin->PackageContent1(251), 500);
    // Package 251 has only a reference weight, so slot 2 stays 0.
    EXPECT_EQ(Coin->PackageContent2(251), 0);
    EXPECT_EQ(Coin->PackageSubText1(252), 0) << "normalised after loading";
    // With the marker cleared, the 20 left over from 3020 fills both slots.
    EXPECT_EQ(Coin->PackageContent1(252), 20);
    EXPECT_EQ(Coin->PackageContent2(252), 20);
    // A kind the record never set keeps its new field null rather than zero.
    EXPECT_TRUE(Coin->GetNullN(u"CContent2247"));
  }
}

TEST_F(DenomFiles, AStreamOfAnotherDataSetIsNoTable) {
  // This data set has another schema and no record class, yet it is still a valid data-set stream.
  IMemDataSet Other = CreateDataSet(u"Translations", u"ID:int#Name:str", nullptr, 0);
  Other->AddRecord({1, u"Coin"});
  IMemDataSet DS = TDenom7391::LoadFromBytes(DataSetToBytes(Other));
  // The stream reader accepts any data set, and refusal happens only in CheckDataset.
  ASSERT_TRUE(DS) << "the stream itself is sound";
  EXPECT_EQ(DS->GetRecordCount(), 1);
  EXPECT_FALSE(TDenom7391::CheckDataset(DS));
  EXPECT_EQ(DS->GetFieldIndex(u"Active"), -1) << "a refused data set is left alone";

  // A table without the calculated Active field (none is stored either) gets one when it is checked.
  IMemDataSet Bare = CreateDataSet(u"  EUROPE", Denom7391Schema, TDenom7391::StaticClass(), TableMoment());
  // The per-kind fields match the old layout, but Typ, Currency, Value and Active are never added.
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    Bare->AddField(mftWord, TDenom7391::ContentFieldName(Kind));
    Bare->AddField(mftDouble, TDenom7391::WeightRefFieldName(Kind));
    Bare->AddField(mftDouble, TDenom7391::SDRefFieldName(Kind));
    Bare->AddField(mftDouble, TDenom7391::WeightCalFieldName(Kind));
    Bare->AddField(mftDouble, TDenom7391::SDCalFieldName(Kind));
  }
  // The record's values are given in field order.
  Bare->AddRecord({CoinKey, 7.8});
  IMemDataSet BareLoaded = TDenom7391::LoadFromBytes(DataSetToBytes(Bare));
  ASSERT_TRUE(BareLoaded);
  // Loading alone adds no field; the Active field appears only when the table is checked.
  ASSERT_EQ(BareLoaded->GetFieldIndex(u"Active"), -1);
  ASSERT_TRUE(TDenom7391::CheckDataset(BareLoaded));
  const int32_t Active = BareLoaded->GetFieldIndex(u"Active");
  ASSERT_GE(Active, 0);
  // Active is added as a calculated field, so it is not stored with the table.
  EXPECT_TRUE(BareLoaded->GetFieldFlags(Active).Contains(mffCalculated));
  TMemRecord* Coin = BareLoaded->First();
  // The new field reads true for this coin right after the check.
  EXPECT_TRUE(Coin->GetBoolField(Active));
  // The cast relies on the loaded records being of the TDenom7391 class, and the field then
  // follows the record's selected state.
  static_cast<TDenom7391*>(Coin)->SetSelectedActive(false);
  EXPECT_FALSE(Coin->GetBoolField(Active));
}

TEST_F(DenomFiles, ReaderErrorsPassThrough) {
  // Each failure keeps its own exception type: bytes that are no stream raise EDataSetIOException,
  // while empty or cut input raises EReadError.
  EXPECT_THROW(TDenom7391::LoadFromBytes(Hex("01 02 03")), EDataSetIOException);
  EXPECT_THROW(TDenom7391::LoadFromBytes({}), EReadError);
  TBytes Truncated = DataSetToBytes(MakeEuroTable());
  // Removing the last 5 bytes cuts the stream short inside the table.
  Truncated.resize(Truncated.size() - 5);
  EXPECT_THROW(TDenom7391::LoadFromBytes(Truncated), EReadError);
  EXPECT_THROW(TDenom7391::LoadFromStream(nullptr), EDataSetIOException);
  // A missing file fails at opening, before any reading starts.
  EXPECT_THROW(TDenom7391::LoadFromFile(PathOf("missing.mds")), EFOpenError);
}

TEST_F(DenomFiles, WeightTableFilesAreReadUpTo32KiB) {
  const TBytes Image = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
  // ToBytes produces exactly TableImageSize bytes, which is the size LoadFromBinFile reads.
  ASSERT_EQ(Image.size(), TableImageSize);
  WriteFileBytes(PathOf("table.bin"), Image);
  const IMemDataSet DS = TDenom7391::LoadFromBinFile(PathOf("table.bin"));
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetRecordCount(), 2);
  // The tolerance is half a millisecond expressed in days (86400000 ms per day).
  EXPECT_NEAR(DS->GetTimestamp(), TableMoment(), 0.5 / 86400000);

  // Bytes beyond the image are not read, so they cannot spoil it.
  TBytes Longer = Image;
  // Seven bytes of 0x55 follow the image, and the reader stops at the image size.
  Longer.resize(Image.size() + 7, 0x55);
  WriteFileBytes(PathOf("longer.bin"), Longer);
  const IMemDataSet Cut = TDenom7391::LoadFromBinFile(PathOf("longer.bin"));
  ASSERT_TRUE(Cut);
  EXPECT_EQ(Cut->GetRecordCount(), 2);

  WriteFileBytes(PathOf("empty.bin"), {});
  // An empty file yields no table instead of an exception.
  EXPECT_FALSE(TDenom7391::LoadFromBinFile(PathOf("empty.bin")));
  // The 45 bytes are two 20-byte records and a 5-byte tail; that tail is neither 8 nor 16 bytes
  // long, so the result is null.
  WriteFileBytes(PathOf("odd.bin"), TBytes(Image.begin(), Image.begin() + 45));
  EXPECT_FALSE(TDenom7391::LoadFromBinFile(PathOf("odd.bin"))) << "a tail of 5 bytes is no date";
  // A missing file, unlike malformed content, throws.
  EXPECT_THROW(TDenom7391::LoadFromBinFile(PathOf("missing.bin")), Exception);
}

TEST_F(DenomFiles, AnEmptyTableIsATable) {
  // A scale that never had a table: no records, no name, no date.
  WriteFileBytes(PathOf("blank.bin"), TBytes(TableImageSize, 0));
  const IMemDataSet Blank = LoadTableFile(PathOf("blank.bin"));
  ASSERT_TRUE(Blank);
  EXPECT_EQ(Blank->GetRecordCount(), 0);
  // All-zero date bytes give timestamp 0 rather than an error, whereas LoadFromBin refuses an
  // all-zero tail date.
  EXPECT_EQ(Blank->GetTimestamp(), 0);
  // A zero timestamp and the empty table write back an image that is zero throughout.
  EXPECT_EQ(TDenom7391::ToBytes(Blank, Blank->GetTimestamp(), 7391), TBytes(TableImageSize, 0));
  // The image of an empty denominations file.
  IMemDataSet None = TDenom7391::CreateDataset();
  None->SetName(u"NOWHERE ");
  // This image uses the 7363 layout, and the name is exactly eight characters including its
  // trailing space.
  WriteFileBytes(PathOf("none.bin"), TDenom7391::ToBytes(None, TableMoment(), 7363));
  const IMemDataSet Loaded = LoadTableFile(PathOf("none.bin"));
  ASSERT_TRUE(Loaded);
  EXPECT_EQ(Loaded->GetRecordCount(), 0);
  // The trailing space of the name survives the round trip.
  EXPECT_EQ(Loaded->GetName(), u"NOWHERE ");
  // Date bytes that are set must still be a date.
  TBytes BadDate(TableImageSize, 0);
  // Setting a single date byte makes the date bytes no longer all zero without forming a valid
  // date.
  BadDate[TableDateTimeAddress + 1] = 0x13;
  WriteFileBytes(PathOf("bad-date.bin"), BadDate);
  // Unlike the all-zero image, this one throws.
  EXPECT_THROW(LoadTableFile(PathOf("bad-date.bin")), Exception);
}

TEST_F(DenomFiles, TableFilesAreToldApartByTheirExtension) {
  const IMemDataSet Euro = MakeEuroTable();
  // Upper- and mixed-case extensions are accepted, so the extension match ignores case.
  SaveDataSetToFile(Euro, PathOf("table.MDS"));
  const TBytes Image = TDenom7391::ToBytes(Euro, TableMoment(), 7391);
  WriteFileBytes(PathOf("table.Bin"), Image);
  ExpectEuroTable(LoadTableFile(PathOf("table.MDS")));
  // A whole image carries the region name beside its records.
  const IMemDataSet FromImage = LoadTableFile(PathOf("table.Bin"));
  ASSERT_TRUE(FromImage);
  EXPECT_EQ(FromImage->GetName(), Euro->GetName());
  EXPECT_EQ(FromImage->GetRecordCount(), 2);

  // A .txt file holding a valid image is still refused, because only the extension decides which
  // reader runs.
  WriteFileBytes(PathOf("table.txt"), Image);
  TBytes Longer = Image;
  // One byte past 32768 makes the file too long to be a weight table.
  Longer.push_back(0);
  WriteFileBytes(PathOf("longer.bin"), Longer);
  WriteFileBytes(PathOf("empty.bin"), {});
  WriteFileBytes(PathOf("odd.bin"), TBytes(Image.begin(), Image.begin() + 45));
  // A .mds name holding an image goes to the stream reader, which fails on it.
  WriteFileBytes(PathOf("image.mds"), Image);
  const struct {
    const char* File;
    const char16_t* Message;
  } Bad[] = {
      {"table.txt", u"is neither a denominations file (.mds) nor a weight-table file (.bin)"},
      {"longer.bin", u"is longer than 32768 bytes; it is no weight table"},
      {"empty.bin", u"is empty; it is no weight table"},
      {"odd.bin", u"is not a valid weight table"},
  };
  // Catching the exception lets each message be compared, and ADD_FAILURE reports a file that
  // loaded without one.
  for (const auto& C : Bad) {
    try {
      LoadTableFile(PathOf(C.File));
      ADD_FAILURE() << C.File << " was taken";
    } catch (const ETableFileError& E) {
      // The message is the path in double quotes, a space, then the reason.
      EXPECT_EQ(E.Message(), u"\"" + PathOf(C.File) + u"\" " + C.Message);
    }
  }
  // The stream reader's own errors say what is wrong inside a file of the right name.
  EXPECT_THROW(LoadTableFile(PathOf("image.mds")), EDataSetIOException);
  // A missing .bin file throws EFOpenError, not ETableFileError, so opening comes before the size
  // checks.
  EXPECT_THROW(LoadTableFile(PathOf("missing.bin")), EFOpenError);
}
