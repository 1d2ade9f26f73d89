// The sample of one server: the search of its monitor entry, and the pair
// of samples that turns the entry's counters into deltas.
#include <strings.h>

#include <cstring>
#include <memory>

#include "diragent/dirlib/connection.h"
#include "diragent/zeb_dir_monitor.h"
#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_identity.h"

ZEB_TRACE_UNIT("ZEB.dir.record")

namespace {

// The library's code of a failed search, also of a broken connection.
constexpr int kSearchFailed = 609;

// True when the entry carries at least one attribute of the layout.
bool CarriesTheLayout(wytds::DEntry* entry) {
  size_t count = 0;
  const MonitorAttribute* columns = MonitorAttributes(&count);
  for (size_t i = 0; i < count; ++i)
    if (entry->getAttribute(columns[i].name) != nullptr) return true;
  return false;
}

// True when the entry is an OpenLDAP server's monitor entry.
bool IsMonitorServer(wytds::DEntry* entry) {
  wytds::Attribute* classes = entry->getAttribute("objectClass");
  std::unique_ptr<wytds::DList> values = classes != nullptr ? classes->getStringValues() : nullptr;
  if (!values) return false;
  for (void* value = values->getFirst(); value != nullptr; value = values->getNext())
    if (strcasecmp(static_cast<const char*>(value), "monitorServer") == 0) return true;
  return false;
}

}  // namespace

int zebDirectory::search_failed(int code) {
  if (code == kSearchFailed) {
    ZEB_FLOW("Connection broken\n");
    zeb_dirdisc();
  }
  return code;
}

int zebDirectory::get_performance_record(DirPerfSample* sample) {
  ZEB_ENTRY("zebDirectory::get_performance_record");
  ClearSample(sample);
  if (connection_ == nullptr) return -1;
  wytds::DException* raised = nullptr;
  std::unique_ptr<wytds::SearchResults> results =
      connection_->search("cn=monitor", 0, "objectclass=*", nullptr, false, &raised);
  if (raised != nullptr) {
    const int code = raised->getResultCode();
    delete raised;
    return search_failed(code);
  }
  wytds::DEntry* entry = results ? results->first() : nullptr;
  if (entry == nullptr) return -1;
  zeb_dirperf_data_t& row = sample->row;
  CopyAndPad(row.originnode, UVO_GetOriginnode(), sizeof row.originnode, sizeof row.originnode);
  CopyAndPad(row.server, url_, sizeof row.server, sizeof row.server);
  convert_results(entry, sample);
  if (!CarriesTheLayout(entry) && IsMonitorServer(entry)) {
    const int code = read_monitor_subtree(entry, sample);
    if (code != 0) return code;
  }
  return 0;
}

void zebDirectory::process_record(DirPerfPair* pair) {
  ZEB_ENTRY("zebDirectory::process_record");
  DirPerfSample& previous = pair->previous;
  DirPerfSample& current = pair->current;
  // The server has started since the previous sample (or there is none):
  // the interval opens at its start and each counter counts from zero.
  const bool started = !previous.taken || memcmp(current.row.sverinit, previous.row.sverinit,
                                                 kDirPerfTimeWidth) != 0;
  if (started) {
    memcpy(current.row.intstime, current.row.sverinit, kDirPerfTimeWidth);
    memcpy(startTime_, current.row.sverinit, kDirPerfTimeWidth);
  } else {
    memcpy(current.row.intstime, previous.row.intetime, kDirPerfTimeWidth);
  }
  size_t count = 0;
  const MonitorAttribute* columns = MonitorAttributes(&count);
  for (size_t i = 0; i < count; ++i) {
    if (columns[i].kind != MonitorValueKind::kCounter) continue;
    const int index = columns[i].counter;
    const int32_t delta =
        compute_delta(current.counters[index], started ? 0 : previous.counters[index]);
    memcpy(reinterpret_cast<char*>(&current.row) + columns[i].offset, &delta, sizeof delta);
  }
  current.taken = true;
  previous = current;
}
