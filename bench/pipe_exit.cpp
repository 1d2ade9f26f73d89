// An exit library for bench/dataqueue that writes every record into a pipe
// instead of the agent's data queue: the baseline of the exit's real write
// path. Loaded by the stand-in platform process like the real exit, it does
// the same work per record as the exit's write path up to the transport: it
// takes a library-wide lock, checks the record's length from its count as
// the exit does, and writes the record, framed by its length and type, to
// the descriptor that BENCH_PIPE_FD names. Other entry points do nothing.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "exit/exit_platform.h"
#include "foundation/dataqueue/zeb_queue_records.h"

namespace {

std::mutex exitLock;
int pipeFd = -1;

// Writes the frame and the record with one system call, as a pipe writer
// would; a short write (a record longer than the pipe's buffer) goes on
// with plain writes.
bool WriteRecord(const DataQueueRecord& frame, const void* data, size_t length) {
  iovec pieces[2] = {{const_cast<DataQueueRecord*>(&frame), sizeof frame},
                     {const_cast<void*>(data), length}};
  ssize_t n;
  while ((n = writev(pipeFd, pieces, 2)) < 0 && errno == EINTR) {
  }
  if (n < 0) return false;
  size_t done = static_cast<size_t>(n);
  const auto* bytes = static_cast<const char*>(data);
  size_t skip = done > sizeof frame ? done - sizeof frame : 0;
  if (done < sizeof frame) return false;
  while (skip < length) {
    ssize_t more = write(pipeFd, bytes + skip, length - skip);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) return false;
    skip += static_cast<size_t>(more);
  }
  return true;
}

uint32_t Initialize(WYDYDTL*, WYDEXITINIT*, uint32_t) {
  std::lock_guard<std::mutex> hold(exitLock);
  const char* fd = getenv("BENCH_PIPE_FD");
  pipeFd = fd != nullptr ? atoi(fd) : -1;
  return 1;
}

uint32_t Terminate(WYDYDTL*, uint32_t) {
  std::lock_guard<std::mutex> hold(exitLock);
  if (pipeFd >= 0) close(pipeFd);
  pipeFd = -1;
  return 1;
}

uint32_t ReportPerformance(WYDYDTL*, WYDPERFDTL_4* record) {
  std::lock_guard<std::mutex> hold(exitLock);
  const QueueRecordLayout& layout = *QueueRecordLayoutOf(DataPerf);
  uint64_t length = layout.Length(record->Count);
  if (pipeFd < 0 || length > DQ_LOCAL_CACHE_LIMIT) return 1;
  DataQueueRecord frame = {static_cast<uint32_t>(length), DataPerf};
  if (!WriteRecord(frame, record, length)) abort();
  return 1;
}

uint32_t Ete(WYDYDTL*, WYDETEDTL_5*) { return 1; }
uint32_t InFlight(WYDYDTL*, WYDINFLIGHT_4*, WYDWFLOW_5*) { return 1; }
uint32_t Error(WYDYDTL*, WYDERRORDTL*) { return 1; }
uint32_t Status(WYDYDTL*, WYDSMCTRL_3*) { return 1; }
uint32_t CheckTerm(WYDYDTL*, uint32_t*) { return 1; }
uint32_t SetTag(WYDYDTL*, WYDTAGREQUEST*) { return 1; }

const WYDEXITFUNCS kFunctions = {Initialize, Terminate, Ete,       InFlight, Error,
                                 Status,     ReportPerformance,    CheckTerm, SetTag};
const WYDEXITDEF kDefinition = {
    {'Y', 'D', 'X', 'T'}, {1, 4, 5, 1, 1, 0, WYD_EXIT_FUNCTION_COUNT}, &kFunctions};

}  // namespace

extern "C" __attribute__((visibility("default"))) int wydExitEntry(void** definition) {
  if (definition != nullptr) *definition = const_cast<WYDEXITDEF*>(&kDefinition);
  return 1;
}
