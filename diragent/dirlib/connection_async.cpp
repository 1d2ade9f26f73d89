// The connection facade's asynchronous operations: the requests, the pending
// records of searches, reads and moving renames, and getResult with its
// dispatch by message type.
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "diragent/dirlib/connection.h"
#include "diragent/dirlib/flat_file_connection.h"

namespace wytds {

namespace {

// Sends requests without waiting for their answers and collects the answers in getResult. A
// request's library number becomes the caller's id in issueId; searches, reads and moving renames
// also leave a record in messages_, from which convert learns how to finish them. getResult
// alternates between takeResult, which asks the library without waiting, and awaitInput, which
// sleeps with the mutex released. A request and its record are made in the same hold, and
// appendPending, issueId, getMsgItem and convert rely on the caller holding the mutex.
const char kNoConnection[] = "ERROR: no open connection";
const char kAsynchronous[] = "ERROR: asynchronous operation error";
const char kObjectclassFilter[] = "(objectclass=*)";
const char kConnectionEnded[] = "ERROR: the connection of the request was closed";

// Returns -1, the id that stands for a failed request, so the methods that return ids can pass it
// straight on.
int Fail(DException** exc, int code, const char* reason) {
  if (exc) *exc = DException::make(code, reason);
  return -1;
}

void Clear(DException** exc) {
  if (exc) *exc = nullptr;
}

// Takes void* because the message list stores it as the free function of its cells. The record and
// its texts come from check_malloc storage, hence check_free rather than delete.
void FreeAsynVal(void* value) {
  auto* v = static_cast<AsynVal*>(value);
  if (!v) return;
  DConnection::freeSearchPar(v->search);
  for (char* text : v->rename) check_free(text);
  check_free(v);
}

using PendingRecord = std::unique_ptr<AsynVal, void (*)(void*)>;

AsynVal* NewAsynVal(int type, int msgId) {
  auto* v = static_cast<AsynVal*>(check_malloc(sizeof(AsynVal)));
  *v = AsynVal{type, msgId, nullptr, {nullptr, nullptr, nullptr}};
  return v;
}

// Whether data (or the end) waits on the socket: a library call made now
// reads it, and what it reads may be another request's result.
bool HasInput(int fd) {
  // A zero timeout makes poll return at once. A hang-up counts as input too, since poll reports it
  // without being asked.
  pollfd watch{fd, POLLIN, 0};
  return fd >= 0 && poll(&watch, 1, 0) > 0;
}

// The text of the result code that the handle's last failed call left.
const char* LastFailure(DS_LDAP* connection) {
  // LDAP_OTHER stays in place when the handle cannot tell its last result code.
  int code = LDAP_OTHER;
  ldap_get_option(wyt_ldap_handle(connection), LDAP_OPT_RESULT_CODE, &code);
  return wyt_ldap_err2string(code);
}

std::unique_ptr<Results> Outcome(int id, int type, int code, const char* reason) {
  auto results = std::make_unique<Results>();
  results->setID(id);
  results->setType(type);
  // Code 0 means success and leaves the result without an exception.
  if (code) results->setException(std::unique_ptr<DException>(DException::make(code, reason)));
  return results;
}

}  // namespace

// The list owns value from here on and releases it through FreeAsynVal.
void DConnection::appendPending(AsynVal* value) {
  if (!messages_) messages_ = std::make_unique<DList>();
  messages_->append(value, DT_ASYNVAL, FreeAsynVal);
}

// The locking form for callers outside; code that already holds the mutex must use appendPending,
// or it would lock twice.
bool DConnection::addAsynValue(AsynVal* value) {
  Hold lock(this);
  appendPending(value);
  return true;
}

DListItem* DConnection::getMsgItem(int msgId) {
  if (!messages_) return nullptr;
  // Leaves the list's cursor on the match, which endRequest and convert rely on when they call
  // removeIt. The cast needs every cell to hold an AsynVal, also in a list given to setMsgList.
  for (DListItem* item = messages_->getFirstItem(); item; item = messages_->getNextItem()) {
    if (static_cast<AsynVal*>(item->getValue())->msgId == msgId) return item;
  }
  return nullptr;
}

// An id beyond the range of int (after two thousand million requests) is
// the library's own.
int DConnection::issueId(int ldapId) {
  // Compared by subtraction because idBase_ + ldapId could overflow before the test; idBase_ is
  // never negative. With idBase_ 7, library id 3 becomes 10.
  int id = ldapId <= INT_MAX - idBase_ ? idBase_ + ldapId : ldapId;
  lastId_ = std::max(lastId_, id);
  return id;
}

int DConnection::add_asyn(DEntry* entry, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->add_asyn(entry, exc);
  AttrArray* arrays = nullptr;
  LDAPMod** mods = prepareAddRequest(entry, &arrays, exc);
  if (!mods) return -1;
  int id = wyt_ldap_add(connection_, const_cast<char*>(entry->getDN()), mods);
  // The modifications are needed only for sending, so they are released whether or not the request
  // went out. No record is kept: convert handles an add by its message type alone.
  freeModStruct(mods, arrays);
  return id != -1 ? issueId(id) : Fail(exc, DERR_ADD, kAsynchronous);
}

int DConnection::authenticate_asyn(int /*method*/, const char* dn, const char* password, DException** exc) {
  return authenticate_asyn(dn, password, exc);
}

int DConnection::authenticate_asyn(const char* dn, const char* password, DException** exc) {
  std::string host;
  int port;
  bool open;
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->authenticate_asyn(dn, password, exc);
    host = host_ ? host_.get() : "";
    port = port_;
    open = connection_ != nullptr;
  }
  // Connecting on demand happens here and blocks; only the bind's answer is left for getResult.
  if (!open && !connect(host.empty() ? nullptr : host.c_str(), port, exc)) return -1;
  Clear(exc);
  setAuthenticationDN(dn);
  setAuthenticationPassword(password);
  Hold lock(this);
  // Asked again because the connect above may have opened a flat file, or another thread changed
  // the handle between the holds.
  if (FFConnection* file = flatFile()) return file->authenticate_asyn(dn, password, exc);
  if (!connection_) return Fail(exc, DERR_AUTHENTICATE, kNoConnection);
  if (!passwordMaySend(password, exc)) return -1;
  int id = wyt_ldap_simple_bind(connection_, const_cast<char*>(dn), const_cast<char*>(password));
  // An id says only that the bind was sent; authenticated_ is set in convert when the answer
  // reports success.
  return id != -1 ? issueId(id) : Fail(exc, DERR_AUTHENTICATE, kAsynchronous);
}

int DConnection::remove_asyn(const char* dn, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->remove_asyn(dn, exc);
  if (!connection_) return Fail(exc, DERR_REMOVE, kNoConnection);
  Clear(exc);
  int id = wyt_ldap_delete(connection_, const_cast<char*>(dn));
  return id != -1 ? issueId(id) : Fail(exc, DERR_REMOVE, kAsynchronous);
}

int DConnection::modify_asyn(const char* dn, Modification* mod, DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->modify_asyn(dn, mod, exc);
  }
  if (!mod) return Fail(exc, DERR_MODIFY, "ERROR: invalid modification");
  ModificationSet set;
  // The set owns mod only for the length of the call. A return placed before resetFreeFunction
  // would let the set's destructor free the caller's object.
  set.addModification(std::unique_ptr<Modification>(mod));
  int id = modify_asyn(dn, &set, exc);
  set.resetFreeFunction();  // mod stays with the caller
  return id;
}

int DConnection::modify_asyn(const char* dn, ModificationSet* mods, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->modify_asyn(dn, mods, exc);
  AttrArray* arrays = nullptr;
  LDAPMod** request = prepareModifyRequest(dn, mods, &arrays, exc);
  if (!request) return -1;
  int id = wyt_ldap_modify(connection_, const_cast<char*>(dn), request);
  freeModStruct(request, arrays);
  return id != -1 ? issueId(id) : Fail(exc, DERR_MODIFY, kAsynchronous);
}

int DConnection::rename_asyn(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc) {
  return rename_asyn(dn, newRdn, nullptr, deleteOldRdn, exc);
}

int DConnection::rename_asyn(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                             DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->rename_asyn(dn, newRdn, newParent, deleteOldRdn, exc);
  }
  // A false return means that no move is needed, not that the check failed, so only x tells a
  // failure. It is a local because exc may be null.
  DException* x = nullptr;
  bool move = prepareRenameRequest(dn, newRdn, newParent, deleteOldRdn, &x);
  if (x) {
    hand_over(x, exc);
    return -1;
  }
  Hold lock(this);
  // Tested here because the mutex was free during the preparation, when another thread may have
  // disconnected.
  if (!connection_) return Fail(exc, DERR_RENAME, kNoConnection);
  // This request changes only the RDN. The step to the new parent follows in convert, once the
  // server has confirmed this one.
  int id = wyt_ldap_modrdn2(connection_, const_cast<char*>(dn), const_cast<char*>(newRdn), deleteOldRdn);
  if (id == -1) return Fail(exc, DERR_RENAME, kAsynchronous);
  id = issueId(id);
  if (move) {
    AsynVal* pending = NewAsynVal(ASYN_RENAME, id);
    // The record keeps copies, since the caller's strings may be gone when the answer arrives.
    pending->rename[0] = strcopy(dn);
    pending->rename[1] = strcopy(newRdn);
    pending->rename[2] = strcopy(newParent);
    appendPending(pending);  // in the same hold as the request, before any result can be taken
  }
  return id;
}

bool DConnection::sendSearch(int type, const char* base, int scope, const char* filter, DList* attrs,
                             bool attrsOnly, SearchConstraints* constraints, int& id, DException** exc) {
  // One hold spans sending and recording. Otherwise a thread in getResult could take the answer
  // before its record exists, and convert would treat it as a plain message without entries.
  Hold lock(this);
  SearchPar* par = prepareSearchRequest(base, scope, filter, attrs, attrsOnly, constraints, exc);
  if (!par) return false;
  id = wyt_ldap_search(connection_, const_cast<char*>(base), par->scope, const_cast<char*>(filter), par->attrs,
                       attrsOnly);
  if (id == -1) {  // a filter that libldap refuses, say, or a closed connection
    freeSearchPar(par);
    // Fail returns -1, so the comparison is always false: it turns the failed id into this
    // method's bool.
    return Fail(exc, DERR_SEARCH, LastFailure(connection_)) != -1;
  }
  id = issueId(id);
  AsynVal* pending = NewAsynVal(type, id);
  // par now belongs to the record and is freed with it, so it must not be freed here as well.
  pending->search = par;
  appendPending(pending);
  return true;
}

int DConnection::search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                             DException** exc) {
  return search_asyn(base, scope, filter, attrs, attrsOnly, nullptr, exc);
}

int DConnection::search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                             SearchConstraints* constraints, DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) {
      return file->search_asyn(base, scope, filter, attrs, attrsOnly, constraints, exc);
    }
  }
  int id = -1;
  return sendSearch(ASYN_SEARCH, base, scope, filter, attrs, attrsOnly, constraints, id, exc) ? id : -1;
}

int DConnection::read_asyn(const char* dn, DException** exc) { return read_asyn(dn, nullptr, exc); }

int DConnection::read_asyn(const char* dn, DList* attrs, DException** exc) {
  {
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->read_asyn(dn, attrs, exc);
  }
  int id = -1;
  // A read is a search of scope 0, the entry itself, with a filter that accepts any entry. The
  // ASYN_READ type makes convert unwrap the single entry.
  return sendSearch(ASYN_READ, dn, 0, kObjectclassFilter, attrs, false, nullptr, id, exc) ? id : -1;
}

std::unique_ptr<Results> DConnection::getResult(int msgId) { return getResult(msgId, 0); }

// Waits without the mutex, so that other threads use the connection
// meanwhile; 0 waits without limit.
std::unique_ptr<Results> DConnection::getResult(int msgId, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // The end of the wait is fixed once, so wake-ups meant for other threads do not lengthen it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A plain lock instead of a Hold, because awaitInput has to release it in between and takeResult
  // wakes the other waiters itself.
  std::unique_lock<std::mutex> lock(mutex_);
  if (FFConnection* file = flatFile()) return file->getResult(msgId, timeoutMs);
  ++waiters_;
  std::unique_ptr<Results> results;
  // The result is tried for before the clock is read, so even a very short timeout gets one
  // attempt and a result that came just before the end is still taken. Null is returned only when
  // time runs out.
  while (!(results = takeResult(msgId, lock)) && (timeoutMs <= 0 || Clock::now() < deadline)) {
    awaitInput(lock, timeoutMs > 0 ? &deadline : nullptr);
  }
  --waiters_;
  return results;
}

std::unique_ptr<Results> DConnection::takeResult(int msgId, std::unique_lock<std::mutex>& lock) {
  // Checked on every round, since another thread may have disconnected or reconnected while this
  // one slept.
  if (!connection_) return endRequest(msgId, DERR_RESULT, kNoConnection);
  // After a reconnect with idBase_ 7, id 5 belongs to the earlier handle and ends here, while id 8
  // is asked of the library as 1.
  if (flatFile() || (msgId != -1 && msgId <= idBase_)) return endRequest(msgId, DERR_RESULT, kConnectionEnded);
  // Must come before the library call, which empties the socket.
  bool input = HasInput(dirc_socket(wyt_ldap_handle(connection_)));
  timeval now{0, 0};
  LDAPMessage* message = nullptr;
  // The zero time makes this a check without waiting, and LDAP_MSG_ALL holds a search back until
  // its whole answer is there.
  int rc = wyt_ldap_result(connection_, msgId == -1 ? LDAP_RES_ANY : msgId - idBase_, LDAP_MSG_ALL, &now, &message);
  // What was read may include another waiter's result. It now lies in the library, where poll on
  // the socket cannot see it, so the others must look again.
  if (input) wakeWaiters();
  if (rc > 0) return convert(message, rc, msgId, lock);
  if (rc < 0) return endRequest(msgId, DERR_RESULT, LastFailure(connection_));
  // Nothing more can come once the server has closed the connection.
  if (!dirc_is_open(wyt_ldap_handle(connection_))) {
    return endRequest(msgId, DERR_RESULT, wyt_ldap_err2string(LDAP_SERVER_DOWN));
  }
  return nullptr;
}

// One waiter at a time watches the socket (and the wake-up descriptor that a
// release of the mutex writes to); the others wait for their turn. Every
// waiter checks for its result again after each wake-up.
void DConnection::awaitInput(std::unique_lock<std::mutex>& lock,
                             const std::chrono::steady_clock::time_point* deadline) {
  // wait releases the mutex while it sleeps and holds it again on return, so the caller's state
  // checks stay under the lock.
  if (polling_) {
    if (deadline) {
      turn_.wait_until(lock, *deadline);
    } else {
      turn_.wait(lock);
    }
    return;
  }
  // connection_ is not null here, because takeResult found it set in the same hold. A wake_ of -1
  // needs no special case: poll skips negative descriptors.
  pollfd watch[2] = {{dirc_socket(wyt_ldap_handle(connection_)), POLLIN, 0}, {wake_, POLLIN, 0}};
  int waitMs = -1;
  if (deadline) {
    // Rounded up so that 0.4 ms left waits 1 ms; a wait of 0 would spin until the deadline. The
    // clamp keeps a passed deadline from becoming negative, which poll takes as no limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }
  // Set before the mutex is released, so that whoever locks it next knows a write to wake_ is
  // needed.
  polling_ = true;
  lock.unlock();
  poll(watch, 2, waitMs);  // interrupted: the caller checks again
  lock.lock();
  polling_ = false;
  eventfd_t count;
  // Reading sets the counter back to zero; left standing, it would end every later poll at once.
  // The descriptor is non-blocking, so this returns even if nothing was written.
  if (wake_ >= 0) eventfd_read(wake_, &count);
  // This thread may leave with its result, so another waiter has to take over the polling.
  turn_.notify_all();
}

std::unique_ptr<Results> DConnection::endRequest(int msgId, int code, const char* reason) {
  if (getMsgItem(msgId)) messages_->removeIt();
  return Outcome(msgId, RES_UNKNOWN, code, reason);
}

// Called with the mutex held; a moving rename releases it for the move. A
// search answer is a chain that may begin with a reference: its type is the
// one the library reports for the whole answer.
std::unique_ptr<Results> DConnection::convert(LDAPMessage* message, int messageType, int msgId,
                                              std::unique_lock<std::mutex>& lock) {
  int type = messageType;
  // For msgId -1 the message itself names the request: with idBase_ 7, library id 3 is reported as
  // 10.
  int id = msgId == -1 ? idBase_ + ldap_msgid(message) : msgId;
  // The 0 keeps the message alive, as a search still reads its entries from it; each branch below
  // that needs only the code frees it.
  int error = wyt_ldap_result2error(connection_, message, 0);
  const char* reason = wyt_ldap_err2string(error);
  PendingRecord pending(nullptr, FreeAsynVal);
  if (DListItem* item = getMsgItem(id)) {
    item->setFree(nullptr);  // the record leaves the list: its result is returned now
    pending.reset(static_cast<AsynVal*>(item->getValue()));
    messages_->removeIt();
  }
  // A rename is included because a moving one has a record with work left to do. A plain rename
  // has none and is answered from the table below.
  bool searchLike = type == LDAP_RES_SEARCH_ENTRY || type == LDAP_RES_SEARCH_REFERENCE ||
                    type == LDAP_RES_SEARCH_RESULT || type == LDAP_RES_MODRDN;
  if (!pending || !searchLike) {
    wyt_ldap_msgfree(message);
    const struct {
      int messageType, resultType, code;
    } kinds[] = {
        {LDAP_RES_BIND, RES_AUTHENTICATE, DERR_AUTHENTICATE},
        {LDAP_RES_SEARCH_ENTRY, RES_SEARCH, DERR_SEARCH},
        {LDAP_RES_SEARCH_REFERENCE, RES_SEARCH, DERR_SEARCH},
        {LDAP_RES_SEARCH_RESULT, RES_SEARCH, DERR_SEARCH},
        {LDAP_RES_MODRDN, RES_RENAME, DERR_RENAME},
        {LDAP_RES_MODIFY, RES_MODIFY, DERR_MODIFY},
        {LDAP_RES_ADD, RES_ADD, DERR_ADD},
        {LDAP_RES_DELETE, RES_REMOVE, DERR_REMOVE},
    };
    for (const auto& kind : kinds) {
      if (kind.messageType != type) continue;
      // The counterpart of authenticate: an asynchronous bind counts only once its answer reports
      // success.
      if (type == LDAP_RES_BIND && error == LDAP_SUCCESS) authenticated_ = true;
      return Outcome(id, kind.resultType, error ? kind.code : 0, reason);
    }
    // A message type outside the table gets DERR_RESULT whatever its error code.
    return Outcome(id, RES_UNKNOWN, DERR_RESULT, reason);
  }
  auto results = std::make_unique<Results>();
  results->setID(id);
  results->setType(pending->type);
  if (pending->type == ASYN_RENAME) {
    wyt_ldap_msgfree(message);
    if (error) {
      results->setException(std::unique_ptr<DException>(DException::make(DERR_RENAME, reason)));
      return results;
    }
    std::string dn = pending->rename[0], newRdn = pending->rename[1], newParent = pending->rename[2];
    // The mutex is free during the move, which reads, adds and removes entries. Other threads may
    // change the connection meanwhile, so the code after it uses only locals. getResult's timeout
    // does not cover the move.
    lock.unlock();
    // Stays null when the move succeeds, so the result then carries no exception.
    DException* x = nullptr;
    moveEntry(dn.c_str(), newRdn.c_str(), newParent.c_str(), &x);
    lock.lock();
    results->setException(std::unique_ptr<DException>(x));
    return results;
  }
  if (error) {
    wyt_ldap_msgfree(message);
    results->setException(std::unique_ptr<DException>(DException::make(DERR_SEARCH, reason)));
    return results;
  }
  std::unique_ptr<SearchResults> found = getSearchResult(message);
  DListItem* first = found->getValues() ? found->getValues()->getHead() : nullptr;
  // The entry would otherwise have two owners: found is still handed on below, its first cell
  // pointing to the entry without freeing it.
  if (pending->type == ASYN_READ && first && first->getType() == DT_ENTRY) {
    first->setFree(nullptr);  // the read result owns the entry
    results->setReadResult(std::unique_ptr<DEntry>(static_cast<DEntry*>(first->getValue())));
  } else if (pending->type == ASYN_READ && first) {
    // A first cell that is not an entry holds the search's exception, such as the one for a
    // missing object. Its text is passed on under DERR_READ in a new exception, and the cell keeps
    // its own.
    auto* x = static_cast<DException*>(first->getValue());
    results->setException(std::unique_ptr<DException>(DException::make(DERR_READ, x->getInfoSMsg())));
  }
  results->setSearchResult(std::move(found));
  return results;
}

}  // namespace wytds
