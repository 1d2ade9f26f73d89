// The directory back end over an LDAP server.
#include "platform/wyd/ldap_backend.h"

#include <ldap.h>
#include <string.h>

#include <algorithm>

#include "platform/settings/settings.h"
#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_url.h"
#include "platform/wyd/wyd_dir.h"

namespace {

// Carries out directory operations on an LDAP server through one libldap handle, ld_, which is
// opened when first needed. Operations are handed as closures to run, which connects if there is
// no handle and, after a lost connection, reconnects and calls the closure a second time; closures
// must therefore bear being repeated. A successful bind keeps the DN and password so that connect
// can bind again on a new connection. The base entry and its naming context are looked up once and
// kept in base_ and context_, which modCount and bind build on.
constexpr uint32_t kNeverCount = 0xFFFFFFFF;
// Our own result of an operation refused before it reached the server.
constexpr int kRefused = LDAP_OTHER;

// The setting is read at each call, in whole seconds; connect sets the value on the handle and
// searchWith passes it with each search.
timeval operationTimeout() {
  return timeval{static_cast<time_t>(SettingNumber("WYDDIRTIMEOUT")), 0};
}

// The codes after which run drops the handle and tries again; a timeout is not among them.
bool lostConnection(int code) { return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR; }

DirFailure ldapFailure(uint32_t retCode, int code, const std::string& text) {
  return DirFailure{retCode, static_cast<uint32_t>(code), text + ": " + ldap_err2string(code)};
}

// Chooses the return code by the kind of libldap result and keeps that result as the reason. what
// and dn only word the text, as in "modify of cn=a,o=x".
DirFailure failureOf(int code, const std::string& what, const std::string& dn, bool bound) {
  switch (code) {
    case LDAP_NO_SUCH_OBJECT:
      return ldapFailure(WYDDIR_RC_SEARCH, code, dn);
    case LDAP_ALREADY_EXISTS:
    case LDAP_TYPE_OR_VALUE_EXISTS:
      return ldapFailure(WYDDIR_RC_EXISTS, code, what + " " + dn);
    case LDAP_NOT_ALLOWED_ON_NONLEAF:
      return ldapFailure(WYDDIR_RC_NOT_LEAF, code, what + " " + dn);
    case LDAP_INVALID_DN_SYNTAX:
    case LDAP_FILTER_ERROR:
    case LDAP_PARAM_ERROR:
      return ldapFailure(WYDDIR_RC_ARGUMENT, code, what + " " + dn);
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_STRONG_AUTH_REQUIRED:
      // The same refusal means two things: without a bind the caller has to bind first, with one
      // the user lacks the right.
      if (!bound) {
        return ldapFailure(WYDDIR_RC_NOT_BOUND, code,
                           what + " " + dn + " needs a successful bindAs first");
      }
      return ldapFailure(WYDDIR_RC_SERVER, code, what + " " + dn);
    default:
      // A timeout is reported as a connection failure although run does not retry it.
      return ldapFailure(lostConnection(code) || code == LDAP_TIMEOUT ? WYDDIR_RC_CONNECT
                                                                      : WYDDIR_RC_SERVER,
                         code, what + " " + dn);
  }
}

// Copies everything out of the message, so the record stays valid after the search result is
// freed.
DirRecord recordOf(LDAP* ld, LDAPMessage* entry) {
  DirRecord record;
  if (char* dn = ldap_get_dn(ld, entry)) {
    record.dn = dn;
    ldap_memfree(dn);
  }
  BerElement* ber = nullptr;
  for (char* name = ldap_first_attribute(ld, entry, &ber); name != nullptr;
       name = ldap_next_attribute(ld, entry, ber)) {
    DirAttribute attribute{name, {}};
    // An attribute that comes without values is still recorded, with an empty list. The length of
    // each berval is used because values may hold zero bytes.
    if (berval** values = ldap_get_values_len(ld, entry, name)) {
      for (berval** v = values; *v != nullptr; ++v) attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
      ldap_value_free_len(values);
    }
    record.attributes.push_back(std::move(attribute));
    ldap_memfree(name);
  }
  // The 0 frees only the BerElement; the buffer it reads belongs to the message.
  if (ber != nullptr) ber_free(ber, 0);
  return record;
}

// An LDAPMod array and the values it points at.
class ModList {
 public:
  // Copies the name but only points at the values, so the caller's strings must outlive the list.
  // The const_cast is there because berval has no const form.
  void add(int op, const std::string& name, const std::vector<std::string>& values) {
    items_.push_back(Item{op, name, {}, {}, {}});
    Item& item = items_.back();
    for (const std::string& value : values) {
      item.values.push_back(berval{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())});
    }
  }
  // Valid while the list and the values given to add live.
  LDAPMod** mods() {
    // The pointers are set here and not in add, since a growing items_ moves its items and would
    // leave them dangling. Clearing first lets a repeated closure call this again.
    pointers_.clear();
    for (Item& item : items_) {
      item.pointers.clear();
      for (berval& value : item.values) item.pointers.push_back(&value);
      // The null ends the value list. A replace without values sends a list of the null alone,
      // which removes the attribute.
      item.pointers.push_back(nullptr);
      item.mod.mod_op = item.op | LDAP_MOD_BVALUES;
      item.mod.mod_type = item.name.data();
      item.mod.mod_bvalues = item.pointers.data();
      pointers_.push_back(&item.mod);
    }
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  struct Item {
    int op;
    std::string name;
    std::vector<berval> values;
    std::vector<berval*> pointers;
    LDAPMod mod;
  };
  std::vector<Item> items_;
  std::vector<LDAPMod*> pointers_;
};

// Sorts first, so that the order in which the server returns the values does not change the hash.
// The '\n' after each value keeps "ab", "c" apart from "a", "bc".
uint32_t hashOf(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  uint32_t hash = 2166136261u;
  for (const std::string& value : values) {
    for (char c : value + '\n') {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
  }
  // modCount may never give 0xFFFFFFFF, so that one hash is turned into 0.
  return hash == kNeverCount ? 0 : hash;
}

}  // namespace

// Only checks the URL and notes its host and scheme; no connection is made, so an unreachable
// server shows up at the first operation.
std::unique_ptr<LdapBackend> LdapBackend::open(const char* url, DirFailure* failed) {
  LDAPURLDesc* desc = nullptr;
  if (url == nullptr || ldap_url_parse(url, &desc) != LDAP_URL_SUCCESS) {
    *failed = DirFailure{WYDDIR_RC_ARGUMENT, 0,
                         std::string("malformed LDAP URL \"") + (url != nullptr ? url : "") + "\""};
    return nullptr;
  }
  std::string host = desc->lud_host != nullptr ? desc->lud_host : "";
  const bool ldaps = desc->lud_scheme != nullptr && strcasecmp(desc->lud_scheme, "ldaps") == 0;
  ldap_free_urldesc(desc);
  return std::unique_ptr<LdapBackend>(new LdapBackend(url, host, ldaps));
}

LdapBackend::LdapBackend(std::string url, std::string host, bool ldaps)
    : url_(std::move(url)), host_(std::move(host)), ldaps_(ldaps) {}

LdapBackend::~LdapBackend() {
  disconnect();
  forgetPassword();
}

// The bytes are overwritten before clear, which would only reset the length. explicit_bzero is
// used because a plain memset may be optimised away. Clearing bound_ keeps connect from binding
// again with an empty password.
void LdapBackend::forgetPassword() {
  explicit_bzero(password_.data(), password_.size());
  password_.clear();
  bound_ = false;
}

void LdapBackend::disconnect() {
  // The unbind closes the connection and frees the handle too, so ld_ must not be used afterwards;
  // null makes run connect anew.
  if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  ld_ = nullptr;
}

// Replaces any handle by a new one and, when a bind had succeeded before, repeats it, so that
// later writes keep their identity.
bool LdapBackend::connect(DirFailure* failed) {
  disconnect();
  LDAP* ld = nullptr;
  int code = ldap_initialize(&ld, url_.c_str());
  if (code != LDAP_SUCCESS) {
    *failed = ldapFailure(WYDDIR_RC_CONNECT, code, "cannot open " + url_);
    return false;
  }
  const int version = LDAP_VERSION3;
  const timeval timeout = operationTimeout();
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int newContext = 0;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout);
  // With referrals off libldap does not go on to other servers by itself.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  // Must follow the certificate demand: the new TLS context is built from the options set so far.
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
  ld_ = ld;
  if (!bound_) return true;
  const int bindCode = bindNow(failed);
  // A code already in *failed comes from bindNow's StartTLS step and says more than the result
  // alone, so it is kept. This relies on callers handing run a fresh DirFailure.
  if (bindCode != LDAP_SUCCESS && failed->retCode == 0) {
    *failed = failureOf(bindCode, "rebind as", bindDn_, false);
  }
  return bindCode == LDAP_SUCCESS;
}

// Returns a libldap code and not a bool, so that run can tell a lost connection from a refusal.
// *failed is filled only when StartTLS fails.
int LdapBackend::bindNow(DirFailure* failed) {
  // A simple bind sends the password as it is, so it needs TLS from the URL's scheme, a loopback
  // host, or StartTLS before it.
  if (!ldaps_ && !dirHostIsLoopback(host_)) {
    const int code = ldap_start_tls_s(ld_, nullptr, nullptr);
    if (code != LDAP_SUCCESS) {
      *failed = ldapFailure(WYDDIR_RC_INSECURE, code,
                            "refusing to send the password for " + bindDn_ + " to " + host_ +
                                " without TLS: StartTLS failed");
      // A lost connection keeps its code so that run tries again; any other StartTLS failure
      // becomes kRefused, which ends the attempt before the password is sent.
      return lostConnection(code) ? code : kRefused;
    }
  }
  berval credentials{static_cast<ber_len_t>(password_.size()), password_.data()};
  return ldap_sasl_bind_s(ld_, bindDn_.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                          nullptr);
}

// Calls op at most twice: attempt 0, and attempt 1 if the connection was lost. A server that
// dropped an idle connection thus goes unnoticed by the caller.
int LdapBackend::run(const std::function<int(LDAP*)>& op, DirFailure* failed) {
  for (int attempt = 0;; ++attempt) {
    // The code only stands in for the failed connect; its real cause is in *failed, which the
    // callers prefer when its retCode is set.
    if (ld_ == nullptr && !connect(failed)) return LDAP_SERVER_DOWN;
    const int code = op(ld_);
    if (!lostConnection(code) || attempt > 0) return code;
    disconnect();
  }
}

bool LdapBackend::search(const std::string& dn, int scope, const char* filter,
                         std::vector<DirRecord>* entries, DirFailure* failed) {
  entries->clear();
  return searchWith(dn, scope, filter, nullptr, entries, failed);
}

// Appends to *entries without clearing it, as search does beforehand. attributes is a
// null-terminated list of the names to fetch, or null for all user attributes.
bool LdapBackend::searchWith(const std::string& dn, int scope, const char* filter,
                             const char* const* attributes, std::vector<DirRecord>* entries,
                             DirFailure* failed) {
  LDAPMessage* result = nullptr;
  timeval timeout = operationTimeout();
  DirFailure connectFailure;
  const int code = run(
      [&](LDAP* ld) {
        // On a second attempt the first one may have left a result, which would leak if it were
        // overwritten.
        if (result != nullptr) ldap_msgfree(result);
        result = nullptr;
        return ldap_search_ext_s(ld, dn.c_str(), scope,
                                 filter != nullptr && *filter != '\0' ? filter : "(objectClass=*)",
                                 const_cast<char**>(attributes), 0, nullptr, nullptr, &timeout,
                                 LDAP_NO_LIMIT, &result);
      },
      &connectFailure);
  if (code == LDAP_SUCCESS) {
    // After a success ld_ is still the handle that the closure used, since run drops it only when
    // the connection is lost.
    for (LDAPMessage* entry = ldap_first_entry(ld_, result); entry != nullptr;
         entry = ldap_next_entry(ld_, entry)) {
      entries->push_back(recordOf(ld_, entry));
    }
  }
  if (result != nullptr) ldap_msgfree(result);
  // A missing entry at scope 0 counts as success with no entries, as DirBackend::search promises;
  // at wider scopes it is a failure.
  if (code == LDAP_SUCCESS || (code == LDAP_NO_SUCH_OBJECT && scope == 0)) return true;
  // The root entry's DN is empty: it is named, as the server is.
  const std::string searched = (dn.empty() ? "the root entry (base \"\")" : dn) + " on " + url_;
  *failed = connectFailure.retCode != 0 ? connectFailure
                                        : failureOf(code, "search of", searched, bound_);
  return false;
}

// Asks the root entry for its naming contexts, searches each one for dc=Vesk, and keeps the base's
// DN with the context that holds it. Only a success is cached, so a failed lookup is made again at
// the next call.
bool LdapBackend::findBase(DirFailure* failed) {
  if (!base_.empty()) return true;
  static const char* const kContexts[] = {"namingContexts", nullptr};
  // Asks for no attributes, because only the DNs of the hits are used.
  static const char* const kNoAttributes[] = {LDAP_NO_ATTRS, nullptr};
  std::vector<DirRecord> root;
  if (!searchWith("", 0, nullptr, kContexts, &root, failed)) return false;
  std::vector<std::pair<std::string, std::string>> found;  // base, context
  for (const DirRecord& entry : root) {
    const DirAttribute* contexts = entry.find("namingContexts");
    if (contexts == nullptr) continue;
    for (const std::string& context : contexts->values) {
      std::vector<DirRecord> bases;
      if (!searchWith(context, 2, "(dc=Vesk)", kNoAttributes, &bases, failed)) return false;
      for (const DirRecord& base : bases) {
        DirDn parsed;
        // The filter also hits entries that merely carry dc=Vesk as a value; the base must have it
        // in its first RDN. The comparison ignores case, as the filter does.
        if (dirParseDn(base.dn, &parsed) && !parsed.rdn.empty() &&
            dirEqualNoCase(parsed.rdn.front().first, "dc") &&
            dirEqualNoCase(parsed.rdn.front().second, "Vesk")) {
          found.emplace_back(base.dn, context);
        }
      }
    }
  }
  // With two candidates there is no telling which one is meant, so that is refused just like none.
  if (found.size() != 1) {
    *failed = DirFailure{WYDDIR_RC_SEARCH, 0,
                         url_ + (found.empty() ? " holds no" : " holds more than one") +
                             " platform base entry (dc=Vesk,<root>)"};
    return false;
  }
  base_ = found.front().first;
  context_ = found.front().second;
  return true;
}

bool LdapBackend::platformBase(std::string* dn, DirFailure* failed) {
  if (!findBase(failed)) return false;
  *dn = base_;
  return true;
}

bool LdapBackend::modCount(uint32_t* count, DirFailure* failed) {
  static const char* const kCsn[] = {"contextCSN", nullptr};
  std::vector<DirRecord> context;
  // contextCSN is requested by name because it is an operational attribute, which a plain search
  // does not return. It sits on the naming context's entry, hence context_ and not base_.
  if (!findBase(failed) || !searchWith(context_, 0, nullptr, kCsn, &context, failed)) return false;
  // A context entry that was not found leaves the list empty and is reported in the same way as a
  // missing attribute.
  const DirAttribute* csn = context.empty() ? nullptr : context.front().find("contextCSN");
  if (csn == nullptr || csn->values.empty()) {
    *failed = DirFailure{WYDDIR_RC_SERVER, 0,
                         context_ + " carries no contextCSN: the server needs the syncprov "
                                    "overlay on that database"};
    return false;
  }
  *count = hashOf(csn->values);
  return true;
}

bool LdapBackend::bind(const char* userDn, const char* password, DirFailure* failed) {
  // Comes before everything else, so that a reconnect during this call does not bind as the
  // previous user.
  forgetPassword();
  DirDn user;
  if (userDn == nullptr || !dirParseDn(userDn, &user)) {
    *failed = DirFailure{WYDDIR_RC_BIND, 0,
                         std::string("invalid credentials for ") + (userDn != nullptr ? userDn : "(no user)")};
    return false;
  }
  // Needed before the name can be completed, since the root is taken from the base entry's parent.
  if (!findBase(failed)) return false;
  // A name below the root (the base entry's parent) is completed with it.
  DirDn base;
  bindDn_ = userDn;
  // With the base "dc=Vesk,o=x", "cn=admin" becomes "cn=admin,o=x", while "cn=admin,O=X" and the
  // root itself stay as they are. Keys are compared so that case does not matter, and the leading
  // comma keeps "cn=a,no=x" from passing as a name below "o=x".
  if (dirParseDn(base_, &base) && !base.parentKey.empty() && user.key != base.parentKey &&
      !user.key.ends_with("," + base.parentKey)) {
    bindDn_ += "," + base.parent;
  }
  if (password == nullptr || *password == '\0') {
    // An empty password would make an anonymous bind succeed.
    *failed = DirFailure{WYDDIR_RC_BIND, 0, "invalid credentials for " + bindDn_};
    return false;
  }
  // bindNow reads password_ and bindDn_, so both are set before run.
  password_ = password;
  DirFailure bindFailure;
  // bound_ is still false here, so a connect inside run does not bind by itself; the closure does
  // it, on a second attempt too.
  const int code = run([&](LDAP*) { return bindNow(&bindFailure); }, &bindFailure);
  if (code == LDAP_SUCCESS) {
    bound_ = true;
    return true;
  }
  // Without this the refused password would stay in memory.
  forgetPassword();
  if (bindFailure.retCode != 0) {
    *failed = bindFailure;
  } else if (code == LDAP_INVALID_CREDENTIALS) {
    *failed = ldapFailure(WYDDIR_RC_BIND, code, "invalid credentials for " + bindDn_);
  } else {
    *failed = failureOf(code, "bind as", bindDn_, false);
  }
  return false;
}

// The common path of add, modify and remove. what begins the failure text, and bound_ decides
// whether a refusal for lack of rights asks for a bind first.
bool LdapBackend::write(const char* what, const std::string& dn,
                        const std::function<int(LDAP*)>& op, DirFailure* failed) {
  DirFailure connectFailure;
  const int code = run(op, &connectFailure);
  if (code == LDAP_SUCCESS) return true;
  *failed = connectFailure.retCode != 0 ? connectFailure : failureOf(code, what, dn, bound_);
  return false;
}

bool LdapBackend::add(const DirRecord& record, DirFailure* failed) {
  ModList mods;
  for (const DirAttribute& attribute : record.attributes) {
    mods.add(LDAP_MOD_ADD, attribute.name, attribute.values);
  }
  // mods is captured by reference and lives until write returns; mods() runs inside the closure,
  // so each attempt gets a freshly built array.
  return write("add of", record.dn, [&](LDAP* ld) {
    return ldap_add_ext_s(ld, record.dn.c_str(), mods.mods(), nullptr, nullptr);
  }, failed);
}

bool LdapBackend::modify(const std::string& dn, const std::vector<DirChange>& changes,
                         DirFailure* failed) {
  ModList mods;
  // The changes keep their order and go to the server in one request, which LDAP applies as a
  // whole or not at all.
  for (const DirChange& change : changes) {
    mods.add(change.replace ? LDAP_MOD_REPLACE : LDAP_MOD_ADD, change.name, change.values);
  }
  return write("modify of", dn, [&](LDAP* ld) {
    return ldap_modify_ext_s(ld, dn.c_str(), mods.mods(), nullptr, nullptr);
  }, failed);
}

bool LdapBackend::remove(const std::string& dn, DirFailure* failed) {
  // Only a leaf can be deleted this way; for an entry with children the server's refusal becomes
  // WYDDIR_RC_NOT_LEAF in failureOf.
  return write("remove of", dn, [&](LDAP* ld) {
    return ldap_delete_ext_s(ld, dn.c_str(), nullptr, nullptr);
  }, failed);
}
