// The stand-in platform process's function table.
#include "tools/platform_callbacks.h"

#include <cstdio>
#include <cstdlib>

#include "exit/exit_platform.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_dir_record.h"

namespace {

// Directory failures go to standard error: they are the stand-in's, not the
// exit's, and tests read the exit's reports on standard output.
unsigned long DirectoryFailure(unsigned long retCode, unsigned long opType, unsigned long reason,
                               unsigned long, unsigned long, unsigned long, const char* function,
                               const char*, const char*, const char* text) {
  fprintf(stderr, "platform_process: directory failure %lu (operation %lu, reason %lu) in %s: %s\n",
          retCode, opType, reason, function != nullptr ? function : "",
          text != nullptr ? text : "");
  return retCode;
}

struct Directory {
  WYDEXCEPTION exception{DirectoryFailure, 0, 0};
  WYDYDTL ctl{0, nullptr, nullptr, nullptr, &exception};
  wydDirInterface* iface = nullptr;
  bool found = false;  // the last search found an entry
};

Directory& directory() {
  static Directory state;
  return state;
}

const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

int DirSearch(uint32_t, void* request, void* results) {
  auto* search = static_cast<WYDDIRSEARCH*>(request);
  auto* found = static_cast<WYDDIRRESULTS*>(results);
  Directory& dir = directory();
  dir.found = false;
  found->Matches = 0;
  if (dir.iface == nullptr) return 0;
  int count = dir.iface->getEntriesFromBase(
      &dir.ctl, search->StartingPoint, static_cast<int>(search->SearchType), search->SearchName);
  if (count < 0) return 0;
  found->Matches = static_cast<uint32_t>(count);
  dir.found = count > 0;
  return 1;
}

int DirRead(uint32_t, void*, void* record) {
  Directory& dir = directory();
  if (!dir.found) return 0;
  wydFreeForm* entry = dir.iface->getEntry(&dir.ctl, 0);
  if (entry == nullptr) return 0;
  return wydDirHoldEntry(*entry, static_cast<WYDDIRRECORD*>(record));
}

int Release(uint32_t, uintptr_t item) { return wydDirReleaseEntry(static_cast<uint32_t>(item)); }

unsigned long Error(unsigned long retCode, unsigned long opType, unsigned long reason,
                    unsigned long position, unsigned long severity, unsigned long line,
                    const char* function, const char* version, const char* module,
                    const char* detail) {
  printf(
      "error retcode=%lu optype=0x%lX reason=%lu position=%lu severity=%lu line=%lu "
      "function=%s version=%s module=%s detail=%s\n",
      retCode, opType, reason, position, severity, line, Text(function), Text(version),
      Text(module), Text(detail));
  fflush(stdout);
  return 1;
}

void Unexpected(const char* slot) {
  fprintf(stderr, "platform_process: unexpected call of the %s slot\n", slot);
}

int Allocate(uint32_t, uint32_t, uint32_t, void**) {
  Unexpected("allocate");
  return 0;
}
void Unused2() { Unexpected("third"); }
void Unused3() { Unexpected("fourth"); }
int OpenQueue(uint32_t, const void*, uint32_t*) {
  Unexpected("open queue");
  return 0;
}
int PutQueue(uint32_t, uint32_t, void*, void*, void*) {
  Unexpected("put queue");
  return 0;
}
int CloseQueue(uint32_t, uint32_t*) {
  Unexpected("close queue");
  return 0;
}

const WYDFUNCTIONS kFunctions = {Allocate,  Release,  Unused2,    Unused3,   Error,
                                 OpenQueue, PutQueue, CloseQueue, DirSearch, DirRead};

}  // namespace

const WYDFUNCTIONS* PlatformFunctions() {
  Directory& dir = directory();
  if (dir.iface == nullptr && getenv("WYDDIRURL") != nullptr)
    dir.iface = wydDirInterface::makeInterface(&dir.ctl, 0, nullptr);
  return &kFunctions;
}
