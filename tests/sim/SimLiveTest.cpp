// Live count mode: the units of a script or of the demo, with their tags, ended by an error unit or "Q".
#include "ms7391-sim/MS7391SimLive.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Records.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;

uint16_t TagOf(const std::vector<uint8_t>& B) {
  // The tag is big-endian in the first two bytes; fewer than two bytes give 0, so a short read
  // fails every tag check.
  return B.size() < 2 ? 0 : static_cast<uint16_t>(B[0] << 8 | B[1]);
}

// Reads one live unit: its tag, then as many bytes as the tag announces.
std::vector<uint8_t> ReadUnit(TSimHostPort& Port) {
  std::vector<uint8_t> U = Port.Read(2);
  // If the tag did not arrive, the short result is returned as it is. Otherwise the class of the
  // tag gives the length of the body that follows it.
  if (U.size() < 2) return U;
  const size_t N = LiveUnitLength(ClassifyLiveTag(TagOf(U)));
  const auto Rest = Port.Read(N);
  U.insert(U.end(), Rest.begin(), Rest.end());
  return U;
}

std::string WriteScript(const TTempFolder& Dir, const std::string& Text) {
  const std::string File = Dir.File("live.txt");
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the simulator reads it.
  std::ofstream(File) << Text;
  return File;
}

TEST(SimLiveTest, ScriptUnitsCarryTheirTagsAndAnErrorEndsLiveMode) {
  TTempFolder Dir;
  TMS7391SimOptions O;
  // Each line sends one unit in order: display 0x1000, count 0x1001, reset 0x1002, refbank 0x1003.
  // After "tags 11" the roll comes as 0x1101 and the error as 0x1104. "wait" sends nothing, and
  // the display after the error is never sent.
  O.LiveScriptFile = WriteScript(Dir, R"(# a short session
display "12" "600" "COUNT" "600" EUR
wait 20
count coin EUR 0x15 600 12 1
reset
refbank 100 600 EUR
tags 11
count roll EUR 0x000215 4000 2 1 40
ack
error 0x0102
display "9" "9" "NEVER" "9" EUR
)");
  TMS7391Simulator Sim(O);
  Sim.Start();
  TSimHostPort Port(Sim.SlavePath());
  // Command 0x10 starts live mode and is itself answered with OK before any unit.
  ASSERT_EQ(Port.Command(SimFrame(0x10), 4), OKBytes);

  auto U = ReadUnit(Port);
  ASSERT_EQ(TagOf(U), 0x1000);
  TMS7391Display D{};
  ASSERT_TRUE(ReadWireRecord(std::span<const uint8_t>(U).subspan(2), D));
  EXPECT_EQ(D.RenderCount(), u"12");
  // The value 600 from the script renders as 6.00 with invariant settings.
  EXPECT_EQ(D.RenderValue(TFormatSettings::Invariant()), u"6.00");
  EXPECT_EQ(D.RenderMessage(), u"COUNT");
  EXPECT_EQ(D.RenderCurrency(), u"EUR");

  U = ReadUnit(Port);
  ASSERT_EQ(TagOf(U), 0x1001);
  TCountRecord7391Live C{};
  ASSERT_TRUE(ReadWireRecord(std::span<const uint8_t>(U).subspan(2), C));
  EXPECT_EQ(C.Typ, 1);
  EXPECT_EQ(C.Currency(), u"EUR");
  // The script's coin code comes back as a denomination of 0.5, with subtotal 600 and count 12
  // unchanged.
  EXPECT_DOUBLE_EQ(C.Denomination().Value, 0.5);
  EXPECT_EQ(C.SubTotal.Value(), 600u);
  EXPECT_EQ(C.Count.Value(), 12);
  EXPECT_TRUE(IsHandshake(std::span<const uint8_t, 4>(C.Handshake)));

  EXPECT_EQ(ReadUnit(Port), Concat({Hex("10 02"), OKBytes}));

  U = ReadUnit(Port);
  ASSERT_EQ(TagOf(U), 0x1003);
  TRefBankRecordLive R{};
  ASSERT_TRUE(ReadWireRecord(std::span<const uint8_t>(U).subspan(2), R));
  EXPECT_EQ(R.Reference.Value(), 100u);
  EXPECT_EQ(R.Bank.Value(), 600u);

  U = ReadUnit(Port);
  ASSERT_EQ(TagOf(U), 0x1101);
  // The record C is reused for the roll, whose denomination carries the package count 2 and the
  // content 40.
  ASSERT_TRUE(ReadWireRecord(std::span<const uint8_t>(U).subspan(2), C));
  EXPECT_EQ(C.Denomination().Packages, 2);
  EXPECT_EQ(C.Content.Value(), 40);

  EXPECT_EQ(ReadUnit(Port), OKBytes) << "a bare acknowledgement";
  // The error unit is its tag, the script's 0x0102 and then OK; the display line after it never
  // arrives.
  EXPECT_EQ(ReadUnit(Port), Concat({Hex("11 04 01 02"), OKBytes}));
  // Live mode is over: nothing after the error unit, and commands are answered again.
  EXPECT_EQ(ToHex(Port.Command(SimFrame(0x06), 6)), "01234F4B0D0A");
  EXPECT_FALSE(Sim.InLiveMode());
}

TEST(SimLiveTest, QEndsTheDemoAndTheDisplayKeepsTheLastLiveScreen) {
  TMS7391Simulator Sim({});
  Sim.Start();
  TSimHostPort Port(Sim.SlavePath());
  ASSERT_EQ(Port.Command(SimFrame(0x10), 4), OKBytes);
  EXPECT_TRUE(Sim.InLiveMode());
  const auto First = ReadUnit(Port);
  ASSERT_EQ(TagOf(First), 0x1000);
  // While live, command 0x06 gets no answer within 300 ms.
  EXPECT_EQ(ToHex(Port.Command(SimFrame(0x06), 6, 300ms)), "") << "commands are not answered in live mode";
  // Units keep coming until the "Q"; its acknowledgement is the last thing sent.
  Port.Write("Q");
  // Units may still be on their way when "Q" is written, so the tail is read until the line goes
  // quiet and only its last four bytes are checked.
  std::vector<uint8_t> Tail = Port.ReadUntilQuiet(1500ms);
  ASSERT_GE(Tail.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(Tail.end() - 4, Tail.end()), OKBytes);
  EXPECT_FALSE(Sim.InLiveMode());
  TDisplayAnswer D;
  ASSERT_TRUE(DecodeDisplayAnswer(Port.Command(SimFrame(0x02), AnswerLenDisplay), D));
  // After live mode ends, the display answer still shows the demo's last screen.
  EXPECT_EQ(D.Display.RenderMessage(), u"COUNT");
}

TEST(SimLiveTest, DemoRunsMoreThanOneRound) {
  const TSimLiveScript Demo = DemoSimLiveScript();
  ASSERT_TRUE(Demo.Loop);
  ASSERT_GE(Demo.Steps.size(), 4u);
  int32_t Round = 0;
  // None of the demo's steps ends live mode, and the loop flag repeats the steps. The waits of one
  // round add up to more than zero, so a round takes time.
  for (const TSimLiveStep& S : Demo.Steps) {
    EXPECT_FALSE(S.EndsLive);
    Round += S.WaitMs;
  }
  EXPECT_GT(Round, 0);
}

TEST(SimLiveTest, ScriptErrorsNameTheLine) {
  // Each bad text follows a comment line, and the error must begin with the file name given to
  // ParseSimLiveScript.
  const char* const Bad[] = {
      "bogus 1",
      "count coin EUR 0x15 1",
      "count coin eur 0x15 1 1",
      "count coin EUR 0x1000000 1 1",
      "display 12345 1 1 1 EUR",
      "display \"1 1 1 1 EUR",
      "error",
      "raw 1",
      "raw zz",
      "tags 12",
      "wait -1",
      "loop\ncount coin EUR 0x15 1 1",
  };
  for (const char* Text : Bad) {
    SCOPED_TRACE(Text);
    try {
      ParseSimLiveScript(std::string("# first\n") + Text, "s.txt");
      ADD_FAILURE() << "accepted";
    } catch (const ESimulatorError& E) {
      EXPECT_EQ(std::string(E.what()).rfind("s.txt", 0), 0u) << E.what();
    }
  }
  // Blank lines and comments alone make a script that is accepted.
  EXPECT_NO_THROW(ParseSimLiveScript("\n# nothing\n\n", "empty"));
}

} // namespace
