// libFuzzer target for the CSV parser. The first two bytes choose settings (quotes, separators, the
// encoding of unmarked text, a field limit, a longer text, an import); the rest is the text. Each
// parse is compared with a plain character-by-character splitter written from the parser's rules, so
// the block scans (one chosen by the last byte) are checked against something else than themselves:
// - in place in memory, every input;
// - through a memory stream, whose bytes must stay as they were, for short texts;
// - through a buffered stream with the smallest buffer, for texts repeated past it, so that lines are
//   moved and the buffer refilled;
// - and, for a few short texts, the import, whose record count must follow the lines.
#include "dataset/CSVImport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The checking code is left out of the coverage the fuzzer steers by: it would only double the
// parser's branches and slow every run.
#if defined(__clang__)
#define TT_NOT_STEERING __attribute__((no_sanitize("coverage")))
#else
#define TT_NOT_STEERING
#endif

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

struct TSettings {
  TAnsiCharSet Quotes, FieldSeparators{'\t', ';'}, LineSeparators{'\n', '\r'};
  TCSVEncoding DefaultEncoding = ceAnsi;
  int32_t MaxFieldCount = 64000;
};

TSettings Settings(uint8_t A, uint8_t B) {
  TSettings S;
  if (A & 1) S.Quotes.Include('"');
  if (A & 2) S.Quotes.Include('\'');
  if (A & 4) S.Quotes.Include(';');             // a quote that is also a field separator
  if (A & 8) S.FieldSeparators = {',', '\xA7'}; // the second is a byte inside UTF-8 characters
  if (A & 16) S.LineSeparators = {'\n'};
  static constexpr TCSVEncoding Encodings[] = {ceAnsi, ceUTF8, ceUTF16, ceAnsi};
  S.DefaultEncoding = Encodings[(A >> 5) & 3];
  if (A & 128) S.MaxFieldCount = 1 + (B & 7);
  return S;
}

// What splitting gives: each field's raw bytes (UTF-16LE code units in UTF-16 text) and the error
// message that ended the data, if any.
struct TSplitResult {
  std::vector<std::vector<std::string>> Lines;
  std::string Error;
};

// The splitting rules, one character at a time, without the parser's lists, buffers or unquoting in
// place.
TT_NOT_STEERING TSplitResult ReferenceSplit(std::string_view Data, const TSettings& S) {
  size_t Start = 0;
  TCSVEncoding Encoding = S.DefaultEncoding;
  if (Data.size() >= 2 && uint8_t(Data[0]) == 0xFF && uint8_t(Data[1]) == 0xFE)
    Encoding = ceUTF16, Start = 2;
  else if (Data.size() >= 3 && uint8_t(Data[0]) == 0xEF && uint8_t(Data[1]) == 0xBB &&
           uint8_t(Data[2]) == 0xBF)
    Encoding = ceUTF8, Start = 3;
  const size_t Width = Encoding == ceUTF16 ? 2 : 1;
  const size_t N = (Data.size() - Start) / Width; // characters; an odd last byte of UTF-16 is no character
  const auto At = [&](size_t I) TT_NOT_STEERING -> uint32_t {
    const size_t P = Start + I * Width;
    return Width == 1 ? uint8_t(Data[P]) : uint32_t(uint8_t(Data[P])) | uint32_t(uint8_t(Data[P + 1])) << 8;
  };
  enum { Ordinary, FieldSeparator, Quote, LineSeparator };
  const auto Class = [&](uint32_t C) TT_NOT_STEERING {
    if (C > 255 || (Encoding == ceUTF8 && C > 127)) return Ordinary;
    const auto B = static_cast<uint8_t>(C);
    return S.LineSeparators.Contains(B)    ? LineSeparator
           : S.Quotes.Contains(B)          ? Quote
           : S.FieldSeparators.Contains(B) ? FieldSeparator
                                           : Ordinary;
  };
  const auto Append = [&](std::string& To, uint32_t C) TT_NOT_STEERING {
    To += static_cast<char>(C & 0xFF);
    if (Width == 2) To += static_cast<char>(C >> 8);
  };

  TSplitResult R;
  size_t P = 0;
  while (P < N) {
    std::vector<std::string> Fields;
    std::string Field; // empty until the field has a character: only then does a quote open it
    const auto EndField = [&]() TT_NOT_STEERING {
      if (static_cast<int32_t>(Fields.size()) == S.MaxFieldCount) {
        R.Error = "TCSVParser: Too many fields on line " + std::to_string(R.Lines.size() + 1) + ".";
        return false;
      }
      Fields.push_back(std::move(Field));
      Field.clear();
      return true;
    };
    // P is at a line separator: a different one right behind it belongs to the same break.
    const auto EndBreak = [&]() TT_NOT_STEERING {
      const uint32_t First = At(P++);
      if (P < N && At(P) != First && Class(At(P)) == LineSeparator) ++P;
    };
    for (bool LineDone = false; !LineDone;) {
      if (P == N) {
        if (!EndField()) return R;
        break;
      }
      const uint32_t C = At(P);
      const int K = Class(C);
      if (K == FieldSeparator || K == LineSeparator) {
        if (!EndField()) return R;
        if (K == FieldSeparator)
          ++P;
        else
          EndBreak(), LineDone = true;
        continue;
      }
      if (K == Ordinary || !Field.empty()) {
        Append(Field, C);
        ++P;
        continue;
      }
      // A quoted value: up to the next C; what follows that quote decides.
      ++P;
      for (;;) {
        while (P < N && At(P) != C)
          Append(Field, At(P++));
        if (P < N) ++P; // the closing quote
        if (P == N) {
          if (!EndField()) return R;
          LineDone = true;
          break;
        }
        const int After = Class(At(P));
        if (After == Quote) { // the closing quote is a character, the next one is dropped
          Append(Field, C);
          ++P;
          continue;
        }
        if (After == Ordinary) {
          R.Error = "TCSVParser: Syntax error on line " + std::to_string(R.Lines.size() + 1) + ".";
          return R;
        }
        if (!EndField()) return R;
        if (After == FieldSeparator)
          ++P;
        else
          EndBreak(), LineDone = true;
        break;
      }
    }
    R.Lines.push_back(std::move(Fields));
  }
  return R;
}

void Configure(TCSVParser& P, const TSettings& S) {
  P.SetQuotes(S.Quotes);
  P.SetFieldSeparator(S.FieldSeparators);
  P.SetLineSeparator(S.LineSeparators);
  P.SetDefaultEncoding(S.DefaultEncoding);
  P.SetMaxFieldCount(S.MaxFieldCount);
}

// Reads every line of an inactive, configured parser and compares it with Expected. A buffered
// source may refuse a line longer than its buffer; the lines before it must still agree.
TT_NOT_STEERING void Check(TCSVParser& P, const TSplitResult& Expected, bool LongLinesRefused,
                           const char* Source) {
  size_t Line = 0;
  std::string Error;
  try {
    P.SetActive(true);
    for (; !P.ReadLine(); ++Line) {
      if (Line >= Expected.Lines.size()) Fail(Source);
      const std::vector<std::string>& Fields = Expected.Lines[Line];
      if (static_cast<size_t>(P.FieldCount()) != Fields.size()) Fail(Source);
      for (int32_t I = 0; I < P.FieldCount(); ++I) {
        const auto Bytes = P.GetFieldBytes(I);
        const std::string& Want = Fields[static_cast<size_t>(I)];
        if (Bytes.size() != Want.size() ||
            (!Want.empty() && std::memcmp(Bytes.data(), Want.data(), Want.size())))
          Fail(Source);
      }
      if (Line == 0) { // the text forms, once
        (void)P.GetFieldU(0), (void)P.GetFieldA(0), (void)P.GetFieldPrefix(0, '#');
        (void)P.LastLineU(), (void)P.LastLineA(), (void)P.FirstChar();
      }
    }
    if (P.LineCount() != static_cast<int32_t>(Line)) Fail(Source);
  } catch (const ECSVParserException& E) {
    Error = E.what();
  }
  if (LongLinesRefused && Error.starts_with("TCSVParser: Line too long: ")) {
    if (Error != "TCSVParser: Line too long: " + std::to_string(Line + 1)) Fail(Source);
    return;
  }
  if (Line != Expected.Lines.size() || Error != Expected.Error) Fail(Source);
}

// Past the smallest buffer by half of it: refills and moved lines.
constexpr size_t SmallestBuffer = 8192, LongText = SmallestBuffer + SmallestBuffer / 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t A = Data[0], B = Data[1];
  const TSettings S = Settings(A, B);
  std::string Text(reinterpret_cast<const char*>(Data + 2), Size - 2);
  const bool Long = (B & 128) && !Text.empty();
  if (Long) {
    const std::string Unit = Text;
    while (Text.size() < LongText)
      Text += Unit;
  }
  const TSplitResult Expected = ReferenceSplit(Text, S);

  {
    std::string Block = Text; // unquoted in place
    const auto Best = TCSVParser::BestBlockScan();
    TCSVParser::SetBlockScanLimit(static_cast<TCSVParser::TBlockScan>(Data[Size - 1] % (Best + 1)));
    TCSVParser P;
    Configure(P, S);
    P.SetMemory(Block.data(), static_cast<int64_t>(Block.size()));
    Check(P, Expected, false, "memory block and reference disagree");
    TCSVParser::SetBlockScanLimit(TCSVParser::bsAVX512);
  }

  if (Long) {
    TReadOnlyExternalBufferStream Source(Text.data(), static_cast<int64_t>(Text.size()));
    TCSVParser P;
    Configure(P, S);
    P.SetBufferSize(SmallestBuffer);
    P.SetStream(&Source);
    Check(P, Expected, true, "buffered stream and reference disagree");
    return 0;
  }

  TMemStream M;
  M.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  {
    M.SetPosition(0);
    TCSVParser P;
    Configure(P, S);
    P.SetStream(&M);
    Check(P, Expected, false, "memory stream and reference disagree");
    if (!Text.empty() && std::memcmp(M.Memory(), Text.data(), Text.size()))
      Fail("the memory stream was changed");
  }

  // The import, now and then: one record per line after the header, one field per column.
  if (!(B & 64) || Text.size() > 4096) return 0;
  TSettings Imported;
  Imported.Quotes = S.Quotes;
  const char Separator = (A & 8) ? ',' : '\t';
  Imported.FieldSeparators = {Separator};
  Imported.DefaultEncoding = S.DefaultEncoding;
  const TSplitResult Lines = ReferenceSplit(Text, Imported);
  const bool HasHeader = B & 8;
  IMemDataSet DS;
  M.SetPosition(0);
  try {
    LoadCSVDataSetFromStream(&M, HasHeader, DS, S.Quotes, B & 16, (B & 32) ? U("NULL") : UnicodeString(),
                             B & 1, Separator, S.DefaultEncoding);
    if (!Lines.Error.empty() || !DS != Lines.Lines.empty()) Fail("import and reference disagree");
    if (DS) {
      const std::vector<std::string>& First = Lines.Lines.front();
      const size_t Fields = First.size() - (HasHeader && First.back().empty() ? 1 : 0);
      if (DS->GetFieldCount() != static_cast<int32_t>(Fields) ||
          DS->GetRecordCount() != static_cast<int32_t>(Lines.Lines.size() - (HasHeader ? 1 : 0)))
        Fail("import and reference disagree");
    }
  } catch (const ECSVParserException& E) {
    if (Lines.Error != E.what()) Fail("import and reference disagree on the error");
  } catch (const EDatasetException&) {
    if (!HasHeader) Fail("import: a data-set error without a header"); // two columns of one name
  }
  return 0;
}
