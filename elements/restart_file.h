// The restart file "zebrst": the processes that the agent started or that
// connected to it, so that an agent restarted while they run knows them
// again and starts none of them twice. It is a sequence of fixed 488-byte
// ILSFile records without a header, read once at start, rewritten whole by
// every activity pass and extended by one record for each process started
// or connected.
//
// The file is created 0600. A rewrite writes a new file beside it, syncs it
// and renames it into place, so that a failure or a crash during the rewrite
// leaves the previous records whole; records appended while a rewrite
// collects and writes its records go into the new file too. An append never
// waits for a rewrite's sync, which a slow disk may make last seconds: the
// rewrite holds the file's lock only to add the records appended meanwhile
// and to rename.
#ifndef ZEB_ELEMENTS_RESTART_FILE_H_
#define ZEB_ELEMENTS_RESTART_FILE_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/base/zeb_mutex.h"
#include "foundation/process/zeb_proc.h"

inline constexpr uint32_t ZEB_RESTART_VERSION = 2;
inline constexpr unsigned ZEB_RESTART_NAME_SIZE = 136;

// One record: a process (ProcInfo, the layout of process records) of the
// element of Name and ElementType.
struct ILSFile {
  // An empty record, to read into.
  ILSFile();
  // Version 2, a valid process: the name (at most 132 characters), the type
  // and a copy of process.
  ILSFile(const char* name, uint32_t elementType, const ProcInfo* process);

  // ProcessValid, and the identity recorded since the machine's last boot.
  int IsPidValid() const;
  // ProcessValid, and the process runs.
  int IsProcessActive();
  void Print() const;

  uint32_t Version;
  uint32_t ProcessValid;
  uint32_t ElementType;
  char Name[ZEB_RESTART_NAME_SIZE];
  ProcInfo process;
};
static_assert(sizeof(ILSFile) == 488);
static_assert(offsetof(ILSFile, Version) == 0);
static_assert(offsetof(ILSFile, ProcessValid) == 4);
static_assert(offsetof(ILSFile, ElementType) == 8);
static_assert(offsetof(ILSFile, Name) == 12);
static_assert(offsetof(ILSFile, process) == 148);
static_assert(std::is_trivially_copyable_v<ILSFile>);

// The file itself: its path is the agent's restart file (GInfo.restartFile)
// unless one is given. "File Lock" guards the open file and every read and
// write; nobody waits for another lock while holding it.
class RestartFile {
 public:
  // How a rewrite syncs its new file: fsync, unless a test gives another.
  using SyncFunction = int (*)(int fd);

  RestartFile();
  explicit RestartFile(std::string path, SyncFunction sync = fsync);
  ~RestartFile();
  RestartFile(const RestartFile&) = delete;
  RestartFile& operator=(const RestartFile&) = delete;

  // The records of the file, up to the first of another version or a short
  // record; none when there is no file (or one that is not this user's or
  // root's, or that others may write). Closes the file. Temporary files of
  // rewrites that a crash interrupted are removed first, unless a rewrite
  // runs.
  std::vector<ILSFile> Read();
  // Appends one record, opening the file for appending when it is closed (a
  // missing file is created). Returns 0, or 43 or 45 (reported as function).
  // A record that cannot be written whole leaves nothing of itself behind.
  uint32_t Append(const ILSFile& record, const char* function);
  // A rewrite: Collect, then Rewrite with the records of the current state.
  // Records appended from Collect until the new file is in place are
  // written too. Returns 0, or 43 or 45 (reported); after a failure the
  // previous file stays as it was, with every record appended meanwhile.
  void Collect();
  uint32_t Rewrite(std::vector<ILSFile> records);

  const std::string& Path();

 private:
  // Opens the file for appending; the caller holds the lock. 0 or errno.
  int OpenForAppend();
  void Close();
  // Removes this user's "zebrst.XXXXXX" files beside the file.
  void RemoveStaleTemporaries();
  // Ends a rewrite and its collection; the caller holds the lock.
  void EndRewrite();

  std::string path_;
  SyncFunction sync_ = fsync;
  ZebMutex lock_;
  int fd_ = -1;
  // Collections begun and not yet ended by their rewrite; while there is
  // one, appends are kept in appended_ too.
  int collections_ = 0;
  // Rewrites between taking their records and renaming their new file.
  int rewrites_ = 0;
  std::vector<ILSFile> appended_;
};

#endif  // ZEB_ELEMENTS_RESTART_FILE_H_
