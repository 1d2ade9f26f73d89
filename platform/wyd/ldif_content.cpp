// Entry lookups, scope selection and the edits that keep the tree sound.
#include "platform/wyd/ldif_content.h"

#include <algorithm>

#include "platform/wyd/ldif_text.h"
#include "platform/wyd/wyd_dir.h"

namespace {

// Holds the entries in file order in a vector, with a hash index from DN key to position, and
// looks up, selects and edits them by key. Parsing builds both aside and installs them only when
// the whole text is good. Edits check first and change afterwards, so a refused one leaves the
// entries alone. The index and the base DN are derived from the vector, so adding or removing an
// entry must bring both up to date. Entry pointers handed out point into the vector and do not
// outlast a change to it.
bool isBelow(const std::string& key, const std::string& baseKey) {
  return key.size() > baseKey.size() + 1 &&
         key.compare(key.size() - baseKey.size(), baseKey.size(), baseKey) == 0 &&
         key[key.size() - baseKey.size() - 1] == ',';
}

DirFailure failed(uint32_t retCode, std::string text) {
  return DirFailure{retCode, 0, std::move(text)};
}

}  // namespace

bool LdifContent::parse(std::string_view text, const std::string& source, DirFailure* failure) {
  std::vector<LdifRecord> records;
  if (!ldifParse(text, source, &records, failure)) return false;
  std::vector<LdifEntry> entries;
  std::unordered_map<std::string, size_t> index;
  for (LdifRecord& record : records) {
    LdifEntry entry;
    std::string where = source + ": line " + std::to_string(record.line) + ": ";
    if (!dirParseDn(record.record.dn, &entry.dn)) {
      *failure = DirFailure{WYDDIR_RC_SYNTAX, static_cast<uint32_t>(record.line),
                            where + "malformed DN \"" + record.record.dn + "\""};
      return false;
    }
    // The size is the position this entry is about to take. Uniqueness goes by key, so two
    // spellings of a DN that share a key clash.
    if (!index.emplace(entry.dn.key, entries.size()).second) {
      *failure = DirFailure{WYDDIR_RC_SYNTAX, static_cast<uint32_t>(record.line),
                            where + "a second entry \"" + record.record.dn + "\""};
      return false;
    }
    // Moved only now, since the messages above still read the record's DN.
    entry.record = std::move(record.record);
    completeRdn(&entry);
    entries.push_back(std::move(entry));
  }
  // Nothing was touched before this point, so a failed parse keeps the former entries, index and
  // base.
  entries_ = std::move(entries);
  index_ = std::move(index);
  locateBase();
  return true;
}

std::string LdifContent::format() const {
  std::vector<const DirRecord*> records;
  // Naming values that completeRdn added are part of the records, so they are written out even if
  // the file read had left them out.
  for (const LdifEntry& entry : entries_) records.push_back(&entry.record);
  return ldifFormat(records);
}

void LdifContent::completeRdn(LdifEntry* entry) {
  // An RDN may hold several pairs, and each is checked. "cn=Bob,dc=x" without a cn attribute gains
  // cn "Bob"; one that has cn "bob" stays as it is, since case is ignored.
  for (const auto& [type, value] : entry->dn.rdn) {
    DirAttribute* attribute = entry->record.find(type);
    if (attribute == nullptr) {
      entry->record.attributes.push_back(DirAttribute{type, {}});
      attribute = &entry->record.attributes.back();
    }
    bool present = std::any_of(attribute->values.begin(), attribute->values.end(),
                               [&value = value](const std::string& v) {
                                 return dirEqualNoCase(v, value);
                               });
    if (!present) attribute->values.push_back(value);
  }
}

void LdifContent::reindex() {
  // Built anew because an erase shifts the later positions: with position 1 gone, the entry at 2
  // is now at 1.
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].dn.key, i);
}

const LdifEntry* LdifContent::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::vector<const LdifEntry*> LdifContent::select(const std::string& baseKey, int scope) const {
  std::vector<const LdifEntry*> out;
  const LdifEntry* base = find(baseKey);
  if (base == nullptr) return out;
  // The base comes first, wherever it stands in the file; the scan below does not add it again, as
  // isBelow needs a longer key.
  if (scope == 0 || scope == 2) out.push_back(base);
  if (scope == 0) return out;
  for (const LdifEntry& entry : entries_) {
    // Below means that the key ends in the base key with a comma before it: for base "dc=a",
    // "ou=b,dc=a" matches and "ou=b,xdc=a" does not.
    if (scope == 1 ? entry.dn.parentKey == baseKey : isBelow(entry.dn.key, baseKey)) {
      out.push_back(&entry);
    }
  }
  return out;
}

bool LdifContent::hasChildren(const std::string& key) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const LdifEntry& entry) { return entry.dn.parentKey == key; });
}

const std::string* LdifContent::platformBase(DirFailure* failure) const {
  // An empty baseDn_ marks that no single base exists. baseFailure_ has meaning only then, as
  // locateBase does not clear it when it finds one.
  if (baseDn_.empty()) {
    *failure = baseFailure_;
    return nullptr;
  }
  return &baseDn_;
}

bool LdifContent::platformBase(std::string* dn, DirFailure* failure) const {
  const std::string* base = platformBase(failure);
  if (base != nullptr) *dn = *base;
  return base != nullptr;
}

void LdifContent::locateBase() {
  baseDn_.clear();
  const LdifEntry* base = nullptr;
  for (const LdifEntry& entry : entries_) {
    const auto& rdn = entry.dn.rdn;
    // Only a first RDN of exactly one pair counts, compared without case, at whatever depth the
    // entry lies.
    if (rdn.size() != 1 || !dirEqualNoCase(rdn[0].first, "dc") ||
        !dirEqualNoCase(rdn[0].second, "Vesk")) {
      continue;
    }
    if (base != nullptr) {
      baseFailure_ = failed(WYDDIR_RC_SEARCH, "two platform base entries: \"" + base->record.dn +
                                                  "\" and \"" + entry.record.dn + "\"");
      // Leaves baseDn_ empty, so two candidates count as no base instead of the first one winning.
      return;
    }
    base = &entry;
  }
  if (base == nullptr) {
    baseFailure_ = failed(WYDDIR_RC_SEARCH, "no platform base entry (dc=Vesk,<root>)");
    return;
  }
  baseDn_ = base->record.dn;
}

bool LdifContent::add(DirRecord record, DirFailure* failure) {
  LdifEntry entry;
  if (!dirParseDn(record.dn, &entry.dn)) {
    *failure = failed(WYDDIR_RC_ARGUMENT, "malformed DN \"" + record.dn + "\"");
    return false;
  }
  if (find(entry.dn.key) != nullptr) {
    *failure = failed(WYDDIR_RC_EXISTS, "entry exists: " + record.dn);
    return false;
  }
  // An entry without a parent is refused as well, so a new root can come only from the file's
  // text.
  if (entry.dn.parentKey.empty() || find(entry.dn.parentKey) == nullptr) {
    *failure = failed(WYDDIR_RC_SEARCH, "no parent entry for " + record.dn);
    return false;
  }
  entry.record = std::move(record);
  completeRdn(&entry);
  // Must precede the push_back, while the size is still the new entry's position.
  index_.emplace(entry.dn.key, entries_.size());
  entries_.push_back(std::move(entry));
  locateBase();
  return true;
}

bool LdifContent::replace(const std::string& key, DirRecord record, DirFailure* failure) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    *failure = failed(WYDDIR_RC_SEARCH, "no such entry: " + record.dn);
    return false;
  }
  LdifEntry& entry = entries_[it->second];
  for (const auto& [type, value] : entry.dn.rdn) {
    const DirAttribute* attribute = record.find(type);
    // Values match without regard to case, so "Bob" may become "bob" in the attribute, while the
    // DN keeps its spelling.
    bool kept = attribute != nullptr &&
                std::any_of(attribute->values.begin(), attribute->values.end(),
                            [&value = value](const std::string& v) {
                              return dirEqualNoCase(v, value);
                            });
    if (!kept) {
      *failure = failed(WYDDIR_RC_ARGUMENT, "the naming value " + type + "=" + value + " of " +
                                                entry.record.dn + " cannot be removed");
      return false;
    }
  }
  // Only the attributes are taken and the DN in record is ignored. Keys and positions thus stay
  // the same, and neither reindex nor locateBase is needed.
  entry.record.attributes = std::move(record.attributes);
  return true;
}

bool LdifContent::remove(const std::string& key, DirFailure* failure) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    *failure = failed(WYDDIR_RC_SEARCH, "no such entry");
    return false;
  }
  // Removing a parent would leave its children without one, which add does not allow either; the
  // children must go first.
  if (hasChildren(key)) {
    *failure =
        failed(WYDDIR_RC_NOT_LEAF, "entry has entries below it: " + entries_[it->second].record.dn);
    return false;
  }
  // The position is read from the index before reindex clears it, which makes the iterator
  // invalid.
  entries_.erase(entries_.begin() + static_cast<long>(it->second));
  reindex();
  // Removing one of two base candidates makes the other the base; removing the only one leaves
  // none.
  locateBase();
  return true;
}
