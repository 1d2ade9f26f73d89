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

// Every operation takes a trailing exc: cleared at the start and set to one
// new exception, owned by the caller, on failure. DNs are taken in canonical
// form (dn_normalize) and compared without regard to case. No lock of its
// own: one thread at a time.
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

  // Loads the file. A missing file is an empty directory; a file that cannot
  // be read, is not a regular file or is malformed fails with 604 naming the
  // file (and the line); an entry whose parent is nowhere in the file fails
  // with 601 "No such object". Entries are added as they are read; those
  // read before their parent follow, after the end of the file, in the order
  // of passes over them. The first entry of a DN wins.
  bool connect(const char* url, int port, DException** exc);
  bool connect(const char* url, int port, const char* dn, const char* password, DException** exc);
  // Writes the tree back when it changed (606 on failure, the file left as
  // it was), then unloads it.
  bool disconnect(DException** exc);
  bool authenticate(const char* dn, const char* password, DException** exc);
  bool authenticate(int method, const char* dn, const char* password, DException** exc);

  bool add(DEntry* entry, DException** exc);
  bool remove(const char* dn, DException** exc);
  bool modify(const char* dn, Modification* mod, DException** exc);
  bool modify(const char* dn, ModificationSet* mods, DException** exc);
  // 1 when the entry holds every value of attr, 0 otherwise or on error.
  int compare(const char* dn, Attribute* attr, DException** exc);
  bool rename(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc);
  bool rename(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn, DException** exc);
  std::unique_ptr<SearchResults> search(const char* base, int scope, const char* filter, DList* attrs,
                                        bool attrsOnly, DException** exc);
  std::unique_ptr<SearchResults> search(const char* base, int scope, const char* filter, DList* attrs,
                                        bool attrsOnly, SearchConstraints* constraints, DException** exc);
  std::unique_ptr<DEntry> read(const char* dn, DException** exc);
  std::unique_ptr<DEntry> read(const char* dn, DList* attrs, DException** exc);

  // Each performs its operation at once and queues a Results under a new
  // request id, which it returns; the operation's exception travels in the
  // Results and exc is cleared.
  int add_asyn(DEntry* entry, DException** exc);
  int authenticate_asyn(const char* dn, const char* password, DException** exc);
  int authenticate_asyn(int method, const char* dn, const char* password, DException** exc);
  int remove_asyn(const char* dn, DException** exc);
  int modify_asyn(const char* dn, Modification* mod, DException** exc);
  int modify_asyn(const char* dn, ModificationSet* mods, DException** exc);
  int rename_asyn(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc);
  int rename_asyn(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                  DException** exc);
  int search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly, DException** exc);
  int search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                  SearchConstraints* constraints, DException** exc);
  int read_asyn(const char* dn, DException** exc);
  int read_asyn(const char* dn, DList* attrs, DException** exc);
  // The queued result of msgId (0: the oldest); null when there is none.
  std::unique_ptr<Results> getResult(int msgId);
  std::unique_ptr<Results> getResult(int msgId, int timeoutMs);

  Text getHost() const;
  bool isHostChanged() const { return false; }
  int getPort() const { return port_; }
  std::unique_ptr<SearchConstraints> getSearchConstraints() const { return nullptr; }
  bool enableCache(long timeout, long maxMemory, DException** exc);
  void disableCache() {}
  int getOption(int /*option*/) const { return 0; }
  void setOption(int /*option*/, int /*value*/) {}
  bool isConnected() const { return bound_; }
  bool isAuthenticated() const { return bound_; }
  // True once for each change of the tree since the last call.
  bool isChanged();
  Text getAuthenticationDN() const;
  Text getAuthenticationPassword() const;
  bool setAuthenticationDN(const char* dn);
  bool setAuthenticationPassword(const char* password);
  // A flat file has no dump of its own: null.
  Text ToString() const { return nullptr; }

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

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_FLAT_FILE_CONNECTION_H_
