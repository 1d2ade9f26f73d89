// The directory back end over one LDIF file (ldif_store.h): the file is read
// again whenever it changed, and every write rewrites it whole. Writes need
// a successful bind, checked against the userPassword values in the file.
// Each call looks at the file once; the keys of the DNs it was asked for are
// kept, so that a DN read again is not parsed again.
#ifndef ZEB_PLATFORM_WYD_LDIF_BACKEND_H_
#define ZEB_PLATFORM_WYD_LDIF_BACKEND_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/wyd/dir_backend.h"
#include "platform/wyd/ldif_store.h"

class LdifBackend : public DirBackend {
 public:
  explicit LdifBackend(std::string path);

  bool platformBase(std::string* dn, DirFailure* failure) override;
  bool modCount(uint32_t* count, DirFailure* failure) override;
  bool bind(const char* userDn, const char* password, DirFailure* failure) override;
  bool search(const std::string& dn, int scope, const char* filter,
              std::vector<DirRecord>* entries, DirFailure* failure) override;
  bool readBelowBase(const std::string& relative, std::string* dn, bool* found,
                     const RecordUse& use, DirFailure* failure) override;
  bool add(const DirRecord& record, DirFailure* failure) override;
  bool modify(const std::string& dn, const std::vector<DirChange>& changes,
              DirFailure* failure) override;
  bool remove(const std::string& dn, DirFailure* failure) override;

 private:
  // Brings the store up to date, counting a change.
  bool refresh(DirFailure* failure);
  bool write(const LdifStore::Change& change, DirFailure* failure);
  void countChange();
  // The comparison key of dn, parsed at its first use; null (failure
  // filled) for a malformed DN.
  const std::string* keyOf(const std::string& dn, DirFailure* failure);

  LdifStore store_;
  std::unordered_map<std::string, std::string> keys_;  // DN text -> key
  uint32_t modCount_ = 1;
  bool bound_ = false;
};

#endif  // ZEB_PLATFORM_WYD_LDIF_BACKEND_H_
