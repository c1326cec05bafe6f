// A table file loaded into the emulated memory through the image code, read back over the wire.
#include "dataset/DataSetIO.h"
#include "platform/Streams.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391Answers.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

namespace {

// For each of three device codes this saves the euro table as a data-set file, boots the emulator
// from it and reads the whole image back, so the image code must lay out the same table to match
// what TDenom7391::ToBytes builds for that code.
TEST(SimTableTest, DenominationsFileIsReadBackByteForByteOnEveryFamily) {
  TTempFolder Dir;
  const std::string File = Dir.File("euro.mds");
  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(File));
  for (const int32_t Code : {7391, 7363, 7377}) {
    // Tags each failure with the device code, since all three codes run through the same
    // assertions.
    SCOPED_TRACE(Code);
    TMS7391SimOptions O;
    O.DeviceCode = Code;
    O.TableFile = File;
    TMS7391Simulator Sim(O);
    Sim.Start();
    TSimHostPort Port(Sim.SlavePath());
    // Addresses 0 to TableImageSize - 1 are inclusive, so this yields TableImageSize bytes; if any
    // block answer comes back short, SimReadRange returns empty and the size assertion fails.
    std::vector<uint8_t> Read = SimReadRange(Port, 0, TableImageSize - 1);
    // The 7363 keeps its machine data inside the image's span, where the table leaves zeros.
    if (Code == 7363) std::fill_n(Read.begin() + MachineDataAddress(Code), MachineDataLength, 0);
    const TBytes Expected = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), Code);
    ASSERT_EQ(Read.size(), Expected.size());
    EXPECT_TRUE(Read == Expected);
    // The records the image code sorted first: the coin, then the note.
    EXPECT_EQ(ToHex(std::span(Read).first(20)), Plain(CoinRecord));
    // Each record is 20 bytes, so the second one starts at offset 20 and ends at offset 39.
    EXPECT_EQ(ToHex(std::span(Read).subspan(20, 20)), Plain(NoteRecord));
  }
}

// The file holds an image already laid out for 7391, but the emulator runs as 7377, so the bytes
// read back must match the 7377 layout of the same table.
TEST(SimTableTest, WholeImageFileIsLaidOutAgainForTheFamilyAndKeepsItsName) {
  TTempFolder Dir;
  const std::string File = Dir.File("euro.bin");
  const TBytes Image7391 = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
  WriteFileBytes(UTF8ToUnicode(File), Image7391);
  TMS7391SimOptions O;
  O.DeviceCode = 7377;
  O.TableFile = File;
  TMS7391Simulator Sim(O);
  Sim.Start();
  TSimHostPort Port(Sim.SlavePath());
  EXPECT_TRUE(SimReadRange(Port, 0, TableImageSize - 1) == TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7377));
  // RegionNameAddress through RegionNameAddress + 7 is eight bytes, compared with the name padded
  // by two leading spaces.
  EXPECT_EQ(ToHex(SimReadRange(Port, RegionNameAddress, RegionNameAddress + 7)), ToHex(Bytes("  EUROPE")));
}

TEST(SimTableTest, TableVersionAnswersTheImageDate) {
  TMS7391SimOptions O;
  // TableImage hands over the bytes directly, so no file is involved in this test.
  O.TableImage = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
  TMS7391Simulator Sim(O);
  Sim.Start();
  TSimHostPort Port(Sim.SlavePath());
  // Command 0x07 with no parameters; exactly AnswerLenVersionWeightTable bytes are awaited.
  const auto A = Port.Command(SimFrame(0x07), AnswerLenVersionWeightTable);
  EXPECT_EQ(ToHex(A), Plain("19 05 21 13 45 30 00 00 4F 4B 0D 0A"));
  TWeightTableVersionAnswer V;
  // ASSERT stops the test before V is read if decoding fails; the decoded moment must then equal
  // TableMoment within EXPECT_DOUBLE_EQ's tolerance.
  ASSERT_TRUE(DecodeWeightTableVersionAnswer(A, V));
  EXPECT_TRUE(V.ValidMoment);
  EXPECT_DOUBLE_EQ(V.Version, TableMoment());
}

// No case calls Start, so each bad table or option has to throw ESimulatorError from the
// constructor itself.
TEST(SimTableTest, BadTablesAndOptionsAreRefusedBeforeAnythingRuns) {
  TTempFolder Dir;
  WriteFileBytes(UTF8ToUnicode(Dir.File("damaged.mds")), Hex("01 02 03 04 05"));
  // Two copies of the same coin record back to back, so the file repeats a record.
  const TBytes Twice = [] {
    TBytes B = Hex(CoinRecord);
    const TBytes C = Hex(CoinRecord);
    B.insert(B.end(), C.begin(), C.end());
    return B;
  }();
  WriteFileBytes(UTF8ToUnicode(Dir.File("twice.bin")), Twice);
  WriteFileBytes(UTF8ToUnicode(Dir.File("table.txt")), Hex(CoinRecord));
  // Starts from default options and lets the given lambda change a single field, with access to
  // Dir for file paths, so each case departs from the defaults in one way only.
  const auto Options = [&Dir](auto Change) {
    TMS7391SimOptions O;
    Change(O, Dir);
    return O;
  };
  const std::vector<TMS7391SimOptions> Bad = {
      Options([](TMS7391SimOptions& O, const TTempFolder& D) { O.TableFile = D.File("damaged.mds"); }),
      Options([](TMS7391SimOptions& O, const TTempFolder& D) { O.TableFile = D.File("twice.bin"); }),
      Options([](TMS7391SimOptions& O, const TTempFolder& D) { O.TableFile = D.File("table.txt"); }),
      Options([](TMS7391SimOptions& O, const TTempFolder& D) { O.TableFile = D.File("missing.bin"); }),
      Options([](TMS7391SimOptions& O, const TTempFolder&) { O.DeviceCode = 7300; }),
      Options([](TMS7391SimOptions& O, const TTempFolder&) { O.Version = 41; }),
      Options([](TMS7391SimOptions& O, const TTempFolder&) { O.TableImage.assign(100, 0); }),
      Options([](TMS7391SimOptions& O, const TTempFolder& D) { O.LiveScriptFile = D.File("missing.txt"); }),
  };
  // The index goes into the failure message to show which case failed to throw.
  for (size_t I = 0; I < Bad.size(); ++I)
    EXPECT_THROW(TMS7391Simulator{Bad[I]}, ESimulatorError) << "case " << I;
}

} // namespace
