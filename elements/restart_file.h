// The restart file "zebrst": the processes that the agent started or that
// connected to it, so that an agent restarted while they run knows them
// again and starts none of them twice. It is a sequence of fixed 488-byte
// ILSFile records without a header, read once at start, rewritten whole by
// the activity pass and extended by one record for each process started or
// connected that it does not hold yet: it holds each process once.
//
// The file is created 0600. A rewrite writes a new file beside it, syncs it
// and renames it into place, so that a failure or a crash during the rewrite
// leaves the previous records whole. One rewrite runs at a time: a pass that
// finds one running rewrites nothing, and the next pass rewrites. Records
// appended while a rewrite runs go into the file and into the new file too,
// so that whichever is in place when the agent ends holds them. An append
// waits for none of the rewrite's writes, its sync or its rename, which a
// slow disk may make last seconds: the rewrite holds the file's lock only to
// hand the new file to the appends and to take it as the file.
#ifndef ZEB_ELEMENTS_RESTART_FILE_H_
#define ZEB_ELEMENTS_RESTART_FILE_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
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
// unless one is given. "File Lock" guards the open files and what they hold,
// and every read and append; nobody waits for another lock while holding it.
class RestartFile {
 public:
  RestartFile();
  explicit RestartFile(std::string path);
  ~RestartFile();
  RestartFile(const RestartFile&) = delete;
  RestartFile& operator=(const RestartFile&) = delete;

  // The records of the file, up to the first of another version or a short
  // record; none when there is no file (or one that is not this user's or
  // root's, or that others may write). Closes the file. Temporary files of
  // rewrites that a crash interrupted are removed first, unless a rewrite
  // runs.
  std::vector<ILSFile> Read();
  // Appends one record unless the file holds its process (the same element
  // and process) already, opening the file for appending when it is closed
  // (a missing file is created). Returns 0, or 43 or 45 (reported as
  // function). A record that cannot be written whole leaves nothing of
  // itself behind.
  uint32_t Append(const ILSFile& record, const char* function);
  // Begins a rewrite: the records appended from now on go into its new file
  // too. False while another rewrite runs; the caller then rewrites nothing.
  bool Collect();
  // Ends the rewrite that Collect began: records (the current state) and
  // the records appended since Collect, each process once, make the new
  // file, which is synced and renamed into place. Returns 0, or 43 or 45
  // (reported); after a failure the file stays as it was, with every record
  // appended meanwhile.
  uint32_t Rewrite(std::vector<ILSFile> records);

  const std::string& Path();

 private:
  // Opens the file for appending; the caller holds the lock. 0 or errno.
  int OpenForAppend();
  void Close();
  // Removes this user's "zebrst.XXXXXX" files beside the file.
  void RemoveStaleTemporaries();
  // Keeps a record appended while a rewrite runs for its new file; the
  // caller holds the lock. The errno of a write that left the record out of
  // a new file that is being renamed into place, else 0.
  int KeepForRewrite(const ILSFile& record);
  // Appends the record to the file unless it holds its process; the caller
  // holds the lock. 0, 43 or 45 (reported as function).
  uint32_t AppendToFile(const ILSFile& record, const char* function);
  // Ends the running rewrite; its new file no longer takes appends. The
  // caller holds the lock.
  void EndRewrite();

  std::string path_;
  ZebMutex lock_;
  // The file at path_, open for appending (-1 while closed), and the
  // processes that it holds as far as this process knows, each as its
  // element's name and its identity.
  int fd_ = -1;
  std::set<std::string> inFile_;
  // The running rewrite. Until its new file takes appends (newFd_ open on
  // newPath_, which holds inNewFile_), those appended meanwhile wait in
  // appended_. newFileError_ is the first error of an append's write into
  // the new file; renaming_ is set once the rewrite renames it into place.
  bool rewriting_ = false;
  std::vector<ILSFile> appended_;
  int newFd_ = -1;
  std::string newPath_;
  std::set<std::string> inNewFile_;
  int newFileError_ = 0;
  bool renaming_ = false;
};

// A test seam: called at each step of a rewrite, outside the file's lock:
// "rewrite:written" once the new file holds the records and takes appends
// (before its sync), "rewrite:synced" before the rename, "rewrite:renamed"
// after it. The library's own, in a file of its own, does nothing; a test
// program that defines one takes its place.
void RestartFileStep(const char* step);

#endif  // ZEB_ELEMENTS_RESTART_FILE_H_
