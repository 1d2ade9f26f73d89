// The flat-file connection's life: the file named by the URL, connecting
// (the load itself is flat_file_load.cpp), placing entries in the tree and
// taking them out, writing the tree back, binding, the monitor entry and the
// counters behind it.
#include "diragent/dirlib/flat_file_connection.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/file_rewrite.h"
#include "platform/pwcheck/password_check.h"

namespace wytds {

const char Versionstr[] = "LDIF V3.3, adapted for Brumel VESK, compiled Jun 11 2001";

namespace {

const char kNoSuchObject[] = "No such object";
const char kInappropriate[] = "Inappropriate authentication";
const char kNoFile[] = "Can't contact LDIF flat file";
const char kFilePrefix[] = "FILE:///";

// Formats a time as year to second with a closing Z, so that 0 gives 19700101000000Z.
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

// Names the file without loading it: root_ stays null until connect, and until then node finds
// nothing.
FFConnection::FFConnection(const char* url, int port) : FFConnection() {
  port_ = port;
  setFile(url);
}

FFConnection::~FFConnection() {
  // The tree can still be saved here, because the members are destroyed after this body has run.
  if (changed_ && hasFile_) writeBack(nullptr);
}

void FFConnection::count(std::int32_t& counter, int by) {
  // Adds as unsigned so that a full counter wraps, where signed overflow would be undefined:
  // 2147483647 plus 1 becomes -2147483648.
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
  // The prefix matches in any case; a URL without it is taken as a path from its first character.
  if (path.size() >= prefix && strncasecmp(url, kFilePrefix, prefix) == 0) path.remove_prefix(prefix);
  if (path.find('=') != std::string_view::npos) {
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path = path.substr(0, slash);
  }
  file_ = path;
  hasFile_ = true;
  return true;
}

// Drops the tree and what depends on it, in that order: index_ and lastParent_ point at nodes, so
// they go before root_, and the entries use names_ and arena_, so those go after it. operations_
// and currentConnections_ keep running across loads.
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

// Differs from node for the root, which exists in a loaded tree even when no entry with an empty
// DN was added.
FFNode* FFConnection::entryNode(std::string_view dn) const {
  FFNode* found = node(dn);
  return found && found->getEntry() ? found : nullptr;
}

// A DN that exists has its parent, so a missing parent means the entry is
// new; the index then refuses a DN it holds already.
FFConnection::Placed FFConnection::place(std::unique_ptr<DEntry>& entry) {
  const char* dn = entry->getDN();
  // This DN is reserved, because read and search answer it with a generated entry and would never
  // reach a stored one.
  if (strcasecmp(dn, "cn=monitor") == 0) return Placed::kInvalid;
  // The entry with the empty DN lives in the root node itself and is not put into index_; node
  // finds it without a lookup.
  if (!*dn) {
    if (root_->getEntry()) return Placed::kExists;
    root_->setEntry(std::move(entry));
    return Placed::kAdded;
  }
  const char* parentDn = dn_parent(dn);
  FFNode* parent = root_.get();
  if (parentDn) {
    std::string_view wanted(parentDn);
    // Siblings that follow one another skip the index lookup. The root is excluded because it may
    // hold no entry to take a DN from.
    bool same =
        lastParent_ && lastParent_ != root_.get() && DnIndex::same(wanted, lastParent_->getEntry()->getDN());
    parent = same ? lastParent_ : node(wanted);
  }
  if (!parent) return Placed::kNoParent;
  lastParent_ = parent;
  FFNode* added = parent->add(std::move(entry));
  if (index_.insert(added)) return Placed::kAdded;
  // The DN was there already, so the new node is undone. The entry is taken back first, which
  // returns it to the caller before its node goes.
  entry = added->takeEntry();
  added->remove();
  return Placed::kExists;
}

void FFConnection::forget(FFNode* found) {
  // The root node has to stay, since the rest of the tree hangs from it; just its entry goes.
  if (found == root_.get()) {
    root_->resetEntry();
    return;
  }
  // place would otherwise compare against a node that is gone. The index entry is erased next,
  // while the node still has its DN.
  if (found == lastParent_) lastParent_ = nullptr;
  index_.erase(found);
  found->remove();
}

// changed_ decides whether the tree is written back; modifications_ feeds isChanged and the
// monitor entry.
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
  // The root must exist before loading, because place uses it without a check.
  root_ = std::make_unique<FFNode>(nullptr, nullptr);
  if (file_.empty() || !loadFile(exc)) {
    if (file_.empty() && exc) *exc = DException::make(DERR_CONNECT, "ERROR: no file named in the URL");
    // A load that fails midway leaves entries behind; unloading drops them along with the file
    // name.
    unload();
    return false;
  }
  modifications_ = 0;
  lastSeenModifications_ = 0;
  bound_ = false;
  changed_ = false;
  return true;
}

bool FFConnection::disconnect(DException** exc) {
  count(operations_, 1);
  count(currentConnections_, -1);
  Clear(exc);
  // The write comes before unload, which clears the path and the tree it needs. The tree is
  // unloaded whether or not the write succeeds.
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
    // The message is copied because the exception that holds it is deleted below.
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
  // Cleared first, so a failed attempt ends an earlier bind; dn_ and password_ keep their former
  // values in that case.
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
    // userPassword may hold several values, and one match is enough. An entry without the
    // attribute gives no values and is refused.
    for (DListItem* v = values ? values->getHead() : nullptr; v && !accepted; v = v->getNext()) {
      accepted = passwordMatches(static_cast<const char*>(v->getValue()), password);
    }
  }
  if (!accepted) {
    // An unknown DN, a missing userPassword and a wrong password all give the same reason.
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
  // The read or search that asks for this entry has counted itself but is not finished, so with 5
  // operations started 4 are completed.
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

Text FFConnection::getHost() { return make_text(host_); }

bool FFConnection::enableCache(long /*timeout*/, long /*maxMemory*/, DException** exc) {
  Clear(exc);
  return true;
}

bool FFConnection::isChanged() {
  // Several changes between two calls give one true: with 3 modifications and 1 last seen, this
  // call returns true and the next false.
  if (modifications_ == lastSeenModifications_) return false;
  lastSeenModifications_ = modifications_;
  return true;
}

Text FFConnection::getAuthenticationDN() { return dn_ ? make_text(dn_.get()) : nullptr; }

Text FFConnection::getAuthenticationPassword() { return password_ ? make_text(password_.get()) : nullptr; }

bool FFConnection::setAuthenticationDN(const char* dn) {
  dn_.reset(strcopy(dn));
  return true;
}

bool FFConnection::setAuthenticationPassword(const char* password) {
  password_.reset(strcopy(password));
  return true;
}

}  // namespace wytds
