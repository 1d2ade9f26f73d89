// The directory agent's two tables: the agents that produce their rows,
// and the start-up functions that register them.
//
// DIRPERF: a request without an interval gives, per connected server, the
// deltas since the server's last timer sample (or its connection baseline);
// an intervalized request keeps a pair of its own per server, so that each
// of its rows covers the time since its own previous sample of that server.
// DIRSTATUS: one row per server, with its connection state after a
// reconnection attempt. Both try to connect every server that is down.
#ifndef ZEB_DIRAGENT_ZEB_DIR_TABLES_H_
#define ZEB_DIRAGENT_ZEB_DIR_TABLES_H_

#include <vector>

#include "diragent/zeb_dir_sample.h"
#include "diragent/zeb_dirperf.h"
#include "diragent/zeb_dirstatus.h"

class zeb_dirperf_agent final : public zeb_dirperf_base {
 public:
  zeb_dirperf_agent(RequestDetail* request, ContextInfo* context, TableManager* manager);
  ~zeb_dirperf_agent() override;

  void TakeSample() override;
  // Forgets every pair, so that the request's first sample takes a baseline.
  void TakeSampleConstructor();
  void TakeSampleDestructor();

 private:
  // One pair per server, in list order.
  std::vector<DirPerfPair> pairs_;
};

class zeb_dirstatus_agent final : public zeb_dirstatus_base {
 public:
  zeb_dirstatus_agent(RequestDetail* request, ContextInfo* context, TableManager* manager);
  ~zeb_dirstatus_agent() override;

  void TakeSample() override;
  void TakeSampleConstructor() {}
  void TakeSampleDestructor() {}
};

#endif  // ZEB_DIRAGENT_ZEB_DIR_TABLES_H_
