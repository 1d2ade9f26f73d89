// The stand-in platform process's function table.
#include "tools/platform_callbacks.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "exit/exit_platform.h"
#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_dir_record.h"
#include "platform/wyd/wyd_service.h"
#include "platform/wyd/wyd_toolkit.h"

namespace {

// Directory failures go to standard error: they are the stand-in's, not the
// exit's, and tests read the exit's reports on standard output.
unsigned long DirectoryFailure(unsigned long retCode, unsigned long opType, unsigned long reason,
                               unsigned long, unsigned long, unsigned long, const char* function,
                               const char*, const char*, const char* text) {
  fprintf(stderr, "%s: directory failure %lu (operation %lu, reason %lu) in %s: %s\n",
          program_invocation_short_name, retCode, opType, reason,
          function != nullptr ? function : "", text != nullptr ? text : "");
  return retCode;
}

// The directory connection shared by DirSearch and DirRead. ctl keeps a pointer to exception in
// the same object, so a copy would still report through the original's block; use it by reference
// only.
struct Directory {
  WYDEXCEPTION exception{DirectoryFailure, 0, 0};
  WYDYDTL ctl{0, nullptr, nullptr, nullptr, &exception};
  wydDirInterface* iface = nullptr;
  bool found = false;  // the last search found an entry
};

// Built on the first call and kept until the process ends, so the address of ctl stays valid
// between slot calls.
Directory& directory() {
  static Directory state;
  return state;
}

// Passing a null pointer to printf for %s is undefined, so Error sends its strings through here.
const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Returns 1 when the search ran, even with no match, and 0 without a directory or on a negative
// count. A count of 3 gives Matches 3 and lets DirRead go on; a count of 0 still returns 1, but
// DirRead then fails.
int DirSearch(uint32_t, void* request, void* results) {
  auto* search = static_cast<WYDDIRSEARCH*>(request);
  auto* found = static_cast<WYDDIRRESULTS*>(results);
  Directory& dir = directory();
  // Cleared before anything can fail, so that DirRead cannot answer from an earlier search.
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

// Depends on the DirSearch before it and reads only entry 0, however many matched. The held record
// is given back through Release.
int DirRead(uint32_t, void*, void* record) {
  Directory& dir = directory();
  if (!dir.found) return 0;
  wydFreeForm* entry = dir.iface->getEntry(&dir.ctl, 0);
  if (entry == nullptr) return 0;
  return wydDirHoldEntry(*entry, static_cast<WYDDIRRECORD*>(record));
}

// Addresses handed out by Allocate and not yet released; Release looks here to tell a block from a
// directory record. lock guards the set.
struct Blocks {
  std::mutex lock;
  std::set<uintptr_t> allocated;
};

Blocks& blocks() {
  static Blocks state;
  return state;
}

uint32_t queueClient = 0;

// Returns 1 with a zeroed block, or 0 when there is nowhere to store it or no memory. A size of 0
// still allocates one byte, so success always yields a distinct non-null address that Release can
// find.
int Allocate(uint32_t, uint32_t, uint32_t size, void** block) {
  if (block == nullptr) return 0;
  *block = calloc(1, size != 0 ? size : 1);
  if (*block == nullptr) return 0;
  std::lock_guard<std::mutex> hold(blocks().lock);
  blocks().allocated.insert(reinterpret_cast<uintptr_t>(*block));
  return 1;
}

// A block from Allocate (its address), else a held directory record.
int Release(uint32_t, uintptr_t item) {
  {
    std::lock_guard<std::mutex> hold(blocks().lock);
    // The address leaves the set before the memory is freed, since a later calloc may return the
    // same address and insert it again.
    if (blocks().allocated.erase(item) != 0) {
      free(reinterpret_cast<void*>(item));
      return 1;
    }
  }
  return wydDirReleaseEntry(static_cast<uint32_t>(item));
}

// The queue must exist: a plug-in never makes its log queue.
int OpenQueue(uint32_t, const void* request, uint32_t* queue) {
  const auto* open = static_cast<const WYDQUEUEREQUEST*>(request);
  if (open == nullptr) return 0;
  WYDSQOPEN_2 block{};
  block.eyeCatcher = WYD_EYE_SQOPEN;
  block.version = 2;
  block.options = WYD_OO_OUTPUT | WYD_OO_MUST_EXIST;
  // strnlen stops at the end of the field, so a name that fills it needs no NUL. A name too long
  // for queueName is refused rather than cut, which could name another queue.
  size_t length = strnlen(open->name, sizeof open->name);
  if (length > sizeof block.queueName) return 0;
  memcpy(block.queueName, open->name, length);
  return wydOpenStorageQueue(queueClient, &block, queue);
}

// The slot passes options, sync and descriptor; the toolkit call takes the descriptor first.
int PutQueue(uint32_t, uint32_t queue, void* putOptions, void* sync, void* descriptor) {
  return wydPutToStorageQueue(queueClient, queue, static_cast<WYDMESSAGE*>(descriptor),
                              static_cast<WYDPUTOPTS_3*>(putOptions), static_cast<WYDSYNC*>(sync),
                              nullptr);
}

int CloseQueue(uint32_t, uint32_t* queue) { return wydCloseStorageQueue(queueClient, queue); }

unsigned long Error(unsigned long retCode, unsigned long opType, unsigned long reason,
                    unsigned long position, unsigned long severity, unsigned long line,
                    const char* function, const char* version, const char* module,
                    const char* detail) {
  printf(
      "error retcode=%lu optype=0x%lX reason=%lu position=%lu severity=%lu line=%lu "
      "function=%s version=%s module=%s detail=%s\n",
      retCode, opType, reason, position, severity, line, Text(function), Text(version),
      Text(module), Text(detail));
  // Standard output to a pipe or file is normally buffered in full; flushing lets a reader see
  // each report at once.
  fflush(stdout);
  return 1;
}

void Unexpected(const char* slot) {
  fprintf(stderr, "%s: unexpected call of the %s slot\n", program_invocation_short_name, slot);
}

void Unused2() { Unexpected("third"); }
void Unused3() { Unexpected("fourth"); }

// Slots are matched by position, so the order must follow WYDFUNCTIONS.
const WYDFUNCTIONS kFunctions = {Allocate,  Release,  Unused2,    Unused3,   Error,
                                 OpenQueue, PutQueue, CloseQueue, DirSearch, DirRead};

}  // namespace

void PlatformUseClient(uint32_t client) { queueClient = client; }

const WYDFUNCTIONS* PlatformFunctions() {
  Directory& dir = directory();
  static bool told = false;
  const bool urlSet = SettingText("WYDDIRURL") != nullptr;
  if (dir.iface == nullptr && urlSet)
    dir.iface = wydDirInterface::makeInterface(&dir.ctl, 0, nullptr);
  else if (!urlSet && !told)
    fprintf(stderr, "%s: WYDDIRURL is not set: the directory slots find no entries\n",
            program_invocation_short_name);
  // Set on every call, so the message can appear only on the first.
  told = true;
  return &kFunctions;
}
