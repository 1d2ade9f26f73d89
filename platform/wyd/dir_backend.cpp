// What every directory back end does alike.
#include "platform/wyd/dir_backend.h"

// Joins relative to the platform base's DN and reads that one entry at scope 0; a missing entry is
// success with *found false and use not called.
bool DirBackend::readBelowBase(const std::string& relative, std::string* dn, bool* found,
                               const RecordUse& use, DirFailure* failure) {
  *found = false;
  std::vector<DirRecord> entries;
  if (!platformBase(dn, failure)) return false;
  *dn = relative + "," + *dn;
  if (!search(*dn, 0, nullptr, &entries, failure)) return false;
  if (entries.empty()) return true;
  *found = true;
  use(entries.front());
  return true;
}
