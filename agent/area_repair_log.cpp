// The repairs of the shared area in the operator log.
#include "agent/area_repair_log.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.repairs")

namespace {

// The words that the agent restores, and the tables whose lists it rebuilds.
constexpr const char* kWords[] = {
    "common_size",     "entry_table_size",   "subsystem_table_size", "dq_size",
    "max_wait",        "expand_allowed",     "max_bc",               "max_subsystems",
    "entry_shm_info",  "entry2_shm_info",    "agent_proc",           "new_inline_service",
    "new_subsystem",   "anchor_lock",        "expand_lock",          "subsystem_lock",
    "HttpList",        "Application",        "Subsystem",
    // Words of an active application entry, restored from the agent's copy
    // of its registration.
    "flags",           "registered",         "info",
    // The same of an active subsystem entry.
    "subsystem flags", "subsystem registered", "subsystem_data",
    // The marks of the agent's objects (foundation/sysv/zeb_kept_mark.h).
    "mark of the area", "mark of a segment", "mark of a lock's set", "mark of a notify's set",
    "mark of the single-instance lock's set", "mark of the forwarded-command notify's set",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// The place of word in kWords, or kWordCount for a word not listed.
constexpr size_t IndexOf(std::string_view word) {
  size_t i = 0;
  while (i < kWordCount && word != kWords[i]) ++i;
  return i;
}

// The words from here on are an active entry's, from the second mark on an
// active subsystem entry's (named without their prefix), and from the third
// on marks.
constexpr size_t kFirstEntryWord = IndexOf("flags");
constexpr size_t kFirstSubsystemEntryWord = IndexOf("subsystem flags");
constexpr size_t kFirstMark = IndexOf("mark of the area");
static_assert(kFirstEntryWord < kFirstSubsystemEntryWord &&
              kFirstSubsystemEntryWord < kFirstMark && kFirstMark < kWordCount);
constexpr std::string_view kSubsystemPrefix = "subsystem ";

// A subsystem entry's word as the log names it.
std::string_view WithoutPrefix(std::string_view word) {
  return word.substr(0, kSubsystemPrefix.size()) == kSubsystemPrefix
             ? word.substr(kSubsystemPrefix.size())
             : word;
}

// One kind of loss line per word: the log's sums are kept by kind.
struct RepairKinds {
  RepairKinds() {
    for (size_t i = 0; i <= kWordCount; ++i) {
      if (i == kWordCount)
        what[i] = "repairs of the shared area: a word that another process changed";
      else if (i >= kFirstMark)
        what[i] = std::string("repairs of the shared area: the ") + kWords[i] +
                  " restored, another process had changed it";
      else if (i >= kFirstSubsystemEntryWord)
        what[i] = std::string("repairs of the shared area: word ") +
                  std::string(WithoutPrefix(kWords[i])) +
                  " of an active subsystem entry restored, another process had changed it";
      else if (i >= kFirstEntryWord)
        what[i] = std::string("repairs of the shared area: word ") + kWords[i] +
                  " of an active entry restored, another process had changed it";
      else if (strcmp(kWords[i], "Application") == 0 || strcmp(kWords[i], "Subsystem") == 0)
        what[i] = std::string("repairs of the shared area: the ") + kWords[i] +
                  " table's lists rebuilt from its entries";
      else
        what[i] = std::string("repairs of the shared area: word ") + kWords[i] +
                  " restored, another process had changed it";
      kind[i] = {ZEBRC_FAILED_SHM_READ, "ZEBRC_FAILED_SHM_READ", what[i].c_str()};
    }
  }
  std::string what[kWordCount + 1];
  ZebLossKind kind[kWordCount + 1];
};

const ZebLossKind& KindOf(const char* word) {
  static const RepairKinds* kinds = new RepairKinds;  // counted until the process ends
  return kinds->kind[IndexOf(word)];
}

}  // namespace

void CountAreaRepair(ZebSourcePlace where, const char* word, const char* detail) {
  ZEB_FLOW("%s", detail);
  zebLost(where, KindOf(word), "shared area", 1);
}
