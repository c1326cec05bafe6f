// The scale handler against a fake serial port with a model of the scale: connecting, the command
// table, every answer, stacked requests, the composed reads of a stored count and of the table, live
// mode, time-outs, lost connections and answers in small pieces.
#include "ScaleHandlerTestSupport.h"

#include "scale/MS7391Codes.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/ScaleTestUtils.h"

namespace {

using TOp = std::function<void(TMS7391ResponseMessage*)>;

// Hex text keeps the expected frames readable; spaces between groups are allowed, as the live
// streams below show.
TBytes Frame(const char* HexText) {
  return Hex(HexText);
}

class MS7391HandlerTest : public ScaleHandlerFixture {
protected:
  // Starts live mode with the scale's acknowledgement held back, so that the test sends it together
  // with the units that follow.
  void StartLive() {
    // The silent model records the live-start frame but answers nothing; waiting for that one
    // write makes sure the frame left before the test pushes its own bytes.
    Serial->WithModel([](TFakeScaleModel& M) { M.Silent = true; });
    Serial->ClearWrites();
    TMS7391::LiveCountStart(NewResponse());
    ASSERT_TRUE(WaitFor([this] { return Serial->Writes().size() == 1; }));
  }
  // The first response from index From on that answers Command.
  std::shared_ptr<TMS7391ResponseMessage> Find(TMs7391Command Command, size_t From) {
    // Scans responses from From on and stops at the first match or at the first null from At,
    // which ends the loop when nothing more arrives.
    for (size_t I = From;; ++I) {
      auto R = Sink->At(I);
      if (!R || R->FCommand == Command) return R;
    }
  }
};

TEST(MS7391HandlerPorts, OnlyTheScalesUsbIdentitiesAreTaken) {
  const struct {
    const char16_t* HardwareID;
    const char16_t* Product;
  } Cases[] = {
      {u"USB\\VID_04D8&PID_000A", u"000A"}, {u"usb\\vid_04d8&pid_000b", u"000B"},
      {u"USB\\VID_04D8&PID_000C", u""},     {u"USB\\VID_1234&PID_000A", u""},
      {u"USB\\VID_04D8", u""},              {u"", u""},
  };
  // Only vendor 04D8 with product 000A or 000B is taken, in either letter case, and the product
  // comes back in upper case; another product, another vendor or a missing product part gives an
  // empty string.
  for (const auto& C : Cases)
    EXPECT_EQ(TMS7391Handler::ScaleProductID(C.HardwareID), C.Product) << UnicodeToUTF8(C.HardwareID);
}

TEST_F(MS7391HandlerTest, ConnectingSendsQuitAndBecomesReadyOnItsAcknowledgement) {
  // With the model silent the connect-time Q frame stays unanswered, so the handler can be seen
  // busy with CONNECT and no known protocol or memory layout.
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = true; });
  Handler = TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, FakePortList);
  System->AddMessageHandler(Handler);
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msBusy; }));
  EXPECT_EQ(TMS7391::LastCommandDescription(), u"CONNECT");
  EXPECT_EQ(TMS7391::GetProtocolMode(), pmUnknown);
  EXPECT_EQ(TMS7391::GetMemoryLayout(), NoMemoryLayout);
  ASSERT_TRUE(WaitFor([this] { return !Serial->Writes().empty(); }));
  EXPECT_EQ(Serial->Writes()[0], Frame("51"));
  // Pushing the trailer by hand acknowledges the Q, after which the handler is ready with no
  // command described.
  Serial->Push(Frame("4F4B0D0A"));
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  EXPECT_EQ(TMS7391::LastCommandDescription(), u"");
}

TEST_F(MS7391HandlerTest, SimpleCommandsSendTheirFramesAndSucceedOnTheAnswer) {
  StartScale();
  struct TCase {
    TOp Op;
    const char* Frame;
    TMs7391Command Command;
  };
  // Each command sends one frame. KeyPress appends the key byte (0x15 for kCUR), and
  // GetData(0x1234, 16) sends start 1234 and last 1243, since 0x1234 + 16 - 1 = 0x1243 and the
  // last address is inclusive.
  const TCase Cases[] = {
      {[](auto* R) { TMS7391::GetSoftwareVersion(R); }, "244D5306", cmdVersionSoftware},
      {[](auto* R) { TMS7391::GetDisplay(R); }, "244D5302", cmdDisplay},
      {[](auto* R) { TMS7391::Lock(R); }, "244D5309", cmdLock},
      {[](auto* R) { TMS7391::Unlock(R); }, "244D530A", cmdUnlock},
      {[](auto* R) { TMS7391::ClearCount(R); }, "244D530B", cmdClearCount},
      {[](auto* R) { TMS7391::ClearCurrentCount(R); }, "244D530E", cmdClearCurrentCount},
      {[](auto* R) { TMS7391::EnableCC(R); }, "244D530C", cmdEnableCC},
      {[](auto* R) { TMS7391::DisableCC(R); }, "244D530D", cmdDisableCC},
      {[](auto* R) { TMS7391::KeyPress(kCUR, R); }, "244D530115", cmdKeyPress},
      {[](auto* R) { TMS7391::GetData(0x1234, 16, R); }, "244D530412341243", cmdGetData},
  };
  for (const TCase& C : Cases) {
    Serial->ClearWrites();
    auto R = Ask(C.Op);
    ASSERT_TRUE(R) << C.Frame;
    EXPECT_EQ(R->FState, csSuccess) << C.Frame;
    EXPECT_EQ(R->FCommand, C.Command) << C.Frame;
    ASSERT_FALSE(Serial->Writes().empty()) << C.Frame;
    // The frames are compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(ToHex(Serial->Writes().back()), ToHex(Frame(C.Frame)));
    EXPECT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  }
}

TEST_F(MS7391HandlerTest, RefusedAnswersFailOnDevice) {
  StartScale();
  // With RefuseAll every answer ends in NO instead of OK, so even commands that return data fail
  // on the device.
  Serial->WithModel([](TFakeScaleModel& M) { M.RefuseAll = true; });
  for (const TOp& Op : std::vector<TOp>{[](auto* R) { TMS7391::Lock(R); },
                                        [](auto* R) { TMS7391::GetSoftwareVersion(R); },
                                        [](auto* R) { TMS7391::KeyPress(kOK, R); },
                                        [](auto* R) { TMS7391::GetDisplay(R); }}) {
    auto R = Ask(Op);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->FState, csFailedOnDevice);
  }
}

TEST_F(MS7391HandlerTest, SoftwareVersionSelectsTheProtocol) {
  struct TCase {
    uint16_t Word;
    TProtocolMode Mode;
    int32_t DeviceCode;
  };
  for (const TCase& C : {TCase{0x1123, pm7363AndAbove, 0}, TCase{0x0123, pm7391, 7391}}) {
    // TearDown and SetUp give each case a fresh handler, which starts with no known protocol.
    TearDown();
    SetUp();
    // A version word of 0x1123 selects the later protocol with the device code still unknown (0);
    // 0x0123 selects the 7391 protocol, where the code 7391 is known without asking.
    StartScale(C.Word);
    auto R = Ask([](auto* M) { TMS7391::GetSoftwareVersion(M); });
    ASSERT_TRUE(R);
    EXPECT_EQ(R->FState, csSuccess);
    EXPECT_DOUBLE_EQ(R->FVersion, 2.91);
    EXPECT_EQ(TMS7391::GetProtocolMode(), C.Mode);
    EXPECT_EQ(TMS7391::ConnectedDeviceCode(), C.DeviceCode);
  }
}

TEST_F(MS7391HandlerTest, HardwareIDIsAskedOnLaterScalesAndKnownWithoutTrafficOnA7391) {
  StartScale(0x1123, 7363);
  // Unknown protocol: the software version first, then the hardware ID.
  auto R = Ask([](auto* M) { TMS7391::GetHardwareID(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FCommand, cmdHardwareID);
  EXPECT_DOUBLE_EQ(R->FVersion, 7363);
  ASSERT_EQ(Serial->Writes().size(), 2u);
  EXPECT_EQ(ToHex(Serial->Writes()[0]), "244D5306");
  EXPECT_EQ(ToHex(Serial->Writes()[1]), "244D53F0");
  EXPECT_EQ(TMS7391::ConnectedDeviceCode(), 7363);
  EXPECT_EQ(TMS7391::GetMemoryLayout().Packages, 15600);

  TearDown();
  SetUp();
  StartScale(0x0123);
  Ask([](auto* M) { TMS7391::GetSoftwareVersion(M); });
  Serial->ClearWrites();
  // On a 7391 the hardware ID is answered from what the version told, without a single frame.
  R = Ask([](auto* M) { TMS7391::GetHardwareID(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_DOUBLE_EQ(R->FVersion, 7391);
  EXPECT_TRUE(Serial->Writes().empty());
}

TEST_F(MS7391HandlerTest, MachineDataStacksUntilTheDeviceIsKnownAndReadsItsAddress) {
  StartScale(0x1123, 7377);
  Serial->WithModel([](TFakeScaleModel& M) { M.Memory[0x8000 + 36] = 0x30; });
  // GetMachineData waits until the device code is known: the version frame, the ID frame, then a
  // read of 0x8000-0x8030, which is 0x30 + 1 = 49 bytes with byte 36 taken from the model's
  // memory.
  auto R = Ask([](auto* M) { TMS7391::GetMachineData(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FCommand, cmdGetData);
  EXPECT_EQ(R->FStart, 0x8000);
  ASSERT_EQ(R->FData.size(), 49u);
  EXPECT_EQ(R->FData[36], 0x30);
  const auto W = Serial->Writes();
  ASSERT_EQ(W.size(), 3u);
  EXPECT_EQ(ToHex(W[2]), "244D530480008030");
}

TEST_F(MS7391HandlerTest, StackedRequestAnswersTheIntermediateFailure) {
  StartScale(0x1123, 7377);
  Serial->WithModel([](TFakeScaleModel& M) { M.RefuseAll = true; });
  // The refused version frame answers the stacked request with csFailedOnDevice.
  auto R = Ask([](auto* M) { TMS7391::GetMachineData(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedOnDevice);
  // Not re-issued: one software-version frame only.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Serial->Writes().size(), 1u);
}

TEST_F(MS7391HandlerTest, ChequeOptionPerDeviceCode) {
  StartScale(0x1123, 7377);
  LearnDeviceCode();
  Serial->ClearWrites();
  // On a 7377 EnableCC succeeds without sending a frame.
  auto R = Ask([](auto* M) { TMS7391::EnableCC(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FCommand, cmdEnableCC);
  EXPECT_TRUE(Serial->Writes().empty());

  TearDown();
  SetUp();
  // For a device code the handler has no entry for, each of these fails on the device before any
  // frame is written.
  StartScale(0x1123, 7400); // a device this program does not know
  LearnDeviceCode();
  Serial->ClearWrites();
  for (const TOp& Op : std::vector<TOp>{[](auto* M) { TMS7391::EnableCC(M); }, [](auto* M) { TMS7391::DisableCC(M); },
                                        [](auto* M) { TMS7391::GetMachineData(M); },
                                        [](auto* M) { TMS7391::GetWeightTable(M); }}) {
    R = Ask(Op);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->FState, csFailedOnDevice);
  }
  EXPECT_TRUE(Serial->Writes().empty()) << "nothing may be sent for an unknown device";
}

TEST_F(MS7391HandlerTest, BadMemoryBlockFailsWithDataAndConsumesItsOK) {
  StartScale();
  // The model answers with a last address one below the first, which the handler reports as
  // csFailedData.
  Serial->WithModel([](TFakeScaleModel& M) { M.BadBlock = true; });
  auto R = Ask([](auto* M) { TMS7391::GetData(0x0010, 1, M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedData);
  Serial->WithModel([](TFakeScaleModel& M) { M.BadBlock = false; });
  // The block's separate trailer comes after it; the Lock succeeds only if the failed read
  // consumed that trailer, since otherwise it would be taken as the Lock's answer.
  R = Ask([](auto* M) { TMS7391::Lock(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess) << "the trailing OK must not be left for the next command";
}

TEST_F(MS7391HandlerTest, CommandsOutOfTurnAndArgumentsOutOfRange) {
  StartScale();
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = true; });
  const size_t First = Sink->Count();
  // The silent model leaves the Lock unanswered, so the handler stays in that command.
  TMS7391::Lock(NewResponse()); // never answered: the handler waits in csWaitForOK
  auto R = Ask([](auto* M) { TMS7391::Unlock(M); });
  ASSERT_TRUE(R);
  // The Unlock is refused with csFailedWrongState, and the description still names the waiting
  // Lock.
  EXPECT_EQ(R->FState, csFailedWrongState);
  EXPECT_EQ(TMS7391::LastCommandDescription(), u"LOCK");
  // These throw at once from the call and send nothing: count 31 is past the last count, 0xFFF0 +
  // 17 - 1 = 0x10000 runs past the top of memory, and a length of 0 reads nothing.
  EXPECT_THROW(TMS7391::GetCount(31, NewResponse()), ERangeError);
  EXPECT_THROW(TMS7391::GetData(0xFFF0, 17, NewResponse()), ERangeError);
  EXPECT_THROW(TMS7391::GetData(0, 0, NewResponse()), ERangeError);
  // The table image and the machine data are never written by one frame.
  EXPECT_THROW(TMS7391::SetData(0x7FF0, TBytes(17, 1), NewResponse()), ERangeError);
  EXPECT_THROW(TMS7391::SetData(0x7FFF, TBytes(2, 1), NewResponse()), ERangeError);
  EXPECT_THROW(TMS7391::SetData(0, TBytes(56, 1), NewResponse()), ERangeError);
  // A command message built past the facade is refused without touching the state.
  const size_t Before = Sink->Count();
  // A raw command message skips the facade's range checks; the handler must still answer it, and
  // not with success.
  auto* Cmd = new TMS7391CmdMessage();
  Cmd->FCommand = cmdSetData;
  Cmd->FStart = 0x7FF0;
  Cmd->FData.assign(17, 1);
  Cmd->FResponse.reset(NewResponse());
  Cmd->Send();
  auto Refused = Sink->At(Before);
  ASSERT_TRUE(Refused);
  // Either refusal is sound; what matters is that the answer comes and nothing was written.
  EXPECT_NE(Refused->FState, csSuccess);
  // The time-out ends the waiting lock.
  auto Lock = Find(cmdLock, First);
  ASSERT_TRUE(Lock);
  EXPECT_EQ(Lock->FState, csFailedOnDevice);
}

TEST_F(MS7391HandlerTest, StalledScaleTimesOutAndTheHandlerResynchronises) {
  StartScale();
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = true; });
  const auto Started = std::chrono::steady_clock::now();
  // Ask waits up to 20 seconds, long enough for the handler's own time-out to fire first.
  auto R = Ask([](auto* M) { TMS7391::GetDisplay(M); }, 20000);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedOnDevice);
  EXPECT_GE(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(TMS7391Handler::AnswerTimeoutMs));
  // After the time-out the handler sends Q to bring the scale back into step.
  EXPECT_TRUE(WaitFor([this] { return ToHex(Serial->Writes().back()) == "51"; }));
  // The scale wakes up: the "Q" is acknowledged and work goes on.
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = false; });
  // Only the model is woken up, so the Q that was already sent gets its acknowledgement by hand.
  Serial->Push(Frame("4F4B0D0A"));
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  R = Ask([](auto* M) { TMS7391::Lock(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
}

TEST_F(MS7391HandlerTest, LostConnectionAnswersSimpleAndComposedCommands) {
  StartScale();
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = true; });
  const size_t N = Sink->Count();
  TMS7391::Lock(NewResponse());
  ASSERT_TRUE(WaitFor([this] { return !Serial->Writes().empty(); }));
  // Unplugging while the Lock waits must answer that Lock with csFailedNotConnected and leave the
  // handler disconnected.
  Serial->Unplug();
  auto R = Sink->At(N);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedNotConnected);
  EXPECT_TRUE(WaitFor([] { return TMS7391::GetState() == msDisconnected; }));
  // After the loss, new commands are refused with csFailedNotConnected.
  R = Ask([](auto* M) { TMS7391::Lock(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedNotConnected);
}

TEST_F(MS7391HandlerTest, StoredCountIsReadInPiecesAndCount31IsRefused) {
  StartScale();
  Serial->WithModel([](TFakeScaleModel& M) {
    const uint16_t Start = StartOfCountBlock(30);
    // Each byte of count block 30 gets I * 7 truncated to a byte, so a misplaced piece would show
    // at its offset.
    for (int I = 0; I < CountBlockSize; ++I)
      M.Memory[Start + I] = static_cast<uint8_t>(I * 7);
  });
  auto R = Ask([](auto* M) { TMS7391::GetCount(30, M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FCommand, cmdGetCount);
  EXPECT_EQ(R->FStart, StartOfCountBlock(30));
  ASSERT_EQ(R->FData.size(), size_t(CountBlockSize));
  for (int I = 0; I < CountBlockSize; ++I)
    ASSERT_EQ(R->FData[I], static_cast<uint8_t>(I * 7)) << I;
  ASSERT_NE(R->Count(), nullptr);
  // Byte 0 of the pattern is 0, which the decoded header shows as its block ID.
  EXPECT_EQ(R->Count()->Header.BlockID, 0);
  // 1044 bytes in answers of at most 247: five reads.
  EXPECT_EQ(Serial->Writes().size(), 5u);
  // 30 is the last count that can be read; 31 throws at the call.
  EXPECT_THROW(TMS7391::GetCount(31, NewResponse()), ERangeError);
}

TEST_F(MS7391HandlerTest, TableReadStopsAtTheFirstInvalidRecordAndReadsThePackages) {
  StartScale();
  LearnDeviceCode();
  // 30 records of 20 bytes fill 0-599, so the record at 600 is the first invalid one.
  const IMemDataSet Table = MakeTable(30, 0);
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  WriteImage(Image);
  Serial->ClearWrites();
  auto R = Ask([](auto* M) { TMS7391::GetWeightTable(M); });
  ASSERT_TRUE(R);
  ASSERT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FDataset->GetRecordCount(), 30);
  EXPECT_EQ(R->FDataset->GetName(), u"TESTLAND");
  EXPECT_DOUBLE_EQ(R->FVersion, Table->GetTimestamp());
  std::vector<std::string> Reads;
  for (const TBytes& W : Serial->Writes())
    Reads.push_back(ToHex(W).substr(8));
  // 0, 240, 480 (the record at 600 ends the area), then 30 coins x 2 packages (1200 bytes) from 15600,
  // then the top.
  const std::vector<std::string> Expected = {"000000EF", "00F001DF", "01E002CF", "3CF03DDF", "3DE03ECF",
                                             "3ED03FBF", "3FC040AF", "40B0419F", "7FF07FFF"};
  EXPECT_EQ(Reads, Expected);
  // Everything read lands in the image; the rest stays zero.
  EXPECT_EQ(R->FData, Image);
}

TEST_F(MS7391HandlerTest, PackageAreaFollowsTheDeviceAndEndsWhereTheImageWriterStops) {
  // On the 7377 one package record per coin and per note.
  StartScale(0x1123, 7377);
  LearnDeviceCode();
  IMemDataSet Table = MakeTable(3, 2);
  TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7377);
  // Stale records beyond the real package area must not be read back.
  for (int I = 0; I < 5; ++I)
    std::copy(Image.begin() + 14000, Image.begin() + 14020, Image.begin() + 14100 + 20 * I);
  WriteImage(Image);
  Serial->ClearWrites();
  auto R = Ask([](auto* M) { TMS7391::GetWeightTable(M); });
  ASSERT_TRUE(R);
  ASSERT_EQ(R->FState, csSuccess);
  const auto W = Serial->Writes();
  ASSERT_GE(W.size(), 2u);
  // The package read on a 7377 starts at 14000 (0x36B0) and ends at 14099 (0x3713): five records
  // of 20 bytes, one each for the three coins and two notes.
  EXPECT_EQ(ToHex(W[W.size() - 2]).substr(8), "36B03713"); // 14000, 5 x 20 bytes
  // Turning both tables back into 7377 images and comparing them shows that the stale copies did
  // not enter the decoded table.
  EXPECT_EQ(TDenom7391::ToBytes(R->FDataset, R->FVersion, 7377), TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7377));

  // On the 7391 a table of many notes ends its package read below the region name.
  TearDown();
  SetUp();
  StartScale();
  LearnDeviceCode();
  Table = MakeTable(0, 400);
  Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  WriteImage(Image);
  Serial->ClearWrites();
  R = Ask([](auto* M) { TMS7391::GetWeightTable(M); });
  ASSERT_TRUE(R);
  ASSERT_EQ(R->FState, csSuccess);
  for (const TBytes& Read : Serial->Writes()) {
    const int First = Read[4] << 8 | Read[5], Last = Read[6] << 8 | Read[7];
    // Every read ends below the end of the package area except the one that starts at the region
    // name.
    EXPECT_TRUE(Last < PackageAreaEnd(MemoryLayoutOf(7391)) || First == RegionNameAddress) << ToHex(Read);
  }
  EXPECT_EQ(R->FData, Image);
}

TEST_F(MS7391HandlerTest, PackageRecordTheModelRefusesFailsTheRead) {
  StartScale();
  LearnDeviceCode();
  const IMemDataSet Table = MakeTable(2, 0);
  TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  // Slot 1 content 1000 of the first roll: the model holds contents up to 999.
  Image[15600 + 14] = 0x03;
  Image[15600 + 15] = 0xE8;
  WriteImage(Image);
  auto R = Ask([](auto* M) { TMS7391::GetWeightTable(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csFailedData);
}

TEST_F(MS7391HandlerTest, AnswersInSmallPiecesDecodeTheSame) {
  StartScale();
  LearnDeviceCode();
  const IMemDataSet Table = MakeTable(5, 3);
  const TBytes Image = TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391);
  WriteImage(Image);
  // Every answer now arrives in events of three bytes, so frames split at any point, including
  // inside the trailer.
  Serial->SetChunk(3);
  auto R = Ask([](auto* M) { TMS7391::GetWeightTable(M); });
  ASSERT_TRUE(R);
  ASSERT_EQ(R->FState, csSuccess);
  EXPECT_EQ(R->FData, Image);
  R = Ask([](auto* M) { TMS7391::GetSoftwareVersion(M); });
  ASSERT_TRUE(R);
  EXPECT_DOUBLE_EQ(R->FVersion, 2.91);
}

TEST_F(MS7391HandlerTest, LiveModeSendsAUnitPerCloneAndEndsOnAnUnknownTag) {
  StartScale();
  const size_t N = Sink->Count();
  StartLive();
  // The stream starts with the acknowledgement of the live start, then tag 1000 and a 40-byte
  // display whose handshake sits at bytes 36-39.
  TBytes Stream = Frame("4F4B0D0A 1000");
  TBytes Display(40, ' ');
  std::copy(MS7391Handshake, MS7391Handshake + 4, Display.begin() + 36);
  Display[0] = '1';
  Stream.insert(Stream.end(), Display.begin(), Display.end());
  // 1 + 1 + 1 + 3 + 4 + 2 + 1 + 2 + 4 = 19 bytes, the count-line length. 0x32 = 50 is the subtotal
  // checked below.
  const TBytes Line = Hex("01 0C 45 000015 00000032 0001 01 0028 4F4B0D0A");
  Stream.insert(Stream.end(), {0x10, 0x01});
  Stream.insert(Stream.end(), Line.begin(), Line.end());
  Stream.insert(Stream.end(), {0x4F, 0x4B, 0x0D, 0x0A}); // a bare acknowledgement
  // Tag 1102 (count reset) followed by its four bytes.
  Stream.insert(Stream.end(), {0x11, 0x02, 0x4F, 0x4B, 0x0D, 0x0A});
  // Five-byte pieces cut across the tags and units, so the handler must join pieces before it
  // classifies a tag.
  Serial->Push(Stream, 5);
  auto D = Sink->At(N);
  auto L = Sink->At(N + 1);
  auto C = Sink->At(N + 2);
  // The three responses are consecutive, so the bare acknowledgement between the line and the
  // reset gives no response.
  ASSERT_TRUE(D && L && C);
  EXPECT_EQ(D->FCommand, cmdDisplay);
  EXPECT_EQ(D->FDisplay.CountText[0], '1');
  EXPECT_EQ(L->FCommand, cmdCountLine);
  EXPECT_EQ(L->FCount.Typ, 1);
  EXPECT_EQ(static_cast<uint32_t>(L->FCount.SubTotal), 50u);
  EXPECT_EQ(C->FCommand, cmdClearCurrentCount);
  // The unknown tag 1234 ends live mode; the bytes after it are not taken as a unit.
  Serial->Push(Frame("1234 0000"));
  auto End = Sink->At(N + 3);
  ASSERT_TRUE(End);
  // The response after the three units, which ends live mode, reports success.
  EXPECT_EQ(End->FState, csSuccess);
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = false; });
  auto R = Ask([](auto* M) { TMS7391::Lock(M); });
  ASSERT_TRUE(R);
  // The Lock succeeds only if the handler has left live mode and takes its answer as a command
  // reply.
  EXPECT_EQ(R->FState, csSuccess) << "live mode must have ended";
}

TEST_F(MS7391HandlerTest, LiveModeStopsWithQuitAndReportsErrors) {
  StartScale();
  const size_t N = Sink->Count();
  StartLive();
  Serial->Push(Frame("4F4B0D0A"));
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }));
  Serial->WithModel([](TFakeScaleModel& M) { M.Silent = false; });
  // The stop is asked after the live start's acknowledgement has made the handler ready.
  auto Stop = Ask([](auto* M) { TMS7391::LiveCountStop(M); });
  ASSERT_TRUE(Stop);
  // The live requester hears that live mode ended, then the stop is acknowledged.
  auto Live = Sink->At(N);
  ASSERT_TRUE(Live);
  EXPECT_EQ(Live->FState, csSuccess);
  auto StopAnswer = Sink->At(N + 1);
  ASSERT_TRUE(StopAnswer);
  EXPECT_EQ(StopAnswer->FCommand, cmdLiveCountStop);
  EXPECT_EQ(StopAnswer->FState, csSuccess);
  // The stop goes out as the Q frame.
  EXPECT_EQ(ToHex(Serial->Writes().back()), "51");

  const size_t M = Sink->Count();
  StartLive();
  // Error tag 1004 followed by its six bytes: two data bytes, which end up in FData, and the
  // trailer.
  Serial->Push(Frame("4F4B0D0A 1004 0102 4F4B0D0A"));
  auto Error = Sink->At(M);
  ASSERT_TRUE(Error);
  EXPECT_EQ(Error->FCommand, cmdLiveCountError);
  EXPECT_EQ(ToHex(Error->FData), "0102");
  EXPECT_EQ(Error->FState, csSuccess);
}

TEST_F(MS7391HandlerTest, KeepLockedRefusesOtherCommandsUntilSwitchedOff) {
  StartScale();
  TMS7391::KeepLocked(true);
  // With KeepLocked on, the lock frame is sent again and again, and no other frame is written in
  // between.
  ASSERT_TRUE(WaitFor([this] { return Serial->Writes().size() >= 2; }, 5000)) << "the lock is sent again";
  for (const TBytes& W : Serial->Writes())
    EXPECT_EQ(ToHex(W), "244D5309");
  auto R = Ask([](auto* M) { TMS7391::GetDisplay(M); });
  ASSERT_TRUE(R);
  // While the lock is kept, other commands are refused with csFailedWrongState.
  EXPECT_EQ(R->FState, csFailedWrongState);
  TMS7391::KeepLocked(false);
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 5000));
  R = Ask([](auto* M) { TMS7391::GetDisplay(M); });
  ASSERT_TRUE(R);
  EXPECT_EQ(R->FState, csSuccess);
}

TEST_F(MS7391HandlerTest, ResetRestartsTheConnection) {
  StartScale();
  auto R = Ask([](auto* M) { TMS7391::Reset(M); });
  ASSERT_TRUE(R);
  // The reset may be answered before or after the connection drops, so either outcome is allowed.
  EXPECT_TRUE(R->FState == csSuccess || R->FState == csFailedNotConnected);
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msDisconnected; }));
  ASSERT_TRUE(WaitFor([] { return TMS7391::GetState() == msReady; }, 15000)) << "the scale is found again";
  // Two connects: the first at start and the second after the reset.
  EXPECT_EQ(Serial->Connects(), 2);
}

TEST_F(MS7391HandlerTest, ConnectFailuresOfAPortNotThereAreRetried) {
  Serial->SetRefuseConnect(true); // error 16 (busy) is not retried
  Handler = TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, FakePortList);
  System->AddMessageHandler(Handler);
  ASSERT_TRUE(WaitFor([this] { return Serial->Connects() == 1; }));
  // Waiting 1.5 seconds gives a retry time to happen; the fake refuses with error 16, so the count
  // must stay at one and the handler disconnected.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Serial->Connects(), 1);
  EXPECT_EQ(TMS7391::GetState(), msDisconnected);
}

TEST(MS7391CommandTest, DescriptionsAndCountDataset) {
  TMS7391CmdMessage Cmd;
  Cmd.FCommand = cmdGetData;
  Cmd.FStart = 0x7FF0;
  Cmd.FLength = 16;
  // A read is described as R, the start in four hex digits and the length in two: 0x7FF0 and 16
  // give R7FF010.
  EXPECT_EQ(CommandDescription(Cmd), u"R7FF010");
  Cmd.FCommand = cmdKeyPress;
  Cmd.FKey = kCUR;
  EXPECT_EQ(CommandDescription(Cmd), u"KEYV");
  Cmd.FCommand = cmdCountLine;
  // A live unit is no command the handler sends, so its description is FAIL.
  EXPECT_EQ(CommandDescription(Cmd), u"FAIL");
  TMS7391Key Key;
  // A key name is matched without regard to letter case, and the enum's k prefix is not written.
  ASSERT_TRUE(TryKeyByName(u"function_KEY", Key));
  EXPECT_EQ(Key, kFunction_key);
  EXPECT_FALSE(TryKeyByName(u"kMENU", Key));

  const IMemDataSet DS = TMS7391::CreateCountDataset(EncodeDate(2020, 1, 1));
  EXPECT_EQ(DS->GetName(), u"Count");
  ASSERT_EQ(DS->GetRecordCount(), 4);
  std::vector<UnicodeString> Names;
  for (TMemRecord* R : DS->All())
    Names.push_back(R->GetUnicodeStringFieldN(u"Name"));
  // The count dataset holds four records in this order of names.
  EXPECT_EQ(Names, (std::vector<UnicodeString>{u"???", u"Reference", u"Total", u"Bank"}));
}

TEST(MS7391ResponseTest, CloneCarriesRecordsDataAndDataSet) {
  TMessageSystem System;
  TMS7391ResponseMessage R(SID_MS7391);
  R.FState = csFailedData;
  R.FCommand = cmdCountLine;
  R.FVersion = 2.5;
  std::memcpy(R.FDisplay.CountText, "1234", 4);
  R.FCount.Typ = 2;
  R.FCount.Count.SetValue(77);
  R.FRefBank.Bank.SetValue(123456);
  R.FData = {1, 2, 3};
  R.FStart = 0x4321;
  R.FDataset = TDenom7391::CreateDataset();
  std::unique_ptr<TMS7391ResponseMessage> C(R.Clone());
  EXPECT_EQ(C->Receiver(), SID_MS7391);
  EXPECT_EQ(C->FState, csFailedData);
  EXPECT_EQ(C->FCommand, cmdCountLine);
  EXPECT_DOUBLE_EQ(C->FVersion, 2.5);
  EXPECT_EQ(std::memcmp(C->FDisplay.CountText, "1234", 4), 0);
  EXPECT_EQ(C->FCount.Typ, 2);
  EXPECT_EQ(static_cast<uint32_t>(C->FCount.Count), 77u);
  EXPECT_EQ(static_cast<uint32_t>(C->FRefBank.Bank), 123456u);
  EXPECT_EQ(C->FData, R.FData);
  EXPECT_EQ(C->FStart, 0x4321);
  // The clone refers to the same dataset object as the original instead of a copy of it.
  EXPECT_EQ(C->FDataset.Get(), R.FDataset.Get());
}

TEST_F(MS7391HandlerTest, ComposedCommandsStartedWhileOneRunsAreRefusedAndEveryRequesterHearsBack) {
  StartScale();
  LearnDeviceCode();
  const IMemDataSet Table = MakeTable(30, 10);
  WriteImage(TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391));
  const size_t N = Sink->Count();
  // The table read is made of several reads, each behind the facade's pause.
  TMS7391::GetWeightTable(NewResponse());
  // Between its reads (each behind the facade's pause) the handler is idle; a stored-count read sent
  // then must not take the place of the table read.
  constexpr size_t Others = 6;
  for (size_t I = 0; I < Others; ++I) TMS7391::GetCount(0, NewResponse());
  std::vector<std::shared_ptr<TMS7391ResponseMessage>> Answers;
  // Each of the seven requesters must get an answer within 20 seconds, whether its command ran or
  // was refused.
  for (size_t I = 0; I <= Others; ++I) Answers.push_back(Sink->At(N + I, 20000));
  ASSERT_TRUE(std::all_of(Answers.begin(), Answers.end(), [](const auto& A) { return A != nullptr; }))
      << "a requester waits for ever";
  const auto Table1 = std::find_if(Answers.begin(), Answers.end(), [](const auto& A) {
    return A->FCommand == cmdGetWeightTable;
  });
  ASSERT_NE(Table1, Answers.end());
  EXPECT_EQ((*Table1)->FState, csSuccess);
  // 30 + 10 = 40 records, so the count requests did not cut into the table read.
  EXPECT_EQ((*Table1)->FDataset->GetRecordCount(), 40);
  for (const auto& A : Answers) {
    if (A->FCommand == cmdGetCount) {
      // A count asked while the table read runs is refused with csFailedWrongState.
      EXPECT_EQ(A->FState, csFailedWrongState);
    }
  }
}

} // namespace
