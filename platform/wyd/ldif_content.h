// The entries of one LDIF file, indexed by normalised DN, with the platform's
// base entry ("dc=Vesk," and the root) found among them.
#ifndef ZEB_PLATFORM_WYD_LDIF_CONTENT_H_
#define ZEB_PLATFORM_WYD_LDIF_CONTENT_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_failure.h"
#include "platform/wyd/dir_record.h"

struct LdifEntry {
  DirRecord record;
  DirDn dn;
};

class LdifContent {
 public:
  // Replaces the content with the entries of text (read from source). Each
  // entry's DN must be well formed and unique; the values of its RDN are
  // added to its attributes when the file leaves them out.
  bool parse(std::string_view text, const std::string& source, DirFailure* failure);

  std::string format() const;

  const LdifEntry* find(const std::string& key) const;

  // Every entry, in file order.
  const std::vector<LdifEntry>& entries() const { return entries_; }

  // Entries of a search from the base entry with key baseKey: scope 0 the
  // base itself, 1 its children, 2 the base and everything below it. Empty
  // when the base does not exist.
  std::vector<const LdifEntry*> select(const std::string& baseKey, int scope) const;

  // The DN of the platform's base entry, the one entry whose first RDN is
  // "dc=Vesk", found when the entries last changed; valid until they change
  // again. Null, failure filled, when there is none or more than one.
  const std::string* platformBase(DirFailure* failure) const;
  bool platformBase(std::string* dn, DirFailure* failure) const;

  // Adds an entry whose parent exists and whose DN is not taken.
  bool add(DirRecord record, DirFailure* failure);

  // Replaces an entry's attributes by those of record (same DN). The RDN's
  // values must stay.
  bool replace(const std::string& key, DirRecord record, DirFailure* failure);

  bool remove(const std::string& key, DirFailure* failure);

 private:
  bool hasChildren(const std::string& key) const;
  // Adds the RDN's values missing from the attributes.
  static void completeRdn(LdifEntry* entry);
  void reindex();
  // Finds the platform's base entry again, after the entries changed.
  void locateBase();

  std::vector<LdifEntry> entries_;
  std::unordered_map<std::string, size_t> index_;
  std::string baseDn_;  // empty when baseFailure_ says why there is none
  DirFailure baseFailure_;
};

#endif  // ZEB_PLATFORM_WYD_LDIF_CONTENT_H_
