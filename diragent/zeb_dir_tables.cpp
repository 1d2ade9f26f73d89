// The DIRPERF and DIRSTATUS agents and the tables' start-up functions.
#include "diragent/zeb_dir_tables.h"

#include <mutex>

#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_identity.h"

// Produces the rows of both tables by walking the server list, with each server's mutex held while
// it is connected or sampled. DIRPERF matches its own pairs to the servers by position, fills a
// pair from the monitor entry, completes it and only then adds the row. DIRSTATUS keeps nothing
// between samples.
ZEB_TRACE_UNIT("ZEB.dir.tables")

ZEB_TABLE_INIT(dirperf)
ZEB_TABLE_INIT(dirstatus)

namespace {

// Null without a list as well as for an empty one, so a loop that starts here needs no test of
// DirInfo.
zebDirectory* FirstServer() {
  return DirInfo != nullptr ? static_cast<zebDirectory*>(DirInfo->First()) : nullptr;
}

zebDirectory* NextServer(zebDirectory* server) {
  return static_cast<zebDirectory*>(server->link.Next());
}

}  // namespace

zeb_dirperf_agent::zeb_dirperf_agent(RequestDetail* request, ContextInfo* context,
                                     TableManager* manager)
    : zeb_dirperf_base(request, context, manager) {
  TakeSampleConstructor();
}

zeb_dirperf_agent::~zeb_dirperf_agent() { TakeSampleDestructor(); }

void zeb_dirperf_agent::TakeSampleConstructor() { pairs_.clear(); }

void zeb_dirperf_agent::TakeSampleDestructor() {}

void zeb_dirperf_agent::TakeSample() {
  ZEB_ENTRY("zeb_dirperf_agent::TakeSample");
  if (DirInfo == nullptr) return;
  // Pairs are found by list position alone. When the number of servers differs, all of them are
  // cleared and new baselines are taken, since an old pair might belong to another server.
  if (pairs_.size() != DirInfo->NumItems()) {
    pairs_.resize(DirInfo->NumItems());
    for (DirPerfPair& pair : pairs_) {
      ClearSample(&pair.previous);
      ClearSample(&pair.current);
    }
  }
  const bool intervalized = Interval() != 0;
  size_t index = 0;
  for (zebDirectory* server = FirstServer(); server != nullptr;
       server = NextServer(server), ++index) {
    std::lock_guard<ZebMutex> hold(server->Mutex());
    DirPerfPair& pair = pairs_[index];
    if (!server->Connected()) server->EstablishConnection();
    // A server that stays down gives no row, but the loop header still advances index, so later
    // servers keep their own pairs.
    if (!server->Connected()) continue;
    // The baseline and the row's sample are read back to back, so an intervalized request's first
    // row covers just the moment between them.
    if (intervalized) {
      // The request's first sample of the server is its baseline.
      if (!pair.previous.taken && server->get_performance_record(&pair.current) == 0)
        server->process_record(&pair);
    } else {
      // Copying the base leaves the server's own pair untouched. With a timer sample 120 seconds
      // old the row covers 120 seconds, and a request 60 seconds later, before the next expiry,
      // covers 180.
      pair.previous = server->Pair().previous;
    }
    if (server->get_performance_record(&pair.current) != 0) continue;
    server->process_record(&pair);
    AddData(&pair.current.row, 1);
  }
}

zeb_dirstatus_agent::zeb_dirstatus_agent(RequestDetail* request, ContextInfo* context,
                                         TableManager* manager)
    : zeb_dirstatus_base(request, context, manager) {
  TakeSampleConstructor();
}

zeb_dirstatus_agent::~zeb_dirstatus_agent() { TakeSampleDestructor(); }

void zeb_dirstatus_agent::TakeSample() {
  ZEB_ENTRY("zeb_dirstatus_agent::TakeSample");
  const char* origin = UVO_GetOriginnode();
  for (zebDirectory* server = FirstServer(); server != nullptr; server = NextServer(server)) {
    zeb_dirstatus_data_t row;
    CopyAndPad(row.originnode, origin, sizeof row.originnode, sizeof row.originnode);
    CopyAndPad(row.server, server->Url(), sizeof row.server, sizeof row.server);
    {
      // The block ends the hold before AddData; the state is read under the same hold as the
      // connection attempt.
      std::lock_guard<ZebMutex> hold(server->Mutex());
      if (!server->Connected()) server->EstablishConnection();
      row.state = server->Connected() ? 1 : 0;
    }
    AddData(&row, 1);
  }
}
