// Byte-order records, the 16-bit frame helper and the BCD byte helpers.
#include "scale/EndianUtils.h"

#include "base/Exceptions.h"
#include "scale/ScaleTestUtils.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Copies the record's raw bytes, all sizeof(T) of them, taken from its Bytes array, so each check
// sees the exact stored byte order whatever the record's type.
template <class T> std::vector<uint8_t> BytesOf(const T& R) {
  return std::vector<uint8_t>(R.Bytes, R.Bytes + sizeof(T));
}

// Builds a record from raw bytes with memcpy, the way one is read out of a buffer; B must hold at
// least sizeof(T) bytes or the copy reads past its end.
template <class T> T FromBytes(const std::vector<uint8_t>& B) {
  T R;
  std::memcpy(&R, B.data(), sizeof(T));
  return R;
}

} // namespace

TEST(EndianRecords, ReadAndWriteInTheirByteOrder) {
  EXPECT_EQ(FromBytes<TBigEndian16>(Hex("1C C3")).Value(), 0x1CC3u);
  // The same two bytes in the other order give the same number: C3 is the low byte and 1C the high
  // byte, so 0x1CC3 = 7363.
  EXPECT_EQ(FromBytes<TLittleEndian16>(Hex("C3 1C")).Value(), 7363u);
  EXPECT_EQ(FromBytes<TBigEndian24>(Hex("01 02 03")).Value(), 0x010203u);
  // The three bytes 01 02 03 read as 0x010203 big-endian and as 0x030201 little-endian, so the
  // 24-bit records keep exactly three bytes and no fourth.
  EXPECT_EQ(FromBytes<TLittleEndian24>(Hex("01 02 03")).Value(), 0x030201u);
  EXPECT_EQ(FromBytes<TBigEndian32>(Hex("FE DC BA 98")).Value(), 0xFEDCBA98u);
  EXPECT_EQ(FromBytes<TLittleEndian32>(Hex("FE DC BA 98")).Value(), 0x98BADCFEu);

  EXPECT_EQ(BytesOf(TBigEndian16::From(0x1234)), Hex("12 34"));
  EXPECT_EQ(BytesOf(TLittleEndian16::From(0x1234)), Hex("34 12"));
  EXPECT_EQ(BytesOf(TBigEndian24::From(0xABCDEF)), Hex("AB CD EF"));
  EXPECT_EQ(BytesOf(TLittleEndian24::From(0xABCDEF)), Hex("EF CD AB"));
  EXPECT_EQ(BytesOf(TBigEndian32::From(0x80000001)), Hex("80 00 00 01"));
  EXPECT_EQ(BytesOf(TLittleEndian32::From(0x80000001)), Hex("01 00 00 80"));
}

TEST(EndianRecords, ConvertImplicitlyAndKeepEveryValueOfTheirWidth) {
  const TBigEndian24 B = TBigEndian24::From(0xFFFFFF);
  const uint32_t V = B; // the records read as plain numbers
  EXPECT_EQ(V, 0xFFFFFFu);
  // The values sit on each byte boundary (0xFF/0x100, 0xFFFF/0x10000) and at the middle and top of
  // the 24-bit range, where a byte taken from the wrong place would show.
  for (uint32_t X : {0u, 1u, 0xFFu, 0x100u, 0xFFFFu, 0x10000u, 0x7FFFFFu, 0xFFFFFFu}) {
    EXPECT_EQ(TBigEndian24::From(X).Value(), X);
    EXPECT_EQ(TLittleEndian24::From(X).Value(), X);
  }
  EXPECT_EQ(TBigEndian32::From(0xFFFFFFFF).Value(), 0xFFFFFFFFu);
  EXPECT_EQ(TLittleEndian16::From(0xFFFF).Value(), 0xFFFFu);
}

// SetValue checks the range before it stores anything, so after the throw the record still holds
// 0x123456.
TEST(EndianRecords, A24BitRecordRefusesLargerValuesAndStaysUnchanged) {
  TBigEndian24 B = TBigEndian24::From(0x123456);
  EXPECT_THROW(B.SetValue(0x1000000), ERangeError);
  EXPECT_EQ(B.Value(), 0x123456u);
  // From refuses the value as well: 0xFFFFFFFF needs a fourth byte that a 24-bit record does not
  // have.
  EXPECT_THROW(TLittleEndian24::From(0xFFFFFFFF), ERangeError);
}

TEST(EndianRecords, PackWithoutPaddingInsideRecords) {
  struct TMixed {
    uint8_t A;
    TBigEndian24 B;
    TLittleEndian32 C;
    TBigEndian16 D;
  };
  // 1 + 3 + 4 + 2 = 10 bytes with alignment 1 means the records have byte alignment and no
  // padding, so a struct of them can be laid straight over a raw buffer.
  static_assert(sizeof(TMixed) == 10 && alignof(TMixed) == 1);
  // Byte 0 is A, bytes 1-3 are B (big-endian 0x010203), bytes 4-7 are C (little-endian, 04 03 02
  // 01 gives 0x01020304) and bytes 8-9 are D.
  const auto Raw = Hex("7F 01 02 03 04 03 02 01 AB CD");
  const auto M = FromBytes<TMixed>(Raw);
  EXPECT_EQ(M.B.Value(), 0x010203u);
  EXPECT_EQ(M.C.Value(), 0x01020304u);
  EXPECT_EQ(M.D.Value(), 0xABCDu);
}

TEST(EndianUtils, WordToStrGivesTheHighByteFirst) {
  EXPECT_EQ(WordToStr(0x7FF0), AnsiString("\x7F\xF0"));
  // These literals hold a zero byte, so their length 2 is given; built from the pointer alone they
  // would end at that zero.
  EXPECT_EQ(WordToStr(0x0010), AnsiString("\x00\x10", 2));
  EXPECT_EQ(WordToStr(0xFF00), AnsiString("\xFF\x00", 2));
}

TEST(BCD, EveryValueFrom0To99RoundTrips) {
  for (int V = 0; V <= 99; ++V) {
    const uint8_t B = IntToBCD(V);
    // The tens digit goes in the high nibble and the units in the low one: 47 becomes 4 * 16 + 7 =
    // 0x47.
    EXPECT_EQ(B, (V / 10) * 16 + V % 10) << V;
    EXPECT_EQ(BCDToInt(B), V) << V;
  }
}

TEST(BCD, DecodingTakesNibblesAboveNineAsTheyCome) {
  struct Case {
    uint8_t B;
    int Value;
  } Cases[] = {{0x0A, 10}, {0x1A, 20}, {0xA0, 100}, {0x9F, 105}, {0xFF, 165}};
  for (const auto& C : Cases)
    EXPECT_EQ(BCDToInt(C.B), C.Value) << int(C.B);
}

TEST(BCD, EncodingRefusesValuesOutside0To99) {
  // 165 is what 0xFF decodes to, yet encoding refuses it: outside 0-99 the two functions are not
  // inverses.
  for (int V : {-1, 100, 165, 255, -100})
    EXPECT_THROW(IntToBCD(V), ERangeError) << V;
}
