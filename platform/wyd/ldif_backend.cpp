// The directory back end over one LDIF file.
#include "platform/wyd/ldif_backend.h"

#include <algorithm>

#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_filter.h"
#include "platform/wyd/dir_password.h"
#include "platform/wyd/wyd_dir.h"

namespace {

// Answers directory calls from the content that store_ holds for the file. A call runs refresh
// before it looks at that content, so an outside change is loaded, and counted, first. Reads turn
// a DN into its comparison key and look it up; writes pass store_ a function that edits the
// content, and need an earlier successful bind. Entry pointers hold only until the content changes
// and key pointers until keys_ is cleared, so both are used at once or copied.
constexpr uint32_t kNeverCount = 0xFFFFFFFF;
// Keys kept at most; a caller reads a handful of DNs again and again, so
// the keys start afresh when a wider use fills the map.
constexpr size_t kKeptKeys = 256;

DirFailure failure(uint32_t retCode, std::string text) {
  return DirFailure{retCode, 0, std::move(text)};
}

// Applies one entry's changes to its stored record.
bool applyChanges(const std::string& dn, const std::vector<DirChange>& changes,
                  DirRecord* record, DirFailure* failed) {
  // Changes apply in order, each seeing what the one before left. A failure midway leaves the
  // record partly changed; modify passes a copy and drops it then.
  for (const DirChange& c : changes) {
    DirAttribute* attribute = record->find(c.name);
    if (c.replace && c.values.empty()) {
      // A replace without values deletes the attribute, and is no error when the attribute is
      // absent.
      std::erase_if(record->attributes,
                    [&](const DirAttribute& a) { return dirEqualNoCase(a.name, c.name); });
      continue;
    }
    if (attribute == nullptr) {
      record->attributes.push_back(DirAttribute{c.name, {}});
      // Taken after the push_back, which may move the attributes and leave older pointers
      // dangling.
      attribute = &record->attributes.back();
    }
    if (c.replace) {
      attribute->values = c.values;
      continue;
    }
    for (const std::string& value : c.values) {
      // Compares exactly, case included. Values added earlier in the loop count too, so adding "a"
      // and "a" in one change fails at the second.
      if (std::find(attribute->values.begin(), attribute->values.end(), value) !=
          attribute->values.end()) {
        *failed = failure(WYDDIR_RC_EXISTS, c.name + " of " + dn + " holds the value already");
        return false;
      }
      attribute->values.push_back(value);
    }
  }
  return true;
}

}  // namespace

LdifBackend::LdifBackend(std::string path) : store_(std::move(path)) {}

const std::string* LdifBackend::keyOf(const std::string& dn, DirFailure* failed) {
  auto kept = keys_.find(dn);
  if (kept != keys_.end()) return &kept->second;
  DirDn parsed;
  if (!dirParseDn(dn, &parsed)) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "malformed DN \"" + dn + "\"");
    return nullptr;
  }
  // Clearing must come before the insertion, or the pointer returned would dangle. It ends
  // pointers from earlier calls: with 256 keys kept, the next new DN empties the map. Malformed
  // DNs are not kept.
  if (keys_.size() >= kKeptKeys) keys_.clear();
  return &keys_.emplace(dn, std::move(parsed.key)).first->second;
}

void LdifBackend::countChange() {
  ++modCount_;
  // Skips the reserved value: 0xFFFFFFFE is followed by 0, not by 0xFFFFFFFF.
  if (modCount_ == kNeverCount) modCount_ = 0;
}

bool LdifBackend::refresh(DirFailure* failed) {
  bool changed = false;
  if (!store_.refresh(&changed, failed)) return false;
  if (changed) countChange();
  return true;
}

bool LdifBackend::platformBase(std::string* dn, DirFailure* failed) {
  return refresh(failed) && store_.content().platformBase(dn, failed);
}

bool LdifBackend::modCount(uint32_t* count, DirFailure* failed) {
  // The count is handed out even when the refresh fails; it is then the last one known.
  const bool fresh = refresh(failed);
  *count = modCount_;
  return fresh;
}

bool LdifBackend::bind(const char* userDn, const char* password, DirFailure* failed) {
  // Cleared first, so a failed bind also ends an earlier successful one.
  bound_ = false;
  if (!refresh(failed)) return false;
  const LdifEntry* user = nullptr;
  DirDn parsed;
  if (userDn != nullptr && dirParseDn(userDn, &parsed)) {
    user = store_.content().find(parsed.key);
    std::string base;
    DirDn baseDn;
    DirFailure ignored;
    // A name not found as a full DN is tried once more beside the base entry: with base
    // "dc=Vesk,dc=x", "cn=a" becomes "cn=a,dc=x". Without a base this step is skipped and the bind
    // fails as for an unknown user.
    if (user == nullptr && store_.content().platformBase(&base, &ignored) &&
        dirParseDn(base, &baseDn) && !baseDn.parent.empty() &&
        dirParseDn(std::string(userDn) + "," + baseDn.parent, &parsed)) {
      user = store_.content().find(parsed.key);
    }
  }
  // An unknown user and a wrong password give the same failure, so the caller cannot tell them
  // apart.
  if (user == nullptr || !dirPasswordMatches(user->record.find("userPassword"), password)) {
    *failed = failure(WYDDIR_RC_BIND, std::string("invalid credentials for ") +
                                          (userDn != nullptr ? userDn : "(no user)"));
    return false;
  }
  bound_ = true;
  return true;
}

bool LdifBackend::search(const std::string& dn, int scope, const char* filterText,
                         std::vector<DirRecord>* entries, DirFailure* failed) {
  entries->clear();
  std::string filterError;
  std::unique_ptr<DirFilter> filter = DirFilter::parse(filterText, &filterError);
  if (filter == nullptr) {
    *failed = failure(WYDDIR_RC_ARGUMENT, "bad search filter: " + filterError);
    return false;
  }
  const std::string* key = nullptr;
  if (!refresh(failed) || (key = keyOf(dn, failed)) == nullptr) return false;
  if (store_.content().find(*key) == nullptr) {
    // A missing base entry is an empty success for scope 0, but a failure for the wider scopes.
    if (scope == 0) return true;
    *failed = failure(WYDDIR_RC_SEARCH, dn);
    return false;
  }
  for (const LdifEntry* entry : store_.content().select(*key, scope)) {
    if (filter->matches(entry->record)) entries->push_back(entry->record);
  }
  return true;
}

bool LdifBackend::readBelowBase(const std::string& relative, std::string* dn, bool* found,
                                const RecordUse& use, DirFailure* failed) {
  *found = false;
  const std::string* base = nullptr;
  if (!refresh(failed) || (base = store_.content().platformBase(failed)) == nullptr) return false;
  dn->reserve(relative.size() + 1 + base->size());
  // The full DN is left in dn even when no entry is found: "cn=a" under "dc=Vesk,dc=x" gives
  // "cn=a,dc=Vesk,dc=x".
  dn->assign(relative).append(1, ',').append(*base);
  const std::string* key = keyOf(*dn, failed);
  if (key == nullptr) return false;
  const LdifEntry* entry = store_.content().find(*key);
  // A missing entry is a success with found false; use is not called.
  if (entry == nullptr) return true;
  *found = true;
  use(entry->record);
  return true;
}

bool LdifBackend::write(const LdifStore::Change& change, DirFailure* failed) {
  if (!bound_) {
    *failed = failure(WYDDIR_RC_NOT_BOUND, "writing needs a successful bindAs first");
    return false;
  }
  // A change seen by the update and not yet by this interface counts too.
  if (!refresh(failed) || !store_.update(change, failed)) return false;
  // Reached only when the update succeeded. After an outside change the count moves twice: 5 to 6
  // in refresh, then 6 to 7 here.
  countChange();
  return true;
}

bool LdifBackend::add(const DirRecord& record, DirFailure* failed) {
  return write([&record](LdifContent& content, DirFailure* f) { return content.add(record, f); },
               failed);
}

bool LdifBackend::modify(const std::string& dn, const std::vector<DirChange>& changes,
                         DirFailure* failed) {
  const std::string* kept = keyOf(dn, failed);
  if (kept == nullptr) return false;
  // Copied so that the change does not depend on keys_, whose strings go when the map is cleared.
  const std::string key = *kept;
  return write(
      [&](LdifContent& content, DirFailure* f) {
        const LdifEntry* stored = content.find(key);
        if (stored == nullptr) {
          *f = failure(WYDDIR_RC_SEARCH, dn);
          return false;
        }
        // Edits a copy: when a change or the naming check in replace fails, the stored entry stays
        // as it was.
        DirRecord record = stored->record;
        return applyChanges(dn, changes, &record, f) &&
               content.replace(key, std::move(record), f);
      },
      failed);
}

bool LdifBackend::remove(const std::string& dn, DirFailure* failed) {
  const std::string* kept = keyOf(dn, failed);
  if (kept == nullptr) return false;
  const std::string key = *kept;
  return write([&key](LdifContent& content, DirFailure* f) { return content.remove(key, f); },
               failed);
}
