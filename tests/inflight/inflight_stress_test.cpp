// The in-flight cache under load: one cache thread per process (two client
// elements of two processes each, two servers) reports random in-flight,
// workflow and end-to-end records; the servers' events travel as XML
// documents ("http bypass") to the clients named in them, some with a wrong
// start time or none; a receiving thread hands further documents in, as the
// HTTP server would; a sampler opens, samples and closes INFLIGHT, ETECOMPD
// and ETECOMPS requests, some of situations (intervalized, so that their
// lists delete what they show). When the processes' elements are gone, no
// record holder (CacheItem) and no event context (ExtraInflight) is left.
//
// ZEB_INFLIGHT_STRESS_EVENTS sets the records each thread reports (default
// 600). The build option ZEB_TSAN builds this test alone under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/agent_http_list.h"
#include "inflight/inflight_routing.h"
#include "inflight/inflight_xml.h"
#include "tests/elements/element_support.h"
#include "testkit/inflight_events.h"

// Every block of the sizes of a record holder or an event context that is
// allocated while tracking is on, until it is freed.
namespace {

std::atomic<bool> tracking{false};
std::atomic<size_t> trackedCount{0};
std::mutex trackedLock;
thread_local bool inTracker = false;

// Tracked blocks and their sizes.
std::unordered_map<void*, size_t>& Tracked() {
  static auto* blocks = new std::unordered_map<void*, size_t>;
  return *blocks;
}

bool TrackedSize(size_t size) { return size == sizeof(CacheItem) || size == sizeof(ExtraInflight); }

void Note(void* block, size_t size) {
  if (block == nullptr || inTracker || !TrackedSize(size) || !tracking.load()) return;
  inTracker = true;
  {
    std::lock_guard<std::mutex> hold(trackedLock);
    if (Tracked().emplace(block, size).second) ++trackedCount;
  }
  inTracker = false;
}

void Forget(void* block) {
  if (block == nullptr || inTracker || trackedCount.load() == 0) return;
  inTracker = true;
  {
    std::lock_guard<std::mutex> hold(trackedLock);
    if (Tracked().erase(block) != 0) --trackedCount;
  }
  inTracker = false;
}

}  // namespace

void* operator new(size_t size) {
  void* block = malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  Note(block, size);
  return block;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  void* block = malloc(size != 0 ? size : 1);
  Note(block, size);
  return block;
}

// The deletes stay out of line: inlined at a call site, their free would meet
// the caller's operator new, a pairing the compiler takes for a mismatch.
[[gnu::noinline]] void operator delete(void* block) noexcept {
  Forget(block);
  free(block);
}

[[gnu::noinline]] void operator delete(void* block, size_t size) noexcept {
  if (TrackedSize(size)) Forget(block);
  free(block);
}

[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept {
  Forget(block);
  free(block);
}

namespace {

constexpr char kHttpList[] = "http://127.0.0.1:1";
const char* const kComponents[] = {"QuoteComp", "BillComp", "ShipComp"};

uint32_t EventsPerThread() {
  const char* text = getenv("ZEB_INFLIGHT_STRESS_EVENTS");
  return text != nullptr ? uint32_t(strtoul(text, nullptr, 10)) : 600;
}

// One process of the test and the client names and start times its
// records may name.
struct Process {
  AnchorRef* ref;
  bool client;
  std::string name;
  uint32_t start;
};

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 engine_;
};

// A tag of message number on the main branch or a sub-branch, now and then
// one without '.' or one that closes the theme.
std::string RandomTag(Random& random, uint32_t number) {
  switch (random.Below(8)) {
    case 0:
      return std::to_string(random.Below(20));
    case 1:
      return std::to_string(number) + ".CLOSETHEME";
    case 2:
      return std::to_string(number) + "." + std::to_string(random.Below(4)) + "." +
             std::to_string(random.Below(3)) + "." + std::to_string(random.Below(4));
    default:
      return std::to_string(number) + "." + std::to_string(random.Below(6));
  }
}

// A random event of a message of four themes and six numbers, naming one of
// the clients (or none, or a wrong start time).
EventSpec RandomEvent(Random& random, bool client, const std::vector<Process>& clients) {
  uint32_t number = random.Below(6);
  EventSpec spec;
  spec.theme = static_cast<unsigned char>(0x40 + random.Below(4));
  spec.tag = RandomTag(random, number);
  spec.type = client ? (random.OneIn(2) ? 2 : 6) : 1 + random.Below(23);
  spec.index = random.Below(3);
  spec.seconds = 1000 + random.Below(20);
  spec.milliseconds = random.Below(1000);
  spec.component = client ? "$$Client" : kComponents[random.Below(3)];
  spec.queue = random.OneIn(2) ? "low@high@net@MQSeries" : "";
  spec.catcher = kHttpList;
  const Process& named = clients[random.Below(uint32_t(clients.size()))];
  if (!random.OneIn(5)) {
    spec.clientName = named.name;
    spec.clientSeconds = random.OneIn(6) ? named.start + 1 : named.start;
  }
  return spec;
}

// A holder of bytes as a Cache thread hands it over, in its bracket.
void Deliver(int (*entry)(AnchorRef*, CacheItem*), AnchorRef* ref, const std::vector<char>& bytes,
             uint32_t type) {
  CacheItem* item = Holder(bytes.data(), bytes.size(), type);
  entry(ref, item);
  EndAddUsers(item);
}

std::vector<char> Bytes(const void* data, size_t length) {
  const char* begin = static_cast<const char*>(data);
  return std::vector<char>(begin, begin + length);
}

// An end-to-end record of one to four events of a message.
std::vector<char> RandomEte(Random& random) {
  uint32_t count = 1 + random.Below(4);
  std::vector<char> bytes(offsetof(WYDETEDTL_5, Events) + count * sizeof(WYDETEEVENT_5), 0);
  auto* ete = reinterpret_cast<WYDETEDTL_5*>(bytes.data());
  memset(ete->ThemeId, 0x50 + int(random.Below(4)), sizeof ete->ThemeId);
  ete->Count = count;
  uint32_t number = random.Below(6);
  for (uint32_t i = 0; i < count; ++i) {
    auto* e = reinterpret_cast<WYDETEEVENT_5*>(ete->Events[0] + i * sizeof(WYDETEEVENT_5));
    e->Type = i == 0 ? 2 : 1 + random.Below(23);
    e->TS = 2000 + i;
    snprintf(e->Tag, sizeof e->Tag, "%u.%u", number, i);
    snprintf(e->Component, sizeof e->Component, "%s", i == 0 ? "$$Client" : kComponents[random.Below(3)]);
  }
  return bytes;
}

// The records of one process, as its Cache thread hands them over.
void CacheThread(const Process& self, const std::vector<Process>& clients, uint32_t seed, uint32_t events) {
  Random random(seed);
  for (uint32_t i = 0; i < events; ++i) {
    if (self.client && random.OneIn(4)) {
      Deliver(UpdateEteData, self.ref, RandomEte(random), DataETE);
      continue;
    }
    WYDINFLIGHT_4 record = MakeRecord(RandomEvent(random, self.client, clients));
    if (random.OneIn(3)) {
      std::vector<std::string> targets;
      for (uint32_t r = random.Below(4); r > 0; --r) targets.push_back(kComponents[random.Below(3)]);
      std::vector<char> bytes = Bytes(&record, sizeof record);
      std::vector<char> flow = Workflow(targets);
      bytes.insert(bytes.end(), flow.begin(), flow.end());
      Deliver(UpdateWorkflowData, self.ref, bytes, DataWFlow);
    } else {
      Deliver(UpdateInflightData, self.ref, Bytes(&record, sizeof record), DataInFlight);
    }
  }
}

// Documents of other agents' events, as the HTTP server hands them over.
void ReceivingThread(const std::vector<Process>& clients, uint32_t seed, uint32_t events) {
  Random random(seed);
  for (uint32_t i = 0; i < events; ++i) {
    WYDINFLIGHT_4 record = MakeRecord(RandomEvent(random, false, clients));
    ExtraInflight context;
    std::vector<char> flow = Workflow({kComponents[random.Below(3)]});
    char* text = nullptr;
    int length = 0;
    auto* block = random.OneIn(3) ? reinterpret_cast<WYDWFLOW_5*>(flow.data()) : nullptr;
    ASSERT_EQ(Inflight2XML(&record, &context, block, &text, &length), 1);
    XMLInflightReceive(text, uint32_t(length));
    delete[] text;
  }
}

// Requests on the three tables, a third of them of a situation.
void Sampler(uint32_t seed, const std::atomic<bool>& done) {
  Random random(seed);
  const char* const tables[] = {"INFLIGHT", "ETECOMPD", "ETECOMPS"};
  while (!done.load()) {
    jol::RequestSpec spec{.table = tables[random.Below(3)]};
    if (random.OneIn(3)) {
      spec.situation = "STRESS";
      spec.interval = int(random.Below(2)) * 60;
    }
    int id = 0;
    ASSERT_TRUE(jol::OpenRequest(spec, &id).ok());
    for (uint32_t n = 1 + random.Below(3); n > 0; --n) {
      int rows = 0;
      EXPECT_TRUE(jol::SampleRequest(id, &rows).ok());
    }
    EXPECT_TRUE(jol::CloseRequest(id).ok());
  }
}

class InflightStressTest : public ElementsTest {
 protected:
  void SetUp() override {
    InstallInflightTracking();
    ElementsTest::SetUp();
    snprintf(HttpList, sizeof HttpList, "%s", kHttpList);
    GInfo.pUnitTest = "http bypass";
  }
  void TearDown() override {
    GInfo.pUnitTest = nullptr;
    ElementsTest::TearDown();
    RemoveInflightTracking();
    HttpList[0] = '\0';
  }

  Process AddProcess(StatBEItem* element, const std::string& name, uint32_t start) {
    AnchorRef* ref = AddEndedProcess(element, 3600, testNow);
    memset(ref->registration.ObjName, ' ', sizeof ref->registration.ObjName);
    memcpy(ref->registration.ObjName, name.data(), name.size());
    ref->registration.process.InitTime = {start, 0};
    ref->inflightmessages = ref->etemessages = 5;
    ref->retaininterval = 30;
    return {ref, element->elementType == ZEB_CLIENT, name, start};
  }
};

// The blocks still tracked that are record holders (by their virtual
// table) or of an event context's size.
size_t LiveHoldersAndContexts() {
  CacheItem probe;
  void* holderTable = *reinterpret_cast<void**>(&probe);
  size_t live = 0;
  std::lock_guard<std::mutex> hold(trackedLock);
  for (const auto& [block, size] : Tracked()) {
    bool holder = size == sizeof(CacheItem) && *static_cast<void**>(block) == holderTable;
    live += holder || size == sizeof(ExtraInflight) ? 1 : 0;
  }
  return live;
}

TEST_F(InflightStressTest, CacheThreadsReceiptsAndASamplerLeaveNoHolderBehind) {
  std::vector<Process> clients;
  std::vector<Process> processes;
  for (const char* name : {"ClientA", "ClientB"}) {
    StatBEItem* element = Add(name, ZEB_CLIENT);
    for (uint32_t start : {100u, 200u}) clients.push_back(AddProcess(element, name, start));
  }
  processes = clients;
  for (const char* name : {"Quotes", "Billing"})
    processes.push_back(AddProcess(Add(name, ZEB_BUSINESS_ELEMENT), name, 300));

  const uint32_t events = EventsPerThread();
  tracking = true;
  std::atomic<bool> done{false};
  std::thread sampler(Sampler, 7u, std::cref(done));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < processes.size(); ++i)
    threads.emplace_back(CacheThread, std::cref(processes[i]), std::cref(clients), uint32_t(11 + i), events);
  threads.emplace_back(ReceivingThread, std::cref(clients), 5u, events);
  for (std::thread& thread : threads) thread.join();
  done = true;
  sampler.join();
  EXPECT_GT(LiveHoldersAndContexts(), 0u);  // the lists hold events

  elements_.reset();
  tracking = false;
  EXPECT_EQ(LiveHoldersAndContexts(), 0u);
}

}  // namespace
