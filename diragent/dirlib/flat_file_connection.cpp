// The flat-file connection's life: the file named by the URL, loading it into
// the tree, writing it back, binding, the monitor entry, the counters and the
// queue of asynchronous results.
#include "diragent/dirlib/flat_file_connection.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "diragent/dirlib/file_rewrite.h"
#include "diragent/dirlib/ldif_reader.h"
#include "platform/pwcheck/password_check.h"

namespace wytds {

const char Versionstr[] = "LDIF V3.3, adapted for Brumel VESK, compiled Jun 11 2001";

namespace {

const char kNoSuchObject[] = "No such object";
const char kInappropriate[] = "Inappropriate authentication";
const char kNoFile[] = "Can't contact LDIF flat file";
const char kFilePrefix[] = "FILE:///";

// DNs compare without regard to the case of ASCII letters.
struct FoldedHash {
  size_t operator()(std::string_view dn) const { return DnIndex::hash(dn); }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return DnIndex::same(a, b); }
};

// The entries of a load that came before their parent, in the order read,
// each DN once.
class WaitingList {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  bool holds(std::string_view dn) const { return !entries_.empty() && byDn_.count(dn) != 0; }
  // entry's DN has a parent and does not wait yet.
  void add(std::unique_ptr<DEntry> entry) {
    byDn_.emplace(entry->getDN(), entries_.size());
    entries_.push_back({std::move(entry), 0});
  }
  std::unique_ptr<DEntry> take(size_t k) { return std::move(entries_[k].entry); }
  // The pass that adds entry k (see passOrder); 0 when none does.
  size_t passOf(size_t k) const { return entries_[k].pass; }

  // The passes over the list add, in list order, every entry whose parent is
  // there by then, until a pass adds none. So an entry whose parent is in the
  // tree (inTree) is added by the first pass; one whose parent waits too, by
  // its parent's pass when it comes behind its parent in the list, else by
  // the next pass. Gives the indices of the entries that passes add, in the
  // order they add them (by pass, then by place in the list), and the number
  // of passes that add entries.
  template <typename InTree>
  std::vector<size_t> passOrder(InTree inTree, size_t& passes) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    const size_t n = entries_.size();
    // Each waiting parent's waiting children, as linked lists in list order.
    std::vector<size_t> firstChild(n, kNone), nextSibling(n, kNone), stack;
    for (size_t k = n; k-- > 0;) {
      std::string_view parent = dn_parent(entries_[k].entry->getDN());
      auto found = byDn_.find(parent);
      if (found != byDn_.end()) {
        nextSibling[k] = firstChild[found->second];
        firstChild[found->second] = k;
      } else if (inTree(parent)) {
        entries_[k].pass = 1;
        stack.push_back(k);
      }
    }
    passes = 0;
    size_t added = 0;
    while (!stack.empty()) {
      size_t parent = stack.back();
      stack.pop_back();
      ++added;
      passes = std::max(passes, entries_[parent].pass);
      for (size_t child = firstChild[parent]; child != kNone; child = nextSibling[child]) {
        entries_[child].pass = entries_[parent].pass + (child < parent ? 1 : 0);
        stack.push_back(child);
      }
    }
    // A counting sort by pass keeps the list order within a pass.
    std::vector<size_t> start(passes + 2, 0), order(added);
    for (const Waiting& w : entries_) {
      if (w.pass) ++start[w.pass + 1];
    }
    for (size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    for (size_t k = 0; k < n; ++k) {
      if (entries_[k].pass) order[start[entries_[k].pass]++] = k;
    }
    return order;
  }

 private:
  struct Waiting {
    std::unique_ptr<DEntry> entry;
    size_t pass;
  };
  std::vector<Waiting> entries_;
  // Views of the entries' DNs, which stay in place while the entries move.
  std::unordered_map<std::string_view, size_t, FoldedHash, FoldedEqual> byDn_;
};

std::string Utc(std::time_t t) {
  char text[64];
  std::tm utc;
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

void Clear(DException** exc) {
  if (exc) *exc = nullptr;
}

}  // namespace

FFConnection::FFConnection() : startTime_(std::time(nullptr)) {}

FFConnection::FFConnection(const char* url, int port) : FFConnection() {
  port_ = port;
  setFile(url);
}

FFConnection::~FFConnection() {
  if (changed_ && hasFile_) writeBack(nullptr);
}

void FFConnection::count(std::int32_t& counter, int by) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(by));
}

bool FFConnection::setFile(const char* url) {
  if (!url) {
    host_.clear();
    file_.clear();
    hasFile_ = false;
    bound_ = false;
    return true;
  }
  host_ = url;
  std::string_view path(url);
  size_t prefix = std::strlen(kFilePrefix);
  if (path.size() >= prefix && strncasecmp(url, kFilePrefix, prefix) == 0) path.remove_prefix(prefix);
  if (path.find('=') != std::string_view::npos) {
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path = path.substr(0, slash);
  }
  file_ = path;
  hasFile_ = true;
  return true;
}

bool FFConnection::addResult(std::unique_ptr<Results> results) {
  results_.push_back(std::move(results));
  return true;
}

void FFConnection::unload() {
  file_.clear();
  hasFile_ = false;
  index_.clear();
  lastParent_ = nullptr;
  root_.reset();
  names_ = LdifNames();
  arena_.reset();
  results_.clear();
  bound_ = false;
  changed_ = false;
  modifications_ = 0;
  lastSeenModifications_ = 0;
}

FFNode* FFConnection::node(std::string_view dn) const {
  if (!root_) return nullptr;
  if (dn.empty()) return root_.get();
  return index_.find(dn);
}

FFNode* FFConnection::entryNode(std::string_view dn) const {
  FFNode* found = node(dn);
  return found && found->getEntry() ? found : nullptr;
}

// A DN that exists has its parent, so a missing parent means the entry is
// new; the index then refuses a DN it holds already.
FFConnection::Placed FFConnection::place(std::unique_ptr<DEntry>& entry) {
  const char* dn = entry->getDN();
  if (strcasecmp(dn, "cn=monitor") == 0) return Placed::kInvalid;
  if (!*dn) {
    if (root_->getEntry()) return Placed::kExists;
    root_->setEntry(std::move(entry));
    return Placed::kAdded;
  }
  const char* parentDn = dn_parent(dn);
  FFNode* parent = root_.get();
  if (parentDn) {
    std::string_view wanted(parentDn);
    bool same =
        lastParent_ && lastParent_ != root_.get() && DnIndex::same(wanted, lastParent_->getEntry()->getDN());
    parent = same ? lastParent_ : node(wanted);
  }
  if (!parent) return Placed::kNoParent;
  lastParent_ = parent;
  FFNode* added = parent->add(std::move(entry));
  if (index_.insert(added)) return Placed::kAdded;
  entry = added->takeEntry();
  added->remove();
  return Placed::kExists;
}

void FFConnection::forget(FFNode* found) {
  if (found == root_.get()) {
    root_->resetEntry();
    return;
  }
  if (found == lastParent_) lastParent_ = nullptr;
  index_.erase(found);
  found->remove();
}

void FFConnection::markChanged() {
  changed_ = true;
  count(modifications_, 1);
}

bool FFConnection::connect(const char* url, int port, const char* /*dn*/, const char* /*password*/,
                           DException** exc) {
  return connect(url, port, exc);
}

// A loaded tree is written back before another load replaces it, bound or
// not, so that no change is dropped.
bool FFConnection::connect(const char* url, int port, DException** exc) {
  Clear(exc);
  if (root_ && !disconnect(exc)) return false;
  if (!url) {
    if (exc) *exc = DException::make(DERR_CONNECT, kNoSuchObject);
    return false;
  }
  port_ = port;
  setFile(url);
  root_ = std::make_unique<FFNode>(nullptr, nullptr);
  if (file_.empty() || !loadFile(exc)) {
    if (file_.empty() && exc) *exc = DException::make(DERR_CONNECT, "ERROR: no file named in the URL");
    unload();
    return false;
  }
  modifications_ = 0;
  lastSeenModifications_ = 0;
  bound_ = false;
  changed_ = false;
  return true;
}

// The load adds each entry as it is read. Entries read before their parent
// wait for the end of the file and are then added in the order of the passes
// that the load makes over them (see PassOrder), computed in one walk.
bool FFConnection::loadFile(DException** exc) {
  auto fail = [&](int code, const std::string& reason) {
    if (exc) *exc = DException::make(code, lasting_text(reason));
    return false;
  };
  int fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? true : fail(DERR_CONNECT, file_ + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(DERR_CONNECT, file_ + ": not a regular file");
  }
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return fail(DERR_CONNECT, file_ + ": " + std::strerror(errno));
  }
  WaitingList waiting;
  arena_ = std::make_unique<EntryArena>();
  LdifReader reader(file, &names_, arena_.get());
  bool ok = true;
  while (ok) {
    std::unique_ptr<DEntry> entry = reader.readEntry();
    if (!entry) {
      if (reader.error()) {
        ok = fail(DERR_CONNECT, file_ + ": " + reader.error() + " at line " + std::to_string(reader.lineNumber()));
      }
      break;
    }
    count(operations_, 1);
    if (waiting.holds(entry->getDN())) continue;  // the first entry of a DN wins, even one that waits
    switch (place(entry)) {
      case Placed::kAdded:
      case Placed::kExists:  // the first entry of a DN wins
        break;
      case Placed::kNoParent:
        waiting.add(std::move(entry));
        break;
      case Placed::kInvalid:
        ok = fail(DERR_ADD, "Invalid dn");
        break;
    }
  }
  std::fclose(file);
  if (!ok || waiting.empty()) return ok;
  size_t passes = 0;
  std::vector<size_t> order = waiting.passOrder([this](std::string_view dn) { return node(dn) != nullptr; }, passes);
  for (size_t k : order) {
    count(operations_, static_cast<int>(waiting.passOf(k)));  // tried once by each pass up to its own
    std::unique_ptr<DEntry> entry = waiting.take(k);
    place(entry);  // its parent is in place and its DN is new
  }
  if (order.size() == waiting.size()) return true;
  // Every pass tried the rest, then the first of them was added once more for its failure.
  count(operations_, static_cast<int>((waiting.size() - order.size()) * (passes + 1) + 1));
  return fail(DERR_ADD, kNoSuchObject);
}

bool FFConnection::disconnect(DException** exc) {
  count(operations_, 1);
  count(currentConnections_, -1);
  Clear(exc);
  bool ok = !changed_ || writeBack(exc);
  unload();
  return ok;
}

bool FFConnection::writeBack(DException** exc) {
  if (!hasFile_ || file_.empty() || !root_) {
    if (exc) *exc = DException::make(DERR_DISCONNECT, kNoFile);
    return false;
  }
  // A save that fails without a stream error met a name that cannot be
  // written; a stream error is told by its cause.
  std::string unwritable;
  auto save = [&](FILE* f) {
    DException* x = nullptr;
    bool saved = root_->save(f, &x);
    if (!saved && x && !std::ferror(f)) unwritable = x->getInfoSMsg();
    delete x;
    return saved;
  };
  std::string error;
  bool ok = rewrite_file(file_, ".txt", save, error);
  if (!unwritable.empty()) error = file_ + ": " + unwritable;
  if (!ok && exc) *exc = DException::make(DERR_DISCONNECT, lasting_text(error));
  return ok;
}

bool FFConnection::authenticate(int /*method*/, const char* dn, const char* password, DException** exc) {
  return authenticate(dn, password, exc);
}

// An empty password never binds a named DN: that would be an anonymous bind
// under a borrowed name.
bool FFConnection::authenticate(const char* dn, const char* password, DException** exc) {
  count(operations_, 1);
  count(currentConnections_, 1);
  Clear(exc);
  bound_ = false;
  bool accepted = false;
  bool anonymous = (!dn || !*dn) && (!password || !*password);
  if (hasFile_ && root_ && anonymous) {
    accepted = true;
  } else if (hasFile_ && root_ && dn && password && *password) {
    Text canonical = dn_normalize(dn);
    FFNode* found = entryNode(canonical.get());
    Attribute* stored = found ? found->getEntry()->getAttribute("userPassword") : nullptr;
    std::unique_ptr<DList> values = stored ? stored->getStringValues() : nullptr;
    for (DListItem* v = values ? values->getHead() : nullptr; v && !accepted; v = v->getNext()) {
      accepted = passwordMatches(static_cast<const char*>(v->getValue()), password);
    }
  }
  if (!accepted) {
    if (exc) *exc = DException::make(DERR_AUTHENTICATE, kInappropriate);
    return false;
  }
  setAuthenticationDN(dn);
  setAuthenticationPassword(password);
  bound_ = true;
  return true;
}

std::unique_ptr<DEntry> FFConnection::genMonitorEntry() const {
  auto entry = std::make_unique<DEntry>(strcopy("cn=monitor"));
  entry->setFreeDN(check_free);
  std::string start = Utc(startTime_);
  const char* dn = dn_ ? dn_.get() : "";
  auto add = [&](const char* name, const std::vector<std::string>& values) {
    auto* attribute = new Attribute(name);
    for (const std::string& v : values) attribute->addDuplicate(v.c_str());
    entry->addAttribute(attribute);
  };
  auto number = [](std::int32_t n) { return std::to_string(n); };
  std::int32_t completed = static_cast<std::int32_t>(static_cast<std::uint32_t>(operations_) - 1u);
  add("version", {Versionstr});
  add("brumelversion", {"2.01"});
  add("threads", {"1"});
  add("connection", {"0 : " + start + " : " + number(currentConnections_) + " : " + number(currentConnections_) +
                         " : " + dn + " : ",
                     "1 : " + start + " : " + number(operations_) + " : " + number(completed) + " : " + dn + " : "});
  add("currentConnections", {"2"});
  add("totalConnections", {"2"});
  add("dTableSize", {"0"});
  add("writeWaiters", {"0"});
  add("readWaiters", {"0"});
  add("opsInitiated", {number(operations_)});
  add("opsCompleted", {number(completed)});
  add("modsCompleted", {number(modifications_)});
  add("entriesSent", {number(entriesSent_)});
  add("bytesSent", {"0"});
  add("currentTime", {Utc(std::time(nullptr))});
  add("startTime", {start});
  add("nBackends", {"1"});
  return entry;
}

Text FFConnection::getHost() const { return make_text(host_); }

bool FFConnection::enableCache(long /*timeout*/, long /*maxMemory*/, DException** exc) {
  Clear(exc);
  return true;
}

bool FFConnection::isChanged() {
  if (modifications_ == lastSeenModifications_) return false;
  lastSeenModifications_ = modifications_;
  return true;
}

Text FFConnection::getAuthenticationDN() const { return dn_ ? make_text(dn_.get()) : nullptr; }

Text FFConnection::getAuthenticationPassword() const { return password_ ? make_text(password_.get()) : nullptr; }

bool FFConnection::setAuthenticationDN(const char* dn) {
  dn_.reset(strcopy(dn));
  return true;
}

bool FFConnection::setAuthenticationPassword(const char* password) {
  password_.reset(strcopy(password));
  return true;
}

int FFConnection::queue(int type, DException* exc, std::unique_ptr<DEntry> read,
                        std::unique_ptr<SearchResults> found) {
  count(lastRequestId_, 1);
  auto results = std::make_unique<Results>();
  results->setType(type);
  results->setID(lastRequestId_);
  results->setException(std::unique_ptr<DException>(exc));
  results->setReadResult(std::move(read));
  results->setSearchResult(std::move(found));
  addResult(std::move(results));
  return lastRequestId_;
}

int FFConnection::add_asyn(DEntry* entry, DException** exc) {
  DException* x = nullptr;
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

std::unique_ptr<Results> FFConnection::getResult(int msgId, int /*timeoutMs*/) {
  for (auto it = results_.begin(); it != results_.end(); ++it) {
    if (msgId == 0 || (*it)->getID() == msgId) {
      std::unique_ptr<Results> found = std::move(*it);
      results_.erase(it);
      return found;
    }
  }
  return nullptr;
}

}  // namespace wytds
