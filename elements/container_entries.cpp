// ContainerEntries: one container's entries from one search, by name.
#include "elements/container_entries.h"

#include "platform/wyd/wyd_dir.h"

namespace {

// The first relative name of dn: up to its first ',' that no '\' escapes.
std::string FirstRdn(const char* dn) {
  std::string rdn;
  for (const char* c = dn; *c != '\0' && *c != ','; ++c) {
    rdn += *c;
    if (*c == '\\' && c[1] != '\0') rdn += *++c;
  }
  return rdn;
}

}  // namespace

bool ContainerEntries::Read(wydDirInterface* directory, WYDYDTL* ctl, const char* container) {
  Clear();
  const int count = directory->getEntriesFromBase(ctl, container, 1, nullptr);
  if (count < 0) return false;
  entries_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const wydFreeForm* entry = directory->getEntry(ctl, i);
    if (entry == nullptr) continue;
    entries_.push_back(*entry);
    byRdn_.emplace(FirstRdn(entry->getDN()), entries_.size() - 1);
  }
  return true;
}

void ContainerEntries::Clear() {
  entries_.clear();
  byRdn_.clear();
}

const wydFreeForm* ContainerEntries::Find(const char* name) const {
  if (name == nullptr || *name == '\0') return nullptr;
  const auto found = byRdn_.find("cn=" + wydDirEscape(name));
  return found != byRdn_.end() ? &entries_[found->second] : nullptr;
}
