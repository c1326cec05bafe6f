// The data-set grid over 1,000,000 records on Qt's offscreen platform: filling the model (a rebuild
// and the first paint), sorting by a text column and by a number column against std::stable_sort of
// the same rows, and painting a screenful after a jump to the middle. Goals: every action but a sort
// within 100 ms; a sort at most twice the time of std::stable_sort of the same keys.
#include "BenchRatios.h"
#include "dataset/DataViewSort.h"
#include "dataset/MemIndexes.h"
#include "gui/DataSetList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>

#include <algorithm>
#include <memory>

namespace {

constexpr int32_t RowCount = 1000000;
enum : int32_t { fldID, fldName, fldAmount };
enum : int32_t { colName, colAmount };

struct TFixture {
  IMemDataSet DS;
  IMemDataView View;
  std::unique_ptr<TDataSetList> Grid;
};

TFixture& Fixture() {
  static TFixture F = [] {
    TFixture X;
    X.DS = CreateDataSet(u"GridBench", u"ID:int#Name:str;Amount:int;", nullptr);
    static const char16_t* const Words[] = {u"Euro",  u"Dollar", u"Pound", u"Franc", u"Krone",
                                            u"Zloty", u"Yen",    u"Real",  u"Rand",  u"Peso"};
    uint32_t Seed = 42;
    auto Next = [&Seed] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 8) & 0xFFFFFF; };
    for (int32_t I = 1; I <= RowCount; ++I) {
      TMemRecord* R = X.DS->AddRecord();
      R->SetIntField(fldID, I);
      R->SetUnicodeStringField(fldName, UnicodeString(Words[Next() % 10]) + u" " + IntToStr(Next() % 5000));
      R->SetIntField(fldAmount, static_cast<int32_t>(Next() % 100000));
    }
    X.View = CreateDataView(X.DS);
    X.View->AddColumn()->Initialize(u"Name", fldName, 160);
    X.View->AddColumn()->Initialize(u"Amount", fldAmount, 100, TMemViewColumnFlags{}, taRightJustify);
    X.View->AddColumn()->Initialize(u"ID", fldID, 80);
    X.Grid = std::make_unique<TDataSetList>();
    X.Grid->resize(800, 600);
    X.Grid->SetStripeColors({RGBColor(255, 255, 255), RGBColor(238, 238, 238)});
    X.Grid->show();
    X.Grid->SetDataView(X.View);
    return X;
  }();
  return F;
}

void PaintViewport(TDataSetList& Grid) {
  const QImage Image = Grid.viewport()->grab().toImage();
  benchmark::DoNotOptimize(Image.constBits());
}

// ---- filling and painting ------------------------------------------------------------------------------

void FillGrid(benchmark::State& State) {
  TFixture& F = Fixture();
  for (auto _ : State) {
    F.Grid->UpdateView(nullptr, false);
    PaintViewport(*F.Grid);
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

void JumpToMiddleAndPaint(benchmark::State& State) {
  TFixture& F = Fixture();
  int32_t Row = RowCount / 2;
  PaintViewport(*F.Grid);
  for (auto _ : State) {
    F.Grid->setCurrentIndex(F.Grid->Model()->index(Row, 0));
    F.Grid->scrollTo(F.Grid->currentIndex(), QAbstractItemView::PositionAtCenter);
    PaintViewport(*F.Grid);
    Row = Row == RowCount / 2 ? RowCount / 2 + 5000 : RowCount / 2; // a new screenful each time
  }
  State.SetItemsProcessed(State.iterations());
}

// ---- sorting -------------------------------------------------------------------------------------------

void SortGrid(benchmark::State& State, int32_t Column) {
  TFixture& F = Fixture();
  for (auto _ : State) F.Grid->HeaderClick(Column); // each click sorts all rows, alternately reversed
  State.SetItemsProcessed(State.iterations() * RowCount);
}

// The same rows as records, sorted by the data set's comparison of the column's field.
void SortRecords(benchmark::State& State, int32_t Field) {
  TFixture& F = Fixture();
  std::vector<TMemRecord*> Base;
  Base.reserve(RowCount);
  for (TMemRecord* R : F.DS->All()) Base.push_back(R);
  for (auto _ : State) {
    std::vector<TMemRecord*> Rows = Base;
    std::stable_sort(Rows.begin(), Rows.end(),
                     [Field](TMemRecord* A, TMemRecord* B) { return TMemRecord::Compare(A, B, Field) < 0; });
    benchmark::DoNotOptimize(Rows.data());
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

// The same keys taken out of the rows beforehand, with their row numbers.
void SortAmountKeys(benchmark::State& State) {
  TFixture& F = Fixture();
  std::vector<std::pair<int32_t, uint32_t>> Base;
  for (TMemRecord* R : F.DS->All()) Base.emplace_back(R->GetIntField(fldAmount), static_cast<uint32_t>(Base.size()));
  for (auto _ : State) {
    auto Keys = Base;
    std::stable_sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    benchmark::DoNotOptimize(Keys.data());
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

void SortNameKeys(benchmark::State& State, bool Collated) {
  TFixture& F = Fixture();
  std::vector<std::pair<UnicodeString, uint32_t>> Base;
  for (TMemRecord* R : F.DS->All())
    Base.emplace_back(R->GetUnicodeStringField(fldName), static_cast<uint32_t>(Base.size()));
  for (auto _ : State) {
    auto Keys = Base;
    if (Collated)
      std::stable_sort(Keys.begin(), Keys.end(),
                       [](const auto& A, const auto& B) { return LocaleCompareUnicode(A.first, B.first) < 0; });
    else
      std::stable_sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    benchmark::DoNotOptimize(Keys.data());
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

} // namespace

BENCHMARK(FillGrid)->Name("fill_and_paint/grid/1000000")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(JumpToMiddleAndPaint)->Name("jump_and_paint/grid/1000000")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SortGrid, number, colAmount)->Name("sort_number/grid/1000000")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_CAPTURE(SortRecords, number, fldAmount)->Name("sort_number/stable_sort_records/1000000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SortAmountKeys)->Name("sort_number/stable_sort_keys/1000000")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_CAPTURE(SortGrid, text, colName)->Name("sort_text/grid/1000000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(SortRecords, text, fldName)->Name("sort_text/stable_sort_records/1000000")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SortNameKeys, collated, true)->Name("sort_text/stable_sort_keys/1000000")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SortNameKeys, ordinal, false)->Name("sort_text/stable_sort_ordinal/1000000")->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  // A sort may take at most twice as long as std::stable_sort of the same keys.
  TRatioReporter Reporter("grid", {{"stable_sort_keys", 0.5}});
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  Fixture().Grid.reset();
  return 0;
}
