// The monitor entry's layout and the conversion of its attributes into
// DIRPERF columns.
#include "diragent/zeb_dir_monitor.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <memory>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/entry.h"
#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_trace.h"

// Maps the attributes of a monitor entry onto the columns of a DIRPERF row through one table.
// convert_results walks that table and hands each attribute to StoreMonitorValue, which picks the
// conversion by the column's kind. Gauges, times and texts go straight into the row, while
// counters are kept as raw 64-bit values, from which process_record later computes the column's
// delta. An absent attribute takes the same path as a null pointer and leaves zero or NULs.
ZEB_TRACE_UNIT("ZEB.dir.monitor")

namespace {

// Supplies two initializers, offset and size, so a table row cannot pair one column's offset with
// another's size.
#define ZEB_DIR_COLUMN(column) offsetof(zeb_dirperf_data_t, column), sizeof(zeb_dirperf_data_t::column)

// The last number indexes the sample's raw counters and is read for kCounter rows only; the 0 of
// the other kinds has no meaning.
constexpr MonitorAttribute kMonitorAttributes[] = {
    {"threads", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(acthreads), 0},
    {"currentconnections", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(openconn), 0},
    {"totalconnections", MonitorValueKind::kCounter, ZEB_DIR_COLUMN(newconn), 0},
    {"dtablesize", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(maxconn), 0},
    {"readwaiters", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(readwait), 0},
    {"writewaiters", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(writewait), 0},
    {"opsinitiated", MonitorValueKind::kCounter, ZEB_DIR_COLUMN(operinit), 1},
    {"opscompleted", MonitorValueKind::kCounter, ZEB_DIR_COLUMN(opercomplt), 2},
    {"entriessent", MonitorValueKind::kCounter, ZEB_DIR_COLUMN(entrysent), 3},
    {"bytessent", MonitorValueKind::kCounter, ZEB_DIR_COLUMN(bytesent), 4},
    {"starttime", MonitorValueKind::kTime, ZEB_DIR_COLUMN(sverinit), 0},
    {"nbackends", MonitorValueKind::kGauge, ZEB_DIR_COLUMN(opendbase), 0},
    {"currenttime", MonitorValueKind::kTime, ZEB_DIR_COLUMN(intetime), 0},
    {"version", MonitorValueKind::kText, ZEB_DIR_COLUMN(version), 0},
};

#undef ZEB_DIR_COLUMN

// Each raw value belongs to exactly one counter column.
constexpr bool EachCounterHasItsRawValue() {
  bool used[kDirPerfCounterCount] = {};
  size_t counters = 0;
  for (const MonitorAttribute& column : kMonitorAttributes) {
    if (column.kind != MonitorValueKind::kCounter) continue;
    // The range test must come before used[] is indexed. The size test is there because
    // process_record copies an int32_t delta into the column.
    if (column.counter < 0 || static_cast<size_t>(column.counter) >= kDirPerfCounterCount ||
        used[column.counter] || column.size != sizeof(int32_t))
      return false;
    used[column.counter] = true;
    ++counters;
  }
  // Indexes are in range and distinct by now, so an equal count means that no raw value is left
  // without a column.
  return counters == kDirPerfCounterCount;
}
static_assert(EachCounterHasItsRawValue());

}  // namespace

const MonitorAttribute* MonitorAttributes(size_t* count) {
  *count = std::size(kMonitorAttributes);
  return kMonitorAttributes;
}

const MonitorAttribute* FindMonitorAttribute(const char* name) {
  for (const MonitorAttribute& column : kMonitorAttributes)
    if (strcasecmp(column.name, name) == 0) return &column;
  return nullptr;
}

int64_t zebDirectory::convert_attrib(wytds::Attribute* attribute) {
  std::unique_ptr<wytds::DList> values =
      attribute != nullptr ? attribute->getStringValues() : nullptr;
  if (!values || values->getFirst() == nullptr) {
    ZEB_FLOW("Error retrieving attribute value");
    return 0;
  }
  // Reading stops at the first character that is not a digit: "42 x" gives 42, and "-5" gives 0.
  return LeadingNumber(static_cast<const char*>(values->getFirst()));
}

void zebDirectory::convert_cattrib(wytds::Attribute* attribute, char* field, int length) {
  memset(field, 0, static_cast<size_t>(length));
  std::unique_ptr<wytds::DList> values =
      attribute != nullptr ? attribute->getStringValues() : nullptr;
  if (!values || values->getFirst() == nullptr) return;
  const char* text = static_cast<const char*>(values->getFirst());
  // A value that fills the field leaves no terminating NUL, so readers must go by the column's
  // length.
  memcpy(field, text, strnlen(text, static_cast<size_t>(length)));
}

void StoreMonitorValue(const MonitorAttribute& column, wytds::Attribute* attribute,
                       DirPerfSample* sample) {
  char* field = reinterpret_cast<char*>(&sample->row) + column.offset;
  switch (column.kind) {
    case MonitorValueKind::kGauge: {
      const int64_t value = zebDirectory::convert_attrib(attribute);
      // LeadingNumber never returns a negative, so only the upper end needs a limit: 3000000000 is
      // stored as 2147483647.
      const int32_t gauge = static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
      memcpy(field, &gauge, sizeof gauge);
      break;
    }
    case MonitorValueKind::kCounter:
      // The column itself stays untouched here; process_record fills it once the previous sample
      // is at hand.
      sample->counters[column.counter] = zebDirectory::convert_attrib(attribute);
      break;
    case MonitorValueKind::kTime: {
      // The extra byte keeps the text terminated, and a short value meets a NUL in
      // convert_timestamp's digit check, which leaves the column zeroed. "20240131120000Z" becomes
      // "1240131120000000", its year counted from 1900.
      char text[kDirPerfTimeWidth + 1] = {};
      zebDirectory::convert_cattrib(attribute, text, kDirPerfTimeWidth);
      convert_timestamp(text, field);
      break;
    }
    case MonitorValueKind::kText:
      zebDirectory::convert_cattrib(attribute, field, static_cast<int>(column.size));
      break;
  }
}

void zebDirectory::convert_results(wytds::DEntry* entry, DirPerfSample* sample) {
  for (const MonitorAttribute& column : kMonitorAttributes)
    StoreMonitorValue(column, entry->getAttribute(column.name), sample);
}
