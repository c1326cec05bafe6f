// Saving and loading a data set of mixed field types (with nulls) in the binary stream form, side by side
// with the same records written to and read back from JSON text with nlohmann-json. Both sides start
// from the same records and end with the same record shape: the JSON load builds one row per record,
// the stream load a data set. Record count from TT_STREAM_BENCH_RECORDS (default 1000000); the ratios
// and the goal verdict print last.
#include "BenchRatios.h"
#include "dataset/DataSetIO.h"
#include "dataset/MemDataSet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One record as a program would hold it without the data set; the same types the data set stores.
struct TRow {
  // An empty optional stands for a null field.
  std::optional<int32_t> Id;
  std::optional<int64_t> Big;
  std::optional<double> Price;
  std::optional<Currency> Amount;
  std::optional<AnsiString> Code;
  std::optional<UnicodeString> Name;
  std::optional<bool> Active;
  std::optional<TGUID> Key;
  // The defaulted comparison checks every field, nulls included; CheckRoundTrips relies on it.
  bool operator==(const TRow&) const = default;
};
using TRows = std::vector<TRow>;

// Field indexes in the order MakeDataSet adds the fields; the two must stay in step.
enum : int32_t { fId, fBig, fPrice, fAmount, fCode, fName, fActive, fKey };

// Names mostly Latin with a few accented letters (UTF-8 is shorter), some Cyrillic and some CJK
// (UTF-16 is as short or shorter), so both text encodings of the stream occur.
UnicodeString RandomName(std::mt19937_64& Rng) {
  // std::size counts the terminating null character, hence the -1 below. Latin includes a space.
  static const char16_t Latin[] = u"abcdefghijklmnopqrstuvwxyz äöüéèß";
  static const char16_t Cyrillic[] = u"абвгдежзийклмнопрстуфхцчшщыэюя";
  static const char16_t CJK[] = u"日本語中文字表計算書類番号価格数量店舗";
  // Kind 0–13 picks Latin (70 %), 14–16 Cyrillic (15 %) and 17–19 CJK (15 %). Length runs from 6
  // to 30 characters.
  const unsigned Kind = Rng() % 20, Length = 6 + Rng() % 25;
  const char16_t* Alphabet = Kind < 14 ? Latin : Kind < 17 ? Cyrillic : CJK;
  const size_t Size = (Kind < 14 ? std::size(Latin) : Kind < 17 ? std::size(Cyrillic) : std::size(CJK)) - 1;
  UnicodeString S;
  S.reserve(Length);
  // Latin names start with an uppercase ASCII letter; the other alphabets start with any of their
  // letters.
  S += static_cast<char16_t>(Kind < 14 ? u'A' + Rng() % 26 : Alphabet[Rng() % Size]);
  for (unsigned I = 1; I < Length; ++I) S += Alphabet[Rng() % Size];
  return S;
}

TRows MakeRows(int64_t N) {
  std::mt19937_64 Rng(20261213);
  TRows Rows(static_cast<size_t>(N));
  for (int64_t I = 0; I < N; ++I) {
    TRow& R = Rows[static_cast<size_t>(I)];
    const uint64_t X = Rng();
    R.Id = static_cast<int32_t>(I);
    if (I % 13) R.Big = static_cast<int64_t>(X) >> (X % 40); // small and large magnitudes
    if (I % 11) R.Price = std::uniform_real_distribution<double>(-1e6, 1e6)(Rng);
    // Scaled values from -1000000000000 to just under 1000000000000.
    if (I % 17) R.Amount = Currency::FromScaled(static_cast<int64_t>(Rng() % 2000000000000) - 1000000000000);
    if (I % 19) {
      char Code[16];
      // Three letters and five digits drawn from X, 9 characters plus the terminator, which fits
      // the 16-byte buffer.
      std::snprintf(Code, sizeof Code, "%c%c%c-%05u", 'A' + int(X % 26), 'A' + int(X / 26 % 26), 'A' + int(X / 676 % 26),
                    unsigned(X % 100000));
      R.Code = Code;
    }
    if (I % 7) R.Name = RandomName(Rng);
    if (I % 23) R.Active = (X >> 20) & 1;
    if (I % 29) {
      TGUID G;
      const uint64_t A = Rng(), B = Rng();
      G.D1 = static_cast<uint32_t>(A);
      G.D2 = static_cast<uint16_t>(A >> 32);
      G.D3 = static_cast<uint16_t>(A >> 48);
      // The bytes of B, low-order byte first.
      for (int K = 0; K < 8; ++K) G.D4[K] = static_cast<uint8_t>(B >> (8 * K));
      R.Key = G;
    }
  }
  return Rows;
}

IMemDataSet MakeDataSet(const TRows& Rows) {
  // Fields are added in the order of the field enum, which the Set and Get calls index by.
  IMemDataSet DS = CreateDataSet(u"Bench", 0);
  DS->AddField(mftInteger, u"Id", {mffNullable});
  DS->AddField(mftInt64, u"Big", {mffNullable});
  DS->AddField(mftDouble, u"Price", {mffNullable});
  DS->AddField(mftCurrency, u"Amount", {mffNullable});
  DS->AddField(mftAnsiString, u"Code", {mffNullable});
  DS->AddField(mftUnicodeString, u"Name", {mffNullable});
  DS->AddField(mftBoolean, u"Active", {mffNullable});
  DS->AddField(mftGUID, u"Key", {mffNullable});
  for (const TRow& R : Rows) {
    TMemRecord* Rec = DS->AddRecord();
    // Fields whose optional is empty are not set; CheckRoundTrips confirms they read back as null.
    if (R.Id) Rec->SetIntField(fId, *R.Id);
    if (R.Big) Rec->SetInt64Field(fBig, *R.Big);
    if (R.Price) Rec->SetDoubleField(fPrice, *R.Price);
    if (R.Amount) Rec->SetCurrencyField(fAmount, *R.Amount);
    if (R.Code) Rec->SetAnsiStringField(fCode, *R.Code);
    if (R.Name) Rec->SetUnicodeStringField(fName, *R.Name);
    if (R.Active) Rec->SetBoolField(fActive, *R.Active);
    if (R.Key) Rec->SetGUIDField(fKey, *R.Key);
  }
  return DS;
}

TRows RowsOf(const TMemDataSet& DS) {
  TRows Rows;
  Rows.reserve(static_cast<size_t>(DS.GetRecordCount()));
  // Walks the records through First and Next until Next returns null.
  for (TMemRecord* Rec = DS.First(); Rec; Rec = Rec->Next()) {
    TRow& R = Rows.emplace_back();
    if (!Rec->GetNull(fId)) R.Id = Rec->GetIntField(fId);
    if (!Rec->GetNull(fBig)) R.Big = Rec->GetInt64Field(fBig);
    if (!Rec->GetNull(fPrice)) R.Price = Rec->GetDoubleField(fPrice);
    if (!Rec->GetNull(fAmount)) R.Amount = Rec->GetCurrencyField(fAmount);
    if (!Rec->GetNull(fCode)) R.Code = Rec->GetAnsiStringField(fCode);
    if (!Rec->GetNull(fName)) R.Name = Rec->GetUnicodeStringField(fName);
    if (!Rec->GetNull(fActive)) R.Active = Rec->GetBoolField(fActive);
    if (!Rec->GetNull(fKey)) R.Key = Rec->GetGUIDField(fKey);
  }
  return Rows;
}

// ---- JSON --------------------------------------------------------------------------------------------
// GUIDs as 32 hex digits of their bytes: the cheapest text a JSON user would pick.
std::string GUIDHex(const TGUID& G) {
  static const char Digits[] = "0123456789abcdef";
  // Reads the GUID's bytes in memory order, so the text follows the struct's layout and not a
  // braced GUID form.
  const auto* B = reinterpret_cast<const uint8_t*>(&G);
  std::string S(32, '0');
  for (int I = 0; I < 16; ++I) {
    S[2 * I] = Digits[B[I] >> 4];
    S[2 * I + 1] = Digits[B[I] & 15];
  }
  return S;
}

TGUID HexGUID(const std::string& S) {
  // Text of any length other than 32 throws. The digits are decoded as the lowercase form GUIDHex
  // writes.
  if (S.size() != 32) throw std::runtime_error("bad GUID text");
  const auto Nibble = [](char C) { return C <= '9' ? C - '0' : C - 'a' + 10; };
  TGUID G;
  auto* B = reinterpret_cast<uint8_t*>(&G);
  for (int I = 0; I < 16; ++I) B[I] = static_cast<uint8_t>(Nibble(S[2 * I]) << 4 | Nibble(S[2 * I + 1]));
  return G;
}

template <class T, class F> nlohmann::json Optional(const std::optional<T>& V, F&& ToJson) {
  // An empty optional becomes JSON null, which JSONToRows reads back as empty.
  return V ? nlohmann::json(ToJson(*V)) : nlohmann::json(nullptr);
}

std::string RowsToJSON(const TRows& Rows) {
  nlohmann::json Array = nlohmann::json::array();
  // Reserving the underlying array keeps push_back from reallocating as the array grows.
  Array.get_ref<nlohmann::json::array_t&>().reserve(Rows.size());
  // For types that nlohmann-json converts directly.
  const auto Same = [](const auto& V) { return V; };
  for (const TRow& R : Rows) {
    nlohmann::json O = nlohmann::json::object();
    O["Id"] = Optional(R.Id, Same);
    O["Big"] = Optional(R.Big, Same);
    O["Price"] = Optional(R.Price, Same);
    // Currency is written as its scaled integer, so it reads back exactly.
    O["Amount"] = Optional(R.Amount, [](Currency C) { return C.Scaled; });
    O["Code"] = Optional(R.Code, Same);
    O["Name"] = Optional(R.Name, [](const UnicodeString& S) { return UnicodeToUTF8(S); });
    O["Active"] = Optional(R.Active, Same);
    O["Key"] = Optional(R.Key, GUIDHex);
    Array.push_back(std::move(O));
  }
  // dump without an indent gives compact text, the size printed by CheckRoundTrips.
  return Array.dump();
}

TRows JSONToRows(const std::string& Text) {
  // parse throws on malformed text.
  const nlohmann::json Array = nlohmann::json::parse(Text);
  TRows Rows;
  Rows.reserve(Array.size());
  for (const auto& O : Array) {
    TRow& R = Rows.emplace_back();
    const auto Read = [&O](const char* Name, auto& Field, auto&& FromJson) {
      // at throws if a key is missing; a JSON null leaves the field empty.
      const auto& V = O.at(Name);
      if (!V.is_null()) Field = FromJson(V);
    };
    Read("Id", R.Id, [](const nlohmann::json& V) { return V.get<int32_t>(); });
    Read("Big", R.Big, [](const nlohmann::json& V) { return V.get<int64_t>(); });
    Read("Price", R.Price, [](const nlohmann::json& V) { return V.get<double>(); });
    Read("Amount", R.Amount, [](const nlohmann::json& V) { return Currency::FromScaled(V.get<int64_t>()); });
    Read("Code", R.Code, [](const nlohmann::json& V) { return V.get<std::string>(); });
    // get_ref reads the stored string in place, without copying it first.
    Read("Name", R.Name, [](const nlohmann::json& V) { return UTF8ToUnicode(V.get_ref<const std::string&>()); });
    Read("Active", R.Active, [](const nlohmann::json& V) { return V.get<bool>(); });
    Read("Key", R.Key, [](const nlohmann::json& V) { return HexGUID(V.get_ref<const std::string&>()); });
  }
  return Rows;
}

// ---- shared data -------------------------------------------------------------------------------------
struct TData {
  // Rows, DataSet, Bytes and JSON all come from the same records; Bytes and JSON are the reference
  // outputs the checks compare against.
  TRows Rows;
  IMemDataSet DataSet;
  TBytes Bytes;
  std::string JSON;
};

const TData& DataFor(int64_t N) {
  // Built on first use for each N. main calls CheckRoundTrips before any benchmark runs, so
  // generation is never timed. RecordCount never returns 0, so an empty Rows means not yet built.
  static std::map<int64_t, TData> Cache;
  TData& D = Cache[N];
  if (D.Rows.empty()) {
    D.Rows = MakeRows(N);
    D.DataSet = MakeDataSet(D.Rows);
    D.Bytes = DataSetToBytes(D.DataSet);
    D.JSON = RowsToJSON(D.Rows);
  }
  return D;
}

// Both round trips must give back what went in, or the timings compare different work.
bool CheckRoundTrips(int64_t N) {
  const TData& D = DataFor(N);
  IMemDataSet Loaded;
  LoadDataSetFromBytes(D.Bytes, {}, nullptr, Loaded);
  // Three conditions: the load produced a data set, its rows equal the originals, and saving it
  // again gives byte-identical output.
  const bool StreamOk = Loaded && RowsOf(*Loaded) == D.Rows && DataSetToBytes(Loaded) == D.Bytes;
  const bool JSONOk = JSONToRows(D.JSON) == D.Rows;
  std::printf("round trip of %lld records: stream %s (%zu bytes), JSON %s (%zu bytes)\n", static_cast<long long>(N),
              StreamOk ? "ok" : "FAILED", D.Bytes.size(), JSONOk ? "ok" : "FAILED", D.JSON.size());
  return StreamOk && JSONOk;
}

// ---- benchmarks --------------------------------------------------------------------------------------
void SaveDataSet(benchmark::State& State) {
  const TData& D = DataFor(State.range(0));
  for (auto _ : State) {
    TBytes Bytes = DataSetToBytes(D.DataSet);
    benchmark::DoNotOptimize(Bytes.data());
  }
  // One item is one record.
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(D.Bytes.size()));
}

void SaveJSON(benchmark::State& State) {
  const TData& D = DataFor(State.range(0));
  for (auto _ : State) {
    std::string Text = RowsToJSON(D.Rows);
    benchmark::DoNotOptimize(Text.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(D.JSON.size()));
}

void LoadDataSet(benchmark::State& State) {
  const TData& D = DataFor(State.range(0));
  for (auto _ : State) {
    IMemDataSet DS;
    LoadDataSetFromBytes(D.Bytes, {}, nullptr, DS);
    benchmark::DoNotOptimize(DS->GetRecordCount());
    State.PauseTiming();
    // Releasing the loaded data set while timing is paused keeps freeing out of the load time.
    DS = nullptr; // freeing is not part of loading
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(D.Bytes.size()));
}

void LoadJSON(benchmark::State& State) {
  const TData& D = DataFor(State.range(0));
  for (auto _ : State) {
    // Allocating on the heap lets the delete happen while timing is paused, instead of at the end
    // of the timed loop body.
    auto* Rows = new TRows(JSONToRows(D.JSON));
    benchmark::DoNotOptimize(Rows->data());
    State.PauseTiming();
    delete Rows;
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(D.JSON.size()));
}

int64_t RecordCount() {
  const char* S = std::getenv("TT_STREAM_BENCH_RECORDS");
  // atoll gives 0 for text that is not a number, so unset, zero, negative or non-numeric values
  // all fall back to 1000000.
  const int64_t N = S ? std::atoll(S) : 0;
  return N > 0 ? N : 1000000;
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int64_t N = RecordCount();
  // A failed round trip exits with 1 before any benchmark runs.
  if (!CheckRoundTrips(N)) return 1;
  // Registered at run time, because N is known only after reading the environment.
  const auto Add = [N](const char* Name, void (*Fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(Name, Fn)->Arg(N)->Unit(benchmark::kMillisecond);
  };
  Add("save/dataset", SaveDataSet);
  Add("save/nlohmann_json", SaveJSON);
  Add("load/dataset", LoadDataSet);
  Add("load/nlohmann_json", LoadJSON);
  TRatioReporter Reporter("dataset", {{"nlohmann_json", 10.0}});
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
