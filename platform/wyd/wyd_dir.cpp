// wydDirInterface over an LDIF store.
#include "platform/wyd/wyd_dir.h"

#include <algorithm>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_failure.h"
#include "platform/wyd/dir_filter.h"
#include "platform/wyd/dir_password.h"
#include "platform/wyd/dir_url.h"
#include "platform/wyd/ldif_store.h"

namespace {

constexpr char kVersion[] = "wyd LDIF stand-in 1.0";
constexpr uint32_t kNeverCount = 0xFFFFFFFF;

struct OpName {
  wydDirOp op;
  const char* function;
};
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

DirFailure failure(uint32_t retCode, std::string text) {
  return DirFailure{retCode, 0, std::move(text)};
}

// Fills the caller's exception block and calls its handler.
void report(WYDYDTL* ctl, wydDirOp op, const DirFailure& failed,
            std::source_location where = std::source_location::current()) {
  if (ctl == nullptr || ctl->exception == nullptr) return;
  ctl->exception->retCode = failed.retCode;
  ctl->exception->reason = failed.reason;
  if (ctl->exception->handler == nullptr) return;
  const char* function = "wydDirInterface";
  for (const OpName& name : kOpNames) {
    if (name.op == op) function = name.function;
  }
  std::string_view file = where.file_name();
  file.remove_prefix(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  std::string fileName(file);
  ctl->exception->handler(failed.retCode, op, failed.reason, 0, 0, where.line(), function, kVersion,
                          fileName.c_str(), failed.text.c_str());
}

const char* configuredUrl() {
  const char* url = std::getenv("WYDDIRURL");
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
  if (!store.refresh(&changed, failed) || !store.content().platformBase(&base, failed) ||
      !keyOf("dc=Access," + base, &accessKey, failed)) {
    return false;
  }
  for (const LdifEntry* entry : store.content().select(accessKey, 1)) {
    const DirAttribute* cn = entry->record.find("cn");
    if (cn == nullptr || cn->values.empty()) continue;
    std::string entryHost;
    int entryPort = 0;
    dirAccessServer(cn->values[0], &entryHost, &entryPort);
    if (!dirEqualNoCase(entryHost, host) || entryPort != port) continue;
    const DirAttribute* target = entry->record.find("directoryURL");
    if (target == nullptr || target->values.empty()) {
      *path = configured;
      return true;
    }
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

wydDirInterface::wydDirInterface(std::string server, std::string path)
    : server_(std::move(server)), store_(std::make_unique<LdifStore>(std::move(path))) {}

wydDirInterface::~wydDirInterface() = default;

wydDirInterface* wydDirInterface::makeInterface(WYDYDTL* ctl, unsigned long, const char* url) {
  DirFailure failed;
  std::string server;
  std::string path;
  bool located = false;
  if (url == nullptr) {
    located = configuredPath(&path, &failed);
    if (located) server = configuredUrl();
  } else {
    server = url;
    located = dirFileUrlPath(server, &path) || serverPath(server, &path, &failed);
  }
  if (!located) {
    report(ctl, WYDDIR_OP_MAKE, failed);
    return nullptr;
  }
  auto iface = std::unique_ptr<wydDirInterface>(new wydDirInterface(server, path));
  std::string base;
  if (!iface->refresh(&failed) || !iface->store_->content().platformBase(&base, &failed)) {
    report(ctl, WYDDIR_OP_MAKE, failed);
    return nullptr;
  }
  return iface.release();
}

void wydDirInterface::deleteInterface(wydDirInterface* iface) { delete iface; }

const char* wydDirInterface::getServer() const { return server_.c_str(); }

void wydDirInterface::countChange() {
  ++modCount_;
  if (modCount_ == kNeverCount) modCount_ = 0;
}

bool wydDirInterface::refresh(DirFailure* failed) {
  bool changed = false;
  if (!store_->refresh(&changed, failed)) return false;
  if (changed) countChange();
  return true;
}

uint32_t wydDirInterface::getModCount(WYDYDTL* ctl) {
  DirFailure failed;
  if (!refresh(&failed)) report(ctl, WYDDIR_OP_MODCOUNT, failed);
  return modCount_;
}

bool wydDirInterface::typedDn(unsigned long type, const char* name, std::string* dn,
                              DirFailure* failed) const {
  const char* container = containerOf(type);
  if (container == nullptr) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "unknown entry type " + std::to_string(type));
    return false;
  }
  std::string rdn = name != nullptr && *name != '\0' ? dirRdnText("cn", name) : std::string();
  if (rdn.empty()) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "no entry name");
    return false;
  }
  std::string base;
  if (!store_->content().platformBase(&base, failed)) return false;
  *dn = rdn + "," + container + "," + base;
  return true;
}

bool wydDirInterface::typedKey(unsigned long type, const char* name, std::string* dn,
                               std::string* key, DirFailure* failed) {
  if (typedKeysCount_ != modCount_) {
    typedKeys_.clear();
    typedKeysCount_ = modCount_;
  }
  std::string id = std::to_string(type) + "\n" + (name != nullptr ? name : "");
  auto found = typedKeys_.find(id);
  if (found != typedKeys_.end()) {
    *dn = found->second.first;
    *key = found->second.second;
    return true;
  }
  if (!typedDn(type, name, dn, failed) || !keyOf(*dn, key, failed)) return false;
  if (typedKeys_.size() >= 1024) typedKeys_.clear();
  typedKeys_.emplace(std::move(id), std::make_pair(*dn, *key));
  return true;
}

int wydDirInterface::bindAs(WYDYDTL* ctl, const char* userDn, const char* password, void*) {
  bound_ = false;
  DirFailure failed;
  if (!refresh(&failed)) {
    report(ctl, WYDDIR_OP_BIND, failed);
    return 0;
  }
  const LdifEntry* user = nullptr;
  DirDn parsed;
  if (userDn != nullptr && dirParseDn(userDn, &parsed)) {
    user = store_->content().find(parsed.key);
    std::string base;
    DirDn baseDn;
    if (user == nullptr && store_->content().platformBase(&base, &failed) &&
        dirParseDn(base, &baseDn) && !baseDn.parent.empty() &&
        dirParseDn(std::string(userDn) + "," + baseDn.parent, &parsed)) {
      user = store_->content().find(parsed.key);
    }
  }
  if (user == nullptr || !dirPasswordMatches(user->record.find("userPassword"), password)) {
    report(ctl, WYDDIR_OP_BIND,
           failure(WYDDIR_RC_BIND, std::string("invalid credentials for ") +
                                       (userDn != nullptr ? userDn : "(no user)")));
    return 0;
  }
  bound_ = true;
  return 1;
}

int wydDirInterface::search(WYDYDTL* ctl, const std::string& dn, int scope,
                            const char* filterText) {
  results_.clear();
  DirFailure failed;
  std::string key;
  std::string filterError;
  std::unique_ptr<DirFilter> filter;
  if (scope < 0 || scope > 2) {
    failed = failure(WYDDIR_RC_ARGUMENT, "bad search scope " + std::to_string(scope));
  } else {
    filter = DirFilter::parse(filterText, &filterError);
    if (filter == nullptr)
      failed = failure(WYDDIR_RC_ARGUMENT, "bad search filter: " + filterError);
  }
  if (failed.retCode != 0 || !refresh(&failed) || !keyOf(dn, &key, &failed)) {
    report(ctl, WYDDIR_OP_SEARCH, failed);
    return -1;
  }
  if (store_->content().find(key) == nullptr) {
    if (scope == 0) return 0;
    report(ctl, WYDDIR_OP_SEARCH, failure(WYDDIR_RC_SEARCH, dn));
    return -1;
  }
  for (const LdifEntry* entry : store_->content().select(key, scope)) {
    if (!filter->matches(entry->record)) continue;
    auto found = std::make_unique<wydFreeForm>();
    found->assign(entry->record);
    results_.push_back(std::move(found));
  }
  return static_cast<int>(results_.size());
}

int wydDirInterface::getEntriesFromBase(WYDYDTL* ctl, const char* name, int scope,
                                        const char* filter) {
  DirFailure failed;
  std::string base;
  if (!refresh(&failed) || !store_->content().platformBase(&base, &failed)) {
    results_.clear();
    report(ctl, WYDDIR_OP_SEARCH, failed);
    return -1;
  }
  std::string dn = name != nullptr && *name != '\0' ? std::string(name) + "," + base : base;
  return search(ctl, dn, scope, filter);
}

int wydDirInterface::getEntries(WYDYDTL* ctl, const char* dn, int scope, const char* filter) {
  return search(ctl, dn != nullptr ? dn : "", scope, filter);
}

int wydDirInterface::CountEntries(WYDYDTL*) const { return static_cast<int>(results_.size()); }

wydFreeForm* wydDirInterface::getEntry(WYDYDTL* ctl, int index) {
  if (index < 0 || static_cast<size_t>(index) >= results_.size()) {
    report(ctl, WYDDIR_OP_GETENTRY,
           failure(WYDDIR_RC_ARGUMENT, "no search entry " + std::to_string(index)));
    return nullptr;
  }
  return results_[static_cast<size_t>(index)].get();
}

int wydDirInterface::list(WYDYDTL* ctl, unsigned long type, char*** names, void*) {
  listNames_.clear();
  listView_.clear();
  if (names != nullptr) *names = nullptr;
  DirFailure failed;
  const char* container = containerOf(type);
  std::string base;
  std::string key;
  if (names == nullptr || container == nullptr) {
    failed = failure(WYDDIR_RC_ARGUMENT, "bad list request for entry type " + std::to_string(type));
  }
  if (failed.retCode != 0 || !refresh(&failed) || !store_->content().platformBase(&base, &failed) ||
      !keyOf(std::string(container) + "," + base, &key, &failed)) {
    report(ctl, WYDDIR_OP_LIST, failed);
    return 0;
  }
  if (store_->content().find(key) == nullptr) {
    report(ctl, WYDDIR_OP_LIST, failure(WYDDIR_RC_SEARCH, std::string(container) + "," + base));
    return 0;
  }
  for (const LdifEntry* entry : store_->content().select(key, 1)) {
    const DirAttribute* cn = entry->record.find("cn");
    if (cn != nullptr && !cn->values.empty()) listNames_.push_back(cn->values[0]);
  }
  if (listNames_.empty()) return 0;
  for (std::string& name : listNames_) listView_.push_back(name.data());
  listView_.push_back(nullptr);
  *names = listView_.data();
  return static_cast<int>(listNames_.size());
}

int wydDirInterface::get(WYDYDTL* ctl, const char* name, unsigned long type, wydFreeForm* entry,
                         void*) {
  DirFailure failed;
  std::string dn;
  std::string key;
  if (entry == nullptr ||
      (entry->entryType() != WYD_ENTRY_FREEFORM && entry->entryType() != type)) {
    failed =
        failure(WYDDIR_RC_ARGUMENT, "entry object does not fit entry type " + std::to_string(type));
  }
  if (failed.retCode != 0 || !refresh(&failed) || !typedKey(type, name, &dn, &key, &failed)) {
    report(ctl, WYDDIR_OP_GET, failed);
    return 0;
  }
  const LdifEntry* found = store_->content().find(key);
  if (found == nullptr) {
    report(ctl, WYDDIR_OP_GET, failure(WYDDIR_RC_SEARCH, dn));
    return 0;
  }
  entry->assign(found->record);
  return 1;
}

int wydDirInterface::exists(WYDYDTL* ctl, const char* name, unsigned long type, void*) {
  DirFailure failed;
  std::string dn;
  std::string key;
  if (!refresh(&failed) || !typedDn(type, name, &dn, &failed) || !keyOf(dn, &key, &failed)) {
    report(ctl, WYDDIR_OP_EXISTS, failed);
    return 0;
  }
  return store_->content().find(key) != nullptr ? 1 : 0;
}

bool wydDirInterface::write(const std::function<bool(LdifContent&, DirFailure*)>& change,
                            DirFailure* failed) {
  if (!bound_) {
    *failed = failure(WYDDIR_RC_NOT_BOUND, "writing needs a successful bindAs first");
    return false;
  }
  // A change seen by the update and not yet by this interface counts too.
  if (!refresh(failed) || !store_->update(change, failed)) return false;
  countChange();
  return true;
}

int wydDirInterface::add(WYDYDTL* ctl, wydFreeForm* entry, void*) {
  DirFailure failed;
  std::string dn = entry != nullptr ? entry->dn_ : std::string();
  if (entry == nullptr) {
    failed = failure(WYDDIR_RC_ARGUMENT, "no entry");
  } else if (dn.empty() && entry->entryType() == WYD_ENTRY_FREEFORM) {
    failed = failure(WYDDIR_RC_ARGUMENT, "a free-form entry needs a DN to be added");
  } else if (dn.empty() && refresh(&failed)) {
    typedDn(entry->entryType(), entry->getName(), &dn, &failed);
  }
  if (dn.empty()) {
    report(ctl, WYDDIR_OP_ADD, failed);
    return 0;
  }
  DirRecord record = entry->toRecord();
  record.dn = dn;
  if (!write([&record](LdifContent& content, DirFailure* f) { return content.add(record, f); },
             &failed)) {
    report(ctl, WYDDIR_OP_ADD, failed);
    return 0;
  }
  entry->dn_ = dn;
  entry->changes_.clear();
  return 1;
}

int wydDirInterface::modify(WYDYDTL* ctl, wydFreeForm* entry, void*) {
  DirFailure failed;
  std::string key;
  if (entry == nullptr || entry->dn_.empty()) {
    failed = failure(WYDDIR_RC_ARGUMENT, "the entry has not been read");
  }
  if (failed.retCode != 0 || !keyOf(entry->dn_, &key, &failed)) {
    report(ctl, WYDDIR_OP_MODIFY, failed);
    return 0;
  }
  if (entry->changes_.empty()) return 1;
  auto change = [&](LdifContent& content, DirFailure* f) {
    const LdifEntry* stored = content.find(key);
    if (stored == nullptr) {
      *f = failure(WYDDIR_RC_SEARCH, entry->dn_);
      return false;
    }
    DirRecord record = stored->record;
    for (const wydFreeForm::Change& c : entry->changes_) {
      DirAttribute* attribute = record.find(c.name);
      if (c.replace && c.values.empty()) {
        std::erase_if(record.attributes,
                      [&](const DirAttribute& a) { return dirEqualNoCase(a.name, c.name); });
        continue;
      }
      if (attribute == nullptr) {
        record.attributes.push_back(DirAttribute{c.name, {}});
        attribute = &record.attributes.back();
      }
      if (c.replace) {
        attribute->values = c.values;
        continue;
      }
      for (const std::string& value : c.values) {
        if (std::find(attribute->values.begin(), attribute->values.end(), value) !=
            attribute->values.end()) {
          *f = failure(WYDDIR_RC_EXISTS, c.name + " of " + entry->dn_ + " holds the value already");
          return false;
        }
        attribute->values.push_back(value);
      }
    }
    return content.replace(key, std::move(record), f);
  };
  if (!write(change, &failed)) {
    report(ctl, WYDDIR_OP_MODIFY, failed);
    return 0;
  }
  entry->changes_.clear();
  return 1;
}

int wydDirInterface::remove(WYDYDTL* ctl, const char* name, unsigned long type, void*) {
  DirFailure failed;
  std::string dn;
  std::string key;
  bool ok = refresh(&failed) && typedDn(type, name, &dn, &failed) && keyOf(dn, &key, &failed) &&
            write([&key](LdifContent& content, DirFailure* f) { return content.remove(key, f); },
                  &failed);
  if (!ok) {
    report(ctl, WYDDIR_OP_REMOVE, failed);
    return 0;
  }
  return 1;
}

void wydDirInterface::setCSize(unsigned long) {}

void wydDirInterface::setCTime(unsigned long) {}

std::string wydDirEscape(const char* name) {
  std::string rdn = dirRdnText("cn", name != nullptr ? name : "");
  return rdn.empty() ? rdn : rdn.substr(3);
}
