// DConnection: the directory library's connection to one directory server, a
// list of servers or an LDIF flat file, behind one interface. It guards its
// state and every library call with its own mutex, so that several threads
// can share it; failures come back as one DException (codes 601 to 615).
#ifndef ZEB_DIRAGENT_DIRLIB_CONNECTION_H_
#define ZEB_DIRAGENT_DIRLIB_CONNECTION_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "diragent/dirlib/async_results.h"
#include "diragent/dirlib/backend_binding.h"
#include "diragent/dirlib/directory_operations.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/entry_comparator.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/modification.h"
#include "diragent/dirlib/search_results.h"

namespace wytds {

class FFConnection;

// The prepared parameters of one search: its scope and the attribute names
// (null for all), the array owned, the names the caller's.
struct SearchPar {
  int scope;
  char** attrs;
};

// One add or modify request: the LDAP modifications and what was converted
// for them, released together by freeModStruct.
struct AttrArray;

// A pending asynchronous request that needs work when its result arrives:
// 0 a search, 2 a rename with a move, 6 a read. Held in the message list as
// cells of type 10.
enum : int { ASYN_SEARCH = 0, ASYN_RENAME = 2, ASYN_READ = 6, DT_ASYNVAL = 10 };
struct AsynVal {
  int type;
  int msgId;
  SearchPar* search;     // types 0 and 6
  char* rename[3];       // type 2: the DN, the new RDN and the new parent
};

// Unless said otherwise, each operation takes a trailing exc as the directory
// operations do (directory_operations.h).
class DConnection {
 public:
  DConnection();
  DConnection(const char* host, int port);
  ~DConnection();
  DConnection(const DConnection&) = delete;
  DConnection& operator=(const DConnection&) = delete;

  // The directory operations: a flat file's own (FFConnection) under the
  // mutex, otherwise over LDAP, where
  // - connect with a DN and a password binds after connecting;
  // - a password goes by simple bind only to this host (loopback or an
  //   address of one of its interfaces) or over TLS;
  // - a rename to a new parent that the DN does not already end with moves
  //   the entry on the client side (read, add under the new parent, remove),
  //   which is not undone when its remove fails;
  // - a negative search scope (-3 base, -2 one level, -1 subtree) searches
  //   and discards the result; an empty result is a results object holding
  //   the 609 "ERROR: no such object" exception;
  // - request ids stay unique across reconnects: a request of an earlier
  //   connection is answered with 613 and never with the result of a later
  //   request;
  // - getResult takes the result of msgId (-1: any) as it arrives, waiting
  //   without limit for a time out of 0; the wait holds no lock, so other
  //   threads use the connection meanwhile;
  // - option 0 is the default maximum of results, 1 the default time limit;
  // - isConnected is false too once the server has closed the connection;
  // - ToString never shows the password.
  WYTDS_DIRECTORY_OPERATIONS

  // Removes an entry with everything below it.
  bool removeTree(const char* dn, DException** exc);
  Text getHostUrl();
  DS_LDAP* getConnection() { return connection_; }
  DList* getMsgList() { return messages_.get(); }
  Text ToString(int indent, bool compact);

  bool setHost(const char* host);
  bool setPort(int port);
  bool setConnection(DS_LDAP* connection);
  bool setSearchConstraints(std::unique_ptr<SearchConstraints> constraints);
  bool setIsAuthenticated(bool authenticated);
  bool setMsgList(std::unique_ptr<DList> list);

  // Factories, so that callers create and free library objects through it.
  AttributeSet* newAttributeSet() { return new AttributeSet(); }
  Attribute* newAttribute() { return new Attribute(); }
  Attribute* newAttribute(const char* name) { return new Attribute(name); }
  Attribute* newAttribute(const char* name, Dbinary* value) { return new Attribute(name, value); }
  Attribute* newAttribute(const char* name, int value) { return new Attribute(name, value); }
  Attribute* newAttribute(const char* name, const char* value) { return new Attribute(name, value); }
  CompareAttrNames* newCompareAttrNames(const char* name) { return new CompareAttrNames(name); }
  CompareAttrNames* newCompareAttrNames(const char* name, bool order) { return new CompareAttrNames(name, order); }
  CompareAttrNames* newCompareAttrNames(DList* names);
  CompareAttrNames* newCompareAttrNames(DList* names, DList* orders, DException** exc);
  DEntry* newDEntry() { return new DEntry(); }
  DEntry* newDEntry(const char* dn) { return new DEntry(dn); }
  DEntry* newDEntry(const char* dn, AttributeSet* set) { return new DEntry(dn, std::unique_ptr<AttributeSet>(set)); }
  DException* newDException() { return new DException(); }
  DException* newDException(const char* info) { return new DException(info); }
  DException* newDException(const char* info, int code, const char* detail) {
    return new DException(info, code, detail);
  }
  DException* newDException(const char* info, int code, const char* detail, const char* extra) {
    return new DException(info, code, detail, extra);
  }
  DListItem* newDListItem() { return new DListItem(); }
  DListItem* newDListItem(void* value, int type, FreeFn free) { return new DListItem(value, type, free); }
  DList* newDList() { return new DList(); }
  Modification* newModification() { return new Modification(); }
  Modification* newModification(int option, Attribute* a) {
    return new Modification(option, std::unique_ptr<Attribute>(a));
  }
  ModificationSet* newModificationSet() { return new ModificationSet(); }
  Results* newResults() { return new Results(); }
  SearchConstraints* newSearchConstraints() { return new SearchConstraints(); }
  SearchConstraints* newSearchConstraints(int timeLimit, int maxResults) {
    return new SearchConstraints(timeLimit, maxResults);
  }
  SearchResults* newSearchResults() { return new SearchResults(); }
  void deleteObject(AttributeSet* o) { delete o; }
  void deleteObject(Attribute* o) { delete o; }
  void deleteObject(CompareAttrNames* o) { delete o; }
  void deleteObject(DEntry* o) { delete o; }
  void deleteObject(DException* o) { delete o; }
  void deleteObject(DListItem* o) { delete o; }
  void deleteObject(DList* o) { delete o; }
  void deleteObject(Modification* o) { delete o; }
  void deleteObject(ModificationSet* o) { delete o; }
  void deleteObject(Results* o) { delete o; }
  void deleteObject(SearchConstraints* o) { delete o; }
  void deleteObject(SearchResults* o) { delete o; }
  static void freeString(char* text) { check_free(text); }

  // Steps of the operations, used by their synchronous and asynchronous forms.
  LDAPMod** prepareAddRequest(DEntry* entry, AttrArray** arrays, DException** exc);
  LDAPMod** prepareModifyRequest(const char* dn, ModificationSet* mods, AttrArray** arrays, DException** exc);
  static void freeModStruct(LDAPMod** mods, AttrArray* arrays);
  bool prepareRenameRequest(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                            DException** exc);
  bool moveEntry(const char* dn, const char* newRdn, const char* newParent, DException** exc);
  // Called with the mutex held.
  SearchPar* prepareSearchRequest(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                                  SearchConstraints* constraints, DException** exc);
  static void freeSearchPar(SearchPar* par);
  std::unique_ptr<SearchResults> getSearchResult(LDAPMessage* message);
  std::unique_ptr<SearchResults> getNULLResult(LDAPMessage* message);
  bool addAsynValue(AsynVal* value);
  // The cell of msgId's pending record, the list's cursor on it; with the mutex held.
  DListItem* getMsgItem(int msgId);

 private:
  // Holds the mutex; its release wakes the threads waiting in getResult,
  // because a library call made meanwhile may have read their results.
  class Hold {
   public:
    explicit Hold(DConnection* c) : c_(c), lock_(c->mutex_) {}
    ~Hold() {
      if (lock_.owns_lock()) c_->wakeWaiters();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DConnection* c_;
    std::unique_lock<std::mutex> lock_;
  };

  // The flat file behind the handle, null for LDAP; with the mutex held.
  FFConnection* flatFile() const;
  void setHostLocked(const char* host);
  // Stores a new handle (or none); the requests of the old one end.
  void adoptHandle(DS_LDAP* handle);
  // Refuses to send a password in clear to another host; with the mutex held.
  bool passwordMaySend(const char* password, DException** exc);
  bool sendSearch(int type, const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                  SearchConstraints* constraints, int& id, DException** exc);
  void appendPending(AsynVal* value);
  // The caller's id of a request that the LDAP library numbered ldapId.
  int issueId(int ldapId);
  // The result of msgId if one is there, without waiting; null otherwise.
  std::unique_ptr<Results> takeResult(int msgId, std::unique_lock<std::mutex>& lock);
  // Waits, without the mutex, for input on the connection or a wake-up.
  void awaitInput(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline);
  void wakeWaiters();
  // The request's own failure, its pending record removed.
  std::unique_ptr<Results> endRequest(int msgId, int code, const char* reason);
  std::unique_ptr<Results> convert(LDAPMessage* message, int messageType, int msgId,
                                   std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  Text host_;
  int port_ = LDAP_PORT;
  Text dn_;
  Text password_;
  Text hostUrl_;
  Text serverName_;
  bool authenticated_ = false;
  DS_LDAP* connection_ = nullptr;
  std::unique_ptr<SearchConstraints> constraints_;
  std::unique_ptr<DList> messages_;
  // Ids of the current handle's requests are idBase_ + the library's id;
  // lastId_ is the highest id handed out so far.
  int idBase_ = 0;
  int lastId_ = 0;
  // Threads in getResult; one of them (polling_) watches the socket and the
  // wake-up descriptor, the others wait for their turn.
  int waiters_ = 0;
  bool polling_ = false;
  std::condition_variable turn_;
  int wake_ = -1;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_CONNECTION_H_
