// The 8-bit scan lists the special bytes of a stretch 64-byte block by block and splits along that
// list; these tests hold it against the UTF-16 scan, which looks at one code unit at a time, against
// the 8-bit scan of character sets too large for the block compare, and each block scan against the
// others (the processor's best one and every narrower one), on the same text: special
// bytes at every offset around the block edges, breaks, quotes and doubled quotes where a listed
// stretch or the buffer ends, values longer than a stretch, dense and random text through refills.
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

// Four unused field separators more: too many special bytes for the block compare, so the bytes are
// classified one by one, with the same splits.
void ByteByByteSetup(TCSVParser& P) {
  P.SetQuotes({'"'});
  P.SetFieldSeparator({'\t', ';', '\x01', '\x02', '\x03', '\x04'});
}

// Limits the block scan to one instruction set while it lives.
class TBlockScanLimit {
public:
  explicit TBlockScanLimit(TCSVParser::TBlockScan Value) : FSaved(TCSVParser::BlockScanLimit()) {
    TCSVParser::SetBlockScanLimit(Value);
  }
  ~TBlockScanLimit() { TCSVParser::SetBlockScanLimit(FSaved); }

private:
  TCSVParser::TBlockScan FSaved;
};

// The block scans narrower than the best this processor has, which the parser would not use here.
std::vector<TCSVParser::TBlockScan> NarrowerBlockScans() {
  std::vector<TCSVParser::TBlockScan> Result;
  for (int Scan = TCSVParser::bsPortable; Scan < TCSVParser::BestBlockScan(); ++Scan)
    Result.push_back(static_cast<TCSVParser::TBlockScan>(Scan));
  return Result;
}

std::string BlockScanName(TCSVParser::TBlockScan Scan) {
  static const char* const Names[] = {"portable", "SSE2", "AVX2", "AVX-512"};
  return Names[Scan];
}

// Every way of reading Text must give Expected: 8-bit from memory and through an 8192-byte buffer
// refilled in small pieces, with every block scan, byte by byte classified, and widened to UTF-16.
void ExpectAllScansGive(const std::string& Text, const TSplit& Expected, const std::string& Context) {
  EXPECT_EQ(SplitNarrow(Text), Expected) << Context;
  EXPECT_EQ(SplitNarrowStream(Text, uint32_t(Text.size())), Expected) << Context << ", stream";
  for (const TCSVParser::TBlockScan Scan : NarrowerBlockScans()) {
    const TBlockScanLimit Limit(Scan);
    EXPECT_EQ(SplitNarrow(Text), Expected) << Context << ", " << BlockScanName(Scan);
    EXPECT_EQ(SplitNarrowStream(Text, uint32_t(Text.size())), Expected) << Context << ", stream, " << BlockScanName(Scan);
  }
  EXPECT_EQ(SplitNarrow(Text, ByteByByteSetup), Expected) << Context << ", byte by byte";
  EXPECT_EQ(SplitWide(Text), Expected) << Context << ", UTF-16";
}

// A quoted field holding Value, its quotes doubled.
std::string Quoted(const std::string& Value) {
  std::string R = "\"";
  for (char C : Value)
    R += C == '"' ? std::string("\"\"") : std::string(1, C);
  return R + '"';
}

} // namespace

TEST(CSVParserScan, BreaksAndQuotesWhereAListedStretchOrTheBufferEnds) {
  // Each feature follows a padding line, whose length moves it across 64-byte blocks, the end of a
  // listed stretch (2048 bytes) and the end of the first fill of an 8192-byte buffer (the padding
  // line itself must leave room for the byte after its break).
  struct TCase {
    const char* Name;
    std::string Feature;
    std::vector<std::vector<TCodeUnits>> Lines;
    const char* Error;
  } Cases[] = {
      {"quoted separator", "\"a;b\";c\r\nd", {{u"a;b", u"c"}, {u"d"}}, ""},
      {"doubled quote", "\"x\"\"y\";z\n", {{u"x\"y", u"z"}}, ""},
      {"only a doubled quote", "\"\"\"\"\r\n", {{u"\""}}, ""},
      {"doubled quotes in a row", "\"\"\"\"\"\";\"\"\n", {{u"\"\"", u""}}, ""},
      {"CR LF CR LF", "a\r\n\r\nb", {{u"a"}, {u""}, {u"b"}}, ""},
      {"LF CR and CR CR", "a\n\rb\r\rc", {{u"a"}, {u"b"}, {u""}, {u"c"}}, ""},
      {"breaks inside quotes", "\"l1\nl2\r\nl3\";e", {{u"l1\nl2\r\nl3", u"e"}}, ""},
      {"quote inside a field", "q\"r;\"s\"", {{u"q\"r", u"s"}}, ""},
      {"quote closing at the end", "\"t\"", {{u"t"}}, ""},
      {"never closed", "\"open;never closed\nx", {{u"open;never closed\nx"}}, ""},
      {"empty fields", ";;\t;", {{u"", u"", u"", u"", u""}}, ""},
      {"text after the closing quote", "\"ab\"c;d", {}, "TCSVParser: Syntax error on line 2."},
      {"text after a doubled quote", "\"a\"\"b\"c\n", {}, "TCSVParser: Syntax error on line 2."},
  };
  for (const TCase& C : Cases)
    for (size_t Edge : {64u, 2048u, 4096u, 8189u})
      for (size_t Padding = Edge - 14; Padding <= Edge + 1; ++Padding) {
        const std::string Text = std::string(Padding, 'o') + "\n" + C.Feature;
        TSplit Expected;
        Expected.Lines.push_back({TCodeUnits(Padding, u'o')});
        Expected.Lines.insert(Expected.Lines.end(), C.Lines.begin(), C.Lines.end());
        Expected.Error = C.Error;
        ExpectAllScansGive(Text, Expected, std::string(C.Name) + ", padding " + std::to_string(Padding));
      }
}

TEST(CSVParserScan, ValuesLongerThanAListedStretchAndDenseSeparators) {
  struct TCase {
    const char* Name;
    std::string Value; // the first field's value, quoted in the text when it needs it
  } Cases[] = {
      {"long plain value", std::string(5000, 'v')},
      {"long quoted value with separators and breaks",
       [] {
         std::string V;
         for (int I = 0; I < 400; ++I)
           V += I % 7 == 0 ? "ab;\r\n" : I % 11 == 0 ? "\"q\"" : "word\t";
         return V;
       }()},
      {"quoted value of separators only", std::string(4500, ';')},
      {"quoted value of doubled quotes only", std::string(3000, '"')},
  };
  for (const TCase& C : Cases) {
    const bool NeedsQuotes = C.Value.find_first_of(";\t\r\n\"") != std::string::npos;
    const std::string Text = "h1;h2\r\n" + (NeedsQuotes ? Quoted(C.Value) : C.Value) + ";tail\r\nlast";
    TSplit Expected;
    Expected.Lines = {{u"h1", u"h2"}, {TCodeUnits(C.Value.begin(), C.Value.end()), u"tail"}, {u"last"}};
    ExpectAllScansGive(Text, Expected, C.Name);
  }
  // Every byte a separator: blocks with up to 64 listed bytes, and lines of thousands of fields.
  for (const std::string Unit : {";", "a;", "ab\t", "\"\";"}) {
    std::string Text;
    for (int I = 0; I < 1500; ++I)
      Text += Unit;
    Text += "\n";
    for (int I = 0; I < 700; ++I)
      Text += "x\r\n";
    const std::string Field = Unit == ";" ? "" : Unit == "a;" ? "a" : Unit == "ab\t" ? "ab" : "";
    TSplit Expected;
    Expected.Lines.emplace_back(1500, TCodeUnits(Field.begin(), Field.end()));
    Expected.Lines.back().emplace_back(); // after the last separator
    Expected.Lines.insert(Expected.Lines.end(), 700, {u"x"});
    ExpectAllScansGive(Text, Expected, "units of " + Unit);
  }
}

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
      for (const TCSVParser::TBlockScan Scan : NarrowerBlockScans()) {
        const TBlockScanLimit Limit(Scan);
        ASSERT_EQ(SplitNarrow(Text), Narrow) << "tail " << Tail << " offset " << Offset << ", " << BlockScanName(Scan);
      }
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
    for (const TCSVParser::TBlockScan Scan : NarrowerBlockScans()) {
      const TBlockScanLimit Limit(Scan);
      EXPECT_EQ(Narrow, SplitNarrow(Text, Setup)) << "round " << Round << ", " << BlockScanName(Scan);
    }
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
