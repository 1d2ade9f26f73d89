// exit_test_agent: a small reader that plays the agent's side of the exit's
// registration for the exit library's tests. It creates and formats the
// common area, serves registrations on a thread of its own (growing the
// table when asked, building each entry's data queue, refusing entries older
// than its acceptance window), and reads the queues on command. Commands
// come line by line on standard input; each prints its reply on standard
// output, flushed at once.
//
//   start MAXWAIT [ENTRIES [EXPAND]]  creates the area -> "started pid=N"
//   window SECONDS           registrations older than this are refused
//                            (default MAXWAIT - 10) -> "window"
//   policy accept|ignore     ignore: take entries over without answering
//   growth answer|ignore     ignore: leave requests to grow the table
//                            pending, unanswered -> "growth"
//   http TEXT                the area's HttpList -> "http"
//   area                     -> "area max_bc=N free=N active=N noroom=N pending=N"
//   entries                  one "entry INDEX pid=N next=N prev=N flags=N
//                            name=NAME type=N dqsize=N dqflags=N ete=N
//                            alerts=N inflight=N retain=N" line per active
//                            entry, then "entries COUNT"
//   read INDEX               reads the queue: one "record TYPE LENGTH FNV"
//                            line per record (FNV-1a of its bytes), then
//                            "read COUNT flags=HEADERFLAGS"
//   drain INDEX COUNT        reads the queue until COUNT records have come
//                            (at most a minute): one "run N TYPE LENGTH FNV"
//                            line per run of N equal records, then
//                            "drain COUNT"
//   waitblock INDEX          until the writer waits for room
//                            -> "waitblock blocked" (or "waitblock none")
//   waitterm INDEX SECONDS   -> "waitterm terminated" or "waitterm none"
//   ete INDEX STYLE SECONDS NUMBER COMPONENTS SUMMARIES
//   inflight INDEX STYLE SECONDS NUMBER COUNT
//                            set the entry's controls, until = now + SECONDS
//   terminate INDEX          asks the process to end -> "terminate"
//   drop INDEX               ends the entry as a router does (the queue
//                            is closed, the entry freed) -> "drop"
//   stop                     removes everything and ends -> "stopped"
//
// Unknown lines end the program with status 3.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/sysv/zeb_shm.h"
#include "foundation/base/zeb_time.h"

// The program's hooks and error report.
SingleUserItem* AllocItem() { return new SingleUserItem(); }
unsigned long StartProcessOnSubsystem(const char*, const char*, ZebCommand*) { return 88; }
void zebError(void*, unsigned long retCode, unsigned long, unsigned long reason, unsigned long,
              unsigned long severity, unsigned long line, const char* function, const char*,
              const char*, const char* detail) {
  fprintf(stderr, "exit_test_agent: report %lu reason %lu severity %lu at %s:%lu %s\n", retCode,
          reason, severity, function != nullptr ? function : "", line,
          detail != nullptr ? detail : "");
}

namespace {

using Words = std::vector<std::string>;

// The objects of one served entry, made as the agent's router makes them.
struct Served {
  ~Served() {
    delete queue;
    delete writer;
    delete lock;
    delete segment;
    delete reader;
  }
  Notify* reader = nullptr;
  Shm* segment = nullptr;
  Lock* lock = nullptr;
  Notify* writer = nullptr;
  DataQueue* queue = nullptr;
  ProcInfo peer;
};

struct Agent {
  Anchor* anchor = nullptr;
  Notify* newInlineService = nullptr;
  Notify* newSubsystem = nullptr;
  Lock* anchorLock = nullptr;
  Lock* expandLock = nullptr;
  Lock* subsystemLock = nullptr;
  ProcInfo self;
  uint32_t maxWait = 0;
  uint32_t window = 0;
  bool answer = true;
  bool grow = true;
  bool stopping = false;
  std::mutex mutex;  // served, window, answer, grow
  std::map<int32_t, std::unique_ptr<Served>> served;
  std::thread waiter;
};

Agent agent;

// Ends the program at once, from any thread: the waiter thread may still
// run, so no destructor runs; the test removes the objects left.
[[noreturn]] void Fail(const std::string& text) {
  fprintf(stderr, "exit_test_agent: %s\n", text.c_str());
  fflush(stdout);
  _exit(3);
}

void Reply(const std::string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
}

long Number(const std::string& word) {
  char* end = nullptr;
  long value = strtol(word.c_str(), &end, 0);
  if (word.empty() || *end != '\0') Fail("not a number: " + word);
  return value;
}

void Need(const Words& words, size_t count) {
  if (words.size() < count) Fail("too few arguments for " + words[0]);
}

// Holds the anchor lock for a scope.
class AreaLock {
 public:
  AreaLock() {
    if (agent.anchorLock->lock() != LockTaken) Fail("anchor lock failed");
  }
  ~AreaLock() { agent.anchorLock->unlock(); }
};

ApplicationEntry* Entry(int32_t index) {
  if (!agent.anchor->get_entry(static_cast<unsigned long>(index), 0)) Fail("no entry");
  return agent.anchor->entry();
}

std::string Name(const ApplicationEntry* entry) {
  std::string name(entry->info.ObjName, strnlen(entry->info.ObjName, sizeof entry->info.ObjName));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Returns an entry to the free list, as the agent does. Anchor lock held.
void FreeEntry(int32_t index) {
  Entry(index)->flags &= ~OldInlineService;
  agent.anchor->ReleaseEntry(ApplicationTable, index);
}

// Builds the entry's queue and answers the exit, as the agent's router
// does; refuses a registration older than the window. Anchor lock held.
void Accept(int32_t index) {
  ApplicationEntry* entry = Entry(index);
  auto served = std::make_unique<Served>();
  served->peer = entry->info.process;
  served->reader = new Notify(KeyNotify, 1);
  served->segment = new Shm(KeyShm, entry->DqSize);
  served->lock = new Lock(KeyLock);
  unsigned long err = 0;
  if (!served->reader->Valid(err) || !served->segment->Valid(err) || !served->lock->Valid(err))
    Fail("queue objects failed");
  served->reader->make_ref(&entry->dq_events[0]);
  served->lock->make_ref(&entry->dq_lock);
  served->segment->make_ref(&entry->dq_shm_info);
  served->writer = new Notify(&entry->dq_events[1]);
  std::string name = Name(entry);
  served->queue =
      new DataQueue(name.c_str(), served->segment, entry->DqSize, nullptr, &served->peer,
                    served->reader, served->writer, served->lock, entry->dq_flags, agent.maxWait);
  WYDTIMESTAMP now;
  GetTime(&now);
  bool young = TimeDiffSec(&now, &entry->registered) < agent.window;
  if (served->writer->Valid(err) && served->queue->Valid() && young && served->writer->raise()) {
    agent.served[index] = std::move(served);
    return;
  }
  served.reset();
  FreeEntry(index);
}

// One pass of the wait for new registrations.
void ServePass() {
  std::lock_guard<std::mutex> hold(agent.mutex);
  AreaLock area;
  CommonArea* common = agent.anchor->uvo();
  if (common->ApplicationsPending != 0 && agent.grow) {
    unsigned grown = common->free_index == ZEB_NO_ENTRY
                         ? agent.anchor->GrowTable(ApplicationTable, ZEB_APPLICATION_ENTRIES)
                         : 0;
    if (grown == 0) {
      common->ApplicationsPending = 0;
      Notify room(&common->application_room);
      room.raise();
    }
  }
  std::vector<int32_t> active;
  agent.anchor->ActiveEntries(ApplicationTable, &active);
  for (int32_t index : active) {
    ApplicationEntry* entry = Entry(index);
    if ((entry->flags & NewInlineService) == 0) continue;
    entry->flags = (entry->flags & ~NewInlineService) | OldInlineService;
    if (agent.answer) Accept(index);
  }
}

void Wait() {
  while (agent.newInlineService->wait1() == Notified && !agent.stopping) ServePass();
}

void Start(const Words& words) {
  Need(words, 2);
  agent.maxWait = static_cast<uint32_t>(Number(words[1]));
  agent.window = agent.maxWait - 10;  // unsigned, as the agent compares it
  uint32_t entries = words.size() > 2 ? static_cast<uint32_t>(Number(words[2])) : 10;
  uint32_t expand = words.size() > 3 ? static_cast<uint32_t>(Number(words[3])) : 1;
  PlatformInitialize("exit_test_agent", 1);
  agent.anchor = new Anchor(nullptr, ZEB_COMMON_SIZE, entries * ZEB_APPLICATION_ENTRY_SIZE,
                            ZEB_SUBSYSTEM_ENTRIES * ZEB_SUBSYSTEM_ENTRY_SIZE, 20480);
  agent.newInlineService = new Notify(KeyNotify, 0);
  agent.newSubsystem = new Notify(KeyNotify, 0);
  agent.anchorLock = new Lock(KeyLock);
  agent.expandLock = new Lock(KeyLock);
  agent.subsystemLock = new Lock(KeyLock);
  unsigned long err = 0;
  if (!agent.anchor->Valid() || !agent.newInlineService->Valid(err) ||
      !agent.newSubsystem->Valid(err) || !agent.anchorLock->Valid(err) ||
      !agent.expandLock->Valid(err) || !agent.subsystemLock->Valid(err))
    Fail("the area cannot be made");
  agent.anchor->get_uvo();
  {
    AreaLock area;
    CommonArea* common = agent.anchor->uvo();
    agent.anchorLock->make_ref(&common->anchor_lock);
    agent.expandLock->make_ref(&common->expand_lock);
    agent.subsystemLock->make_ref(&common->subsystem_lock);
    agent.newInlineService->make_ref(&common->new_inline_service);
    agent.newSubsystem->make_ref(&common->new_subsystem);
    agent.self.make_ref(&common->agent_proc);
    common->expand_allowed = expand;
    common->max_wait = agent.maxWait;
    snprintf(common->HttpList, sizeof common->HttpList, "http://127.0.0.1:1920");
    if (agent.anchor->FormatTable(ApplicationTable, entries) != 0 ||
        agent.anchor->FormatTable(SubsystemTable, ZEB_SUBSYSTEM_ENTRIES) != 0)
      Fail("the tables cannot be formatted");
  }
  agent.anchor->common().Initialized();
  agent.waiter = std::thread(Wait);
  Reply("started pid=" + std::to_string(getpid()));
}

void Window(const Words& words) {
  Need(words, 2);
  std::lock_guard<std::mutex> hold(agent.mutex);
  agent.window = static_cast<uint32_t>(Number(words[1]));
  Reply("window");
}

void Policy(const Words& words) {
  Need(words, 2);
  std::lock_guard<std::mutex> hold(agent.mutex);
  agent.answer = words[1] == "accept";
  Reply("policy");
}

void Growth(const Words& words) {
  Need(words, 2);
  std::lock_guard<std::mutex> hold(agent.mutex);
  agent.grow = words[1] == "answer";
  Reply("growth");
}

void Http(const Words& words) {
  Need(words, 2);
  AreaLock area;
  snprintf(agent.anchor->uvo()->HttpList, ZEB_HTTP_LIST_SIZE, "%s", words[1].c_str());
  Reply("http");
}

void Area(const Words&) {
  AreaLock area;
  const CommonArea* common = agent.anchor->uvo();
  Reply("area max_bc=" + std::to_string(common->max_bc) + " free=" +
        std::to_string(common->free_index) + " active=" + std::to_string(common->active_index) +
        " noroom=" + std::to_string(common->noroom) +
        " pending=" + std::to_string(common->ApplicationsPending));
}

void Entries(const Words&) {
  AreaLock area;
  std::vector<int32_t> active;
  agent.anchor->ActiveEntries(ApplicationTable, &active);
  for (int32_t index : active) {
    const ApplicationEntry* e = Entry(index);
    Reply("entry " + std::to_string(index) + " pid=" + std::to_string(PidOf(&e->info.process.id)) +
          " next=" + std::to_string(e->next) + " prev=" + std::to_string(e->prev) +
          " flags=" + std::to_string(e->flags) + " name=" + Name(e) +
          " type=" + std::to_string(e->info.ElementType) + " dqsize=" + std::to_string(e->DqSize) +
          " dqflags=" + std::to_string(e->dq_flags) + " ete=" + std::to_string(e->etemessages) +
          " alerts=" + std::to_string(e->alertsmax) + " inflight=" +
          std::to_string(e->inflightmessages) + " retain=" + std::to_string(e->retaininterval));
  }
  Reply("entries " + std::to_string(active.size()));
}

Served& ServedEntry(const Words& words) {
  Need(words, 2);
  auto found = agent.served.find(static_cast<int32_t>(Number(words[1])));
  if (found == agent.served.end()) Fail("entry not served: " + words[1]);
  return *found->second;
}

uint32_t Fnv(const char* data, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 16777619u;
  }
  return hash;
}

uint32_t HeaderFlags(Served& served) {
  return static_cast<DataQueueInfo*>(served.segment->address(DQ_INFO_OFFSET))->flags;
}

// Reads what the queue holds and hands each record, as its "TYPE LENGTH
// FNV" text, to take. Returns the header's flags from before the read.
template <class Take>
uint32_t ReadQueue(Served& served, Take take) {
  uint32_t flags = HeaderFlags(served);
  served.queue->read_dq(nullptr, 1);
  GenericList* list = nullptr;
  served.queue->read_cache(list);
  if (list != nullptr) {
    while (void* first = list->First()) {
      SingleUserItem* item = SingleUserItem::Of(first);
      take(std::to_string(item->type) + " " + std::to_string(item->length) + " " +
           std::to_string(Fnv(item->data, item->length)));
      delete item;
    }
    delete list;
  }
  return flags;
}

void Read(const Words& words) {
  std::lock_guard<std::mutex> hold(agent.mutex);
  unsigned count = 0;
  uint32_t flags = ReadQueue(ServedEntry(words), [&count](const std::string& record) {
    Reply("record " + record);
    ++count;
  });
  Reply("read " + std::to_string(count) + " flags=" + std::to_string(flags));
}

void Drain(const Words& words) {
  Need(words, 3);
  const long wanted = Number(words[2]);
  std::vector<std::pair<std::string, long>> runs;
  long count = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (count < wanted && std::chrono::steady_clock::now() < end) {
    const long before = count;
    {
      std::lock_guard<std::mutex> hold(agent.mutex);
      ReadQueue(ServedEntry(words), [&](const std::string& record) {
        if (runs.empty() || runs.back().first != record) runs.emplace_back(record, 0);
        ++runs.back().second;
        ++count;
      });
    }
    if (count == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& [record, n] : runs) Reply("run " + std::to_string(n) + " " + record);
  Reply("drain " + std::to_string(count));
}

void WaitBlock(const Words& words) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> hold(agent.mutex);
      if (HeaderFlags(ServedEntry(words)) & Blocking) return Reply("waitblock blocked");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Reply("waitblock none");
}

void WaitTerm(const Words& words) {
  Need(words, 3);
  Notify* reader;
  {
    std::lock_guard<std::mutex> hold(agent.mutex);
    reader = ServedEntry(words).reader;
  }
  for (;;) {
    WaitResult result = reader->timed_wait(static_cast<unsigned long>(Number(words[2])));
    if (result == Terminated) return Reply("waitterm terminated");
    if (result != Notified) return Reply("waitterm none");
  }
}

WYDTIMESTAMP FromNow(long seconds) {
  WYDTIMESTAMP now;
  GetTime(&now);
  return WYDTIMESTAMP{static_cast<uint32_t>(now.seconds + seconds), 0};
}

void Ete(const Words& words) {
  Need(words, 7);
  AreaLock area;
  EteControl& ete = Entry(static_cast<int32_t>(Number(words[1])))->ete_control;
  ete.Style = static_cast<uint32_t>(Number(words[2]));
  ete.until = FromNow(Number(words[3]));
  ete.EteNumber = static_cast<uint32_t>(Number(words[4]));
  ete.ComponentCount = static_cast<uint32_t>(Number(words[5]));
  ete.SummaryCount = static_cast<uint32_t>(Number(words[6]));
  Reply("ete");
}

void Inflight(const Words& words) {
  Need(words, 6);
  AreaLock area;
  InflightControl& inflight = Entry(static_cast<int32_t>(Number(words[1])))->inflight_control;
  inflight.Style = static_cast<uint32_t>(Number(words[2]));
  inflight.until = FromNow(Number(words[3]));
  inflight.Number = static_cast<uint32_t>(Number(words[4]));
  inflight.Count = static_cast<uint32_t>(Number(words[5]));
  Reply("inflight");
}

void Terminate(const Words& words) {
  Need(words, 2);
  AreaLock area;
  Entry(static_cast<int32_t>(Number(words[1])))->terminate = 1;
  Reply("terminate");
}

void Drop(const Words& words) {
  std::lock_guard<std::mutex> hold(agent.mutex);
  Need(words, 2);
  int32_t index = static_cast<int32_t>(Number(words[1]));
  ServedEntry(words).queue->Close();
  agent.served.erase(index);
  AreaLock area;
  FreeEntry(index);
  Reply("drop");
}

void Stop() {
  if (agent.anchor != nullptr) {
    agent.stopping = true;
    agent.newInlineService->raise();
    agent.waiter.join();
    agent.served.clear();
    delete agent.subsystemLock;
    delete agent.expandLock;
    delete agent.anchorLock;
    delete agent.newSubsystem;
    delete agent.newInlineService;
    delete agent.anchor;
    agent.anchor = nullptr;
  }
  Reply("stopped");
}

struct Command {
  const char* name;
  void (*run)(const Words& words);
};

const Command kCommands[] = {
    {"start", Start},         {"window", Window},     {"policy", Policy}, {"growth", Growth},
    {"http", Http},           {"area", Area},         {"entries", Entries}, {"read", Read},
    {"drain", Drain},         {"waitblock", WaitBlock}, {"waitterm", WaitTerm}, {"ete", Ete},
    {"inflight", Inflight},   {"terminate", Terminate}, {"drop", Drop},
};

}  // namespace

int main() {
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    Words words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (words[0] == "stop") break;
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
      if (words[0] == candidate.name) command = &candidate;
    }
    if (command == nullptr) Fail("unknown command " + words[0]);
    if (words[0] != "start" && agent.anchor == nullptr) Fail("not started");
    command->run(words);
  }
  Stop();
  return 0;
}
