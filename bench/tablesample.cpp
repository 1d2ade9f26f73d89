// Cost of the table family on a sample: 4,000 MSGSIZE rows of one request,
// each filled as the performance producer fills it, tested against the
// request's filters and inserted through AddData, the framework publishing
// the sample as it does for a reader. The baseline in the same run fills the
// same rows and copies each into a growing buffer, as a producer that wrote
// its rows straight into an array would. Each figure is the median of the
// rounds, the two paths alternating. Prints rows/s for both and last the
// ratio family / baseline (time per sample).
//
// Usage: tablesample [rows per sample [rounds]]
// Build it in a release build; the sanitizers distort the figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_time.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "platform/settings/settings_table.h"
#include "tables/zeb_row_rules.h"
#include "tables/zeb_table_agents.h"
#include "tables/zeb_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

int rowsPerSample = 4000;

// Fills row i of a sample as the performance producer does: key columns
// copied and padded, five timestamps, the last sizes and the scaled size
// statistics of both intervals.
void FillRow(zeb_msgsize_data_t* row, int i, const WYDTIMESTAMP& now) {
  char service[32];
  snprintf(service, sizeof service, "SERVICE%05d", i);
  CopyAndPad(row->originnode, "NODE1:EB", 32, 32);
  memset(row->originnode + 32, ' ', 32);
  CopyAndPad(row->node, "EXAMPLENODE", sizeof row->node, sizeof row->node);
  CopyAndPad(row->startgroup, "EAST", sizeof row->startgroup, sizeof row->startgroup);
  CopyAndPad(row->buselmt, "BE1", sizeof row->buselmt, sizeof row->buselmt);
  CopyAndPad(row->startbusem, row->startgroup, sizeof row->startbusem, sizeof row->startgroup);
  ConcatAndPad(row->startbusem, ".", sizeof row->startbusem, 1);
  ConcatAndPad(row->startbusem, "BE1", sizeof row->startbusem, sizeof row->buselmt);
  CopyAndPad(row->busservc, service, sizeof row->busservc, sizeof row->busservc);
  SecondsToString(row->inittime, &now);
  int32_t* last = &row->totreqmsiz;
  for (int k = 0; k < 5; ++k) last[k] = 100 + i + k;
  SecondsToString(row->intstime, &now);
  SecondsToString(row->intetime, &now);
  SecondsToString(row->hintstime, &now);
  SecondsToString(row->hintetime, &now);
  int32_t* current = &row->avgreqmsiz;
  int32_t* history = &row->havgreqmsz;
  for (int k = 0; k < 5; ++k) {
    zeb_SizeColumns c = zeb_SizeStatistics(3, 303u + i, 100, 102 + k);
    zeb_SizeColumns h = zeb_SizeStatistics(30, 3030u + i, 90, 120 + k);
    current[3 * k] = c.average;
    current[3 * k + 1] = c.minimum;
    current[3 * k + 2] = c.maximum;
    history[3 * k] = h.average;
    history[3 * k + 1] = h.minimum;
    history[3 * k + 2] = h.maximum;
  }
  CopyAndPad(row->busflow, "Total", sizeof row->busflow, sizeof row->busflow);
}

// The producer of the family path: fills, tests and hands over each row.
class BenchSample : public zeb_Sample {
 public:
  void setSubnodes(qnuvo* request, SampleValues) override {
    request_ = static_cast<zeb_msgsize_agent*>(request);
    count_ = 0;
  }
  int getSubnodeData() override {
    WYDTIMESTAMP now;
    GetTime(&now);
    zeb_msgsize_data_t row;
    for (int i = 0; i < rowsPerSample; ++i) {
      FillRow(&row, i, now);
      if (request_->IsRowException(&row)) request_->AddData(&row, 1);
    }
    return 1;
  }
  void resetSubnodes() override { count_ = -1; }
  int SubnodeCount() const override { return count_; }

 private:
  zeb_msgsize_agent* request_ = nullptr;
  int count_ = -1;
};

std::unique_ptr<zeb_Sample> NewBenchSample() { return std::make_unique<BenchSample>(); }

double FamilySample(int id) {
  Clock::time_point start = Clock::now();
  int rows = 0;
  jol::Status status = jol::SampleRequest(id, &rows);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok() || rows != rowsPerSample) {
    fprintf(stderr, "tablesample: the sample gave %d rows: %s\n", rows, status.message().c_str());
    exit(1);
  }
  return seconds;
}

double BaselineSample(std::vector<char>* buffer) {
  Clock::time_point start = Clock::now();
  buffer->clear();
  WYDTIMESTAMP now;
  GetTime(&now);
  zeb_msgsize_data_t row;
  for (int i = 0; i < rowsPerSample; ++i) {
    FillRow(&row, i, now);
    const char* bytes = reinterpret_cast<const char*>(&row);
    buffer->insert(buffer->end(), bytes, bytes + sizeof row);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (buffer->size() != sizeof row * static_cast<size_t>(rowsPerSample)) exit(1);
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

constexpr auto kMostRows = static_cast<long long>(FindSetting("JOL_MAX_ROWS")->most);

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[rows per sample [rounds]]",
      "The table family on a sample of MSGSIZE rows against copying the rows into a buffer.");
  rowsPerSample =
      static_cast<int>(arguments.Number("rows per sample", rowsPerSample, 1, kMostRows));
  const int rounds = static_cast<int>(arguments.Number("rounds", 51, 1, 10000000));
  arguments.End();
  setenv("JOL_MAX_ROWS", std::to_string(rowsPerSample).c_str(), 1);
  zeb_SetSampleFactory(NewBenchSample);
  if (zeb_msgsize_init() != 0) return 1;

  // A request that filters on its first and its last column, as a
  // situation on one element and one business flow does.
  jol::RequestSpec spec{.table = "MSGSIZE",
                        .filters = {{"ORIGINNODE", "==", "NODE1:EB"}, {"BUSFLOW", "==", "Total"}}};
  int id = 0;
  jol::Status status = jol::OpenRequest(spec, &id);
  if (!status.ok()) {
    fprintf(stderr, "tablesample: %s\n", status.message().c_str());
    return 1;
  }
  std::vector<char> buffer;
  FamilySample(id);  // warm both paths up
  BaselineSample(&buffer);

  std::vector<double> family, baseline;
  for (int r = 0; r < rounds; ++r) {
    family.push_back(FamilySample(id));
    baseline.push_back(BaselineSample(&buffer));
  }
  jol::CloseRequest(id);

  double f = Median(family), b = Median(baseline);
  printf("rows per sample %d, rounds %d, row %zu bytes\n", rowsPerSample, rounds,
         sizeof(zeb_msgsize_data_t));
  printf("family   (fill, filter test, InsertRow, publish): %8.3f ms/sample %10.0f rows/s\n",
         f * 1e3, rowsPerSample / f);
  printf("baseline (fill, copy):                            %8.3f ms/sample %10.0f rows/s\n",
         b * 1e3, rowsPerSample / b);
  printf("ratio family/baseline %.2f\n", f / b);
  return 0;
}
