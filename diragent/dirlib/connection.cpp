// The connection facade's state: host list, connect, disconnect,
// authenticate, options, cache, getters, setters and the dump.
#include "diragent/dirlib/connection.h"

#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "diragent/dirlib/dump_text.h"
#include "diragent/dirlib/flat_file_connection.h"

namespace wytds {

namespace {

// Keeps one connection handle, together with the host, login and search settings around it, behind
// a mutex. Where the handle is a flat file, many calls go straight on to its FFConnection; the
// rest use the LDAP library. The mutex is not recursive, so connect and authenticate, which call
// other locking methods, work in several short holds and look at the state again in the last one.
// New handles and closed ones both pass through adoptHandle, which also moves the base of the
// request ids.
const char kNoConnection[] = "ERROR: no open connection";

// Returns false so that a caller can report and leave in one statement; with a null exc the return
// value is the only sign of failure.
bool Fail(DException** exc, int code, const char* reason) {
  if (exc) *exc = DException::make(code, reason);
  return false;
}

void Clear(DException** exc) {
  if (exc) *exc = nullptr;
}

bool StartsWith(std::string_view text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// Splits at each ';' and keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty list gives
// one empty entry.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  for (size_t at = 0;;) {
    size_t end = list.find(';', at);
    entries.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return entries;
    at = end + 1;
  }
}

Text Copy(const char* text) { return Text(strcopy(text)); }

}  // namespace

// Without the wake-up descriptor (descriptors exhausted) a waiter in
// getResult still sees its socket and its deadline.
DConnection::DConnection() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DConnection::DConnection(const char* host, int port) : DConnection() {
  setPort(port);
  setHost(host);
}

DConnection::~DConnection() {
  {
    // The inner block ends this hold before wake_ is closed, because releasing a Hold runs
    // wakeWaiters, which may write to that descriptor.
    Hold lock(this);
    if (connection_) {
      wyt_ldap_unbind(connection_);
      delete connection_;
    }
  }
  if (wake_ >= 0) close(wake_);
}

// Later ids start above every id handed out, so that a caller holding the id
// of an old request never receives the result of a new one.
void DConnection::adoptHandle(DS_LDAP* handle) {
  connection_ = handle;
  // If ids up to 7 were handed out, idBase_ becomes 7 and the new handle's library id 1 is issued
  // as 8, while takeResult treats 7 and below as ended.
  idBase_ = lastId_;
}

// Needs the mutex, which guards waiters_ and polling_. The condition variable reaches the threads
// waiting for their turn; the one inside poll sees only descriptors, so it needs the write to
// wake_.
void DConnection::wakeWaiters() {
  if (waiters_ == 0) return;
  turn_.notify_all();
  if (polling_ && wake_ >= 0) eventfd_write(wake_, 1);
}

// A simple bind sends the password in clear: only to this host, where it
// never crosses a network, or over TLS.
bool DConnection::passwordMaySend(const char* password, DException** exc) {
  // A null or empty password passes at once, as it holds no secret. Callers must have checked
  // connection_, whose handle is read here.
  if (!password || !*password || dirc_is_protected(wyt_ldap_handle(connection_))) return true;
  return Fail(exc, DERR_AUTHENTICATE, "ERROR: a password is sent only to this host or over TLS");
}

// The handle is untyped and only kind tells what it points to. Null also means no connection at
// all, so callers still have to test connection_ before they turn to LDAP.
FFConnection* DConnection::flatFile() const {
  return connection_ && connection_->kind == DS_FLATFILE ? static_cast<FFConnection*>(connection_->handle)
                                                           : nullptr;
}

// When the list holds both LDAP and flat-file entries, the flat-file ones are
// left out of the host; the URL keeps the whole list.
void DConnection::setHostLocked(const char* host) {
  // Both texts are freed before host is read, so host must not point into them; authenticate
  // passes connect a copy of its own for this reason.
  host_.reset();
  hostUrl_.reset();
  if (!host) return;
  hostUrl_ = Copy(host);
  std::vector<std::string> entries = Entries(host);
  bool ldap = false, file = false;
  for (const std::string& e : entries) {
    ldap = ldap || StartsWith(e, "LDAP://");
    file = file || StartsWith(e, "FILE:///");
  }
  if (!(ldap && file)) {
    host_ = Copy(host);
    return;
  }
  std::string kept;
  for (const std::string& e : entries) {
    if (StartsWith(e, "FILE:///")) continue;
    kept += (kept.empty() ? "" : ";") + e;
  }
  host_ = make_text(kept);
}

bool DConnection::setHost(const char* host) {
  Hold lock(this);
  setHostLocked(host);
  return true;
}

bool DConnection::setPort(int port) {
  Hold lock(this);
  port_ = port ? port : LDAP_PORT;
  return true;
}

bool DConnection::setConnection(DS_LDAP* connection) {
  Hold lock(this);
  // The handle is owned from here on: disconnect, a later connect or the destructor unbinds and
  // deletes it.
  adoptHandle(connection);
  return true;
}

bool DConnection::setSearchConstraints(std::unique_ptr<SearchConstraints> constraints) {
  Hold lock(this);
  constraints_ = std::move(constraints);
  return true;
}

bool DConnection::setAuthenticationDN(const char* dn) {
  Hold lock(this);
  dn_ = Copy(dn);
  return true;
}

bool DConnection::setAuthenticationPassword(const char* password) {
  Hold lock(this);
  password_ = Copy(password);
  return true;
}

bool DConnection::setIsAuthenticated(bool authenticated) {
  Hold lock(this);
  authenticated_ = authenticated;
  return true;
}

bool DConnection::setMsgList(std::unique_ptr<DList> list) {
  Hold lock(this);
  messages_ = std::move(list);
  return true;
}

bool DConnection::connect(const char* host, int port, const char* dn, const char* password, DException** exc) {
  // When connect fails, authenticate must not run: it begins by clearing exc and would wipe out
  // the reason.
  return connect(host, port, exc) && authenticate(dn, password, exc);
}

// The handle is opened without the mutex and stored under it; a handle
// another thread stored meanwhile is closed, never leaked.
bool DConnection::connect(const char* host, int port, DException** exc) {
  Clear(exc);
  bool open;
  {
    // The hold covers just this look, since disconnect, setPort and setHost lock the mutex
    // themselves.
    Hold lock(this);
    open = connection_ != nullptr;
  }
  // A failed unbind ends the call here, but disconnect has dropped the handle by then, so a
  // repeated call goes straight to opening.
  if (open && !disconnect(exc)) return false;
  setPort(port);
  setHost(host);
  std::string target;
  bool named;
  {
    Hold lock(this);
    named = host_ != nullptr;
    // Another thread may replace host_ once the mutex is free, so the open works on a copy. The
    // port is read back because setPort turns 0 into LDAP_PORT.
    target = named ? host_.get() : "";
    port = port_;
  }
  DException* failure = nullptr;
  DS_LDAP* opened = wyt_ldap_open(named ? target.c_str() : nullptr, port, &failure);
  if (!opened) {
    bool ok = Fail(exc, DERR_CONNECT, failure && failure->getInfoSMsg() ? failure->getInfoSMsg() : kNoConnection);
    delete failure;
    return ok;
  }
  Hold lock(this);
  if (connection_) {
    wyt_ldap_unbind(connection_);
    delete connection_;
  }
  adoptHandle(opened);
  // Only an extended handle gives a server name. It is the baseline that isHostChanged compares
  // with and the name getHost builds on; the library's own text goes back through ldap_cext_SLfree
  // once copied.
  if (opened->kind == DS_EXTENDED) {
    char* server = ldap_cext_get_server(static_cast<LDAPCext*>(opened->handle));
    serverName_ = Copy(server);
    ldap_cext_SLfree(server);
  }
  return true;
}

bool DConnection::disconnect(DException** exc) {
  Hold lock(this);
  Clear(exc);
  if (!connection_) return Fail(exc, DERR_DISCONNECT, kNoConnection);
  DException* failure = nullptr;
  int rc = wyt_ldap_unbind(connection_, &failure);
  // The handle goes whatever rc says, so after a failed unbind a second call reports kNoConnection
  // rather than unbinding twice.
  delete connection_;
  adoptHandle(nullptr);
  if (rc == 0) return true;
  const char* reason = failure && failure->getInfoSMsg() ? failure->getInfoSMsg() : wyt_ldap_err2string(rc);
  delete failure;
  return Fail(exc, DERR_DISCONNECT, reason);
}

bool DConnection::authenticate(int /*method*/, const char* dn, const char* password, DException** exc) {
  return authenticate(dn, password, exc);
}

bool DConnection::authenticate(const char* dn, const char* password, DException** exc) {
  Clear(exc);
  std::string host;
  int port;
  bool open;
  {
    // The settings are copied out so that the hold can end before connect, which takes the mutex
    // itself.
    Hold lock(this);
    if (FFConnection* file = flatFile()) return file->authenticate(dn, password, exc);
    host = host_ ? host_.get() : "";
    port = port_;
    open = connection_ != nullptr;
  }
  // Connects on demand with the stored host and port; an empty host is passed as null.
  if (!open && !connect(host.empty() ? nullptr : host.c_str(), port, exc)) return false;
  // The DN and password are stored before the bind and stay stored when it fails; authenticated_
  // is set only after it succeeds.
  setAuthenticationDN(dn);
  setAuthenticationPassword(password);
  Hold lock(this);
  // The kind of connection is asked again: the connect above may have opened a flat file, and
  // another thread may have closed or replaced the handle between the holds.
  if (FFConnection* file = flatFile()) return file->authenticate(dn, password, exc);
  if (!connection_) return Fail(exc, DERR_AUTHENTICATE, kNoConnection);
  if (!passwordMaySend(password, exc)) return false;
  int rc = wyt_ldap_simple_bind_s(connection_, const_cast<char*>(dn), const_cast<char*>(password));
  if (rc != LDAP_SUCCESS) return Fail(exc, DERR_AUTHENTICATE, wyt_ldap_err2string(rc));
  authenticated_ = true;
  return true;
}

void DConnection::setOption(int option, int value) {
  Hold lock(this);
  if (flatFile() || (option != 0 && option != 1)) return;
  // Constraints come into being with the first option set; until then getOption answers 0, the
  // same value that both limits start with here.
  if (!constraints_) constraints_ = std::make_unique<SearchConstraints>(0, 0);
  if (option == 0) {
    constraints_->setMaxResults(value);
  } else {
    constraints_->setTimeLimit(value);
  }
}

int DConnection::getOption(int option) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->getOption(option);
  if (option == 0) return constraints_ ? constraints_->getMaxResults() : 0;
  if (option == 1) return constraints_ ? constraints_->getTimeLimit() : 0;
  return -1;
}

bool DConnection::enableCache(long timeout, long maxMemory, DException** exc) {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->enableCache(timeout, maxMemory, exc);
  Clear(exc);
  if (!connection_) return Fail(exc, DERR_CACHE, kNoConnection);
  if (wyt_ldap_enable_cache(connection_, timeout, maxMemory) != 0) {
    return Fail(exc, DERR_CACHE, "ERROR: can not allocate memory");
  }
  return true;
}

void DConnection::disableCache() {
  Hold lock(this);
  if (connection_ && !flatFile()) wyt_ldap_disable_cache(connection_);
}

bool DConnection::isConnected() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->isConnected();
  return connection_ && dirc_is_open(wyt_ldap_handle(connection_));
}

bool DConnection::isAuthenticated() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->isAuthenticated();
  return authenticated_;
}

bool DConnection::isChanged() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->isChanged();
  // Other LDAP handles have no change flag to ask, so they answer false.
  if (connection_ && connection_->kind == DS_EXTENDED) {
    return ldap_cext_is_changed(static_cast<LDAPCext*>(connection_->handle)) != 0;
  }
  return false;
}

bool DConnection::isHostChanged() {
  Hold lock(this);
  // Without a stored server name there is nothing to compare with, so no change is reported.
  if (flatFile() || !connection_ || connection_->kind != DS_EXTENDED || !serverName_) return false;
  char* server = ldap_cext_get_server(static_cast<LDAPCext*>(connection_->handle));
  bool changed = server && std::strcmp(server, serverName_.get()) != 0;
  // Storing the new name makes each change show once: the next call compares with it, and getHost
  // uses it from now on.
  if (changed) serverName_ = Copy(server);
  ldap_cext_SLfree(server);
  return changed;
}

// The server in use followed by the rest of its entry in the host URL
// (its base part); the server name alone when no entry names it.
Text DConnection::getHost() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->getHost();
  if (!serverName_) return host_ ? Copy(host_.get()) : nullptr;
  std::string server = serverName_.get();
  std::string url = hostUrl_ ? hostUrl_.get() : "";
  // For a "DNS:" host the entries are not matched by name; everything from the URL's first slash
  // is appended. With "DNS:x/o=a" and server "s:389" the answer is "s:389/o=a".
  if (host_ && StartsWith(host_.get(), "DNS:")) {
    size_t slash = url.find('/');
    return make_text(server + (slash == std::string::npos ? "" : url.substr(slash)));
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string name = server;
    if (attempt == 1) {
      size_t colon = name.rfind(':');
      if (colon == std::string::npos || colon < name.find("//") + 2) break;
      name.erase(colon);
    }
    for (const std::string& entry : Entries(url)) {
      if (StartsWith(entry, name.c_str())) return make_text(server + entry.substr(name.size()));
    }
  }
  return make_text(server);
}

Text DConnection::getHostUrl() {
  Hold lock(this);
  return hostUrl_ ? Copy(hostUrl_.get()) : nullptr;
}

int DConnection::getPort() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->getPort();
  return port_;
}

Text DConnection::getAuthenticationDN() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->getAuthenticationDN();
  return dn_ ? Copy(dn_.get()) : nullptr;
}

Text DConnection::getAuthenticationPassword() {
  Hold lock(this);
  if (FFConnection* file = flatFile()) return file->getAuthenticationPassword();
  return password_ ? Copy(password_.get()) : nullptr;
}

std::unique_ptr<SearchConstraints> DConnection::getSearchConstraints() {
  Hold lock(this);
  if (flatFile() || !constraints_) return nullptr;
  // The caller gets its own object, which later setOption calls do not touch.
  return std::make_unique<SearchConstraints>(constraints_->getTimeLimit(), constraints_->getMaxResults());
}

CompareAttrNames* DConnection::newCompareAttrNames(DList* names) {
  // The comparer takes names over, so the caller must not free the list afterwards.
  return new CompareAttrNames(std::unique_ptr<DList>(names));
}

CompareAttrNames* DConnection::newCompareAttrNames(DList* names, DList* orders, DException** exc) {
  return new CompareAttrNames(std::unique_ptr<DList>(names), std::unique_ptr<DList>(orders), exc);
}

Text DConnection::ToString() {
  {
    // The dump prints this object's members, so a flat file's login state is copied into them
    // first. The block then frees the mutex for the other ToString, which locks it again.
    Hold lock(this);
    if (FFConnection* file = flatFile()) {
      dn_ = file->getAuthenticationDN();
      password_ = file->getAuthenticationPassword();
      authenticated_ = file->isAuthenticated();
    }
  }
  return ToString(0, true);
}

Text DConnection::ToString(int indent, bool /*compact*/) {
  Hold lock(this);
  char local[HOST_NAME_MAX + 1] = "localhost";
  // One byte less than the array is offered, so the last byte stays zero even if a long name is
  // cut without a terminator.
  if (!host_) gethostname(local, sizeof local - 1);
  DumpText dump;
  // The password line has eight stars whatever the length, so the dump tells only that a password
  // is set.
  dump << gen_header_class("DConnection", indent) << gen_string_instance("host", host_ ? host_.get() : local, indent + 2)
       << gen_int_instance("port", port_, indent + 2) << gen_string_instance("authentication dn", dn_.get(), indent + 2)
       << gen_string_instance("authentication password", password_ ? "********" : nullptr, indent + 2)
       << gen_bool_instance("is autenticated", authenticated_, indent + 2)
       << gen_object_instance("SearchConstraints", constraints_ ? constraints_->ToString(indent + 4, false) : nullptr,
                              indent + 2)
       << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
