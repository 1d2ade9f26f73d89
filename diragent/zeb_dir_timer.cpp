// The "Performance" timer's work.
#include "diragent/zeb_dir_timer.h"

#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_trace.h"

// Binds the timer name that EstablishConnection passes to CreateTimer to a handler, which gets the
// server as its argument and moves forward the base of the rows without an interval.
ZEB_TRACE_UNIT("ZEB.dir.timer")

std::span<const ZebTimerWork> DirTimerWork() {
  static constexpr ZebTimerWork kTimerWork[] = {{"Performance", PerfHandler, "PerfHandler"}};
  return kTimerWork;
}

void* PerfHandler(void* argument) {
  ZEB_ENTRY("PerfHandler");
  auto* server = static_cast<zebDirectory*>(argument);
  server->Mutex().Lock();
  DirPerfPair& pair = server->Pair();
  // After a failed read the previous sample stays the base.
  if (server->get_performance_record(&pair.current) == 0) server->process_record(&pair);
  server->Mutex().Unlock();
  return nullptr;
}
