// The delimited-text splitter: line breaks, quoting, byte-order marks, character classes, buffer
// refills across every source kind, field tables, settings and messages.
#include "DataSetTestSupport.h"
#include "dataset/CSVParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using TLines = std::vector<std::vector<UnicodeString>>;

// Collects every line until ReadLine reports the end: false means a line was read, true means
// there is nothing more, so empty data gives an empty result. Each field is copied as UTF-16 text
// through GetFieldU.
TLines ReadAll(TCSVParser& P) {
  TLines Lines;
  while (!P.ReadLine()) {
    Lines.emplace_back();
    for (int32_t I = 0; I < P.FieldCount(); ++I) Lines.back().push_back(P.GetFieldU(I));
  }
  return Lines;
}

// Parses Text from memory with optional settings applied first.
TLines Parse(std::string Text, const std::function<void(TCSVParser&)>& Setup = {}) {
  TCSVParser P;
  if (Setup) Setup(P);
  // Text is taken by value so the parser works on this local copy. A later test shows that
  // collapsing a doubled quote rewrites the caller's block. Setup runs before SetActive because
  // changing settings while active throws "Active".
  P.SetMemory(Text.data(), static_cast<int64_t>(Text.size()));
  P.SetActive(true);
  return ReadAll(P);
}

std::string UTF16LE(UnicodeStringView S, bool Mark) {
  std::string R = Mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t C : S) {
    R += static_cast<char>(C & 0xFF);
    R += static_cast<char>(C >> 8);
  }
  return R;
}

} // namespace

// ---- lines and fields ----

TEST(CSVParser, SplitsLinesAndFieldsWithTheDefaultSettings) {
  // Each case pairs raw text with the expected lines. The name is streamed into the failure
  // message so a broken case can be identified.
  struct Case {
    const char* Name;
    std::string Text;
    TLines Expected;
  } Cases[] = {
      {"CR LF then a last line without break", "a;b\r\nc", {{u"a", u"b"}, {u"c"}}},
      {"CR CR ends an empty line", "a\r\r", {{u"a"}, {u""}}},
      {"CR LF at the end adds nothing", "a\r\n", {{u"a"}}},
      {"LF CR is one break", "a\n\rb", {{u"a"}, {u"b"}}},
      {"LF LF is two breaks", "a\n\nb", {{u"a"}, {u""}, {u"b"}}},
      {"CR LF CR LF", "a\r\n\r\nb", {{u"a"}, {u""}, {u"b"}}},
      {"tab and semicolon separate", "1\t2;3", {{u"1", u"2", u"3"}}},
      {"separators at the ends give empty fields", ";x;\t", {{u"", u"x", u"", u""}}},
      {"nothing is trimmed", " a ; b ", {{u" a ", u" b "}}},
      {"no quotes by default", "\"a;b\"", {{u"\"a", u"b\""}}},
      {"empty data", "", {}},
      {"one line break", "\n", {{u""}}},
  };
  // The expected lines show that CR LF and LF CR each form one break, while CR CR and LF LF form
  // two. A break at the very end adds no empty line, and empty data yields no line at all.
  for (const auto& C : Cases) EXPECT_EQ(Parse(C.Text), C.Expected) << C.Name;
}

// Traces the counters through two lines and past the end of the data.
TEST(CSVParser, ReadLineReturnsTrueAtTheEndAndCountsLines) {
  std::string Text = "a;b\r\nc";
  TCSVParser P;
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  EXPECT_FALSE(P.ReadLine());
  EXPECT_EQ(P.FieldCount(), 2);
  EXPECT_EQ(P.LastLineA(), "a;b\r\n");
  EXPECT_EQ(P.FirstChar(), u'a');
  // "a;b\r\n" is five bytes, so the span from LineStart to LineEnd includes the line break.
  EXPECT_EQ(P.LineEnd() - P.LineStart(), 5);
  EXPECT_FALSE(P.ReadLine());
  EXPECT_EQ(P.LastLine(), u"c");
  EXPECT_EQ(P.LineCount(), 2);
  // Once the end is reached, every further ReadLine keeps returning true and LineCount stays at 2.
  EXPECT_TRUE(P.ReadLine());
  EXPECT_TRUE(P.ReadLine());
  EXPECT_EQ(P.LineCount(), 2);
  P.SetActive(false);
  // Deactivating resets both the line count and the field count to zero.
  EXPECT_EQ(P.LineCount(), 0);
  EXPECT_EQ(P.FieldCount(), 0);
}

// A quote opens a quoted field only as the field's first character, so " \"x\"" and a\"b stay
// literal. Inside quotes, a closing quote followed by another quote yields one quote character.
TEST(CSVParser, QuotedFields) {
  const auto DoubleQuote = [](TCSVParser& P) { P.SetQuotes({'"'}); };
  const auto TwoQuotes = [](TCSVParser& P) { P.SetQuotes({'"', '\''}); };
  struct Case {
    const char* Name;
    std::string Text;
    std::function<void(TCSVParser&)> Setup;
    TLines Expected;
  } Cases[] = {
      {"doubled quote", "\"x\"\"y\";z", DoubleQuote, {{u"x\"y", u"z"}}},
      {"separators and breaks inside", "\"a;b\r\nc\";d\r\ne", DoubleQuote, {{u"a;b\r\nc", u"d"}, {u"e"}}},
      {"space before the quote keeps it", " \"x\";y", DoubleQuote, {{u" \"x\"", u"y"}}},
      {"quote inside a field is ordinary", "a\"b;c", DoubleQuote, {{u"a\"b", u"c"}}},
      {"closing quote then line break", "\"x\"\r\n\"y\"", DoubleQuote, {{u"x"}, {u"y"}}},
      {"closing quote then end", "a;\"\"", DoubleQuote, {{u"a", u""}}},
      {"missing closing quote ends with the data", "\"ab;\r\nc", DoubleQuote, {{u"ab;\r\nc"}}},
      {"several doubled quotes", "\"\"\"\"\"\";\"a\"\"\"\"b\"", DoubleQuote, {{u"\"\"", u"a\"\"b"}}},
      {"any quote after the closing one", "\"x\"'y\";z", TwoQuotes, {{u"x\"y", u"z"}}},
      {"the value runs to the opening character", "'a\"b';c", TwoQuotes, {{u"a\"b", u"c"}}},
      {"quote then line break then more", "\"a\"\n\"b\"\"\"\n", DoubleQuote, {{u"a"}, {u"b\""}}},
  };
  // In the two-quote cases, the value of "\"x\"'y\";z" is x"y: the pair "' inside the field gives
  // the opening character, not the second one.
  for (const auto& C : Cases) EXPECT_EQ(Parse(C.Text, C.Setup), C.Expected) << C.Name;
}

TEST(CSVParser, AnOrdinaryCharacterAfterAClosingQuoteIsASyntaxError) {
  std::string Text = "ok\r\n\"x\"y";
  TCSVParser P;
  P.SetQuotes({'"'});
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  EXPECT_FALSE(P.ReadLine());
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.ReadLine(); }), "TCSVParser: Syntax error on line 2.");
  P.SetActive(false);
  P.SetErrorName(u"Translations");
  P.SetActive(true);
  EXPECT_FALSE(P.ReadLine());
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.ReadLine(); }), "Translations: Syntax error on line 2.");
}

// Collapsing the doubled quote happens in place. Bytes 1 to 3 of the caller's string read x"y
// afterwards, so a memory source must be writable and is altered.
TEST(CSVParser, DroppingADoubledQuoteChangesTheCallersBlock) {
  std::string Text = "\"x\"\"y\";z";
  TCSVParser P;
  P.SetQuotes({'"'});
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  ASSERT_FALSE(P.ReadLine());
  EXPECT_EQ(P.GetFieldA(0), "x\"y");
  EXPECT_EQ(Text.substr(1, 3), "x\"y");
}

// Traces ";a,b;,c|d": ';' opens a quote, "a,b" is taken literally, ';' closes, ',' separates, "c"
// follows, '|' breaks the line and "d" forms the second line.
TEST(CSVParser, CharacterClassesLaterSetsWin) {
  // ';' is both a field separator and a quote: it quotes. '|' is both a quote and a line separator: it breaks.
  const auto Setup = [](TCSVParser& P) {
    P.SetFieldSeparator({';', ','});
    P.SetQuotes({';', '|'});
    P.SetLineSeparator({'\n', '|'});
  };
  EXPECT_EQ(Parse(";a,b;,c|d", Setup), TLines({{u"a,b", u"c"}, {u"d"}}));
  // The field-separator set alone decides what separates.
  EXPECT_EQ(Parse("a\tb,c", [](TCSVParser& P) { P.SetFieldSeparator({','}); }), TLines({{u"a\tb", u"c"}}));
  // Only the line-separator set breaks lines.
  EXPECT_EQ(Parse("a\rb\nc", [](TCSVParser& P) { P.SetLineSeparator({'\n'}); }), TLines({{u"a\rb"}, {u"c"}}));
}

// ---- byte-order marks and text forms ----

TEST(CSVParser, ByteOrderMarksDecideTheTextForm) {
  {
    // The FF FE mark makes the parser read UTF-16, and the mark itself is not part of the first
    // field.
    TCSVParser P;
    std::string Text = UTF16LE(u"a;\u20AC\r\nb", true);
    P.SetMemory(Text.data(), int64_t(Text.size()));
    P.SetActive(true);
    EXPECT_TRUE(P.Unicode());
    EXPECT_EQ(ReadAll(P), TLines({{u"a", u"\u20AC"}, {u"b"}}));
  }
  {
    // After the EF BB BF mark the encoding is UTF-8 and Unicode() stays false even with the UTF-16
    // default set. The two-byte "é" keeps two raw bytes in GetFieldBytes, but is one character
    // through GetFieldU and GetFieldA.
    TCSVParser P;
    std::string Text = "\xEF\xBB\xBF\xC3\xA9;x";
    P.SetDefaultToUnicode(true); // the mark wins
    P.SetMemory(Text.data(), int64_t(Text.size()));
    P.SetActive(true);
    EXPECT_FALSE(P.Unicode());
    EXPECT_EQ(P.Encoding(), ceUTF8);
    ASSERT_FALSE(P.ReadLine());
    EXPECT_EQ(P.GetFieldU(0), u"\u00E9");
    EXPECT_EQ(P.GetFieldA(0), "\xE9");
    EXPECT_EQ(P.GetFieldBytes(0).size(), 2u);
  }
  {
    // Without any mark, SetDefaultToUnicode alone makes the bytes read as UTF-16.
    TCSVParser P;
    std::string Text = UTF16LE(u"x;y", false);
    P.SetDefaultToUnicode(true);
    P.SetMemory(Text.data(), int64_t(Text.size()));
    P.SetActive(true);
    EXPECT_TRUE(P.Unicode());
    EXPECT_EQ(ReadAll(P), TLines({{u"x", u"y"}}));
  }
  // A mark alone: nothing to read.
  for (std::string Only : {std::string("\xFF\xFE"), std::string("\xEF\xBB\xBF")}) {
    // Data that is only a mark yields no line: the first ReadLine already reports the end.
    TCSVParser P;
    P.SetMemory(Only.data(), int64_t(Only.size()));
    P.SetActive(true);
    EXPECT_TRUE(P.ReadLine());
    EXPECT_EQ(P.LineCount(), 0);
  }
}

// The same body is read twice, once after a UTF-8 mark and once with UTF-8 chosen as the default
// encoding. Both readings must give the same fields.
TEST(CSVParser, UTF8TextIsDecoded) {
  // "Größe;€" and a line starting with a four-byte character, after a mark or as the default.
  const std::string Body = "Gr\xC3\xB6\xC3\x9F" "e;\xE2\x82\xAC\r\n\xF0\x9F\x98\x80x;\xC3\n";
  for (bool Mark : {true, false}) {
    SCOPED_TRACE(Mark);
    std::string Text = (Mark ? "\xEF\xBB\xBF" : "") + Body;
    TCSVParser P;
    if (!Mark) P.SetDefaultEncoding(ceUTF8);
    P.SetMemory(Text.data(), int64_t(Text.size()));
    P.SetActive(true);
    EXPECT_EQ(P.Encoding(), ceUTF8);
    ASSERT_FALSE(P.ReadLine());
    EXPECT_EQ(P.GetFieldU(0), u"Gr\u00F6\u00DF" u"e");
    EXPECT_EQ(P.GetFieldA(0), "Gr\xF6\xDF" "e");
    // GetFieldPrefix returns the ANSI form of the field after the given character; here the field
    // is "€".
    EXPECT_EQ(P.GetFieldPrefix(1, '#'), "#\x80");
    EXPECT_EQ(P.LastLineU(), u"Gr\u00F6\u00DF" u"e;\u20AC\r\n");
    EXPECT_EQ(P.LastLineA(), "Gr\xF6\xDF" "e;\x80\r\n");
    EXPECT_EQ(P.FirstChar(), u'G');
    ASSERT_FALSE(P.ReadLine());
    // For a character beyond 16 bits, FirstChar gives only the first code unit of its surrogate
    // pair.
    EXPECT_EQ(P.FirstChar(), u'\xD83D') << "the first code unit of a character beyond 16 bits";
    EXPECT_EQ(P.GetFieldU(0), u"\U0001F600x");
    // "\xC3" followed by a line break is an incomplete sequence. It decodes to U+FFFD, and
    // GetFieldA turns that into '?'.
    EXPECT_EQ(P.GetFieldU(1), u"\uFFFD") << "a broken sequence";
    EXPECT_EQ(P.GetFieldA(1), "?");
    EXPECT_TRUE(P.ReadLine());
  }
  // Without a mark or a default, the bytes are ANSI.
  std::string Plain = Body;
  // With neither a mark nor a default, each byte is one ANSI character, so the multibyte sequences
  // come out as several characters.
  TCSVParser P;
  P.SetMemory(Plain.data(), int64_t(Plain.size()));
  P.SetActive(true);
  EXPECT_EQ(P.Encoding(), ceAnsi);
  ASSERT_FALSE(P.ReadLine());
  EXPECT_EQ(P.GetFieldU(0), u"Gr\u00C3\u00B6\u00C3\u0178" u"e");
}

// Each set gets one ASCII character and one byte of 0x80 or above.
TEST(CSVParser, InUTF8OnlyASCIISeparatorsAndQuotesSplit) {
  // 0xA7 (the section sign in ANSI) is also the last byte of that sign in UTF-8; 0x9F and 0xB6 are
  // inside "ö" and "ß".
  const auto Setup = [](TCSVParser& P) {
    P.SetFieldSeparator({';', '\xA7'});
    P.SetQuotes({'"', '\x9F'});
    P.SetLineSeparator({'\n', '\xB6'});
  };
  // In UTF-8 data, the high bytes in the sets appear only inside multibyte sequences and never
  // split. The ASCII ';', '"' and '\n' still work, including the doubled quote.
  EXPECT_EQ(Parse("\xEF\xBB\xBF" "a\xC2\xA7" "b;\"c;\xC3\xB6\"\"\";\xC3\x9F" "d\n", Setup),
            TLines({{u"a\u00A7" u"b", u"c;\u00F6\"", u"\u00DF" u"d"}}));
  // In ANSI data the same high bytes act as a field separator and a line separator.
  EXPECT_EQ(Parse("a\xA7" "b\xB6" "c", Setup), TLines({{u"a", u"b"}, {u"c"}})) << "ANSI data splits on them";
}

// Only whole code units matter in UTF-16. U+013B, U+010A and U+0122 stay ordinary characters, and
// the surrogate pair survives inside quotes.
TEST(CSVParser, UTF16CodeUnitsAbove255AreOrdinaryAndAnOddLastByteIsIgnored) {
  // U+013B, U+010A and U+0122 have the low bytes of ';', LF and '"'.
  std::string Text = UTF16LE(u"\u013B\u010A;\"\u0122\"\"\U0001F600\"\n", true) + "X";
  TCSVParser P;
  P.SetQuotes({'"'});
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  EXPECT_EQ(ReadAll(P), TLines({{u"\u013B\u010A", u"\u0122\"\U0001F600"}}));
}

// In ANSI data 0x80 reads as "€". GetFieldPrefix gives an empty string for an empty field rather
// than the prefix alone.
TEST(CSVParser, FieldTextForms) {
  std::string Text = "\x80\xE9;;z\r\n";
  TCSVParser P;
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  ASSERT_FALSE(P.ReadLine());
  EXPECT_EQ(P.GetFieldU(0), u"\u20AC\u00E9");
  EXPECT_EQ(P.GetFieldA(0), "\x80\xE9");
  EXPECT_EQ(P.GetFieldPrefix(0, '#'), "#\x80\xE9");
  EXPECT_EQ(P.GetFieldPrefix(1, '#'), "");
  EXPECT_EQ(P.LastLineU(), u"\u20AC\u00E9;;z\r\n");
  EXPECT_EQ(P.FirstChar(), u'\u20AC');

  // From UTF-16 data, GetFieldA maps "€" to 0x80 and turns U+0100, which has no ANSI byte, into
  // '?'.
  std::string Wide = UTF16LE(u"\u20AC\u0100;q\n", true);
  TCSVParser W;
  W.SetMemory(Wide.data(), int64_t(Wide.size()));
  W.SetActive(true);
  ASSERT_FALSE(W.ReadLine());
  EXPECT_EQ(W.GetFieldA(0), "\x80?");
  EXPECT_EQ(W.GetFieldPrefix(1, '$'), "$q");
  EXPECT_EQ(W.LastLineA(), "\x80?;q\n");
  EXPECT_EQ(W.FirstChar(), u'\u20AC');
}

// ---- field tables ----

TEST(CSVParser, FieldTablesGrowUpToMaxFieldCount) {
  // Builds "0;1;...;199"; the pop_back drops the trailing ';', leaving exactly 200 fields.
  std::string Wide;
  for (int I = 0; I < 200; ++I) Wide += std::to_string(I) + ";";
  Wide.pop_back();
  const TLines Lines = Parse(Wide);
  ASSERT_EQ(Lines.size(), 1u);
  ASSERT_EQ(Lines[0].size(), 200u);
  EXPECT_EQ(Lines[0][199], u"199");

  // The table fills up at a quoted field, both one that a separator ends and one that ends the line.
  const auto WithQuotes = [](TCSVParser& P) { P.SetQuotes({'"'}); };
  for (const char* End : {";x\n", "\n"}) {
    std::string Text;
    // Builds 129 quoted fields; only the first has no ';' before its opening quote.
    for (int I = 0; I < 129; ++I) Text += (I ? ";\"" : "\"") + std::to_string(I) + "\"";
    const TLines Quoted = Parse(Text + End + "next", WithQuotes);
    ASSERT_EQ(Quoted.size(), 2u) << End;
    // The ";x" ending adds one unquoted field, giving 130 fields; the plain break ending leaves
    // 129.
    ASSERT_EQ(Quoted[0].size(), End[0] == ';' ? 130u : 129u);
    EXPECT_EQ(Quoted[0][64], u"64");
    EXPECT_EQ(Quoted[0][128], u"128");
    EXPECT_EQ(Quoted[1], std::vector<UnicodeString>{u"next"});
  }

  const auto Max3 = [](TCSVParser& P) { P.SetMaxFieldCount(3); };
  EXPECT_EQ(Parse("a;b;c", Max3), TLines({{u"a", u"b", u"c"}}));
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { Parse("a\nb;c;d;e", Max3); }), "TCSVParser: Too many fields on line 2.");
  // The comma operator makes this one lambda apply both settings.
  const auto Max3Quoted = [](TCSVParser& P) { P.SetMaxFieldCount(3), P.SetQuotes({'"'}); };
  EXPECT_EQ(Parse("\"a\";\"b\";\"c\"\n", Max3Quoted), TLines({{u"a", u"b", u"c"}}));
  for (const char* Text : {"\"a\";\"b\";\"c\";\"d\"\n", "\"a\";\"b\";\"c\";\"d\";e\n"})
    EXPECT_EQ(MessageOf<ECSVParserException>([&] { Parse(Text, Max3Quoted); }), "TCSVParser: Too many fields on line 1.");
}

TEST(CSVParser, ALineWith64001FieldsIsTooManyByDefault) {
  const std::string Fields64000(63999, ';');
  const std::string Text = "x\n" + Fields64000 + "\n" + Fields64000 + ";\n";
  TCSVParser P;
  P.SetMemory(const_cast<char*>(Text.data()), int64_t(Text.size()));
  P.SetActive(true);
  EXPECT_FALSE(P.ReadLine());
  EXPECT_FALSE(P.ReadLine());
  EXPECT_EQ(P.FieldCount(), 64000);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.ReadLine(); }), "TCSVParser: Too many fields on line 3.");
}

// ---- buffers and sources ----

TEST(CSVParser, ALineLongerThanTheBufferIsRefused) {
  for (size_t FirstLine : {0u, 10u, 5000u}) {
    const std::string Text = std::string(FirstLine, 'a') + "\n" + std::string(9000, 'b') + "\nc\n";
    TChunkStream Source(Text, 1, 3000);
    TCSVParser P;
    P.SetBufferSize(8192);
    P.SetStream(&Source);
    P.SetActive(true);
    EXPECT_FALSE(P.ReadLine());
    EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.ReadLine(); }), "TCSVParser: Line too long: 2") << FirstLine;
  }
}

TEST(CSVParser, ALongLineThatStillFitsTheBufferIsRead) {
  // The second line starts early in the buffer and is longer than the buffer less one fill block.
  for (size_t Length : {5000u, 8000u, 8190u}) {
    const std::string Text = "a\n" + std::string(Length, 'b') + "\n";
    TChunkStream Source(Text, 2, 3000);
    TCSVParser P;
    P.SetBufferSize(8192);
    P.SetStream(&Source);
    P.SetActive(true);
    const TLines Lines = ReadAll(P);
    ASSERT_EQ(Lines.size(), 2u) << Length;
    EXPECT_EQ(Lines[1][0].size(), Length);
  }
  // A line filling the whole buffer at the end of the data is complete.
  const std::string Last(8192, 'z');
  TChunkStream Source(Last, 3, 3000);
  TCSVParser P;
  P.SetBufferSize(8192);
  P.SetStream(&Source);
  P.SetActive(true);
  const TLines Lines = ReadAll(P);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0][0].size(), 8192u);
}

namespace {

// Delimited text with known lines: plain and quoted fields (doubled quotes, separators and breaks
// inside), all four break forms, long fields that cross buffer boundaries.
struct TGenerated {
  // Lines holds the expected fields for each line, and Text holds the delimited form the parser
  // must split back into them.
  TLines Lines;
  UnicodeString Text;
};

// Builds 400 lines from a fixed seed, so every run and every source kind sees identical data.
// About one line in ten gets 60 to 149 fields and the rest get 1 to 5. Wide adds characters above
// 255 and a surrogate pair, which the ANSI form could not hold.
TGenerated Generate(uint32_t Seed, bool Wide) {
  std::mt19937 R(Seed);
  const UnicodeString Plain = Wide ? u"abcXYZ 09\u00E9\u20AC\u013B\u010A\u0122\U0001F600" : u"abcXYZ 09\u00E9\u20AC";
  const UnicodeString Inside = Plain + u";\t\r\n\"";
  const UnicodeString Breaks[] = {u"\r\n", u"\n", u"\r", u"\n\r"};
  TGenerated G;
  for (int L = 0; L < 400; ++L) {
    std::vector<UnicodeString> Fields;
    UnicodeString Line;
    const int Count = R() % 10 == 0 ? 60 + int(R() % 90) : 1 + int(R() % 5);
    for (int F = 0; F < Count; ++F) {
      if (F > 0) Line += R() % 2 ? u';' : u'\t';
      const bool Long = Count <= 5 && Line.size() < 500 && R() % 25 == 0; // lines stay below 8 KiB
      const size_t Length = Long ? 500 + R() % 1500 : R() % 8;
      UnicodeString Value;
      // A line holding one empty field is always quoted. Written bare, it would be nothing between
      // two breaks, and a "\r" followed by a "\n" would merge into one CR LF break; at the end of
      // the data it would produce no line.
      const bool Quoted = R() % 3 == 0 || (Count == 1 && Length == 0);
      const UnicodeString& From = Quoted ? Inside : Plain;
      while (Value.size() < Length) Value += From[R() % From.size()];
      Fields.push_back(Value);
      if (Quoted) {
        Line += u'"';
        for (char16_t C : Value) {
          Line += C;
          // Each quote inside the value is doubled, which is the form the parser collapses back
          // into one quote.
          if (C == u'"') Line += u'"';
        }
        Line += u'"';
      } else {
        Line += Value;
      }
    }
    G.Lines.push_back(Fields);
    G.Text += Line;
    // The last line gets a break only half the time, so both endings of the data are covered.
    if (L < 399 || R() % 2) G.Text += Breaks[R() % 4];
  }
  return G;
}

// Narrow data goes through UnicodeToAnsi. Its character set is limited to characters that
// FieldTextForms shows surviving ANSI.
std::string Encode(const TGenerated& G, bool Wide) { return Wide ? UTF16LE(G.Text, true) : UnicodeToAnsi(G.Text); }

} // namespace

// The same generated bytes go through a memory block, a memory stream, a stream with uneven reads
// and a native file. Every source must give the expected lines, and Method() shows which reading
// path each one selects.
TEST(CSVParser, EverySourceKindGivesTheSameLinesAcrossBufferRefills) {
  for (bool Wide : {false, true}) {
    for (uint32_t Seed = 1; Seed <= 4; ++Seed) {
      const TGenerated G = Generate(Seed, Wide);
      const std::string Bytes = Encode(G, Wide);
      const auto Run = [&](const char* Kind, TCSVParser& P) {
        P.SetQuotes({'"'});
        P.SetBufferSize(8192);
        P.SetActive(true);
        EXPECT_EQ(P.Unicode(), Wide);
        const TLines Got = ReadAll(P);
        EXPECT_EQ(Got.size(), G.Lines.size()) << Kind << " seed " << Seed << " wide " << Wide;
        EXPECT_TRUE(Got == G.Lines) << Kind << " seed " << Seed << " wide " << Wide;
        EXPECT_EQ(P.LineCount(), int32_t(G.Lines.size()));
      };
      {
        // The memory block is a copy because parsing from memory rewrites doubled quotes in place.
        std::string Copy = Bytes;
        TCSVParser P;
        P.SetMemory(Copy.data(), int64_t(Copy.size()));
        Run("memory", P);
      }
      {
        TMemStream M;
        M.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
        M.SetPosition(0);
        TCSVParser P;
        P.SetStream(&M);
        EXPECT_EQ(P.Method(), pmMemory);
        Run("memory stream", P);
        // Unlike a plain memory block, a memory stream's bytes must stay unchanged after parsing.
        EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(M.Memory()), size_t(M.Size())) == Bytes)
            << "the stream's bytes are left as they were";
      }
      {
        TChunkStream S(Bytes, Seed, 3000);
        TCSVParser P;
        P.SetStream(&S);
        EXPECT_EQ(P.Method(), pmStream);
        Run("trickling stream", P);
      }
      {
        const fs::path File = fs::temp_directory_path() / ("tt-csv-" + std::to_string(Seed) + ".txt");
        std::ofstream(File, std::ios::binary) << Bytes;
        TCSVParser P;
        P.SetFilename(UTF8ToUnicode(File.string()));
        EXPECT_EQ(P.Method(), pmNativeFile);
        Run("file", P);
        fs::remove(File);
      }
    }
  }
}

TEST(CSVParser, AMemoryStreamIsReadFromItsPositionAndLeftAsItWas) {
  const std::string Text = "skip\nx;\"a\"\"b\"\n\"c\"\"\"\"\"\n";
  const std::string Wide = UTF16LE(u"x;\"a\"\"b\"\n\"c\"\"\"\"\"\n", true);
  // The narrow text starts reading at position 5, skipping "skip\n". The UTF-16 text starts at 0
  // so that its mark is seen.
  for (const auto& [Bytes, Position] : {std::pair{Text, 5}, std::pair{Wide, 0}}) {
    TMemStream M;
    M.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    M.SetPosition(Position);
    TCSVParser P;
    P.SetQuotes({'"'});
    P.SetStream(&M);
    // Twice: the second reading sees the same bytes as the first.
    for (int Round = 0; Round < 2; ++Round) {
      P.SetActive(true);
      EXPECT_EQ(ReadAll(P), TLines({{u"x", u"a\"b"}, {u"c\"\""}})) << Round;
      P.SetActive(false);
      EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(M.Memory()), size_t(M.Size())) == Bytes);
    }
  }
  TMemStream M;
  TCSVParser P;
  P.SetStream(&M);
  // Clearing the stream returns the method to pmUnknown.
  P.SetStream(nullptr);
  EXPECT_EQ(P.Method(), pmUnknown);
}

TEST(CSVParser, AStreamSourceIsReadFromItsPositionAndAnEmptyOneHasNoLines) {
  TChunkStream S("head\nbody;1\n", 5, 3000);
  // Seeking past "head\n" before SetStream shows that reading starts at the stream's current
  // position.
  S.Seek(5, soBeginning);
  TCSVParser P;
  P.SetStream(&S);
  P.SetActive(true);
  EXPECT_EQ(ReadAll(P), TLines({{u"body", u"1"}}));
  TChunkStream Empty("", 1, 3000);
  TCSVParser E;
  E.SetStream(&Empty);
  E.SetActive(true);
  // An empty stream reports the end on the first ReadLine.
  EXPECT_TRUE(E.ReadLine());
}

// ---- settings and messages ----

TEST(CSVParser, ActivationNeedsADataSource) {
  // A missing stream, a null block and a negative size all give the same "No data source" message.
  // A missing file throws EFOpenError instead, and in every case the parser stays inactive.
  const std::string Expected = "TCSVParser: No data source.";
  TCSVParser Unknown;
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { Unknown.SetActive(true); }), Expected);
  TCSVParser NoStream;
  TMemStream M;
  NoStream.SetStream(&M);
  NoStream.SetStream(nullptr);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { NoStream.SetActive(true); }), Expected);
  TCSVParser NoBlock;
  NoBlock.SetMemory(nullptr, 10);
  EXPECT_EQ(NoBlock.Method(), pmMemory);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { NoBlock.SetActive(true); }), Expected);
  char Byte = 'x';
  NoBlock.SetMemory(&Byte, -1);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { NoBlock.SetActive(true); }), Expected);
  EXPECT_FALSE(NoBlock.Active());
  TCSVParser NoFile;
  NoFile.SetFilename(u"/nonexistent/tt-csv.txt");
  EXPECT_THROW(NoFile.SetActive(true), EFOpenError);
  EXPECT_FALSE(NoFile.Active());
}

TEST(CSVParser, ReadingAndFieldAccessNeedAnActiveParserAndAValidIndex) {
  TCSVParser P;
  // ReadLine needs an active parser. Field access checks the index even before activation.
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.ReadLine(); }), "TCSVParser: Not active.");
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.GetFieldU(0); }), "TCSVParser: Field index out of bounds.");
  std::string Text = "a;b";
  P.SetMemory(Text.data(), 3);
  P.SetActive(true);
  ASSERT_FALSE(P.ReadLine());
  const std::string OutOfBounds = "TCSVParser: Field index out of bounds.";
  // The valid indices are 0 and 1 for "a;b", so both 2 and -1 are refused.
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.GetFieldU(2); }), OutOfBounds);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.GetFieldA(-1); }), OutOfBounds);
  EXPECT_EQ(MessageOf<ECSVParserException>([&] { P.GetFieldPrefix(2, 'x'); }), OutOfBounds);
}

TEST(CSVParser, SourcesAndSettingsCannotChangeWhileActive) {
  std::string Text = "a;b;c\n";
  TCSVParser P;
  P.SetMemory(Text.data(), int64_t(Text.size()));
  P.SetActive(true);
  ASSERT_FALSE(P.ReadLine());
  TMemStream M;
  // Every source and parsing setting refuses a change while active with the same "Active" message.
  const std::function<void()> Changes[] = {
      [&] { P.SetBufferSize(65536); },      [&] { P.SetFieldSeparator({','}); },
      [&] { P.SetLineSeparator({'\n'}); }, [&] { P.SetQuotes({'"'}); },
      [&] { P.SetWhiteSpace({' '}); },      [&] { P.SetFilename(u"x"); },
      [&] { P.SetStream(&M); },            [&] { P.SetMemory(Text.data(), 1); },
      [&] { P.SetMaxFieldCount(3); },
  };
  for (const auto& Change : Changes) EXPECT_EQ(MessageOf<ECSVParserException>(Change), "TCSVParser: Active.");
  // Below the current line's field count the general error says so.
  try {
    P.SetMaxFieldCount(2);
    FAIL();
  } catch (const ECSVParserException&) {
    FAIL() << "the general error class is expected";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Max field count cannot be set to [2], which is smaller than current field count of [3]");
  }
  // These stay free.
  P.SetErrorName(u"E");
  P.SetDefaultToUnicode(true);
  EXPECT_EQ(P.MaxFieldCount(), 64000);
  // A maximum of zero fails an assertion.
  EXPECT_THROW(P.SetMaxFieldCount(0), EAssertionFailed);
  P.SetActive(false);
  // 8191 is refused and 8192 is accepted as a buffer size.
  EXPECT_THROW(P.SetBufferSize(8191), EAssertionFailed);
  P.SetBufferSize(8192);
  EXPECT_EQ(P.BufferSize(), 8192u);
}

// Reactivating a file parser reads the file again from its first line each round.
TEST(CSVParser, ReactivatingAFileStartsOver) {
  const fs::path File = fs::temp_directory_path() / "tt-csv-again.txt";
  std::ofstream(File, std::ios::binary) << "1\n2\n";
  TCSVParser P;
  P.SetFilename(UTF8ToUnicode(File.string()));
  for (int Round = 0; Round < 2; ++Round) {
    P.SetActive(true);
    EXPECT_EQ(ReadAll(P), TLines({{u"1"}, {u"2"}}));
    P.SetActive(false);
  }
  fs::remove(File);
}
