// In-flight events built by the tests: records with the fields a case
// names, wrapped in reference-counted holders that the test keeps open
// (its own reference) so that it can count the holders that lists took.
#ifndef ZEB_TESTKIT_INFLIGHT_EVENTS_H_
#define ZEB_TESTKIT_INFLIGHT_EVENTS_H_

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache_item.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_tags.h"
#include "platform/wyd/wyd_records.h"

// The fields of one event; texts are set when not empty.
struct EventSpec {
  std::string tag{};
  uint32_t type = 5;
  uint32_t index = 0;
  uint32_t seconds = 1000;
  uint32_t milliseconds = 0;
  std::string component = "Comp";
  unsigned char theme = 0x11;  // every byte of the theme id
  uint32_t length = 100;
  std::string service = "Svc";
  std::string queue{};
  std::string element = "Elem";
  std::string node = "node1";
  std::string operation{};
  std::string messageName{};
  std::string clientName{};
  uint32_t clientSeconds = 0;
  uint32_t clientMilliseconds = 0;
  std::string catcher{};
};

inline void SetText(char* field, const std::string& text) {
  snprintf(field, WYD_TEXT_SIZE, "%s", text.c_str());
}

inline WYDINFLIGHT_4 MakeRecord(const EventSpec& spec) {
  WYDINFLIGHT_4 record;
  memset(&record, 0, sizeof record);
  record.V = 4;
  memset(record.TI, spec.theme, sizeof record.TI);
  record.ET = spec.type;
  record.I = spec.index;
  record.TS = spec.seconds;
  record.TM = spec.milliseconds;
  record.ML = spec.length;
  SetText(record.S, spec.service);
  SetText(record.C, spec.component);
  SetText(record.Q, spec.queue);
  SetText(record.Catcher, spec.catcher);
  SetText(record.Tag, spec.tag);
  SetText(record.CN, spec.clientName);
  SetText(record.MN, spec.messageName);
  SetText(record.CON, spec.operation);
  record.IS = spec.clientSeconds;
  record.IM = spec.clientMilliseconds;
  return record;
}

// A holder of a copy of bytes, in its creator's bracket.
inline CacheItem* Holder(const void* bytes, size_t length, uint32_t type) {
  auto* item = new CacheItem;
  item->type = type;
  item->length = uint32_t(length);
  item->data = new char[length];
  memcpy(item->data, bytes, length);
  BeginAddUsers(item);
  return item;
}

// A workflow block whose routes lead to the components given.
inline std::vector<char> Workflow(const std::vector<std::string>& targets, const std::string& service = "Flow") {
  std::vector<char> block(sizeof(WYDWFLOW_5) + targets.size() * sizeof(WYDWROUTE_4), 0);
  auto* flow = reinterpret_cast<WYDWFLOW_5*>(block.data());
  flow->SCN = uint32_t(targets.size());
  SetText(flow->Service, service);
  for (size_t i = 0; i < targets.size(); ++i) {
    auto* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(flow, i));
    SetText(route->SCRTC, targets[i]);
    SetText(route->SCRTE, targets[i] + "Elem");
  }
  return block;
}

// One event held by the test: its record holder, workflow holder (or
// null) and context, each with the test's own reference.
struct TestEvent {
  CacheItem* inflight = nullptr;
  CacheItem* workflow = nullptr;
  ExtraInflight* extra = nullptr;
  MessageId id{};

  TestEvent(const EventSpec& spec, const std::vector<char>* block = nullptr) {
    WYDINFLIGHT_4 record = MakeRecord(spec);
    inflight = Holder(&record, sizeof record, DataInFlight);
    if (block != nullptr) workflow = Holder(block->data(), block->size(), DataWFlow);
    extra = new ExtraInflight;
    BeginAddUsers(extra);
    extra->SetReceived({spec.seconds, spec.milliseconds});
    SetText(extra->element, spec.element);
    SetText(extra->node, spec.node);
    MakeMessageId(Record(), &id);
  }
  ~TestEvent() {
    EndAddUsers(inflight);
    if (workflow != nullptr) EndAddUsers(workflow);
    EndAddUsers(extra);
  }
  TestEvent(const TestEvent&) = delete;
  TestEvent& operator=(const TestEvent&) = delete;

  WYDINFLIGHT_4* Record() const { return reinterpret_cast<WYDINFLIGHT_4*>(inflight->data); }
  // References held by lists (the test's own not counted).
  uint32_t ListUsers() const { return inflight->Users() - 1; }
};

#endif  // ZEB_TESTKIT_INFLIGHT_EVENTS_H_
