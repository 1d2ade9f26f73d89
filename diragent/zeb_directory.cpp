// A monitored directory server: its construction, connection and
// disconnection, and its trace print.
#include "diragent/zeb_directory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "diragent/dirlib/connection.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_timers.h"
#include "foundation/base/zeb_trace.h"

// Runs the life of one server's connection. The constructor prepares the mutex, the texts and two
// empty samples before it connects, because a successful connection already reads into the pair. A
// null connection_ means the server is down; EstablishConnection and zeb_dirdisc return at once
// when the state is already the wanted one, so they can be called repeatedly.
ZEB_TRACE_UNIT("ZEB.dir.server")

zebDirectory::zebDirectory(const char* host) : zebDirectory(ZEB_DIR_DEFAULT_PORT, host) {}

zebDirectory::zebDirectory(int port, const char* host) : port_(port) {
  ZEB_ENTRY("zebDirectory::zebDirectory");
  mutex_.Init("zebDirectory");
  snprintf(url_, sizeof url_, "ldap://%s:%d", host, port);
  snprintf(host_, sizeof host_, "%s", host);
  memset(startTime_, 0, sizeof startTime_);
  ClearSample(&pair_.previous);
  ClearSample(&pair_.current);
  EstablishConnection();
}

zebDirectory::~zebDirectory() {
  ZEB_ENTRY("zebDirectory::~zebDirectory");
  zeb_dirdisc();
}

void zebDirectory::EstablishConnection() {
  ZEB_ENTRY("zebDirectory::EstablishConnection");
  if (connection_ != nullptr) return;
  auto* connection = new (std::nothrow) wytds::DConnection;
  if (connection == nullptr) {
    ZEB_ERROR("zebDirectory::EstablishConnection", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return;
  }
  wytds::DException* raised = nullptr;
  connection->connect(host_, port_, &raised);
  if (raised != nullptr) {
    ZEB_FLOW("Unable to connect to directory at port %d, reason: %d", port_,
             raised->getResultCode());
    delete raised;
    delete connection;
    return;
  }
  // Stored only after connect succeeded, since Connected() tests just this pointer and the samples
  // below depend on it.
  connection_ = connection;
  CreateTimer("Performance", timer_, ZEB_DIR_PERFORMANCE_SECONDS, this);
  // Two samples: the first opens an interval at the server's start, the
  // second is the base of the next sample.
  pair_.previous.taken = false;
  if (get_performance_record(&pair_.current) == 0) process_record(&pair_);
  // A failed first search may have taken the server down again, so the connection is tested before
  // the second read.
  if (Connected() && get_performance_record(&pair_.current) == 0) process_record(&pair_);
}

void zebDirectory::zeb_dirdisc() {
  ZEB_ENTRY("zebDirectory::zeb_dirdisc");
  if (connection_ == nullptr) return;
  wytds::DException* raised = nullptr;
  connection_->disconnect(&raised);
  // A disconnect error is only traced: the connection object is deleted and the server counts as
  // down either way.
  if (raised != nullptr) {
    ZEB_FLOW("disconnect exception %d", raised->getResultCode());
    delete raised;
  }
  delete connection_;
  connection_ = nullptr;
  memset(startTime_, 0, sizeof startTime_);
  DeleteTimer(timer_);
}

void zebDirectory::CancelTimer() { DeleteTimer(timer_); }

void zebDirectory::Print() {
  ZEB_FLOW("zebDirectory = %p", static_cast<void*>(this));
  ZEB_FLOW("start time = %.16s", startTime_);
  ZEB_FLOW("connection = %p", static_cast<void*>(connection_));
  ZEB_FLOW("port = %d", port_);
  ZEB_FLOW("server = %s", url_);
}
