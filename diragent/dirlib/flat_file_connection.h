// FFConnection: the LDIF flat-file back end. It loads one LDIF file into an
// entry tree, serves every directory operation on it in memory, keeps the
// counters behind an emulated "cn=monitor" entry, and writes the tree back
// when it changed, never putting the file at risk.
#ifndef ZEB_DIRAGENT_DIRLIB_FLAT_FILE_CONNECTION_H_
#define ZEB_DIRAGENT_DIRLIB_FLAT_FILE_CONNECTION_H_

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "diragent/dirlib/async_results.h"
#include "diragent/dirlib/directory_operations.h"
#include "diragent/dirlib/dn_index.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/entry_tree.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/ldif_reader.h"
#include "diragent/dirlib/modification.h"
#include "diragent/dirlib/search_results.h"

namespace wytds {

// The version text of the emulated monitor entry.
extern const char Versionstr[];

// DNs are taken in canonical form (dn_normalize) and compared without regard
// to case. No lock of its own: one thread at a time.
class FFConnection {
 public:
  FFConnection();
  FFConnection(const char* url, int port);
  // Writes the tree back when it changed, ignoring errors.
  ~FFConnection();
  FFConnection(const FFConnection&) = delete;
  FFConnection& operator=(const FFConnection&) = delete;

  // The URL is kept as the host; the file is the text after "FILE:///" (a
  // relative path), cut at its last '/' when it holds a '=' (the part behind
  // names a DN). A null url leaves no file.
  bool setFile(const char* url);
  bool addResult(std::unique_ptr<Results> results);
  std::unique_ptr<DEntry> genMonitorEntry() const;

  // The directory operations, on the tree in memory:
  // - connect loads the file (the form with a DN and a password uses
  //   neither). A missing file is an empty directory; a file that cannot be
  //   read, is not a regular file or is malformed fails with 604 naming the
  //   file (and the line); an entry whose parent is nowhere in the file fails
  //   with 601 "No such object". Entries are added as they are read; those
  //   read before their parent follow, after the end of the file, in the
  //   order of passes over them. The first entry of a DN wins;
  // - disconnect writes the tree back when it changed (606 on failure, the
  //   file left as it was), then unloads it;
  // - each asynchronous twin performs its operation at once and queues a
  //   Results under a new request id, which it returns; the operation's
  //   exception travels in the Results and exc is cleared;
  // - getResult takes the queued result of msgId (0: the oldest), null when
  //   there is none, and does not wait;
  // - isChanged is true once for each change of the tree since the last call;
  // - a flat file has no search limits, options, cache or dump of its own.
  WYTDS_DIRECTORY_OPERATIONS

  // The file's path; empty when none is named.
  const std::string& file() const { return file_; }

 private:
  enum class Placed { kAdded, kExists, kNoParent, kInvalid };

  void count(std::int32_t& counter, int by);
  void unload();
  bool loadFile(DException** exc);
  bool writeBack(DException** exc);
  // The node of a canonical DN (the root for ""), null when none.
  FFNode* node(std::string_view dn) const;
  // The node of a canonical DN that holds an entry, null when none.
  FFNode* entryNode(std::string_view dn) const;
  // Puts entry, whose DN is canonical, into the tree; entry is taken only
  // when it is added.
  Placed place(std::unique_ptr<DEntry>& entry);
  void forget(FFNode* node);
  void markChanged();
  int queue(int type, DException* exc, std::unique_ptr<DEntry> read, std::unique_ptr<SearchResults> found);

  std::string file_;
  bool hasFile_ = false;
  std::string host_;
  bool changed_ = false;
  bool bound_ = false;
  std::int32_t port_ = 0;
  Text dn_;
  Text password_;
  std::int32_t lastRequestId_ = 0;
  std::deque<std::unique_ptr<Results>> results_;
  LdifNames names_;  // the loaded entries' attribute names; outlives the tree
  std::unique_ptr<EntryArena> arena_;  // the loaded entries; outlives the tree
  std::unique_ptr<FFNode> root_;
  FFNode* lastParent_ = nullptr;  // the parent found last: siblings come together
  DnIndex index_;
  std::int32_t operations_ = 0;
  std::int32_t currentConnections_ = 0;
  std::int32_t modifications_ = 0;
  std::int32_t entriesSent_ = 0;
  std::int32_t lastSeenModifications_ = 0;
  std::time_t startTime_;
};

inline bool FFConnection::isHostChanged() { return false; }
inline int FFConnection::getPort() { return port_; }
inline std::unique_ptr<SearchConstraints> FFConnection::getSearchConstraints() { return nullptr; }
inline void FFConnection::disableCache() {}
inline int FFConnection::getOption(int /*option*/) { return 0; }
inline void FFConnection::setOption(int /*option*/, int /*value*/) {}
inline bool FFConnection::isConnected() { return bound_; }
inline bool FFConnection::isAuthenticated() { return bound_; }
inline Text FFConnection::ToString() { return nullptr; }

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_FLAT_FILE_CONNECTION_H_
