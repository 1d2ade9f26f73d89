// What wydDirInterface needs of a directory back end: the LDIF file
// (ldif_backend.h) or an LDAP server (ldap_backend.h). DNs are full DNs in
// LDAPv3 form; a failed step fills the DirFailure and returns false.
#ifndef ZEB_PLATFORM_WYD_DIR_BACKEND_H_
#define ZEB_PLATFORM_WYD_DIR_BACKEND_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wyd/dir_failure.h"
#include "platform/wyd/dir_record.h"

class DirBackend {
 public:
  virtual ~DirBackend() = default;

  // The platform's base entry: the one entry whose first RDN is dc=Vesk.
  virtual bool platformBase(std::string* dn, DirFailure* failure) = 0;

  // A number that changes on every write to the directory, by anyone, and
  // never on a read; never 0xFFFFFFFF.
  virtual bool modCount(uint32_t* count, DirFailure* failure) = 0;

  // Binds as userDn (a full DN, or a name below the directory's root, the
  // parent of the base entry) for the writes that follow.
  virtual bool bind(const char* userDn, const char* password, DirFailure* failure) = 0;

  // Entries from dn with scope 0 (the entry), 1 (its children) or 2 (the
  // subtree) that match filter (null: all). A scope-0 search of a missing
  // entry finds nothing; a missing base of a wider search is a failure.
  virtual bool search(const std::string& dn, int scope, const char* filter,
                      std::vector<DirRecord>* entries, DirFailure* failure) = 0;

  // Reads the entry at relative (its RDNs down from the base entry, e.g.
  // "cn=A,dc=Bridge"): *dn gets its full DN, and when the entry exists
  // *found is set and use is called with its record. Here a platformBase
  // and a scope-0 search; the LDIF file takes a single look at the file.
  using RecordUse = std::function<void(const DirRecord&)>;
  virtual bool readBelowBase(const std::string& relative, std::string* dn, bool* found,
                             const RecordUse& use, DirFailure* failure);

  virtual bool add(const DirRecord& record, DirFailure* failure) = 0;
  virtual bool modify(const std::string& dn, const std::vector<DirChange>& changes,
                      DirFailure* failure) = 0;
  virtual bool remove(const std::string& dn, DirFailure* failure) = 0;
};

#endif  // ZEB_PLATFORM_WYD_DIR_BACKEND_H_
