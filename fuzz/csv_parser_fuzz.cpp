// libFuzzer target for the CSV parser. The first two bytes choose settings (quotes, separators,
// Unicode default, field limit, repetition of the text); the rest is parsed in place in memory and
// through a buffered stream, and both must give the same lines or the same error, as must a narrower
// block scan than the processor's best. Also runs the import.
#include "dataset/CSVImport.h"
#include "dataset/DataSetBinaryStreamer.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct TOutcome {
  std::vector<std::vector<UnicodeString>> Lines;
  std::vector<AnsiString> Texts;
  std::string Error;
  bool operator==(const TOutcome&) const = default;
};

void Configure(TCSVParser& P, uint8_t A, uint8_t B) {
  TAnsiCharSet Quotes;
  if (A & 1) Quotes.Include('"');
  if (A & 2) Quotes.Include('\'');
  if (A & 4) Quotes.Include(';'); // a quote that is also a field separator
  P.SetQuotes(Quotes);
  if (A & 8) P.SetFieldSeparator({','});
  if (A & 16) P.SetLineSeparator({'\n'});
  P.SetDefaultToUnicode(A & 32);
  if (A & 64) P.SetMaxFieldCount(1 + (B & 7));
}

template <class TSetSource> TOutcome Run(uint8_t A, uint8_t B, TSetSource&& SetSource) {
  TOutcome Out;
  TCSVParser P;
  Configure(P, A, B);
  SetSource(P);
  try {
    P.SetActive(true);
    while (!P.ReadLine()) {
      Out.Lines.emplace_back();
      for (int32_t I = 0; I < P.FieldCount(); ++I) {
        Out.Lines.back().push_back(P.GetFieldU(I));
        Out.Texts.push_back(P.GetFieldA(I));
        Out.Texts.push_back(P.GetFieldPrefix(I, '#'));
      }
      Out.Texts.push_back(P.LastLineA());
      Out.Lines.back().push_back(UnicodeString(1, P.FirstChar()));
    }
  } catch (const ECSVParserException& E) {
    Out.Error = E.what();
  }
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t A = Data[0], B = Data[1];
  // Repeated past a few buffer lengths, so the stream source refills and moves lines.
  std::vector<uint8_t> Text(Data + 2, Data + Size);
  if (B & 128)
    while (!Text.empty() && Text.size() < 3 * 8192) Text.insert(Text.end(), Data + 2, Data + Size);

  std::vector<uint8_t> Block = Text; // parsed in place: the parser writes into it
  Block.reserve(1);                   // an empty block still has an address
  const TOutcome InPlace = Run(A, B, [&](TCSVParser& P) { P.SetMemory(Block.data(), int64_t(Block.size())); });
  TReadOnlyExternalBufferStream Source(Text);
  const TOutcome Buffered = Run(A, B, [&](TCSVParser& P) {
    P.SetBufferSize(8192);
    P.SetStream(&Source);
  });
  if (Buffered.Error.find("Line too long") == std::string::npos && !(InPlace == Buffered)) {
    std::fprintf(stderr, "memory and stream sources disagree\n");
    std::abort();
  }
  // A narrower block scan than the processor's best must split alike (the last byte chooses it).
  if (const auto Best = TCSVParser::BestBlockScan(); Best > TCSVParser::bsPortable) {
    const auto Narrower = static_cast<TCSVParser::TBlockScan>(Data[Size - 1] % Best);
    std::vector<uint8_t> Again = Text;
    Again.reserve(1);
    TCSVParser::SetBlockScanLimit(Narrower);
    const TOutcome Narrow = Run(A, B, [&](TCSVParser& P) { P.SetMemory(Again.data(), int64_t(Again.size())); });
    TCSVParser::SetBlockScanLimit(TCSVParser::bsAVX512);
    if (!(Narrow == InPlace)) {
      std::fprintf(stderr, "block scans disagree\n");
      std::abort();
    }
  }

  TMemStream M;
  M.WriteBuffer(Text.data(), int64_t(Text.size()));
  M.SetPosition(0);
  IMemDataSet DS;
  try {
    TAnsiCharSet Quotes;
    if (A & 1) Quotes.Include('"');
    LoadCSVDataSetFromStream(&M, B & 8, DS, Quotes, B & 16, (B & 32) ? U("NULL") : UnicodeString(), (B >> 6) & 1,
                             (A & 8) ? ',' : '\t');
  } catch (const ECSVParserException&) {
  } catch (const EDatasetException&) {
  }
  return 0;
}
