// Names of audit-record values, shared by the WHERE checks, the record
// filter and the record listing. A lookup outside a table gives null.
#ifndef ZEB_AUDITLOG_ZEBU_NAMES_H_
#define ZEB_AUDITLOG_ZEBU_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <span>

struct NameTable {
  uint32_t first;  // the value of the first name
  std::span<const char* const> names;

  const char* operator[](uint32_t value) const {
    return value >= first && value - first < names.size() ? names[value - first] : nullptr;
  }
};

extern const NameTable aszCCSIDs;     // CCSID 0..1
extern const NameTable aszAudActs;    // action 1..3
extern const NameTable aszElTypes;    // element type 1..5
extern const NameTable aszMsgTypes;   // message type 0..3
extern const NameTable aszPers;       // persistence 0..1
extern const NameTable aszFmts;       // format 1..8
extern const NameTable aszSyncTypes;  // sync type 0..2
extern const NameTable aszLogTypes;   // kind of a logical log 0..2
extern const NameTable aszMon;        // month 0..11 ("Jan" ..)
extern const NameTable aszDow;        // weekday 0..6 ("Sun" ..)

// The name that the listing and the filter give to the "default" values
// of persistence and sync type.
inline constexpr const char* DEFAULT_NAME = "default";

#endif  // ZEB_AUDITLOG_ZEBU_NAMES_H_
