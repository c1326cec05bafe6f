// The table transfer: the piece rules of a write, the fit of a table, and reads and writes through the
// scale handler against the fake port: backup, version check, read-back verification, a lost
// connection in the middle of a write and the write that repairs it.
#include "ScaleHandlerTestSupport.h"

#include "platform/Streams.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/ScaleTestUtils.h"
#include "scale/TableTransfer.h"

#include <condition_variable>
#include <filesystem>

namespace {

TEST(WritePieces, OnlyDifferingBytesInPiecesThatNeverCrossABlock) {
  struct TCase {
    std::vector<int> Changed;
    std::vector<TWritePiece> Pieces;
  };
  // Offsets 10 and 40 share one 31-byte piece. Offsets 60 and 66 are close but split by the block
  // boundary at 64. Offsets 32767 and 32766 lie past the compared range and are not written.
  const TCase Cases[] = {
      {{10, 70}, {{10, 1}, {70, 1}}},
      {{10, 40}, {{10, 31}}},
      {{60, 66}, {{60, 1}, {66, 1}}},
      {{}, {}},
      // At most 55 bytes, then on from the next difference.
      {{0, 54, 55, 56}, {{0, 55}, {55, 2}}},
      // The last compared offset is 32765; a piece may still take 32766 with it.
      {{32765, 32767}, {{32765, 1}}},
      {{32700, 32766}, {{32700, 1}}},
  };
  for (const TCase& C : Cases) {
    TBytes Read(TableImageSize, 0), Generated(TableImageSize, 0);
    for (const int I : C.Changed)
      Generated[I] = 0xAA;
    // The streamed count of changed offsets shows which case failed.
    EXPECT_EQ(ComputeWritePieces(Read, Generated), C.Pieces) << C.Changed.size();
  }
  // A block of differing bytes is split at 55 bytes and at each 64-byte boundary.
  TBytes Read(TableImageSize, 0), Generated(TableImageSize, 1);
  for (const TWritePiece& P : ComputeWritePieces(Read, Generated)) {
    EXPECT_LE(P.Length, 55);
    EXPECT_EQ(P.Start / 64, (P.Start + P.Length - 1) / 64);
  }
}

TEST(TableFit, CountsTheDenominationsThatFitTheDevice) {
  const IMemDataSet Small = MakeTable(3, 2);
  // 3 coins and 2 notes give 5 denominations, all of them fitting and writable.
  EXPECT_EQ(CheckTableFit(Small, 7391).Fitting, 5);
  EXPECT_EQ(CheckTableFit(Small, 7391).Writable, 5);
  // 7391: 17140 bytes of package area hold 285 notes of three records each.
  const IMemDataSet Notes = MakeTable(0, 300);
  EXPECT_EQ(CheckTableFit(Notes, 7391).Writable, 300);
  // 17140 / 285 is about 60.1, so a three-record note takes about 60 bytes and a 286th note no
  // longer fits. All 300 are still writable, and a 7377 fits all 300.
  EXPECT_EQ(CheckTableFit(Notes, 7391).Fitting, 285);
  EXPECT_EQ(CheckTableFit(Notes, 7377).Fitting, 300);
}

class TRecordingObserver : public ITableTransferObserver {
public:
  void TransferStateChanged(TTableTransferState State) override {
    std::lock_guard<std::mutex> Lock(FLock);
    States.push_back(State);
  }
  void TransferProgress(int64_t Done, int64_t Expected) override {
    std::lock_guard<std::mutex> Lock(FLock);
    LastDone = Done;
    LastExpected = Expected;
  }
  // Counts the question and answers false; the tests expect a refused write when this happens.
  bool VersionTooOld(int32_t, double, double) override {
    std::lock_guard<std::mutex> Lock(FLock);
    ++VersionQuestions;
    return false;
  }
  void TransferFinished(const TTableTransferResult& R) override {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      Result = R;
      Finished = true;
    }
    FCond.notify_all();
  }
  bool Wait(int64_t TimeoutMs = 30000) {
    std::unique_lock<std::mutex> Lock(FLock);
    return FCond.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [this] { return Finished; });
  }
  // Clears the finished flag and the states before each transfer. The progress values and the
  // count of version questions carry over.
  void Reset() {
    std::lock_guard<std::mutex> Lock(FLock);
    Finished = false;
    States.clear();
  }

  std::mutex FLock;
  std::condition_variable FCond;
  bool Finished = false;
  TTableTransferResult Result;
  std::vector<TTableTransferState> States;
  int64_t LastDone = 0, LastExpected = 0;
  int VersionQuestions = 0;
};

class TableTransferTest : public ScaleHandlerFixture {
protected:
  void SetUp() override {
    ScaleHandlerFixture::SetUp();
    Transfer = TMessageHandler::CreateAndAttach<TTableTransfer>(u"TRANSFER");
    System->AddMessageHandler(Transfer);
    Transfer->SetObserver(&Observer);
    // Each test gets its own backup folder, named after the process id and the test, which is
    // emptied before and after the test.
    Backups = std::filesystem::temp_directory_path() /
              ("tt-backups-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Backups);
  }
  void TearDown() override {
    // The base TearDown shuts the message system down before the transfer handler is released.
    ScaleHandlerFixture::TearDown();
    Transfer.Reset();
    std::filesystem::remove_all(Backups);
  }

  TTableTransferResult Read() {
    Observer.Reset();
    Transfer->RequestRead();
    EXPECT_TRUE(Observer.Wait());
    // The result is copied under the observer's lock because TransferFinished writes it on another
    // thread.
    std::lock_guard<std::mutex> Lock(Observer.FLock);
    return Observer.Result;
  }
  TTableTransferResult Write(TTableWriteOptions O) {
    Observer.Reset();
    // A write given neither a folder nor a path keeps its backup in this test's folder.
    if (O.BackupFolder.empty() && O.BackupPath.empty()) O.BackupFolder = UTF8ToUnicode(Backups.string());
    Transfer->RequestWrite(std::move(O));
    EXPECT_TRUE(Observer.Wait(60000));
    std::lock_guard<std::mutex> Lock(Observer.FLock);
    return Observer.Result;
  }
  int MemoryWrites() {
    int N = 0;
    for (const TBytes& W : Serial->Writes())
      N += W.size() == WriteFrameSize && W[3] == MS7391WriteCommand;
    return N;
  }
  bool ScaleHolds(const TBytes& Image) {
    const TBytes S = ScaleImage();
    return std::equal(S.begin(), S.begin() + WriteCompareEnd, Image.begin());
  }

  TCountedPtr<TTableTransfer> Transfer;
  TRecordingObserver Observer;
  std::filesystem::path Backups;
};

TEST_F(TableTransferTest, ReadGivesTheTableImageAndChequeFlagAndUnlocks) {
  // Version word 0x1123 and device code 7377.
  StartScale(0x1123, 7377);
  const IMemDataSet Table = MakeTable(4, 3);
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7377);
  WriteImage(Image);
  // Setting byte 36 past 0x8000 to 0x10 is what makes the read report CCEnabled.
  Serial->WithModel([](TFakeScaleModel& M) { M.Memory[0x8000 + 36] = 0x10; });
  const TTableTransferResult R = Read();
  ASSERT_TRUE(R.Success) << R.Message;
  EXPECT_EQ(R.DeviceCode, 7377);
  EXPECT_TRUE(R.CCEnabled);
  EXPECT_EQ(R.Image, Image);
  ASSERT_TRUE(R.Denoms);
  EXPECT_EQ(R.Denoms->GetRecordCount(), 7);
  EXPECT_DOUBLE_EQ(R.Denoms->GetTimestamp(), Table->GetTimestamp());
  const auto W = Serial->Writes();
  ASSERT_FALSE(W.empty());
  // The first and last frames sent are fixed. The last one is the frame the other tests check as
  // the unlock.
  EXPECT_EQ(ToHex(W.front()), "244D5309");
  EXPECT_EQ(ToHex(W.back()), "244D530A");
}

TEST_F(TableTransferTest, WriteSendsOnlyTheDifferencesKeepsABackupAndVerifies) {
  StartScale();
  const IMemDataSet Old = MakeTable(6, 4);
  const TBytes OldImage = TDenom7391::ToBytes(Old, Old->GetTimestamp(), 7391);
  WriteImage(OldImage);
  const IMemDataSet New = MakeTable(6, 4);
  // Two denominations switched off, one re-weighed.
  int I = 0;
  for (TMemRecord* Rec : New->All()) {
    auto* D = static_cast<TDenom7391*>(Rec);
    // With 6 coins first, index 3 is a re-weighed coin, while 1 and 7 are a coin and a note
    // switched off.
    if (I == 1 || I == 7) D->SetActive(false);
    if (I == 3) D->SetWeightRef1(7.75);
    ++I;
  }
  const TBytes NewImage = TDenom7391::ToBytes(New, New->GetTimestamp(), 7391);

  TTableWriteOptions Dry;
  Dry.Denoms = New;
  Dry.Timestamp = New->GetTimestamp();
  Dry.DryRun = true;
  // A dry run computes the pieces against the scale's image but sends no memory write.
  TTableTransferResult R = Write(Dry);
  ASSERT_TRUE(R.Success) << R.Message;
  EXPECT_EQ(R.Pieces, ComputeWritePieces(OldImage, NewImage));
  EXPECT_EQ(MemoryWrites(), 0);
  EXPECT_TRUE(ScaleHolds(OldImage));

  Serial->ClearWrites();
  TTableWriteOptions O = Dry;
  O.DryRun = false;
  R = Write(O);
  ASSERT_TRUE(R.Success) << R.Message;
  EXPECT_TRUE(R.Verified);
  EXPECT_EQ(R.Pieces, ComputeWritePieces(OldImage, NewImage));
  // One memory write frame is sent per piece, and BytesWritten is the sum of the pieces' lengths.
  EXPECT_EQ(MemoryWrites(), static_cast<int>(R.Pieces.size()));
  EXPECT_TRUE(ScaleHolds(NewImage));
  ASSERT_FALSE(R.BackupPath.empty());
  EXPECT_EQ(ReadFileBytes(R.BackupPath), OldImage);
  int64_t Bytes = 0;
  for (const TWritePiece& P : R.Pieces)
    Bytes += P.Length;
  EXPECT_EQ(R.BytesWritten, Bytes);

  // The same table again: no piece, and a new backup beside the first.
  Serial->ClearWrites();
  // The same table again finds no difference, yet it takes a fresh backup and keeps the earlier
  // one.
  const TTableTransferResult Again = Write(O);
  ASSERT_TRUE(Again.Success) << Again.Message;
  EXPECT_TRUE(Again.Pieces.empty());
  EXPECT_EQ(MemoryWrites(), 0);
  EXPECT_NE(Again.BackupPath, R.BackupPath);
  EXPECT_TRUE(std::filesystem::exists(UnicodeToUTF8(R.BackupPath)));

  // Writing the first backup back restores the old image exactly, name and date included.
  TTableWriteOptions Restore;
  // The backup is written back as a raw image with no table.
  Restore.Image = ReadFileBytes(R.BackupPath);
  const TTableTransferResult Restored = Write(Restore);
  ASSERT_TRUE(Restored.Success) << Restored.Message;
  EXPECT_TRUE(ScaleHolds(OldImage));
}

TEST_F(TableTransferTest, OldSoftwareGetsNoWriteAndStaysUnlocked) {
  StartScale(); // version 1.23
  WriteImage(TDenom7391::ToBytes(MakeTable(2, 0), 0, 7391));
  TTableWriteOptions O;
  O.Denoms = MakeTable(3, 0);
  // 3.0 is above the scale's 1.23, so the observer is asked once, and its false ends the write.
  O.RequiredVersion = [](int32_t Code) { return Code == 7391 ? 3.0 : 1.0; };
  const TTableTransferResult R = Write(O);
  EXPECT_FALSE(R.Success);
  EXPECT_NE(R.Message.find("3.00"), std::string::npos) << R.Message;
  EXPECT_EQ(Observer.VersionQuestions, 1);
  EXPECT_EQ(MemoryWrites(), 0);
  // The last frame sent matches the unlock frame, and no backup file was made.
  EXPECT_EQ(ToHex(Serial->Writes().back()), "244D530A") << "the scale is unlocked";
  EXPECT_TRUE(!std::filesystem::exists(Backups) || std::filesystem::is_empty(Backups));
}

TEST_F(TableTransferTest, ATableTooLargeForTheDeviceIsRefusedBeforeWriting) {
  StartScale();
  TTableWriteOptions O;
  O.Denoms = MakeTable(0, 300);
  const TTableTransferResult R = Write(O);
  EXPECT_FALSE(R.Success);
  // 300 notes against the 285 that fit are refused before any lock frame is sent.
  EXPECT_NE(R.Message.find("holds only 285"), std::string::npos) << R.Message;
  EXPECT_EQ(MemoryWrites(), 0);
  // Refused before the scale was locked.
  for (const TBytes& W : Serial->Writes())
    EXPECT_NE(ToHex(W), "244D5309");
}

TEST_F(TableTransferTest, UnplugDuringAWriteIsReportedAndASecondWriteRestoresTheTable) {
  StartScale();
  const IMemDataSet Old = MakeTable(10, 5);
  WriteImage(TDenom7391::ToBytes(Old, Old->GetTimestamp(), 7391));
  const IMemDataSet New = MakeTable(12, 6, u"NEWLAND ");
  const TBytes NewImage = TDenom7391::ToBytes(New, New->GetTimestamp(), 7391);
  // The fake port drops out during the write, so the new table is not complete on the scale.
  Serial->UnplugAtWrite(3);
  TTableWriteOptions O;
  O.Denoms = New;
  O.Timestamp = New->GetTimestamp();
  TTableTransferResult R = Write(O);
  EXPECT_FALSE(R.Success);
  EXPECT_EQ(R.FailedState, csFailedNotConnected);
  EXPECT_FALSE(ScaleHolds(NewImage));
  // The scale comes back; the next write completes the table.
  TSerialListMessage().Clone()->Send();
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  R = Write(O);
  ASSERT_TRUE(R.Success) << R.Message;
  EXPECT_TRUE(R.Verified);
  EXPECT_TRUE(ScaleHolds(NewImage));
}

TEST_F(TableTransferTest, ARefusedPackageFailsTheReadWithoutATable) {
  StartScale();
  TBytes Image = TDenom7391::ToBytes(MakeTable(1, 0), 0, 7391);
  // Bytes 14 and 15 past the start of the 7391 package area at 15600 are overwritten, and the read
  // must refuse the package.
  Image[15600 + 14] = 0x03;
  Image[15600 + 15] = 0xE8;
  WriteImage(Image);
  const TTableTransferResult R = Read();
  EXPECT_FALSE(R.Success);
  EXPECT_EQ(R.FailedState, csFailedData);
  EXPECT_FALSE(R.Denoms);
  EXPECT_EQ(ToHex(Serial->Writes().back()), "244D530A") << "the scale is unlocked";
}

TEST_F(TableTransferTest, AnImagePieceOfAnotherRangeEndsTheWriteBeforeAnythingIsWritten) {
  StartScale();
  WriteImage(TDenom7391::ToBytes(MakeTable(4, 2), 0, 7391));
  // Every block names a range 20 bytes on: the table read refuses it and falls back to the raw
  // image, whose pieces must be refused too.
  Serial->WithModel([](TFakeScaleModel& M) { M.ShiftBlocks = 20; });
  TTableWriteOptions O;
  O.Denoms = MakeTable(5, 2);
  const TTableTransferResult R = Write(O);
  EXPECT_FALSE(R.Success);
  EXPECT_EQ(R.FailedState, csFailedData);
  // The raw image's pieces name the wrong range too, so the write ends with csFailedData before
  // any memory write.
  EXPECT_NE(R.Message.find("memory range"), std::string::npos) << R.Message;
  EXPECT_EQ(MemoryWrites(), 0);
}

} // namespace
