// The sample of an OpenLDAP server. Each value of the layout is an
// operational attribute of the monitor entry (the version) or of one of its
// sub-entries, which a fixed table maps onto the layout's names. One subtree
// search fetches exactly those entries and the databases (the subtree also
// holds one entry per open connection, which it leaves out).
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "diragent/dirlib/connection.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/zeb_dir_monitor.h"
#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dir.subtree")

namespace {

struct SubtreeValue {
  const char* entry;      // its RDNs below the monitor entry; "" for that entry
  const char* attribute;  // the attribute that holds the value
  const char* name;       // the layout's name of the value
};

constexpr SubtreeValue kSubtreeValues[] = {
    {"", "monitoredInfo", "version"},
    {"cn=Active,cn=Threads", "monitoredInfo", "threads"},
    {"cn=Current,cn=Connections", "monitorCounter", "currentconnections"},
    {"cn=Total,cn=Connections", "monitorCounter", "totalconnections"},
    {"cn=Max File Descriptors,cn=Connections", "monitorCounter", "dtablesize"},
    {"cn=Read,cn=Waiters", "monitorCounter", "readwaiters"},
    {"cn=Write,cn=Waiters", "monitorCounter", "writewaiters"},
    {"cn=Operations", "monitorOpInitiated", "opsinitiated"},
    {"cn=Operations", "monitorOpCompleted", "opscompleted"},
    {"cn=Entries,cn=Statistics", "monitorCounter", "entriessent"},
    {"cn=Bytes,cn=Statistics", "monitorCounter", "bytessent"},
    {"cn=Start,cn=Time", "monitorTimestamp", "starttime"},
    {"cn=Current,cn=Time", "monitorTimestamp", "currenttime"},
};
// The databases, counted for "nbackends": the entries "cn=Database N" one
// level below this one.
constexpr char kDatabases[] = "cn=Databases";
constexpr char kDatabasePrefix[] = "Database ";

// Appends value to a filter, escaped as a filter's assertion value.
void AppendEscaped(std::string& filter, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      filter += '\\';
      filter += kHex[c >> 4];
      filter += kHex[c & 0xf];
    } else {
      filter += static_cast<char>(c);
    }
  }
}

std::string Below(const char* rdns, const char* base) {
  return *rdns == '\0' ? std::string(base) : std::string(rdns) + "," + base;
}

// The sub-entries of the table and the databases below base.
std::string SubtreeFilter(const char* base) {
  std::string filter = "(|";
  for (const SubtreeValue& value : kSubtreeValues) {
    filter += "(entryDN=";
    AppendEscaped(filter, Below(value.entry, base));
    filter += ')';
  }
  filter += "(&(entryDN:dnOneLevelMatch:=";
  AppendEscaped(filter, Below(kDatabases, base));
  filter += ")(cn=";
  AppendEscaped(filter, kDatabasePrefix);
  filter += "*)))";
  return filter;
}

bool SameDn(const char* a, const std::string& b) {
  wytds::Text left = wytds::dn_normalize_case(a);
  wytds::Text right = wytds::dn_normalize_case(b.c_str());
  return left && right && strcmp(left.get(), right.get()) == 0;
}

}  // namespace

int zebDirectory::read_monitor_subtree(wytds::DEntry* monitor, DirPerfSample* sample) {
  ZEB_ENTRY("zebDirectory::read_monitor_subtree");
  const char* base = monitor->getDN();
  if (base == nullptr) return 0;
  wytds::DList attributes;
  for (const SubtreeValue& value : kSubtreeValues) {
    bool listed = false;
    for (const SubtreeValue* earlier = kSubtreeValues; earlier != &value; ++earlier)
      listed = listed || strcmp(earlier->attribute, value.attribute) == 0;
    if (!listed) attributes.append(const_cast<char*>(value.attribute), wytds::DT_STRING, nullptr);
  }
  const std::string filter = SubtreeFilter(base);
  wytds::DException* raised = nullptr;
  std::unique_ptr<wytds::SearchResults> results =
      connection_->search(base, 2, filter.c_str(), &attributes, false, &raised);
  if (raised != nullptr) {
    const int code = raised->getResultCode();
    delete raised;
    return search_failed(code);
  }
  if (!results) return 0;

  const std::string databases = Below(kDatabases, base);
  int32_t databaseCount = 0;
  for (wytds::DEntry* entry = results->first(); entry != nullptr; entry = results->next()) {
    const char* dn = entry->getDN();
    if (dn == nullptr) continue;
    const char* parent = wytds::dn_parent(dn);
    if (parent != nullptr && SameDn(parent, databases)) {
      ++databaseCount;
      continue;
    }
    for (const SubtreeValue& value : kSubtreeValues)
      if (SameDn(dn, Below(value.entry, base)))
        StoreMonitorValue(*FindMonitorAttribute(value.name), entry->getAttribute(value.attribute),
                          sample);
  }
  sample->row.opendbase = databaseCount;
  return 0;
}
