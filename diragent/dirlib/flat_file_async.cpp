// The flat-file connection's asynchronous operations: each is performed at
// once and its Results queued under a new request id, for getResult.
#include <memory>

#include "diragent/dirlib/flat_file_connection.h"

namespace wytds {

namespace {

// Nulls the caller's slot if there is one. The operations below run with a local slot instead, so
// nothing of their failure shows here.
void Clear(DException** exc) {
  if (exc) *exc = nullptr;
}

}  // namespace

bool FFConnection::addResult(std::unique_ptr<Results> results) {
  results_.push_back(std::move(results));
  return true;
}

int FFConnection::queue(int type, DException* exc, std::unique_ptr<DEntry> read,
                        std::unique_ptr<SearchResults> found) {
  // The id advances before use, so the first request gets 1 and 0 stays free to mean the oldest
  // result in getResult. operations_ is left alone, since the synchronous call has already counted
  // itself.
  count(lastRequestId_, 1);
  auto results = std::make_unique<Results>();
  results->setType(type);
  results->setID(lastRequestId_);
  // From here the Results owns the exception: the callers hold it as a raw pointer and do not
  // delete it. Null stands for success.
  results->setException(std::unique_ptr<DException>(exc));
  results->setReadResult(std::move(read));
  results->setSearchResult(std::move(found));
  addResult(std::move(results));
  return lastRequestId_;
}

int FFConnection::add_asyn(DEntry* entry, DException** exc) {
  DException* x = nullptr;
  // A local slot takes the failure, so it reaches the Results even when the caller passed a null
  // exc.
  add(entry, &x);
  Clear(exc);
  return queue(RES_ADD, x, nullptr, nullptr);
}

int FFConnection::authenticate_asyn(int /*method*/, const char* dn, const char* password, DException** exc) {
  return authenticate_asyn(dn, password, exc);
}

int FFConnection::authenticate_asyn(const char* dn, const char* password, DException** exc) {
  DException* x = nullptr;
  authenticate(dn, password, &x);
  Clear(exc);
  return queue(RES_AUTHENTICATE, x, nullptr, nullptr);
}

int FFConnection::remove_asyn(const char* dn, DException** exc) {
  DException* x = nullptr;
  remove(dn, &x);
  Clear(exc);
  return queue(RES_REMOVE, x, nullptr, nullptr);
}

int FFConnection::modify_asyn(const char* dn, Modification* mod, DException** exc) {
  DException* x = nullptr;
  modify(dn, mod, &x);
  Clear(exc);
  return queue(RES_MODIFY, x, nullptr, nullptr);
}

int FFConnection::modify_asyn(const char* dn, ModificationSet* mods, DException** exc) {
  DException* x = nullptr;
  modify(dn, mods, &x);
  Clear(exc);
  return queue(RES_MODIFY, x, nullptr, nullptr);
}

int FFConnection::rename_asyn(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc) {
  return rename_asyn(dn, newRdn, nullptr, deleteOldRdn, exc);
}

int FFConnection::rename_asyn(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn,
                              DException** exc) {
  DException* x = nullptr;
  rename(dn, newRdn, newParent, deleteOldRdn, &x);
  Clear(exc);
  return queue(RES_RENAME, x, nullptr, nullptr);
}

int FFConnection::search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                              DException** exc) {
  return search_asyn(base, scope, filter, attrs, attrsOnly, nullptr, exc);
}

int FFConnection::search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,
                              SearchConstraints* constraints, DException** exc) {
  DException* x = nullptr;
  // On failure found is null and x holds the reason; the request is queued all the same and gets
  // its id like a successful one.
  std::unique_ptr<SearchResults> found = search(base, scope, filter, attrs, attrsOnly, constraints, &x);
  Clear(exc);
  return queue(RES_SEARCH, x, nullptr, std::move(found));
}

int FFConnection::read_asyn(const char* dn, DException** exc) { return read_asyn(dn, nullptr, exc); }

int FFConnection::read_asyn(const char* dn, DList* attrs, DException** exc) {
  DException* x = nullptr;
  std::unique_ptr<DEntry> entry = read(dn, attrs, &x);
  Clear(exc);
  return queue(RES_READ, x, std::move(entry), nullptr);
}

std::unique_ptr<Results> FFConnection::getResult(int msgId) { return getResult(msgId, 0); }

// The timeout has no effect: a result is queued before its id is returned, so waiting could not
// bring one.
std::unique_ptr<Results> FFConnection::getResult(int msgId, int /*timeoutMs*/) {
  for (auto it = results_.begin(); it != results_.end(); ++it) {
    // With 3, 4 and 5 queued, msgId 4 takes the middle one and msgId 0 then takes 3, because queue
    // puts new results at the back.
    if (msgId == 0 || (*it)->getID() == msgId) {
      // Ownership leaves the deque before erase destroys the slot; the iterator is invalid
      // afterwards, hence the immediate return.
      std::unique_ptr<Results> found = std::move(*it);
      results_.erase(it);
      return found;
    }
  }
  // A second call for the same id ends here too, since a result is handed out once.
  return nullptr;
}

}  // namespace wytds
