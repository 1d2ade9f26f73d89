// The directory back end over an LDAP server, through libldap: protocol 3,
// anonymous reads, a simple bind for writes, network and operation time-outs
// (WYDDIRTIMEOUT seconds, default 10), and after a lost connection (a server
// restart) one reconnect, rebind and retry of the operation.
//
// The modification count is derived from the contextCSN of the naming
// context that holds the platform's base entry, which a server with the
// syncprov overlay moves on every write: a 32-bit hash of its values.
//
// A password goes out only to a loopback host or over TLS: ldaps://, or
// StartTLS with the server's certificate checked; otherwise the bind is
// refused before anything is sent. The password is kept (for a rebind) only
// in memory and wiped when replaced or when the back end goes.
#ifndef ZEB_PLATFORM_WYD_LDAP_BACKEND_H_
#define ZEB_PLATFORM_WYD_LDAP_BACKEND_H_

#include <functional>
#include <memory>

#include "platform/wyd/dir_backend.h"

typedef struct ldap LDAP;

class LdapBackend : public DirBackend {
 public:
  // A back end for url; connects on first use. Null for a URL libldap
  // cannot take.
  static std::unique_ptr<LdapBackend> open(const char* url, DirFailure* failure);
  ~LdapBackend() override;
  LdapBackend(const LdapBackend&) = delete;
  LdapBackend& operator=(const LdapBackend&) = delete;

  bool platformBase(std::string* dn, DirFailure* failure) override;
  bool modCount(uint32_t* count, DirFailure* failure) override;
  bool bind(const char* userDn, const char* password, DirFailure* failure) override;
  bool search(const std::string& dn, int scope, const char* filter,
              std::vector<DirRecord>* entries, DirFailure* failure) override;
  bool add(const DirRecord& record, DirFailure* failure) override;
  bool modify(const std::string& dn, const std::vector<DirChange>& changes,
              DirFailure* failure) override;
  bool remove(const std::string& dn, DirFailure* failure) override;

 private:
  LdapBackend(std::string url, std::string host, bool ldaps);

  // Opens the connection (and binds again when a bind was made).
  bool connect(DirFailure* failure);
  void disconnect();
  // Binds the open connection with the kept identity, after StartTLS where
  // the password would otherwise travel in clear; an LDAP result code.
  int bindNow(DirFailure* failure);
  // Runs op on the connection, opening it first; reconnects and runs it once
  // more when the server was lost. Returns op's LDAP result code, or
  // LDAP_SERVER_DOWN with failure filled when no connection could be made.
  int run(const std::function<int(LDAP*)>& op, DirFailure* failure);
  bool searchWith(const std::string& dn, int scope, const char* filter,
                  const char* const* attributes, std::vector<DirRecord>* entries,
                  DirFailure* failure);
  bool write(const char* what, const std::string& dn, const std::function<int(LDAP*)>& op,
             DirFailure* failure);
  // The naming context that holds the base entry, and the base entry.
  bool findBase(DirFailure* failure);
  void forgetPassword();

  std::string url_;
  std::string host_;
  bool ldaps_;
  LDAP* ld_ = nullptr;
  std::string base_;
  std::string context_;
  std::string bindDn_;
  std::string password_;
  bool bound_ = false;
};

#endif  // ZEB_PLATFORM_WYD_LDAP_BACKEND_H_
