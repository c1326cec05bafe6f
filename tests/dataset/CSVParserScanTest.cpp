// The 8-bit scan skips ordinary bytes in blocks; these tests hold it against the UTF-16 scan, which
// looks at one code unit at a time, on the same text: special bytes at every offset around the block
// edges, dense random text through buffer refills, and character sets too large for the block scan.
#include "DataSetTestSupport.h"
#include "dataset/CSVParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

using TCodeUnits = std::u16string;
// The lines and fields found, as code units (8-bit bytes widened), or the error raised.
struct TSplit {
  std::vector<std::vector<TCodeUnits>> Lines;
  std::string Error;
  bool operator==(const TSplit&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TSplit& S) {
  Out << S.Lines.size() << " lines";
  if (!S.Error.empty()) Out << ", error " << S.Error;
  return Out;
}

using TSetup = std::function<void(TCSVParser&)>;

void DefaultSetup(TCSVParser& P) { P.SetQuotes({'"'}); }

TSplit Split(TCSVParser& P, const TSetup& Setup) {
  Setup(P);
  TSplit S;
  try {
    P.SetActive(true);
    while (!P.ReadLine()) {
      auto& Line = S.Lines.emplace_back();
      for (int32_t I = 0; I < P.FieldCount(); ++I) {
        const auto B = P.GetFieldBytes(I);
        TCodeUnits Units;
        if (P.Unicode())
          for (size_t K = 0; K + 1 < B.size(); K += 2) Units += static_cast<char16_t>(B[K] | B[K + 1] << 8);
        else
          for (uint8_t C : B) Units += static_cast<char16_t>(C);
        Line.push_back(Units);
      }
    }
  } catch (const ECSVParserException& E) {
    S.Error = E.what();
  }
  return S;
}

// Text as 8-bit bytes from memory.
TSplit SplitNarrow(std::string Text, const TSetup& Setup = DefaultSetup) {
  TCSVParser P;
  P.SetMemory(Text.data(), int64_t(Text.size()));
  return Split(P, Setup);
}

// The same text, each byte widened to a UTF-16 code unit, behind a byte-order mark.
TSplit SplitWide(const std::string& Text, const TSetup& Setup = DefaultSetup) {
  std::string Wide = "\xFF\xFE";
  for (char C : Text) Wide += C, Wide += '\0';
  TCSVParser P;
  P.SetMemory(Wide.data(), int64_t(Wide.size()));
  return Split(P, Setup);
}

TSplit SplitNarrowStream(const std::string& Text, uint32_t Seed, const TSetup& Setup = DefaultSetup) {
  TChunkStream S(Text, Seed, 700);
  TCSVParser P;
  P.SetStream(&S);
  P.SetBufferSize(8192);
  return Split(P, Setup);
}

} // namespace

TEST(CSVParserScan, SpecialBytesAtEveryOffsetAroundTheBlocks) {
  // What follows a run of ordinary bytes: every class, a quote in mid-field (ordinary), a quoted
  // field with a doubled quote, and each break form.
  const char* const Tails[] = {";b",       "\tb",      "\"q;\"\"\";z", "a\"b;c", "\r\nnext", "\nnext",
                               "\rnext",   "\n\rnext", ";\"x\ny\"\r\n", ";",    "\"",       "\xE9\xA7;b"};
  for (const char* Tail : Tails)
    for (size_t Offset = 0; Offset <= 200; ++Offset) {
      const std::string Text = std::string(Offset, 'o') + Tail + std::string(Offset % 70, 'p') + ";end";
      const TSplit Narrow = SplitNarrow(Text);
      ASSERT_TRUE(Narrow.Error.empty()) << Narrow.Error;
      ASSERT_EQ(Narrow, SplitWide(Text)) << "tail " << Tail << " offset " << Offset;
      ASSERT_EQ(Narrow.Lines[0][0].substr(0, Offset), TCodeUnits(Offset, u'o'));
    }
}

TEST(CSVParserScan, DenseRandomTextSplitsAlikeFromMemoryStreamsAndWideText) {
  // High bytes, one of them a field separator, check that bytes above 127 compare as bytes.
  const char Alphabet[] = "aaaaaaaabbbbbbbb  ;\t\r\n\"\xE9\xA7";
  const auto Setup = [](TCSVParser& P) {
    P.SetQuotes({'"'});
    P.SetFieldSeparator({';', '\t', '\xA7'});
  };
  std::mt19937 R(77);
  for (int Round = 0; Round < 300; ++Round) {
    std::string Text;
    const size_t Length = R() % 3000;
    // Runs of ordinary bytes of any length, so specials fall everywhere in and across blocks.
    while (Text.size() < Length) {
      if (R() % 3 == 0) Text.append(R() % 150, 'r');
      Text += Alphabet[R() % (sizeof Alphabet - 1)];
    }
    const TSplit Narrow = SplitNarrow(Text, Setup);
    EXPECT_EQ(Narrow, SplitWide(Text, Setup)) << "round " << Round;
    EXPECT_EQ(Narrow, SplitNarrowStream(Text, uint32_t(Round), Setup)) << "round " << Round;
  }
}

TEST(CSVParserScan, MoreSpecialBytesThanTheBlockScanTakes) {
  // Ten special bytes: the scan goes byte by byte and must find the same splits.
  const auto Setup = [](TCSVParser& P) {
    P.SetFieldSeparator({';', ',', '|', ':', '\t', '!'});
    P.SetQuotes({'"', '\''});
  };
  const std::string Text = std::string(70, 'x') + ",a|b:c!d\t'q,''r'\n" + std::string(63, 'y') + ";\"s\"\r\nz";
  const TSplit Narrow = SplitNarrow(Text, Setup);
  EXPECT_EQ(Narrow, SplitWide(Text, Setup));
  ASSERT_EQ(Narrow.Lines.size(), 3u);
  EXPECT_EQ(Narrow.Lines[0], (std::vector<TCodeUnits>{TCodeUnits(70, u'x'), u"a", u"b", u"c", u"d", u"q,'r"}));
  EXPECT_EQ(Narrow.Lines[1], (std::vector<TCodeUnits>{TCodeUnits(63, u'y'), u"s"}));
  EXPECT_EQ(Narrow.Lines[2], (std::vector<TCodeUnits>{u"z"}));
}
