// Cost of counting a loss in the agent's loss book (zebLost) while it keeps
// its sums in a file, in a flood from 1 and from 1,000 sources, against the
// same counts in a std::map under a std::mutex (what a program that only
// counted would do), in the same run. Every source has had its first line
// logged before the timing, so the rows measure a flood between lines, as
// the reader thread and the dispatch meet it. One more row times a flush
// that writes the file of 1,000 sums, which the agent does once a minute.
// Prints Google Benchmark's table and last the worst ratio loss book / map,
// CPU time per loss.
//
// Usage: lossbook [Google Benchmark options]
// Build it in a release build; the sanitizers distort the figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_loss_log.h"
#include "testkit/temp_folder.h"

namespace {

constexpr ZebLossKind kNoRoom = {ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM",
                                 "records lost: no room in its data queue nor in its local cache"};

std::vector<std::string> Sources(int64_t count) {
  std::vector<std::string> sources;
  for (int64_t i = 0; i < count; ++i) sources.push_back("QUOTES process " + std::to_string(4000 + i));
  return sources;
}

void LossBook(benchmark::State& state) {
  const std::vector<std::string> sources = Sources(state.range(0));
  for (const std::string& source : sources) zebLost(ZEB_HERE, kNoRoom, source, 1);
  zebFlushLosses(false);
  size_t next = 0;
  for (auto _ : state) {
    zebLost(ZEB_HERE, kNoRoom, sources[next], 1);
    if (++next == sources.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BareMap(benchmark::State& state) {
  const std::vector<std::string> sources = Sources(state.range(0));
  std::mutex mutex;
  std::map<std::pair<const ZebLossKind*, std::string>, uint64_t> sums;
  size_t next = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      sums[{&kNoRoom, sources[next]}] += 1;
    }
    if (++next == sources.size()) next = 0;
  }
  benchmark::DoNotOptimize(sums);
  state.SetItemsProcessed(state.iterations());
}

// A flush after a loss of each source: the file of kept sums written anew.
void FlushWritesTheFile(benchmark::State& state) {
  const std::vector<std::string> sources = Sources(state.range(0));
  for (const std::string& source : sources) zebLost(ZEB_HERE, kNoRoom, source, 1);
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& source : sources) zebLost(ZEB_HERE, kNoRoom, source, 1);
    state.ResumeTiming();
    zebFlushLosses(false);
  }
}

BENCHMARK(LossBook)->Arg(1)->Arg(1000);
BENCHMARK(BareMap)->Arg(1)->Arg(1000);
BENCHMARK(FlushWritesTheFile)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Keeps each row's CPU time per iteration beside the table.
class Figures : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Cpu(const std::string& name) const {
    auto it = cpu_.find(name);
    return it == cpu_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  TempFolder folder("/tmp", "zeblossbook");
  setenv("QNUVO_LOG_PATH", folder.path().c_str(), 1);
  zebLogOk();
  zebKeepLossSums(folder / "zebapipe.log.sums");
  benchmark::Initialize(&argc, argv);
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  double worst = 0;
  for (const char* sources : {"1", "1000"}) {
    const double book = figures.Cpu(std::string("LossBook/") + sources);
    const double bare = figures.Cpu(std::string("BareMap/") + sources);
    if (book <= 0 || bare <= 0) continue;
    printf("%s sources: loss book %.3f us, map %.3f us a loss\n", sources, book / 1000, bare / 1000);
    worst = std::max(worst, book / bare);
  }
  zebFlushLosses(true);
  printf("worst lossbook/map: %.2f\n", worst);
  benchmark::Shutdown();
  return 0;
}
