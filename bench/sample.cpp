// Cost of sampling the element tables: one SVRSTATUS and one INSTANCES
// request over the whole node, with 50 business elements of 20 processes
// each, the elements' cached directory values refreshed from the example
// directory as the agent does. Each round times getSubnodeData of both
// requests' sampling contexts (the elements walked under their locks, each
// row filled, tested against the request and inserted); the baseline in the
// same run copies the same number of ready rows into a buffer, as the
// framework's row buffer takes them. Figures are medians of the rounds, the
// two paths alternating. Prints both and last the ratio sample / copy.
//
// Usage: sample [rounds]
// Build it in a release build; the sanitizers distort the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "bench/bench_agent.h"
#include "bench/bench_options.h"
#include "elements/anchor_ref.h"
#include "elements/element_sample.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kElements = 50;
constexpr int kProcesses = 20;

// The processes of one element, as their registrations describe them.
void AddProcesses(StatBEItem* element, int e) {
  ElementHold hold(element);
  for (int p = 0; p < kProcesses; ++p) {
    auto* ref = new AnchorRef;
    InlineServiceInfo& info = ref->registration;
    info.ElementType = ZEB_BUSINESS_ELEMENT;
    snprintf(info.NodeName, sizeof info.NodeName, "EXAMPLENODE");
    snprintf(info.InitDtl.InputQueueName, sizeof info.InitDtl.InputQueueName,
             "Q%02d%02d@QM%02d@NET1@MQSeries", e, p, e);
    info.InitDtl.Environment = 0x2040000;
    info.InitDtl.SMCtrl.PerfType = 0x40;
    ref->retaininterval = 86400;
    ref->elementLink.AddToList(&element->anchorList, 0, ref);
  }
  element->connected = kProcesses;
  element->online = 1;
}

template <class Agent>
ElementSample& SampleOf(Agent& agent) {
  return *static_cast<ElementSample*>(agent.sample.get());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// The snapshot hook of the program (no snapshot is taken here).
void Print() { GInfo.Print(); }

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[rounds, default 201]",
      "Sampling the SVRSTATUS and INSTANCES tables over 50 elements of 20 processes each.");
  const int rounds = static_cast<int>(arguments.Number("rounds", 201, 1, 10000000));
  arguments.End();
  BenchAgent agent("zebsample");
  auto elements = std::make_unique<StatBEList>();
  static const char* const kKnown[] = {"QUOTES", "ORDERS", "BILLING"};
  for (int e = 0; e < kElements; ++e) {
    char name[32];
    snprintf(name, sizeof name, "%s", e < 3 ? kKnown[e] : ("SERVER" + std::to_string(e)).c_str());
    AddProcesses(elements->AddSubnode(name, ZEB_BUSINESS_ELEMENT), e);
  }

  RequestDetail statusRequest("ZEB", "SVRSTATUS");
  RequestDetail instancesRequest("ZEB", "INSTANCES");
  zeb_svrstatus_agent status(&statusRequest, nullptr, nullptr);
  zeb_instances_agent instances(&instancesRequest, nullptr, nullptr);
  const int rows = kElements + kElements * kProcesses;

  // The rows the baseline copies: those of one sample.
  status.ClearCount();
  instances.ClearCount();
  SampleOf(status).getSubnodeData();
  SampleOf(instances).getSubnodeData();
  if (status.NumDataItems() + instances.NumDataItems() != rows) {
    fprintf(stderr, "sample: %d + %d rows, expected %d\n", status.NumDataItems(),
            instances.NumDataItems(), rows);
    return 1;
  }
  std::vector<char> ready;
  for (int i = 0; i < status.NumDataItems(); ++i)
    ready.insert(ready.end(), status.Data(i), status.Data(i) + sizeof(zeb_svrstatus_data_t));
  for (int i = 0; i < instances.NumDataItems(); ++i)
    ready.insert(ready.end(), instances.Data(i), instances.Data(i) + sizeof(zeb_instances_data_t));

  std::vector<double> sampled, copied;
  std::vector<char> buffer;
  buffer.reserve(ready.size());
  for (int r = 0; r < rounds; ++r) {
    status.ClearCount();
    instances.ClearCount();
    Clock::time_point start = Clock::now();
    SampleOf(status).getSubnodeData();
    SampleOf(instances).getSubnodeData();
    sampled.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (status.NumDataItems() + instances.NumDataItems() != rows) return 1;

    start = Clock::now();
    buffer.clear();
    const char* row = ready.data();
    for (int i = 0; i < kElements; ++i, row += sizeof(zeb_svrstatus_data_t))
      buffer.insert(buffer.end(), row, row + sizeof(zeb_svrstatus_data_t));
    for (int i = 0; i < kElements * kProcesses; ++i, row += sizeof(zeb_instances_data_t))
      buffer.insert(buffer.end(), row, row + sizeof(zeb_instances_data_t));
    copied.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (buffer.size() != ready.size()) return 1;
  }

  const double s = Median(sampled), c = Median(copied);
  printf("elements %d, processes %d each, rows %d per sample, rounds %d\n", kElements, kProcesses,
         rows, rounds);
  printf("sample (SVRSTATUS and INSTANCES getSubnodeData): %9.3f ms %10.0f rows/s\n", s * 1e3,
         rows / s);
  printf("copy   (the same rows into a buffer):            %9.3f ms %10.0f rows/s\n", c * 1e3,
         rows / c);
  printf("ratio sample/copy %.2f\n", s / c);

  status.TakeSampleDestructor();
  instances.TakeSampleDestructor();
  elements.reset();
  return 0;
}
