// The scale handler and the table transfer against the emulator on a pseudo-terminal, through the real
// serial handler: every device code, then the emulator's faults (unplugging during a read and during a
// write, a scale that falls silent, damaged answers, answers in small pieces).
#include "ScaleHandlerTestSupport.h"

#include "ms7391-sim/MS7391Simulator.h"
#include "scale/ScaleTestUtils.h"
#include "scale/TableTransfer.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Declared ports stay in every later list of the process, so all tests use one link path.
const std::filesystem::path& SimFolder() {
  // The folder and its declared port are made once per process. The process id keeps parallel test
  // runs apart. Because the declaration stays in every later port list, each test links the
  // emulator at this same path.
  static const std::filesystem::path Folder = [] {
    auto P = std::filesystem::temp_directory_path() / ("tt-scale-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(P);
    DeclarePort({(P / "scale").string(), "04D8", "000B", "Brinmoor"});
    return P;
  }();
  return Folder;
}

class TWaitingObserver : public ITableTransferObserver {
public:
  void TransferProgress(int64_t Done, int64_t) override {
    // The hook is copied under the lock and called outside it. A hook that calls SetOnProgress
    // therefore does not deadlock, and a slow hook does not hold up the observer's other calls.
    std::function<void(int64_t)> Hook;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      Hook = OnProgress;
    }
    if (Hook) Hook(Done);
  }
  void TransferFinished(const TTableTransferResult& R) override {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      Result = R;
      Finished = true;
    }
    FCond.notify_all();
  }
  TTableTransferResult Wait() {
    std::unique_lock<std::mutex> Lock(FLock);
    // Waits up to 90 seconds for TransferFinished. Clearing Finished afterwards lets the same
    // observer serve the next transfer in the test.
    EXPECT_TRUE(FCond.wait_for(Lock, std::chrono::seconds(90), [this] { return Finished; })) << "transfer hangs";
    Finished = false;
    return Result;
  }
  void SetOnProgress(std::function<void(int64_t)> Hook) {
    std::lock_guard<std::mutex> Lock(FLock);
    OnProgress = std::move(Hook);
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool Finished = false;
  TTableTransferResult Result;
  std::function<void(int64_t)> OnProgress;
};

class ScaleSimTest : public ::testing::TestWithParam<int32_t> {
protected:
  void TearDown() override {
    // The message system is shut down before the handlers are released. The emulator is stopped
    // only after they are gone, so no handler outlives its port.
    if (System) System->ShutDown();
    Transfer.Reset();
    Handler.Reset();
    Sink.Reset();
    SerialHandler.Reset();
    Timer.Reset();
    System.reset();
    if (Sim) Sim->Stop();
    Sim.reset();
    TMS7391Status::StatusDisconnected();
    // Only the backups are removed; the link folder stays for the next test of the process.
    std::filesystem::remove_all(SimFolder() / "backups");
  }

  void Start(int32_t DeviceCode, const TBytes& Image, const TMS7391SimFaults& Faults = {}) {
    TMS7391SimOptions O;
    O.DeviceCode = DeviceCode;
    O.TableImage = Image;
    O.LinkPath = (SimFolder() / "scale").string();
    O.RebootDelayMs = 300;
    O.Faults = Faults;
    Sim = std::make_unique<TMS7391Simulator>(O);
    // The emulator is already running when the handler is added, so the handler's port discovery
    // can find the link. The shared status is reset because it outlives every test.
    Sim->Start();
    TMS7391Status::StatusDisconnected();
    System = std::make_unique<TMessageSystem>();
    Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
    System->AddMessageHandler(Timer);
    SerialHandler = TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL");
    System->AddMessageHandler(SerialHandler);
    Sink = TMessageHandler::CreateAndAttach<TResponseSink>(u"TEST");
    System->AddMessageHandler(Sink);
    Transfer = TMessageHandler::CreateAndAttach<TTableTransfer>(u"TRANSFER");
    System->AddMessageHandler(Transfer);
    Transfer->SetObserver(&Observer);
    Handler = TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName);
    System->AddMessageHandler(Handler);
    // Allows 20 seconds for discovery, the connection and its acknowledgement.
    ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 20000)) << "the emulator was not found";
  }

  std::shared_ptr<TMS7391ResponseMessage> Ask(const std::function<void(TMS7391ResponseMessage*)>& Op) {
    // The answer will land at index N in the sink, provided no other request is pending. So an
    // earlier answer is never taken for this one.
    const size_t N = Sink->Count();
    Op(new TMS7391ResponseMessage(Sink->GetID()));
    return Sink->At(N, 20000);
  }
  TTableTransferResult Read(bool RawFallback = false) {
    Transfer->RequestRead(RawFallback);
    return Observer.Wait();
  }
  TTableTransferResult Write(const IMemDataSet& Table) {
    TTableWriteOptions O;
    O.Denoms = Table;
    O.Timestamp = Table->GetTimestamp();
    return Write(O);
  }
  TTableTransferResult Write(TTableWriteOptions O) {
    // A write without a fixed backup path puts its backup in the shared folder that TearDown
    // empties.
    if (O.BackupPath.empty()) O.BackupFolder = UTF8ToUnicode((SimFolder() / "backups").string());
    Transfer->RequestWrite(O);
    return Observer.Wait();
  }
  bool SimSaw(const std::string& Command) const {
    const std::vector<TSimCommandRecord> C = Sim->Commands();
    return std::any_of(C.begin(), C.end(), [&](const TSimCommandRecord& R) { return R.Command == Command; });
  }
  // Empty when the emulator's memory holds Image up to the last compared offset, else where it differs.
  std::string SimHolds(const TBytes& Image) {
    // Only offsets below WriteCompareEnd are compared.
    std::vector<uint8_t> M = Sim->ReadMemory(0, WriteCompareEnd);
    // The 7363 keeps its machine data inside the image's address range; no table write touches it.
    const int32_t MachineData = MachineDataAddress(Sim->DeviceCode());
    // Where the machine data lies inside the compared range, the image's own bytes are copied over
    // the emulator's. A mismatch can then come only from the table area.
    if (MachineData < WriteCompareEnd)
      std::copy(Image.begin() + MachineData, Image.begin() + MachineData + MachineDataLength,
                M.begin() + MachineData);
    // std::mismatch walks the emulator's memory against the image from offset 0, and the first
    // differing offset is reported.
    const auto D = std::mismatch(M.begin(), M.end(), Image.begin());
    if (D.first == M.end()) return {};
    return "differs at " + std::to_string(D.first - M.begin());
  }

  std::unique_ptr<TMS7391Simulator> Sim;
  std::unique_ptr<TMessageSystem> System;
  TCountedPtr<TTimerHandler> Timer;
  TCountedPtr<TSerialHandler> SerialHandler;
  TCountedPtr<TResponseSink> Sink;
  TCountedPtr<TTableTransfer> Transfer;
  TCountedPtr<TMS7391Handler> Handler;
  TWaitingObserver Observer;
};

TEST_P(ScaleSimTest, EveryDeviceAnswersItsCommandsAndTakesAWrittenTable) {
  const int32_t Code = GetParam();
  const IMemDataSet Old = MakeTable(7, 4);
  // The image is generated for the device under test, since each device code has its own memory
  // layout.
  const TBytes OldImage = TDenom7391::ToBytes(Old, Old->GetTimestamp(), Code);
  Start(Code, OldImage);

  auto R = Ask([](auto* M) { TMS7391::GetSoftwareVersion(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_DOUBLE_EQ(R->FVersion, 2.91);
  // The protocol mode follows the device: pm7391 for a 7391, pm7363AndAbove for the other codes.
  EXPECT_EQ(TMS7391::GetProtocolMode(), Code == 7391 ? pm7391 : pm7363AndAbove);
  const uint64_t Before = Sim->CommandCount();
  R = Ask([](auto* M) { TMS7391::GetHardwareID(M); });
  ASSERT_TRUE(R);
  EXPECT_DOUBLE_EQ(R->FVersion, Code);
  // For a 7391 the version answer already names the device, so no command reaches the emulator.
  // The later devices need one more command for their hardware ID.
  EXPECT_EQ(Sim->CommandCount(), Before + (Code == 7391 ? 0 : 1)) << "a 7391 is known without asking";
  // Each command must come back with csSuccess. A failure prints the command's name.
  for (const auto& Op : std::vector<std::function<void(TMS7391ResponseMessage*)>>{
           [](auto* M) { TMS7391::GetDisplay(M); }, [](auto* M) { TMS7391::GetWeightTableVersion(M); },
           [](auto* M) { TMS7391::KeyPress(kCLR, M); }, [](auto* M) { TMS7391::Lock(M); },
           [](auto* M) { TMS7391::Unlock(M); }, [](auto* M) { TMS7391::EnableCC(M); },
           [](auto* M) { TMS7391::DisableCC(M); }, [](auto* M) { TMS7391::ClearCurrentCount(M); },
           [](auto* M) { TMS7391::GetCount(0, M); }}) {
    R = Ask(Op);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->FState, csSuccess) << UnicodeToUTF8(CommandName(R->FCommand));
  }

  TTableTransferResult T = Read();
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_EQ(T.DeviceCode, Code);
  EXPECT_EQ(T.Image, OldImage);
  // 7 coins plus 4 notes give 11 records.
  EXPECT_EQ(T.Denoms->GetRecordCount(), 11);

  // 8 coins and 3 notes keep the count at 11 but change the records and the name, which now has a
  // trailing blank.
  const IMemDataSet New = MakeTable(8, 3, u"NEWLAND ");
  const TBytes NewImage = TDenom7391::ToBytes(New, New->GetTimestamp(), Code);
  // The machine data up to the serial number (the counters behind it move with every restart).
  const auto MachineData = Sim->ReadMemory(static_cast<uint16_t>(MachineDataAddress(Code)), 39);
  T = Write(New);
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_TRUE(T.Verified);
  EXPECT_FALSE(T.Pieces.empty());
  EXPECT_EQ(SimHolds(NewImage), "");
  // The 39 bytes of machine data read before the write are the same after it.
  EXPECT_EQ(Sim->ReadMemory(static_cast<uint16_t>(MachineDataAddress(Code)), 39), MachineData);
  // A finished write leaves the emulator unlocked.
  EXPECT_FALSE(Sim->Locked());
}

// The whole test runs once for each of the three device codes.
INSTANTIATE_TEST_SUITE_P(Devices, ScaleSimTest, ::testing::Values(7391, 7363, 7377));

class ScaleSimFaultTest : public ScaleSimTest {};

TEST_F(ScaleSimFaultTest, UnplugDuringAReadIsReportedAndTheScaleIsFoundAgain) {
  TMS7391SimFaults F;
  F.UnplugAfterBytes = 60; // a few memory reads into the table
  const IMemDataSet Table = MakeTable(20, 10);
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  Start(7391, Image, F);
  TTableTransferResult T = Read();
  // The cut is reported as a lost connection, not as bad data.
  EXPECT_FALSE(T.Success);
  EXPECT_EQ(T.FailedState, csFailedNotConnected);
  // The handler finds the replugged emulator by itself, and the next read returns the full image
  // unchanged.
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 20000)) << "the scale is found again";
  T = Read();
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_EQ(T.Image, Image);
}

TEST_F(ScaleSimFaultTest, UnplugDuringAWriteAndASecondWriteRestoresTheTable) {
  const IMemDataSet Old = MakeTable(20, 10);
  Start(7391, TDenom7391::ToBytes(Old, Old->GetTimestamp(), 7391));
  const IMemDataSet New = MakeTable(25, 12, u"NEWLAND ");
  const TBytes NewImage = TDenom7391::ToBytes(New, New->GetTimestamp(), 7391);
  TMS7391Simulator* S = Sim.get();
  Observer.SetOnProgress([S](int64_t Done) {
    // The first piece is in: pull the cable.
    if (Done > 0 && Done < TableImageSize) S->Unplug();
  });
  // The hook unplugs the emulator at the first progress report that is above 0 and below the whole
  // image, so this write fails part way.
  TTableTransferResult T = Write(New);
  // The hook is removed so the repeat write can run to its end.
  Observer.SetOnProgress(nullptr);
  EXPECT_FALSE(T.Success);
  EXPECT_EQ(T.FailedState, csFailedNotConnected);
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 20000));
  // Repeating the same write against whatever the scale now holds completes and verifies the new
  // table.
  T = Write(New);
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_TRUE(T.Verified);
  EXPECT_EQ(SimHolds(NewImage), "");
}

TEST_F(ScaleSimFaultTest, AScaleThatFallsSilentTimesOut) {
  TMS7391SimFaults F;
  F.MuteAfterCommands = 1; // the "Q" of the connection only
  Start(7391, TBytes(TableImageSize, 0), F);
  auto R = Ask([](auto* M) { TMS7391::GetSoftwareVersion(M); });
  ASSERT_TRUE(R) << "the requester must hear back";
  // The requester is still answered, with csFailedOnDevice, once the handler stops waiting.
  EXPECT_EQ(R->FState, csFailedOnDevice);
}

TEST_F(ScaleSimFaultTest, DamagedAnswersFailTheRead) {
  TMS7391SimFaults F;
  // Every third memory answer is damaged with the range kind of corruption. The read must end with
  // csFailedData and hand out no table.
  F.CorruptReadEvery = 3;
  F.CorruptKind = scRange;
  const IMemDataSet Table = MakeTable(20, 10);
  Start(7391, TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391), F);
  const TTableTransferResult T = Read();
  EXPECT_FALSE(T.Success);
  EXPECT_EQ(T.FailedState, csFailedData);
  EXPECT_FALSE(T.Denoms);
}

TEST_F(ScaleSimFaultTest, AnswersInSmallPiecesReadTheSame) {
  TMS7391SimFaults F;
  // Answers arrive in pieces of at most 3 bytes, and the reassembled image must equal the stored
  // one.
  F.SplitMax = 3;
  const IMemDataSet Table = MakeTable(12, 6);
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  Start(7391, Image, F);
  const TTableTransferResult T = Read();
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_EQ(T.Image, Image);
}

TEST_F(ScaleSimFaultTest, AShrinkingWriteCutEarlyIsFinishedExactlyByTheSameWriteAndUndoneByItsBackup) {
  const IMemDataSet Old = MakeTable(30, 12);
  const TBytes OldImage = TDenom7391::ToBytes(Old, Old->GetTimestamp(), 7391);
  Start(7391, OldImage);
  // The new table has 20 coins and no notes, against 30 coins and 12 notes in the old one. So the
  // old image holds records past the new table's end.
  const IMemDataSet New = MakeTable(20, 0, u"NEWLAND ");
  const TBytes NewImage = TDenom7391::ToBytes(New, New->GetTimestamp(), 7391);
  TMS7391Simulator* S = Sim.get();
  Observer.SetOnProgress([S](int64_t Done) {
    if (Done > 0 && Done < TableImageSize) S->Unplug();
  });
  const TTableTransferResult Cut = Write(New);
  Observer.SetOnProgress(nullptr);
  // The cut write reports that part of the table was written, and it names the backup taken before
  // writing.
  ASSERT_FALSE(Cut.Success);
  EXPECT_TRUE(Cut.PartlyWritten);
  ASSERT_FALSE(Cut.BackupPath.empty());
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 20000));

  TTableTransferResult T = Write(New);
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_TRUE(T.Verified);
  EXPECT_EQ(SimHolds(NewImage), ""); // no stale record or package left behind
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 20000));

  // The backup of the cut write is the old table; written back, it restores it byte for byte.
  TTableWriteOptions Restore;
  // The backup file is read back whole as a raw image and written with no table.
  std::ifstream In(UnicodeToUTF8(Cut.BackupPath), std::ios::binary);
  Restore.Image.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  EXPECT_EQ(Restore.Image, OldImage);
  T = Write(Restore);
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_EQ(SimHolds(OldImage), "");
}

TEST_F(ScaleSimFaultTest, AnImageForAnotherDeviceIsRefusedBeforeTheScaleIsLocked) {
  const IMemDataSet Table = MakeTable(5, 3);
  // The emulator is a 7363 holding a 7363 image, while the image to be written is made for a 7391.
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7363);
  Start(7363, Image);
  // The connection's commands are cleared so that only the commands of this write are checked.
  Sim->ClearCommands();
  TTableWriteOptions O;
  O.Image = TDenom7391::ToBytes(MakeTable(6, 3), Table->GetTimestamp(), 7391);
  const TTableTransferResult T = Write(O);
  EXPECT_FALSE(T.Success);
  EXPECT_NE(T.Message.find("nothing was written"), std::string::npos) << T.Message;
  // Neither a lock nor a memory write reached the emulator, and its memory still holds the 7363
  // image.
  EXPECT_FALSE(SimSaw("lock"));
  EXPECT_FALSE(SimSaw("write"));
  EXPECT_EQ(SimHolds(Image), "");
}

TEST_F(ScaleSimFaultTest, ABackupReadDamagedWhereTheWriteChangesNothingIsMendedFromTheReadBack) {
  const IMemDataSet Table = MakeTable(5, 3);
  const TBytes OldImage = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  Start(7391, OldImage);
  // Reads of the write: machine data, the denominations, two of packages, then the name and date,
  // whose byte 5 the damage inverts. The new image has exactly that byte there, so the write leaves
  // it alone and only the read-back shows what the scale really holds.
  TMS7391SimFaults F;
  F.CorruptReadOnly = 5;
  // The fault is set after Start, so the reads of the connection are not affected.
  Sim->SetFaults(F);
  IMemDataSet Changed = MakeTable(5, 3);
  // A changed reference weight makes the new image differ from the old one apart from the damaged
  // byte.
  NthDenom(Changed, 1)->SetWeightRef1(7.25);
  TTableWriteOptions O;
  O.Image = TDenom7391::ToBytes(Changed, Table->GetTimestamp(), 7391);
  // At that byte the new image takes the inverted value the damaged read will show, so the backup
  // read sees no difference there.
  O.Image[RegionNameAddress + 5] = static_cast<uint8_t>(OldImage[RegionNameAddress + 5] ^ 0xFF);
  O.BackupPath = UTF8ToUnicode((SimFolder() / "backups" / "before.bin").string());
  const TTableTransferResult T = Write(O);
  // The mended backup at BackupPath must equal the old image. The damaged read is kept at
  // UnreliableBackupPath and still differs at that byte.
  EXPECT_TRUE(T.BackupUnreliable) << T.Message;
  EXPECT_NE(T.Message.find("kept as"), std::string::npos) << T.Message;
  const auto Load = [](const UnicodeString& Path) {
    std::ifstream In(UnicodeToUTF8(Path), std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(Load(T.BackupPath), OldImage);
  const TBytes Damaged = Load(T.UnreliableBackupPath);
  ASSERT_EQ(Damaged.size(), OldImage.size());
  EXPECT_NE(Damaged[RegionNameAddress + 5], OldImage[RegionNameAddress + 5]);
}

TEST_F(ScaleSimFaultTest, AnUnansweredLockIsUndoneOnceTheLineIsQuiet) {
  // Every answer comes later than the handler waits: the lock reaches the scale, its answer does not
  // reach the transfer in time, and the unlock must still be sent once the line has settled.
  TMS7391SimFaults F;
  // Every answer arrives 600 ms after the handler has stopped waiting for it.
  F.ExtraLatencyMs = static_cast<int32_t>(TMS7391Handler::AnswerTimeoutMs + 600);
  const IMemDataSet Table = MakeTable(3, 1);
  Start(7391, TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391), F);
  const TTableTransferResult T = Read();
  EXPECT_FALSE(T.Success);
  EXPECT_TRUE(SimSaw("lock"));
  EXPECT_TRUE(SimSaw("unlock"));
  // Within 20 seconds the late unlock takes effect and the emulator is no longer locked.
  EXPECT_TRUE(WaitFor([this] { return !Sim->Locked(); }, 20000));
}

TEST_F(ScaleSimFaultTest, AHalfWrittenTableIsReadAsTheImageItIs) {
  const IMemDataSet Table = MakeTable(3, 2);
  TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  // The first package record names a denomination the table does not have.
  Image[MemoryLayoutOf(7391).Packages + 1] ^= 0x10;
  Start(7391, Image);
  TTableTransferResult T = Read();
  // The strict read refuses the table with csFailedData. The raw fallback returns the image as
  // stored, with no table, and leaves the emulator unlocked.
  EXPECT_FALSE(T.Success);
  EXPECT_EQ(T.FailedState, csFailedData);
  T = Read(true);
  ASSERT_TRUE(T.Success) << T.Message;
  EXPECT_FALSE(T.Denoms);
  EXPECT_EQ(T.Image, Image);
  EXPECT_FALSE(Sim->Locked());
}

TEST(ScaleConnectError, WhyThePortCouldNotBeOpenedReachesTheStatus) {
  // A declared "port" that is no terminal: the open fails with ENOTTY.
  const std::string Path = (SimFolder() / "not-a-terminal").string();
  // A plain file holding one newline, so it exists but is not a terminal.
  std::ofstream(Path).put('\n');
  // The port number found for this path goes into the handler's own port list, together with the
  // path.
  const int32_t Number = PortNumberOf(Path);
  TMS7391Status::StatusDisconnected();
  auto System = std::make_unique<TMessageSystem>();
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT"));
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL"));
  System->AddMessageHandler(TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, [Number, Path] {
    IMemDataSet Ports = CreateDataSet(u"COMPorts", ComPortsSchema);
    Ports->AddRecord({Number, UTF8ToUnicode(Path), u"", u"", u"USB\\VID_04D8&PID_000A"});
    return Ports;
  }));
  // The failed open is recorded in the shared status; the test waits for a nonzero error code.
  EXPECT_TRUE(WaitFor([] { return TMS7391::LastConnectError().Error != 0; }, 10000));
  const TScaleConnectError E = TMS7391::LastConnectError();
  // The record keeps the errno value, the port number and a text that contains the path.
  EXPECT_EQ(E.Error, uint32_t(ENOTTY));
  EXPECT_EQ(E.Port, Number);
  EXPECT_NE(UnicodeToUTF8(E.Text).find(Path), std::string::npos) << UnicodeToUTF8(E.Text);
  System->ShutDown();
  System.reset();
  TMS7391Status::StatusDisconnected();
  // The recorded error is cleared so later tests do not see it.
  TMS7391Status::SetLastConnectError(0, 0, {});
}

} // namespace
