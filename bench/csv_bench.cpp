// Splitting one delimited file into lines and fields with TCSVParser, side by side with libcsv (a field
// callback and a row callback) and with a plain memchr scan for the line ends, which is the floor any
// splitter stands on. Two files of the same records: one without quotes, one with quoted text fields
// holding separators, doubled quotes and line breaks. Every contender reads the file through a 1 MiB
// buffer and looks at each field's bytes. File size from TT_CSV_BENCH_MB (default 100); the files are
// written to a temporary folder at start and removed at the end; the ratios and the goal verdicts
// print last. TCSVParser lists special bytes with the widest instruction set the processor has,
// unless TT_CSV_BLOCK_SCAN names a narrower one.
#include "BenchRatios.h"
#include "dataset/CSVParser.h"

#include <benchmark/benchmark.h>
#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t ReadBlockSize = 1 << 20; // TCSVParser's default buffer

enum TVariant : int { cvUnquoted = 0, cvQuoted = 1 };

struct TFiles {
  std::filesystem::path Folder;
  std::string Path[2];
  int64_t Records = 0;
  int64_t Bytes[2] = {};
};
TFiles GFiles;

// ---- the data ----------------------------------------------------------------------------------------
const char* const Words[] = {"counter", "drawer",  "coin",    "note",   "roll",    "bag",    "deposit", "float",
                             "till",    "balance", "shift",   "store",  "branch",  "safe",   "change",  "total",
                             "euro",    "cent",    "dollar",  "franc",  "receipt", "tender", "count",   "check",
                             "scale",   "weight",  "value",   "amount", "day",     "night",  "morning", "evening"};

void AppendInt(std::string& S, int64_t V) {
  char Buf[24];
  S.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
}

void AppendWords(std::string& S, std::mt19937_64& Rng, unsigned Count, bool Capital) {
  for (unsigned I = 0; I < Count; ++I) {
    if (I) S += ' ';
    const size_t At = S.size();
    S += Words[Rng() % std::size(Words)];
    if (Capital) S[At] = static_cast<char>(S[At] - 'a' + 'A');
  }
}

// One record: id; signed integer; double; price; date; code; name; description; flag. In the quoted
// variant code, name and description are quoted, and the description holds separators, doubled quotes
// and line breaks now and then; lines end with CR LF there (one break for every contender).
void AppendRecord(std::string& S, std::mt19937_64& Rng, int64_t Id, bool Quoted) {
  const uint64_t X = Rng();
  char Buf[40];
  AppendInt(S, Id);
  S += ';';
  AppendInt(S, static_cast<int64_t>(X % 2000001) - 1000000);
  S += ';';
  S.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, std::uniform_real_distribution<double>(-1e5, 1e5)(Rng)).ptr);
  S += ';';
  S.append(Buf, static_cast<size_t>(std::snprintf(Buf, sizeof Buf, "%u.%02u", unsigned(X >> 24) % 100000,
                                                  unsigned(X >> 48) % 100)));
  S += ';';
  S.append(Buf, static_cast<size_t>(std::snprintf(Buf, sizeof Buf, "2026-%02u-%02u", 1 + unsigned(X >> 8) % 12,
                                                  1 + unsigned(X >> 16) % 28)));
  S += ';';
  const char* Q = Quoted ? "\"" : "";
  S += Q;
  S.append(Buf, static_cast<size_t>(std::snprintf(Buf, sizeof Buf, "%c%c%c-%05u", 'A' + int(X % 26),
                                                  'A' + int(X / 26 % 26), 'A' + int(X / 676 % 26),
                                                  unsigned(X >> 32) % 100000)));
  S += Q;
  S += ';';
  S += Q;
  AppendWords(S, Rng, 2 + Rng() % 2, true);
  S += Q;
  S += ';';
  S += Q;
  const unsigned Count = 4 + Rng() % 11;
  for (unsigned I = 0; I < Count; ++I) {
    if (I) {
      if (Quoted && I == 2 && Id % 5 == 0) S += ';';
      S += Quoted && I == 3 && Id % 20 == 0 ? '\n' : ' ';
    }
    const bool Doubled = Quoted && I == 1 && Id % 7 == 0;
    if (Doubled) S += "\"\"";
    S += Words[Rng() % std::size(Words)];
    if (Doubled) S += "\"\"";
  }
  S += Q;
  S += ';';
  S += (X >> 63) ? '1' : '0';
  S += Quoted ? "\r\n" : "\n";
}

void WriteFiles(int64_t MB) {
  const std::filesystem::path Base = std::filesystem::temp_directory_path();
  std::string Pattern = (Base / "tt_csv_bench.XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  GFiles.Folder = Pattern;
  const int64_t Target = MB << 20;
  for (int V = 0; V < 2; ++V) {
    GFiles.Path[V] = (GFiles.Folder / (V == cvQuoted ? "quoted.csv" : "unquoted.csv")).string();
    std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(GFiles.Path[V].c_str(), "wb"), std::fclose);
    if (!F) throw std::runtime_error("cannot create " + GFiles.Path[V]);
    // The same records in both files: the record count comes from the unquoted one.
    std::mt19937_64 Rng(20261213);
    std::string Chunk;
    int64_t Written = 0, Id = 0;
    while (V == cvUnquoted ? Written < Target : Id < GFiles.Records) {
      Chunk.clear();
      while (Chunk.size() < ReadBlockSize && (V == cvUnquoted ? Written + int64_t(Chunk.size()) < Target : Id < GFiles.Records))
        AppendRecord(Chunk, Rng, Id++, V == cvQuoted);
      if (std::fwrite(Chunk.data(), 1, Chunk.size(), F.get()) != Chunk.size()) throw std::runtime_error("write failed");
      Written += static_cast<int64_t>(Chunk.size());
    }
    if (V == cvUnquoted) GFiles.Records = Id;
    GFiles.Bytes[V] = Written;
  }
}

void RemoveFiles() {
  std::error_code Ec;
  if (!GFiles.Folder.empty()) std::filesystem::remove_all(GFiles.Folder, Ec);
}

// ---- the contenders ----------------------------------------------------------------------------------
// What each contender found; the same for every contender that splits the file correctly.
struct TTally {
  int64_t Rows = 0, Fields = 0;
  uint64_t Sum = 0;
  bool operator==(const TTally&) const = default;
};

// Looks at a field's bytes so that no field can be skipped.
inline void Touch(TTally& T, const uint8_t* P, size_t N) {
  T.Sum += N;
  if (N) T.Sum += P[0] * 31u + P[N - 1];
}

TTally ParseTCSVParser(const std::string& Path) {
  TTally T;
  TCSVParser Parser;
  Parser.SetFilename(UTF8ToUnicode(Path));
  Parser.SetFieldSeparator({';'});
  Parser.SetQuotes({'"'});
  Parser.SetActive(true);
  while (!Parser.ReadLine()) {
    ++T.Rows;
    const int32_t Count = Parser.FieldCount();
    T.Fields += Count;
    for (int32_t I = 0; I < Count; ++I) {
      const auto Field = Parser.GetFieldBytes(I);
      Touch(T, Field.data(), Field.size());
    }
  }
  return T;
}

class TFile {
public:
  explicit TFile(const std::string& Path) : FHandle(::open(Path.c_str(), O_RDONLY)) {
    if (FHandle < 0) throw std::runtime_error("cannot open " + Path);
    ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~TFile() { ::close(FHandle); }
  size_t Read(char* Buffer, size_t Count) {
    const ssize_t Got = ::read(FHandle, Buffer, Count);
    if (Got < 0) throw std::runtime_error("read failed");
    return static_cast<size_t>(Got);
  }

private:
  int FHandle;
};

TTally ParseLibcsv(const std::string& Path) {
  TTally T;
  csv_parser P;
  if (csv_init(&P, 0) != 0) throw std::runtime_error("csv_init failed");
  csv_set_delim(&P, ';');
  const auto OnField = [](void* S, size_t N, void* Data) {
    auto& Tally = *static_cast<TTally*>(Data);
    ++Tally.Fields;
    Touch(Tally, static_cast<const uint8_t*>(S), N);
  };
  const auto OnRow = [](int, void* Data) { ++static_cast<TTally*>(Data)->Rows; };
  std::unique_ptr<char[]> Buffer(new char[ReadBlockSize]);
  TFile File(Path);
  while (const size_t Got = File.Read(Buffer.get(), ReadBlockSize))
    if (csv_parse(&P, Buffer.get(), Got, OnField, OnRow, &T) != Got) {
      csv_free(&P);
      throw std::runtime_error(csv_strerror(csv_error(&P)));
    }
  csv_fini(&P, OnField, OnRow, &T);
  csv_free(&P);
  return T;
}

// Counts line feeds only: the least any line splitter must do.
TTally ScanMemchr(const std::string& Path) {
  TTally T;
  std::unique_ptr<char[]> Buffer(new char[ReadBlockSize]);
  TFile File(Path);
  while (const size_t Got = File.Read(Buffer.get(), ReadBlockSize)) {
    const char* P = Buffer.get();
    const char* const End = P + Got;
    while ((P = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P))))) {
      ++T.Rows;
      if (++P == End) break;
    }
  }
  return T;
}

// Both splitters must find every record with the same fields, or the timings compare different work.
bool CheckSplitters() {
  bool Ok = true;
  for (int V = 0; V < 2; ++V) {
    const TTally Ours = ParseTCSVParser(GFiles.Path[V]), Theirs = ParseLibcsv(GFiles.Path[V]);
    const bool Same = Ours == Theirs && Ours.Rows == GFiles.Records && Ours.Fields == 9 * GFiles.Records;
    std::printf("%-8s %lld bytes, %lld records: TCSVParser %lld rows %lld fields, libcsv %lld rows %lld fields, %s\n",
                V == cvQuoted ? "quoted" : "unquoted", static_cast<long long>(GFiles.Bytes[V]),
                static_cast<long long>(GFiles.Records), static_cast<long long>(Ours.Rows),
                static_cast<long long>(Ours.Fields), static_cast<long long>(Theirs.Rows),
                static_cast<long long>(Theirs.Fields), Same ? "same" : "DIFFERENT");
    Ok = Ok && Same;
  }
  return Ok;
}

template <TTally (*Parse)(const std::string&), TVariant V> void Run(benchmark::State& State) {
  for (auto _ : State) {
    const TTally T = Parse(GFiles.Path[V]);
    benchmark::DoNotOptimize(T.Sum);
  }
  State.SetItemsProcessed(State.iterations() * GFiles.Records);
  State.SetBytesProcessed(State.iterations() * GFiles.Bytes[V]);
}

// TT_CSV_BLOCK_SCAN (portable, sse2, avx2) measures TCSVParser with a narrower block scan than the
// processor's best.
bool ApplyBlockScanLimit() {
  const char* S = std::getenv("TT_CSV_BLOCK_SCAN");
  if (!S || !*S) return true;
  static const std::map<std::string, TCSVParser::TBlockScan> Names = {
      {"portable", TCSVParser::bsPortable}, {"sse2", TCSVParser::bsSSE2}, {"avx2", TCSVParser::bsAVX2}};
  const auto Found = Names.find(S);
  if (Found == Names.end() || Found->second > TCSVParser::BestBlockScan()) {
    std::fprintf(stderr, "csv_bench: TT_CSV_BLOCK_SCAN=%s is not one this processor has\n", S);
    return false;
  }
  TCSVParser::SetBlockScanLimit(Found->second);
  std::printf("block scan limited to %s\n", S);
  return true;
}

int64_t FileMB() {
  const char* S = std::getenv("TT_CSV_BENCH_MB");
  const int64_t N = S ? std::atoll(S) : 0;
  return N > 0 ? N : 100;
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ApplyBlockScanLimit()) return 1;
  const int64_t MB = FileMB();
  int Result = 0;
  try {
    WriteFiles(MB);
    if (CheckSplitters()) {
      const auto Add = [MB](const char* Name, void (*Fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(Name, Fn)->Arg(MB)->Unit(benchmark::kMillisecond);
      };
      Add("unquoted/csvparser", Run<ParseTCSVParser, cvUnquoted>);
      Add("unquoted/libcsv", Run<ParseLibcsv, cvUnquoted>);
      Add("unquoted/memchr_floor", Run<ScanMemchr, cvUnquoted>);
      Add("quoted/csvparser", Run<ParseTCSVParser, cvQuoted>);
      Add("quoted/libcsv", Run<ParseLibcsv, cvQuoted>);
      Add("quoted/memchr_floor", Run<ScanMemchr, cvQuoted>);
      TRatioReporter Reporter("csvparser", {{"libcsv", 1.5}, {"memchr_floor", 1.0 / 3.0}});
      benchmark::RunSpecifiedBenchmarks(&Reporter);
    } else {
      Result = 1;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "csv_bench: %s\n", E.what());
    Result = 1;
  }
  RemoveFiles();
  benchmark::Shutdown();
  return Result;
}
