// Decoding of the scale's fixed-length answers and the live-mode unit tags.
#include "scale/MS7391Answers.h"

#include "scale/ScaleTestUtils.h"

#include <gtest/gtest.h>

namespace {
// The four-byte trailer that ends every accepted answer; answers built below append it to their
// payload.
const std::vector<uint8_t> OK = Bytes("OK\r\n");
}

// AnswerAccepted judges only the four bytes that end at the given length, so its second argument
// is the answer's length within the buffer.
TEST(Answers, AcceptedOnlyWhenTheLastFourBytesAreOK) {
  EXPECT_TRUE(AnswerAccepted(OK, 4));
  // With length 5 the last four bytes are exactly the trailer; the FF after them lies past the
  // answer.
  EXPECT_TRUE(AnswerAccepted(Concat({Hex("00"), OK, Hex("FF")}), 5)); // bytes past the answer do not count
  EXPECT_FALSE(AnswerAccepted(Bytes("OK\r\r"), 4));
  EXPECT_FALSE(AnswerAccepted(Bytes("NO\r\n"), 4));
  EXPECT_FALSE(AnswerAccepted(Bytes("OK\r"), 4)); // incomplete
  // With length 5 the last four bytes are K, CR, LF and a zero, so a trailer one byte early does
  // not count.
  EXPECT_FALSE(AnswerAccepted(Concat({OK, Hex("00")}), 5));
}

TEST(Answers, SoftwareVersionSelectsTheProtocol) {
  struct Case {
    const char* Word;
    bool NewProtocol;
    double Version;
  } Cases[] = {{"11 23", true, 2.91}, {"01 23", false, 2.91}, {"F0 00", true, 0}, {"0F FF", false, 40.95}};
  for (const auto& C : Cases) {
    TSoftwareVersionAnswer A;
    ASSERT_TRUE(DecodeSoftwareVersionAnswer(Concat({Hex(C.Word), OK}), A));
    EXPECT_TRUE(A.Accepted);
    EXPECT_EQ(A.NewProtocol, C.NewProtocol) << C.Word;
    EXPECT_DOUBLE_EQ(A.Version, C.Version) << C.Word;
  }
  TSoftwareVersionAnswer A;
  // Six bytes whose last four are not the trailer still decode (true), with Accepted false and the
  // word kept for the caller.
  ASSERT_TRUE(DecodeSoftwareVersionAnswer(Hex("01 23 45 52 52 0A"), A));
  EXPECT_FALSE(A.Accepted);
  EXPECT_EQ(A.Word, 0x0123);
}

TEST(Answers, WeightTableVersionIsABCDMoment) {
  TWeightTableVersionAnswer A;
  // Six BCD bytes give year, month, day, hour, minute and second; the two bytes after them are not
  // part of the moment, and the trailer follows.
  ASSERT_TRUE(DecodeWeightTableVersionAnswer(Concat({Hex("25 12 31 23 59 59 AA BB"), OK}), A));
  EXPECT_TRUE(A.Accepted);
  EXPECT_TRUE(A.ValidMoment);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", A.Version), u"2025-12-31 23:59:59");

  // 30 February is no date: the answer is still accepted, but ValidMoment is false and Version is
  // 0.
  ASSERT_TRUE(DecodeWeightTableVersionAnswer(Concat({Hex("25 02 30 00 00 00 00 00"), OK}), A));
  EXPECT_TRUE(A.Accepted);
  EXPECT_FALSE(A.ValidMoment);
  EXPECT_EQ(A.Version, 0);
}

TEST(Answers, HardwareIdentifierIsLittleEndian) {
  struct Case {
    const char* Bytes;
    int32_t Code;
  } Cases[] = {{"C3 1C", 7363}, {"D1 1C", 7377}, {"DF 1C", 7391}, {"FF FF", 65535}, {"00 00", 0}};
  for (const auto& C : Cases) {
    THardwareIDAnswer A;
    ASSERT_TRUE(DecodeHardwareIDAnswer(Concat({Hex(C.Bytes), OK}), A));
    EXPECT_TRUE(A.Accepted);
    EXPECT_EQ(A.DeviceCode, C.Code) << C.Bytes;
  }
}

TEST(Answers, DisplayNeedsItsLeadingBytesAndTheHandshake) {
  // 33 text bytes, three further bytes and the trailer make the 40-byte display record that
  // follows the two leading bytes.
  const auto Record = Concat({Bytes("  12  12345MESSAGE 01 00099999EUR"), Hex("020000"), OK});
  ASSERT_EQ(Record.size(), 40u);
  TDisplayAnswer A;
  // The full answer is the leading bytes 02 00 followed by the record: 42 bytes.
  ASSERT_TRUE(DecodeDisplayAnswer(Concat({Hex("02 00"), Record}), A));
  EXPECT_TRUE(A.Accepted);
  EXPECT_EQ(A.Display.RenderCount(), u"12");
  // The five value digits 12345 are rendered with two decimals as 123.45.
  EXPECT_EQ(A.Display.RenderValue(), u"123.45");
  EXPECT_EQ(A.Display.RenderCurrency(), u"EUR");

  // Either leading byte out of place (02 01 or 03 00) refuses the answer although the record
  // itself is unchanged.
  ASSERT_TRUE(DecodeDisplayAnswer(Concat({Hex("02 01"), Record}), A));
  EXPECT_FALSE(A.Accepted);
  ASSERT_TRUE(DecodeDisplayAnswer(Concat({Hex("03 00"), Record}), A));
  EXPECT_FALSE(A.Accepted);
  auto Refused = Concat({Hex("02 00"), Record});
  // Index 41 is the last of the 42 bytes, the final trailer byte, so the handshake no longer ends
  // the answer.
  Refused[41] = 0;
  ASSERT_TRUE(DecodeDisplayAnswer(Refused, A));
  EXPECT_FALSE(A.Accepted);
}

// Each length is one byte short of a whole answer: 2 + 4 = 6 for the version and hardware ID, 8 +
// 4 = 12 for the table version, 2 + 40 = 42 for the display and 255 for a memory block; the
// decoders return false, meaning "wait for more".
TEST(Answers, ShortBuffersAreNotYetAnswers) {
  const std::vector<uint8_t> Short(254, 0x4F);
  TSoftwareVersionAnswer S;
  TWeightTableVersionAnswer W;
  THardwareIDAnswer H;
  TDisplayAnswer D;
  TMemoryBlockAnswer M;
  EXPECT_FALSE(DecodeSoftwareVersionAnswer(std::span(Short).first(5), S));
  EXPECT_FALSE(DecodeWeightTableVersionAnswer(std::span(Short).first(11), W));
  EXPECT_FALSE(DecodeHardwareIDAnswer(std::span(Short).first(5), H));
  EXPECT_FALSE(DecodeDisplayAnswer(std::span(Short).first(41), D));
  EXPECT_FALSE(DecodeMemoryBlockAnswer(Short, M));
}

namespace {

// Builds a 255-byte block answer: bytes 1-2 are First and 3-4 are Last, high byte first, then
// bytes 6-254 count up from 0, so the first data byte is 0 and the last taken is Count - 1.
std::vector<uint8_t> MemoryBlock(uint16_t First, uint16_t Last) {
  std::vector<uint8_t> B(255, 0xEE);
  B[0] = 0x00;
  B[1] = static_cast<uint8_t>(First >> 8), B[2] = static_cast<uint8_t>(First);
  B[3] = static_cast<uint8_t>(Last >> 8), B[4] = static_cast<uint8_t>(Last);
  B[5] = 0x00;
  for (size_t I = 6; I < 255; ++I)
    B[I] = static_cast<uint8_t>(I - 6);
  return B;
}

} // namespace

TEST(Answers, MemoryBlockCarriesFirstToLastInclusive) {
  struct Case {
    uint16_t First, Last;
    int32_t Count;
    bool Valid;
  } Cases[] = {
      {0x0000, 0x00EF, 240, true},     {0x7FF0, 0x7FFF, 16, true},   {0x1234, 0x1234, 1, true},
      {0x8000, 0x80F6, 247, true},     {0x8000, 0x80F7, 248, false}, // more than 247 bytes
      {0x0010, 0x000F, 0, false},                                    // last below first
      {0xFFFF, 0x0000, -65534, false},
  };
  for (const auto& C : Cases) {
    const auto Buffer = MemoryBlock(C.First, C.Last); // Data points into it
    TMemoryBlockAnswer A;
    ASSERT_TRUE(DecodeMemoryBlockAnswer(Buffer, A));
    EXPECT_EQ(A.First, C.First);
    EXPECT_EQ(A.Last, C.Last);
    EXPECT_EQ(A.Count, C.Count) << C.First << "-" << C.Last;
    EXPECT_EQ(A.Valid, C.Valid) << C.First << "-" << C.Last;
    // Only a valid block gets a data span of Count bytes; an invalid one keeps Count and the
    // addresses but leaves Data empty.
    if (C.Valid) {
      ASSERT_EQ(A.Data.size(), static_cast<size_t>(C.Count));
      EXPECT_EQ(A.Data.front(), 0);
      EXPECT_EQ(A.Data.back(), static_cast<uint8_t>(C.Count - 1));
    } else {
      EXPECT_TRUE(A.Data.empty());
    }
  }
}

TEST(LiveMode, TagsAndTheBytesThatFollowThem) {
  struct Case {
    uint16_t Tag;
    TLiveUnit7391 Unit;
    size_t Length;
  } Cases[] = {
      {0x1000, luDisplay, 40},    {0x1001, luCountLine, 19}, {0x1101, luCountLine, 19},
      {0x1002, luCountReset, 4},  {0x1102, luCountReset, 4}, {0x1003, luRefBank, 13},
      {0x1103, luRefBank, 13},    {0x1004, luError, 6},      {0x1104, luError, 6},
      {0x4F4B, luAcknowledge, 2}, {0x1100, luUnknown, 0},    {0x1234, luUnknown, 0},
      {0x1005, luUnknown, 0},     {0x0000, luUnknown, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(ClassifyLiveTag(C.Tag), C.Unit) << std::hex << C.Tag;
    // The length is the number of bytes that follow the tag.
    EXPECT_EQ(LiveUnitLength(C.Unit), C.Length) << std::hex << C.Tag;
  }
}
