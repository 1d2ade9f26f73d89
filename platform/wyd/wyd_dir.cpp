// wydDirInterface: the toolkit calls over a directory back end, the LDIF file
// or an LDAP server.
#include "platform/wyd/wyd_dir.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/settings/settings.h"
#include "platform/wyd/dir_backend.h"
#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_failure.h"
#include "platform/wyd/dir_filter.h"
#include "platform/wyd/ldap_backend.h"
#include "platform/wyd/ldif_backend.h"
#include "platform/wyd/dir_url.h"
#include "platform/wyd/ldif_store.h"

namespace {

// Answers directory calls by turning entry types and names into DNs and passing them to one
// DirBackend, over an LDIF file or an LDAP server. makeInterface chooses the back end from the
// URL, and the object owns it from then on. A search copies its records into results_, which
// CountEntries and getEntry read until the next search replaces them; list keeps its names in
// separate members. The step that fails fills a DirFailure, and the public call hands it to
// report, which passes it to the caller's exception block and handler.
constexpr char kVersion[] = "wyd LDIF stand-in 1.0";
struct OpName {
  wydDirOp op;
  const char* function;
};
// Searched by op, so the order of rows is free; an op without a row is reported under the plain
// class name.
constexpr OpName kOpNames[] = {
    {WYDDIR_OP_MAKE, "wydDirInterface::makeInterface"},
    {WYDDIR_OP_BIND, "wydDirInterface::bindAs"},
    {WYDDIR_OP_SEARCH, "wydDirInterface::getEntries"},
    {WYDDIR_OP_GETENTRY, "wydDirInterface::getEntry"},
    {WYDDIR_OP_LIST, "wydDirInterface::list"},
    {WYDDIR_OP_GET, "wydDirInterface::get"},
    {WYDDIR_OP_EXISTS, "wydDirInterface::exists"},
    {WYDDIR_OP_ADD, "wydDirInterface::add"},
    {WYDDIR_OP_MODIFY, "wydDirInterface::modify"},
    {WYDDIR_OP_REMOVE, "wydDirInterface::remove"},
    {WYDDIR_OP_MODCOUNT, "wydDirInterface::getModCount"},
};

// The container of each entry type below the platform's base entry.
struct TypeContainer {
  unsigned long type;
  const char* container;
};
// A type without a row here is refused as unknown, free-form included, so a new entry type needs
// its container added. With this table, a node named N1 becomes cn=N1,dc=Node below the base
// entry.
constexpr TypeContainer kContainers[] = {
    {WYD_ENTRY_BUSINESSELEMENT, "dc=BusinessElement"},
    {WYD_ENTRY_BRIDGE, "dc=Bridge"},
    {WYD_ENTRY_CLIENT, "dc=Client"},
    {WYD_ENTRY_STARTUP, "dc=Startup"},
    {WYD_ENTRY_LOCATION, "dc=Location"},
    {WYD_ENTRY_AUDIT, "dc=Audit"},
    {WYD_ENTRY_NODE, "dc=Node"},
};

const char* containerOf(unsigned long type) {
  for (const TypeContainer& entry : kContainers) {
    if (entry.type == type) return entry.container;
  }
  return nullptr;
}

// The callers use retCode 0 to mean that nothing has failed yet, so a code passed here must not be
// 0.
DirFailure failure(uint32_t retCode, std::string text) {
  return DirFailure{retCode, 0, std::move(text)};
}

// Fills the caller's exception block and calls its handler; the defaults
// name the caller's file and line.
void report(WYDYDTL* ctl, wydDirOp op, const DirFailure& failed,
            const char* whereFile = __builtin_FILE(), int whereLine = __builtin_LINE()) {
  // Without a control or exception block, the caller learns of the failure from the return value
  // alone.
  if (ctl == nullptr || ctl->exception == nullptr) return;
  // The codes are stored before the handler runs and also when there is none, so a caller may
  // check the block instead.
  ctl->exception->retCode = failed.retCode;
  ctl->exception->reason = failed.reason;
  if (ctl->exception->handler == nullptr) return;
  const char* function = "wydDirInterface";
  for (const OpName& name : kOpNames) {
    if (name.op == op) function = name.function;
  }
  std::string_view file = whereFile;
  // Keeps the part after the last slash: for /a/b/x.cpp the slash is at 4, so 5 characters go and
  // x.cpp remains. A path without a slash is kept whole.
  file.remove_prefix(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  std::string fileName(file);
  // The file name is a local copy, so a handler that wants to keep it must copy it before
  // returning.
  ctl->exception->handler(failed.retCode, op, failed.reason, 0, 0, whereLine, function, kVersion,
                          fileName.c_str(), failed.text.c_str());
}

const char* configuredUrl() {
  const char* url = SettingText("WYDDIRURL");
  // An empty setting counts as not set.
  return url != nullptr && *url != '\0' ? url : nullptr;
}

bool configuredPath(std::string* path, DirFailure* failed) {
  const char* url = configuredUrl();
  if (url == nullptr || !dirFileUrlPath(url, path)) {
    *failed = failure(WYDDIR_RC_NOT_CONFIGURED,
                      "the directory is not configured: set WYDDIRURL to a FILE:/// URL");
    return false;
  }
  return true;
}

// The back end for url (null: the configured directory). An ldap:// URL
// reaches that server, unless the configured directory is a file: then it
// names one of the file's access entries (serverPath).
std::unique_ptr<DirBackend> openBackend(const char* url, std::string* server, DirFailure* failed);

// Turns DN text into the key by which the LDIF content is selected; *key is left alone when the DN
// does not parse.
bool keyOf(const std::string& dn, std::string* key, DirFailure* failed) {
  DirDn parsed;
  if (!dirParseDn(dn, &parsed)) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "malformed DN \"" + dn + "\"");
    return false;
  }
  *key = parsed.key;
  return true;
}

// The file of the server that an ldap:// URL names: the directoryURL of the
// matching access entry in the configured directory, or the configured file.
bool serverPath(const std::string& url, std::string* path, DirFailure* failed) {
  std::string host;
  int port = 0;
  if (!dirLdapUrlServer(url.c_str(), &host, &port)) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "unsupported directory URL \"" + url + "\"");
    return false;
  }
  std::string configured;
  if (!configuredPath(&configured, failed)) return false;
  LdifStore store(configured);
  bool changed = false;
  std::string base;
  std::string accessKey;
  // The steps depend on each other: refresh loads the content, the content gives the base, and the
  // base completes the DN of the access container. The first one to fail has filled *failed.
  if (!store.refresh(&changed, failed) || !store.content().platformBase(&base, failed) ||
      !keyOf("dc=Access," + base, &accessKey, failed)) {
    return false;
  }
  // The first entry whose cn gives the same host, ignoring case, and the same port decides the
  // result. Entries without a cn are passed over.
  for (const LdifEntry* entry : store.content().select(accessKey, 1)) {
    const DirAttribute* cn = entry->record.find("cn");
    if (cn == nullptr || cn->values.empty()) continue;
    std::string entryHost;
    int entryPort = 0;
    dirAccessServer(cn->values[0], &entryHost, &entryPort);
    if (!dirEqualNoCase(entryHost, host) || entryPort != port) continue;
    const DirAttribute* target = entry->record.find("directoryURL");
    // A matching entry without a directoryURL stands for the configured file itself.
    if (target == nullptr || target->values.empty()) {
      *path = configured;
      return true;
    }
    // A directoryURL of another kind ends the lookup with an error; later entries are not tried.
    if (!dirFileUrlPath(target->values[0], path)) {
      *failed = failure(WYDDIR_RC_ARGUMENT,
                        "directoryURL of " + entry->record.dn + " is not a FILE:/// URL");
      return false;
    }
    return true;
  }
  *failed = failure(WYDDIR_RC_NO_SERVER, "no access entry for " + url);
  return false;
}

}  // namespace

namespace {

std::unique_ptr<DirBackend> openBackend(const char* url, std::string* server,
                                        DirFailure* failed) {
  const char* configured = configuredUrl();
  // An explicit URL goes before the configured one, and *server receives it as given, not the file
  // it may lead to.
  const char* wanted = url != nullptr ? url : configured;
  if (wanted == nullptr) {
    *failed = failure(WYDDIR_RC_NOT_CONFIGURED,
                      "the directory is not configured: set WYDDIRURL to a FILE:/// or ldap:// URL");
    return nullptr;
  }
  *server = wanted;
  std::string path;
  if (dirFileUrlPath(wanted, &path)) return std::make_unique<LdifBackend>(path);
  if (!dirIsLdapUrl(wanted)) {
    *failed = failure(url == nullptr ? WYDDIR_RC_NOT_CONFIGURED : WYDDIR_RC_ARGUMENT,
                      std::string("unsupported directory URL \"") + wanted + "\"");
    return nullptr;
  }
  if (url != nullptr && configured != nullptr && dirFileUrlPath(configured, &path)) {
    if (!serverPath(url, &path, failed)) return nullptr;
    return std::make_unique<LdifBackend>(path);
  }
  return LdapBackend::open(wanted, failed);
}

}  // namespace

wydDirInterface::wydDirInterface(std::string server, std::unique_ptr<DirBackend> backend)
    : server_(std::move(server)), backend_(std::move(backend)) {}

// Defined where dir_backend.h is included, because destroying the unique_ptr needs the complete
// DirBackend type.
wydDirInterface::~wydDirInterface() = default;

wydDirInterface* wydDirInterface::makeInterface(WYDYDTL* ctl, unsigned long, const char* url) {
  DirFailure failed;
  std::string server;
  std::unique_ptr<DirBackend> backend = openBackend(url, &server, &failed);
  std::string base;
  // The base is not kept; asking for it makes an unusable directory fail here instead of at the
  // first call. The caller owns the returned object and gives it back to deleteInterface.
  if (backend == nullptr || !backend->platformBase(&base, &failed)) {
    report(ctl, WYDDIR_OP_MAKE, failed);
    return nullptr;
  }
  return new wydDirInterface(server, std::move(backend));
}

// Also ends the life of entries from getEntry and names from list, which the object owns. Null is
// harmless.
void wydDirInterface::deleteInterface(wydDirInterface* iface) { delete iface; }

const char* wydDirInterface::getServer() const { return server_.c_str(); }

uint32_t wydDirInterface::getModCount(WYDYDTL* ctl) {
  DirFailure failed;
  // On failure the last known count is returned, which looks like no change; only the exception
  // block tells the two apart.
  uint32_t count = modCount_;
  if (backend_->modCount(&count, &failed)) {
    modCount_ = count;
  } else {
    report(ctl, WYDDIR_OP_MODCOUNT, failed);
  }
  return modCount_;
}

bool wydDirInterface::relativeDn(unsigned long type, const char* name, std::string* relative,
                                 DirFailure* failed) {
  const char* container = containerOf(type);
  if (container == nullptr) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "unknown entry type " + std::to_string(type));
    return false;
  }
  // A null or empty name and a name that dirRdnText turns into nothing meet in the same refusal
  // below. *relative is written only on success.
  std::string rdn = name != nullptr && *name != '\0' ? dirRdnText("cn", name) : std::string();
  if (rdn.empty()) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "no entry name");
    return false;
  }
  *relative = std::move(rdn);
  relative->append(1, ',').append(container);
  return true;
}

bool wydDirInterface::typedDn(unsigned long type, const char* name, std::string* dn,
                              DirFailure* failed) {
  std::string relative;
  std::string base;
  // With the base dc=x, the node N1 becomes cn=N1,dc=Node,dc=x. *dn stays untouched on failure,
  // which add relies on.
  if (!relativeDn(type, name, &relative, failed) || !backend_->platformBase(&base, failed)) {
    return false;
  }
  *dn = relative + "," + base;
  return true;
}

int wydDirInterface::bindAs(WYDYDTL* ctl, const char* userDn, const char* password, void*) {
  DirFailure failed;
  if (!backend_->bind(userDn, password, &failed)) {
    report(ctl, WYDDIR_OP_BIND, failed);
    return 0;
  }
  return 1;
}

int wydDirInterface::search(WYDYDTL* ctl, const std::string& dn, int scope, const char* filter) {
  // Cleared before anything can fail, so entries from an earlier search are gone even when this
  // one returns -1.
  results_.clear();
  DirFailure failed;
  std::vector<DirRecord> found;
  // The LDAP scopes: 0 for the entry itself, 1 for one level below it, 2 for the whole subtree.
  if (scope < 0 || scope > 2) {
    failed = failure(WYDDIR_RC_ARGUMENT, "bad search scope " + std::to_string(scope));
  }
  if (failed.retCode != 0 || !backend_->search(dn, scope, filter, &found, &failed)) {
    report(ctl, WYDDIR_OP_SEARCH, failed);
    return -1;
  }
  for (const DirRecord& record : found) {
    auto entry = std::make_unique<wydFreeForm>();
    entry->assign(record);
    // Each entry is allocated on its own, so growth of the vector does not move it and its address
    // stays good until the next search.
    results_.push_back(std::move(entry));
  }
  // 0 means that the search worked and matched nothing; a failure gives -1.
  return static_cast<int>(results_.size());
}

int wydDirInterface::getEntriesFromBase(WYDYDTL* ctl, const char* name, int scope,
                                        const char* filter) {
  DirFailure failed;
  std::string base;
  if (!backend_->platformBase(&base, &failed)) {
    // search is not reached on this path, so the old results are dropped here to keep the rule
    // that a failed search leaves none.
    results_.clear();
    report(ctl, WYDDIR_OP_SEARCH, failed);
    return -1;
  }
  // The name is a relative DN and is joined without escaping: dc=Node with the base dc=x gives
  // dc=Node,dc=x. Without a name the search starts at the base.
  std::string dn = name != nullptr && *name != '\0' ? std::string(name) + "," + base : base;
  return search(ctl, dn, scope, filter);
}

int wydDirInterface::getEntries(WYDYDTL* ctl, const char* dn, int scope, const char* filter) {
  return search(ctl, dn != nullptr ? dn : "", scope, filter);
}

int wydDirInterface::CountEntries(WYDYDTL*) const { return static_cast<int>(results_.size()); }

wydFreeForm* wydDirInterface::getEntry(WYDYDTL* ctl, int index) {
  // Indexes run from 0, so 3 results allow 0 to 2. The sign is tested before the cast, which would
  // turn -1 into a huge number. The interface keeps ownership of the entry.
  if (index < 0 || static_cast<size_t>(index) >= results_.size()) {
    report(ctl, WYDDIR_OP_GETENTRY,
           failure(WYDDIR_RC_ARGUMENT, "no search entry " + std::to_string(index)));
    return nullptr;
  }
  return results_[static_cast<size_t>(index)].get();
}

int wydDirInterface::list(WYDYDTL* ctl, unsigned long type, char*** names, void*) {
  // The array handed out by the previous list call points into these members, so it ends here.
  listNames_.clear();
  listView_.clear();
  if (names != nullptr) *names = nullptr;
  DirFailure failed;
  const char* container = containerOf(type);
  std::string base;
  std::vector<DirRecord> found;
  if (names == nullptr || container == nullptr) {
    failed = failure(WYDDIR_RC_ARGUMENT, "bad list request for entry type " + std::to_string(type));
  }
  if (failed.retCode != 0 || !backend_->platformBase(&base, &failed) ||
      !backend_->search(std::string(container) + "," + base, 1, nullptr, &found, &failed)) {
    report(ctl, WYDDIR_OP_LIST, failed);
    return 0;
  }
  for (const DirRecord& record : found) {
    const DirAttribute* cn = record.find("cn");
    // An entry without a cn is left out, so the count can be lower than the number of records
    // found.
    if (cn != nullptr && !cn->values.empty()) listNames_.push_back(cn->values[0]);
  }
  // No names and a failure both return 0 with *names null; only a failure is reported.
  if (listNames_.empty()) return 0;
  // Pointers are taken only after the last name is in: growth of listNames_ moves its strings, and
  // short ones keep their characters inside the object. Three names fill four slots, the last one
  // null, and 3 is returned.
  for (std::string& name : listNames_) listView_.push_back(name.data());
  listView_.push_back(nullptr);
  *names = listView_.data();
  return static_cast<int>(listNames_.size());
}

// Calls use with the entry of a type by name; a missing entry fails with
// WYDDIR_RC_SEARCH.
bool wydDirInterface::readTyped(unsigned long type, const char* name,
                                const std::function<void(const DirRecord&)>& use,
                                DirFailure* failed) {
  std::string relative;
  std::string dn;
  bool found = false;
  // The back end returns false for a failure, but true with found unset when the entry is merely
  // absent. It also adds the base itself, so only the relative DN is built here.
  if (!relativeDn(type, name, &relative, failed) ||
      !backend_->readBelowBase(relative, &dn, &found, use, failed)) {
    return false;
  }
  // The DN tried becomes the failure's text. exists reads this code as absent and stays silent.
  if (!found) *failed = failure(WYDDIR_RC_SEARCH, dn);
  return found;
}

int wydDirInterface::get(WYDYDTL* ctl, const char* name, unsigned long type, wydFreeForm* entry,
                         void*) {
  DirFailure failed;
  // A free-form object takes an entry of any type; a typed one takes only its own.
  if (entry == nullptr ||
      (entry->entryType() != WYD_ENTRY_FREEFORM && entry->entryType() != type)) {
    failed =
        failure(WYDDIR_RC_ARGUMENT, "entry object does not fit entry type " + std::to_string(type));
  }
  if (failed.retCode != 0 ||
      !readTyped(type, name, [entry](const DirRecord& record) { entry->assign(record); },
                 &failed)) {
    report(ctl, WYDDIR_OP_GET, failed);
    return 0;
  }
  return 1;
}

int wydDirInterface::exists(WYDYDTL* ctl, const char* name, unsigned long type, void*) {
  DirFailure failed;
  // The record itself is not needed, so the callback does nothing. Absence and failure both return
  // 0, but only other failures reach the handler.
  if (readTyped(type, name, [](const DirRecord&) {}, &failed)) return 1;
  if (failed.retCode != WYDDIR_RC_SEARCH) report(ctl, WYDDIR_OP_EXISTS, failed);
  return 0;
}

int wydDirInterface::add(WYDYDTL* ctl, wydFreeForm* entry, void*) {
  DirFailure failed;
  std::string dn = entry != nullptr ? entry->dn_ : std::string();
  if (entry == nullptr) {
    failed = failure(WYDDIR_RC_ARGUMENT, "no entry");
  } else if (dn.empty() && entry->entryType() == WYD_ENTRY_FREEFORM) {
    failed = failure(WYDDIR_RC_ARGUMENT, "a free-form entry needs a DN to be added");
  } else if (dn.empty()) {
    // Used when the entry has no DN of its own: it is built from type and name. On failure dn
    // stays empty, so the one test below catches all three refusals.
    typedDn(entry->entryType(), entry->getName(), &dn, &failed);
  }
  if (dn.empty()) {
    report(ctl, WYDDIR_OP_ADD, failed);
    return 0;
  }
  DirRecord record = entry->toRecord();
  record.dn = dn;
  if (!backend_->add(record, &failed)) {
    report(ctl, WYDDIR_OP_ADD, failed);
    return 0;
  }
  // From here on modify can find the entry. The record carried the whole content, so the pending
  // changes are dropped; after a failed add both fields are unchanged.
  entry->dn_ = dn;
  entry->changes_.clear();
  return 1;
}

int wydDirInterface::modify(WYDYDTL* ctl, wydFreeForm* entry, void*) {
  DirFailure failed;
  if (entry == nullptr || entry->dn_.empty()) {
    report(ctl, WYDDIR_OP_MODIFY, failure(WYDDIR_RC_ARGUMENT, "the entry has not been read"));
    return 0;
  }
  DirDn parsed;
  // Parsed only to check it: a malformed DN is refused even when there is nothing to change.
  if (!dirParseDn(entry->dn_, &parsed)) {
    report(ctl, WYDDIR_OP_MODIFY,
           failure(WYDDIR_RC_ARGUMENT, "malformed DN \"" + entry->dn_ + "\""));
    return 0;
  }
  // Without pending changes the back end is not asked, so success here does not prove that the
  // entry still exists.
  if (entry->changes_.empty()) return 1;
  if (!backend_->modify(entry->dn_, entry->changes_, &failed)) {
    report(ctl, WYDDIR_OP_MODIFY, failed);
    return 0;
  }
  // Cleared only after the back end accepted them, so a failed modify can be repeated with the
  // same changes.
  entry->changes_.clear();
  return 1;
}

int wydDirInterface::remove(WYDYDTL* ctl, const char* name, unsigned long type, void*) {
  DirFailure failed;
  std::string dn;
  // The DN is built first; if that fails, the back end's remove is not called and the same report
  // covers both cases.
  if (!typedDn(type, name, &dn, &failed) || !backend_->remove(dn, &failed)) {
    report(ctl, WYDDIR_OP_REMOVE, failed);
    return 0;
  }
  return 1;
}

// The argument is ignored and no state changes; setCTime behaves the same.
void wydDirInterface::setCSize(unsigned long) {}

void wydDirInterface::setCTime(unsigned long) {}

std::string wydDirEscape(const char* name) {
  std::string rdn = dirRdnText("cn", name != nullptr ? name : "");
  // Drops the three characters of cn= and keeps the escaped value: cn=N1 gives N1. An empty result
  // is returned as it is, because substr(3) would throw on it.
  return rdn.empty() ? rdn : rdn.substr(3);
}
