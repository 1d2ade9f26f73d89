// Throughput of the in-flight cache against the data queue that feeds it.
// A client process and a server process of one agent: each message is the
// client's own event with its workflow block of 9 routes, then 9 events of
// the server, one per hop, whose records name the client (name and start
// time) and carry this agent's address list, so that they are delivered
// locally. The client's in-flight list keeps 1,000 messages; the figure is
// the rate of records (the client's and the server's) through the whole
// intake once the list is full, each new message pushing the oldest out:
// making each record's holder as the router does, the client's
// UpdateWorkflowData, the server's UpdateInflightData (routing, the
// client's lookup, the message's lookup and the insertion by hop) and the
// release of every holder (EndAddUsers). The baseline in the same run is
// the rate at which the data queue's reader takes in 1532-byte records
// (in-flight records) from a writer process, as the router does. Figures are
// medians of three rounds, the two alternating, with the CPU time per
// record of each (which a loaded machine distorts less); the ratio cache /
// reader of the rates is printed last (at least 1: the cache keeps up with
// its queue).
//
// Also timed: INFLIGHT samples of the 1,000 cached messages of 10 hops
// (10,000 rows) through the table's agent: the first of a new request,
// which rebuilds every message's display items into fresh storage, the next
// reusing them, and one after a round of new messages (all rebuilt in the
// storage of the old ones); for each, the whole sample, the time it held
// the client element's lock and its longest hold, which is the longest that
// a record of the client waits for the sample.
//
// Usage: inflight_cache [messages per round [records per reader round]]
// Build it in a release build; the sanitizers distort the figures.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_http_list.h"
#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "bench/bench_agent.h"
#include "bench/bench_options.h"
#include "bench/bench_queue.h"
#include "bench/lock_holds.h"
#include "elements/anchor_ref.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/base/zeb_time.h"
#include "inflight/inflight_routing.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"
#include "testkit/inflight_events.h"  // Holder: records as the router hands them over

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCached = 1000;  // messages the client's list keeps
constexpr uint32_t kHops = 9;       // server events per message
constexpr int kRounds = 3;
constexpr char kClient[] = "ORDERCLIENT";
constexpr char kAddressList[] = "http://127.0.0.1:1999";
constexpr WYDTIMESTAMP kClientStart = {1700000000, 250};

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

AnchorRef* AddProcess(StatBEItem* element, uint32_t type) {
  ElementHold hold(element);
  auto* ref = new AnchorRef;
  InlineServiceInfo& info = ref->registration;
  info.ElementType = type;
  snprintf(info.NodeName, sizeof info.NodeName, "EXAMPLENODE");
  memset(info.ObjName, ' ', sizeof info.ObjName);
  memcpy(info.ObjName, element->name, strlen(element->name));
  info.InitDtl.Environment = 0x2040000;
  info.process.InitTime = kClientStart;
  ref->inflightmessages = ref->etemessages = kCached;
  // Without a process anchor the sampling sees an ended process: kept for
  // its retain interval from now.
  ref->retaininterval = 86400;
  GetTime(&ref->endTime);
  ref->elementLink.AddToList(&element->anchorList, 0, ref);
  element->connected = 1;
  element->online = 1;
  return ref;
}

// The records of message m: the client's own event followed by its
// workflow block, then the server's events of hops 1 to 9.
struct MessageRecords {
  std::vector<char> client;
  std::vector<WYDINFLIGHT_4> server;
};

WYDINFLIGHT_4 Event(uint32_t m, uint32_t hop) {
  WYDINFLIGHT_4 record;
  memset(&record, 0, sizeof record);
  record.V = 4;
  memcpy(record.TI, &m, sizeof m);
  record.ET = hop == 0 ? 2 : 5;
  record.TS = 1700000100 + m;
  record.TM = hop * 10;
  record.ML = 1024;
  snprintf(record.S, sizeof record.S, "OrderEntry");
  if (hop == 0) {
    snprintf(record.C, sizeof record.C, "$$Client");
  } else {
    snprintf(record.C, sizeof record.C, "Comp%u", hop);
  }
  snprintf(record.Q, sizeof record.Q, "QL%u@QM1@NET1@MQSeries", hop);
  snprintf(record.Catcher, sizeof record.Catcher, "%s", kAddressList);
  snprintf(record.Tag, sizeof record.Tag, "1.%u", hop);
  snprintf(record.CN, sizeof record.CN, "%s", kClient);
  record.IS = kClientStart.seconds;
  record.IM = kClientStart.milliseconds;
  return record;
}

MessageRecords Records(uint32_t m) {
  MessageRecords records;
  WYDINFLIGHT_4 own = Event(m, 0);
  records.client.assign(reinterpret_cast<char*>(&own), reinterpret_cast<char*>(&own) + sizeof own);
  std::vector<char> flow(sizeof(WYDWFLOW_5) + kHops * sizeof(WYDWROUTE_4), 0);
  auto* block = reinterpret_cast<WYDWFLOW_5*>(flow.data());
  block->SCN = kHops;
  snprintf(block->Service, sizeof block->Service, "OrderEntry");
  for (uint32_t r = 0; r < kHops; ++r) {
    auto* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(block, r));
    snprintf(route->SCRTC, sizeof route->SCRTC, "Comp%u", r + 1);
    snprintf(route->SCRTE, sizeof route->SCRTE, "SERVER");
  }
  records.client.insert(records.client.end(), flow.begin(), flow.end());
  for (uint32_t hop = 1; hop <= kHops; ++hop) records.server.push_back(Event(m, hop));
  return records;
}

// The seconds a run took, on the clock and in CPU time.
struct Timed {
  double seconds;
  double cpuSeconds;
};

// Reports messages first .. first + count - 1 through the whole intake.
Timed Report(AnchorRef* client, AnchorRef* server, uint32_t first, uint32_t count) {
  std::vector<CacheItem*> holders(kHops);
  const int64_t cpuStart = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  Clock::time_point start = Clock::now();
  for (uint32_t m = first; m < first + count; ++m) {
    MessageRecords records = Records(m);
    CacheItem* own = Holder(records.client.data(), records.client.size(), DataWFlow);
    UpdateWorkflowData(client, own);
    EndAddUsers(own);
    for (uint32_t h = 0; h < kHops; ++h)
      holders[h] = Holder(&records.server[h], sizeof(WYDINFLIGHT_4), DataInFlight);
    for (CacheItem* holder : holders) UpdateInflightData(server, holder);
    for (CacheItem*& holder : holders) EndAddUsers(holder);
  }
  return {Seconds(start), (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / 1e9};
}

// One INFLIGHT sample of the request: its wall time (ms), the holds of the
// client element's lock during it, its rows.
struct Sampled {
  double ms;
  lock_holds::Figures holds;
  int rows;
};

Sampled Sample(zeb_inflight_agent& inflight) {
  auto& sample = *static_cast<ElementSample*>(inflight.sample.get());
  inflight.ClearCount();
  lock_holds::Start(true);
  Clock::time_point start = Clock::now();
  sample.getSubnodeData();
  const double ms = Seconds(start) * 1e3;
  return {ms, lock_holds::Stop(), inflight.NumDataItems()};
}

constexpr uint32_t kRecordBytes = sizeof(WYDINFLIGHT_4);

// The data queue's reader taking in records from the writer process.
Timed ReaderRun(QueueWriterProcess& writer, uint32_t records) {
  BenchQueue objects(20480);
  if (!objects.queue.Valid()) BenchFail("data queue");
  const int64_t cpuStart = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  Clock::time_point start = Clock::now();
  writer.Start(objects.names, records);
  ReadBenchRecords(objects.queue, kRecordBytes, records);
  const Timed timed = {Seconds(start), (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / 1e9};
  writer.Finish();
  return timed;
}

}  // namespace

// The snapshot hook of the program (no snapshot is taken here).
void Print() { GInfo.Print(); }

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[messages per round [records per reader round]]",
                           "The in-flight cache against the data queue that feeds it.");
  const auto messages =
      static_cast<uint32_t>(arguments.Number("messages per round", 20000, 1, 100000000));
  const auto records =
      static_cast<uint32_t>(arguments.Number("records per reader round", 200000, 1, 4000000000LL));
  arguments.End();
  // The caller's key-file prefix, else one of the benchmark's own (whose
  // start-up removes what an earlier run that failed left behind).
  setenv("ZEB_KEYFILEPREFIX", "zebbenchifc", 0);
  if (PlatformInitialize("inflight_cache", 1) != 0) BenchFail("PlatformInitialize");
  QueueWriterProcess writer(
      [](DataQueue* queue, uint32_t records) { WriteBenchRecords(*queue, kRecordBytes, records); });
  BenchAgent agent("zebifcache");
  InstallInflightTracking();
  snprintf(HttpList, sizeof HttpList, "%s", kAddressList);

  auto elements = std::make_unique<StatBEList>();
  AnchorRef* client = AddProcess(elements->AddSubnode(kClient, ZEB_CLIENT), ZEB_CLIENT);
  AnchorRef* server = AddProcess(elements->AddSubnode("QUOTES", ZEB_BUSINESS_ELEMENT), ZEB_BUSINESS_ELEMENT);

  // Fill the list, then rounds of new messages against the reader.
  uint32_t next = 0;
  Report(client, server, next, kCached);
  next += kCached;
  std::vector<double> cacheRates, readerRates, cacheCpu, readerCpu;
  for (int round = 0; round < kRounds; ++round) {
    const double reported = messages * (kHops + 1);
    const Timed cache = Report(client, server, next, messages);
    next += messages;
    cacheRates.push_back(reported / cache.seconds);
    cacheCpu.push_back(cache.cpuSeconds * 1e6 / reported);
    const Timed reader = ReaderRun(writer, records);
    readerRates.push_back(records / reader.seconds);
    readerCpu.push_back(reader.cpuSeconds * 1e6 / records);
  }

  // The holds of the client element's lock are timed.
  lock_holds::Watch();
  client->GetSubnode()->Lock();
  client->GetSubnode()->Unlock();
  RequestDetail request("ZEB", "INFLIGHT");
  zeb_inflight_agent inflight(&request, nullptr, nullptr);
  const char* const kSamples[] = {"first of the request", "unchanged messages", "after 1,000 new messages"};
  Sampled sampled[3];
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      Report(client, server, next, kCached);
      next += kCached;
    }
    sampled[i] = Sample(inflight);
    if (sampled[i].rows != int(kCached * (kHops + 1))) {
      fprintf(stderr, "inflight_cache: a sample of %d rows, expected %u\n", sampled[i].rows, kCached * (kHops + 1));
      return 1;
    }
  }

  const double cache = Median(cacheRates), reader = Median(readerRates);
  printf("%u messages cached, %u server events each; %u messages a round, %u reader records a round, "
         "median of %d rounds\n", kCached, kHops, messages, records, kRounds);
  printf("in-flight intake (client's record, holders, UpdateWorkflowData and UpdateInflightData, EndAddUsers):\n"
         "  %10.0f records/s, %7.2f us CPU a record\n", cache, Median(cacheCpu));
  printf("data queue reader (1532-byte records from a writer process):\n  %10.0f records/s, %7.2f us CPU a record\n",
         reader, Median(readerCpu));
  printf("INFLIGHT samples of %d rows; the client element's lock: holds, held in all (wall, CPU), "
         "longest hold (wall, CPU)\n", sampled[0].rows);
  for (int i = 0; i < 3; ++i) {
    const lock_holds::Figures& f = sampled[i].holds;
    printf("  %-24s %7.1f ms: %4lu holds, %7.1f ms %7.1f ms, longest %6.2f ms %6.2f ms\n", kSamples[i],
           sampled[i].ms, static_cast<unsigned long>(f.holds), f.wallNs / 1e6, f.cpuNs / 1e6,
           f.longestWallNs / 1e6, f.longestCpuNs / 1e6);
  }
  printf("ratio cache/reader %.2f\n", cache / reader);

  inflight.TakeSampleDestructor();
  elements.reset();
  RemoveInflightTracking();
  return 0;
}
