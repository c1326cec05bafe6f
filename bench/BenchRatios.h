// A console reporter that also collects the time per item of every run and, at the end, prints how
// each competitor compares with our component on the same operation and size, and whether each goal
// is met.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Benchmark names read "<operation>/<contender>/<size>"; Ours names the contender the others are
// measured against.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  // A goal: ours at least MinOursX times as fast as Who (below 1: at most 1/MinOursX times as slow).
  struct TGoal {
    std::string Who;
    double MinOursX;
  };

  explicit TRatioReporter(std::string Ours, std::vector<TGoal> Goals = {})
      : FOurs(std::move(Ours)), FGoals(std::move(Goals)) {}

  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const auto& R : Reports) {
      if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
      const std::string Name = R.benchmark_name();
      const auto A = Name.find('/'), B = Name.find('/', A + 1);
      if (A == std::string::npos || B == std::string::npos) continue;
      const auto Items = R.counters.find("items_per_second");
      if (Items == R.counters.end() || Items->second.value <= 0) continue;
      const std::string Op = Name.substr(0, A), Who = Name.substr(A + 1, B - A - 1);
      const std::string Size = Name.substr(B + 1, Name.find('/', B + 1) - B - 1);
      FNsPerItem[Op + " n=" + Size][Who] = 1e9 / Items->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %-18s %12s %12s %10s\n", "operation", "contender", "ns/item", "ours ns", "ours x");
    for (const auto& [Op, Row] : FNsPerItem) {
      const auto Ours = Row.find(FOurs);
      if (Ours == Row.end()) continue;
      for (const auto& [Who, Ns] : Row) {
        if (Who == FOurs) continue;
        // "ours x" is how many times faster our component is (above 1: faster).
        std::printf("%-28s %-18s %12.1f %12.1f %10.2f\n", Op.c_str(), Who.c_str(), Ns, Ours->second,
                    Ns / Ours->second);
      }
    }
    if (!FGoals.empty()) std::printf("\n");
    for (const auto& [Op, Row] : FNsPerItem) {
      const auto Ours = Row.find(FOurs);
      if (Ours == Row.end()) continue;
      for (const TGoal& G : FGoals) {
        const auto Other = Row.find(G.Who);
        if (Other == Row.end()) continue;
        const double X = Other->second / Ours->second;
        std::printf("goal %-24s %-14s ours x %.2f, needed at least %.2f: %s\n", Op.c_str(), G.Who.c_str(), X,
                    G.MinOursX, X >= G.MinOursX ? "met" : "MISSED");
      }
    }
  }

private:
  std::string FOurs;
  std::vector<TGoal> FGoals;
  std::map<std::string, std::map<std::string, double>> FNsPerItem;
};
