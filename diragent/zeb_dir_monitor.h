// The layout of a directory server's monitor entry: which attribute fills
// which DIRPERF column, and how. The entry of the LDIF flat-file back end
// has this layout, as have the servers the agent was first written for; an
// OpenLDAP server keeps the same values in the sub-entries of its monitor
// subtree, which zeb_dir_subtree.cpp maps onto these names.
#ifndef ZEB_DIRAGENT_ZEB_DIR_MONITOR_H_
#define ZEB_DIRAGENT_ZEB_DIR_MONITOR_H_

#include <cstddef>
#include <cstdint>

#include "diragent/zeb_dir_sample.h"

namespace wytds {
class Attribute;
}

enum class MonitorValueKind {
  kGauge,    // an integer column, the value as read
  kCounter,  // a counter: the raw value, its column a delta
  kTime,     // a time column, converted from the directory time text
  kText,     // a text column, NUL-padded
};

struct MonitorAttribute {
  const char* name;  // attribute of the monitor entry (any case)
  MonitorValueKind kind;
  size_t offset;  // of the column in the row
  size_t size;    // of the column
  int counter;    // index of the raw value (counters only)
};

// The attributes of the layout, in the order they are read.
const MonitorAttribute* MonitorAttributes(size_t* count);

// The layout's attribute of that name (case ignored), or null.
const MonitorAttribute* FindMonitorAttribute(const char* name);

// Stores attribute (null: absent) into its column of the sample.
void StoreMonitorValue(const MonitorAttribute& column, wytds::Attribute* attribute,
                       DirPerfSample* sample);

#endif  // ZEB_DIRAGENT_ZEB_DIR_MONITOR_H_
