// The platform's directory interface, wydDirInterface, standing in over an
// LDIF file or an LDAP server.
//
// Settings (environment variables of the stand-in):
//   WYDDIRURL   The configured directory: a FILE:/// URL naming the LDIF file,
//               e.g. FILE:///home/me/run/directory.ldif, or the ldap:// (or
//               ldaps://) URL of an LDAP server. makeInterface with no URL
//               opens it; without it, makeInterface fails.
//   WYDDIRTIMEOUT  Seconds that one LDAP operation, or the connection to the
//               server, may take (default 10).
//   WYDNODENAME Not read here: the name of this host's node entry, read by the
//               agent and the audit-log utility. It lets a run script give
//               the node a fixed name whatever the host is called.
//
// The directory: the platform's entries live below its base entry
// "dc=Vesk,<root>", the one entry of the file whose first RDN is dc=Vesk.
// Names "below the platform's root" (getEntriesFromBase) are completed with
// ",dc=Vesk,<root>". Typed entries live in containers under the base:
//   business elements  dc=BusinessElement   bridges    dc=Bridge
//   clients            dc=Client            startup    dc=Startup
//   locations          dc=Location          audits     dc=Audit
//   nodes              dc=Node
// and the agent also reads dc=Access, dc=BusinessFlow, dc=BusinessService
// and dc=HttpProxy. An entry of a type is "cn=<name>,<container>,dc=Vesk,
// <root>", the name escaped as an RFC 4514 value.
//
// Servers: makeInterface takes a FILE:/// URL or an ldap:// URL. While the
// configured directory is a file, an ldap://host:port URL names the server
// of the access entry (under dc=Access of that file) whose cn is "host:port"
// ("host" for port 389). That server's directory is the file of the entry's
// "directoryURL" (a FILE:/// URL) or, without one, the configured file
// itself. So the master server that the agent updates may be a second file.
// Otherwise an ldap:// URL reaches that LDAP server (ldap_backend.h).
//
// Files are read on every call that finds them changed (so edits by hand and
// writes by other processes show at once) and rewritten whole and atomically
// by add, modify and remove, which need a successful bindAs first. Comments
// and line layout of the file do not survive a rewrite. An LDAP server is
// read anonymously; bindAs binds for the writes that follow.
//
// Failures: calls that fail fill the caller's exception block (WYDYDTL) and
// call its handler with a wydDirRetCode, the wydDirOp, a reason and a detail
// text. Texts never hold a password.
//
// One interface is used by one thread at a time.
#ifndef ZEB_PLATFORM_WYD_WYD_DIR_H_
#define ZEB_PLATFORM_WYD_WYD_DIR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wyd/wyd_entries.h"
#include "platform/wyd/wyd_ydtl.h"

class DirBackend;
struct DirFailure;
struct DirRecord;

// Return codes passed to the error handler.
enum wydDirRetCode : uint32_t {
  WYDDIR_RC_NOT_CONFIGURED = 121,  // no usable URL (WYDDIRURL unset or not FILE:///)
  WYDDIR_RC_FILE = 122,            // the file cannot be read or written; reason errno
  WYDDIR_RC_SEARCH = 123,          // LDIF search failed: no such entry or base
  WYDDIR_RC_SYNTAX = 124,          // malformed LDIF file; reason the line number
  WYDDIR_RC_ARGUMENT = 125,        // bad DN, filter, scope, index, entry type or name
  WYDDIR_RC_BIND = 126,            // invalid credentials
  WYDDIR_RC_NOT_BOUND = 127,       // a write on an interface not bound
  WYDDIR_RC_EXISTS = 128,          // the entry or value exists already
  WYDDIR_RC_NO_SERVER = 129,       // no access entry names the server of the URL
  WYDDIR_RC_NOT_LEAF = 130,        // remove of an entry with entries below it
  WYDDIR_RC_CONNECT = 131,         // the LDAP server cannot be reached; reason the LDAP code
  WYDDIR_RC_SERVER = 132,          // the LDAP server refused the operation; reason the LDAP code
  WYDDIR_RC_INSECURE = 133,        // a password would travel in clear to a remote server
};

// Operations, passed to the error handler as its opType.
enum wydDirOp : uint32_t {
  WYDDIR_OP_MAKE = 1,
  WYDDIR_OP_BIND,
  WYDDIR_OP_SEARCH,
  WYDDIR_OP_GETENTRY,
  WYDDIR_OP_LIST,
  WYDDIR_OP_GET,
  WYDDIR_OP_EXISTS,
  WYDDIR_OP_ADD,
  WYDDIR_OP_MODIFY,
  WYDDIR_OP_REMOVE,
  WYDDIR_OP_MODCOUNT,
};

class wydDirInterface {
 public:
  // Opens the directory of url (null: the configured one, WYDDIRURL).
  // options: none are defined; pass 0. Returns null on failure.
  static wydDirInterface* makeInterface(WYDYDTL* ctl, unsigned long options, const char* url);
  static void deleteInterface(wydDirInterface* iface);

  ~wydDirInterface();
  wydDirInterface(const wydDirInterface&) = delete;
  wydDirInterface& operator=(const wydDirInterface&) = delete;

  // The URL the interface was made for.
  const char* getServer() const;

  // A number that changes whenever the directory changes, by this interface
  // or anyone else, and never on a read alone; never 0xFFFFFFFF.
  uint32_t getModCount(WYDYDTL* ctl);

  // Binds as userDn, a full DN or a name below the directory's root (the
  // parent of the base entry). 1: bound. A file checks the userPassword of
  // the entry; a server takes a simple bind, which sends the password only
  // to a loopback host or over TLS (StartTLS, the server's certificate
  // checked) and is refused otherwise.
  int bindAs(WYDYDTL* ctl, const char* userDn, const char* password, void* reserved = nullptr);

  // Searches from name completed below the platform's root, or from the full
  // DN, with scope 0 (the entry itself), 1 (one level) or 2 (subtree) and a
  // string filter (null: every entry). Returns the entry count, -1 on
  // failure. A scope-0 search of a missing entry finds 0 entries.
  int getEntriesFromBase(WYDYDTL* ctl, const char* name, int scope, const char* filter);
  int getEntries(WYDYDTL* ctl, const char* dn, int scope, const char* filter);

  // The last search's entries, owned by the interface and valid until the
  // next search or the interface's deletion.
  int CountEntries(WYDYDTL* ctl) const;
  wydFreeForm* getEntry(WYDYDTL* ctl, int index);

  // Fills *names with the names of the entries of a type; the array is
  // null-terminated, owned by the interface and valid until the next list.
  // Returns the count; 0 with *names null when there are none or on failure.
  int list(WYDYDTL* ctl, unsigned long type, char*** names, void* reserved = nullptr);

  // Reads the entry of a type by name into entry, which must be made for
  // that type (or be a plain wydFreeForm). 1: read.
  int get(WYDYDTL* ctl, const char* name, unsigned long type, wydFreeForm* entry,
          void* reserved = nullptr);

  // 1 when the entry of a type exists, else 0 (no error report).
  int exists(WYDYDTL* ctl, const char* name, unsigned long type, void* reserved = nullptr);

  // Adds entry: at its DN, or (a typed entry without one) under its type's
  // container by its name. 1: written.
  int add(WYDYDTL* ctl, wydFreeForm* entry, void* reserved = nullptr);

  // Writes the changes made to entry (addAttr, setAttrValue) since it was
  // read. 1: written, or nothing to write.
  int modify(WYDYDTL* ctl, wydFreeForm* entry, void* reserved = nullptr);

  // Removes the entry of a type by name. 1: removed.
  int remove(WYDYDTL* ctl, const char* name, unsigned long type, void* reserved = nullptr);

  // The toolkit's cache size and time. The stand-in keeps no cache (a file's
  // copy is checked on every call), so these change nothing.
  void setCSize(unsigned long size);
  void setCTime(unsigned long seconds);

 private:
  wydDirInterface(std::string server, std::unique_ptr<DirBackend> backend);

  // The DN of the entry of a type by name, and its RDNs below the base entry.
  bool typedDn(unsigned long type, const char* name, std::string* dn, DirFailure* failure);
  bool relativeDn(unsigned long type, const char* name, std::string* relative,
                  DirFailure* failure);
  bool readTyped(unsigned long type, const char* name,
                 const std::function<void(const DirRecord&)>& use, DirFailure* failure);
  int search(WYDYDTL* ctl, const std::string& dn, int scope, const char* filter);

  std::string server_;
  std::unique_ptr<DirBackend> backend_;
  uint32_t modCount_ = 0;
  std::vector<std::unique_ptr<wydFreeForm>> results_;
  std::vector<std::string> listNames_;
  std::vector<char*> listView_;
};

// The name escaped as an RFC 4514 RDN value ("a\,b" for "a,b"), for callers
// that build DNs from names themselves.
std::string wydDirEscape(const char* name);

#endif  // ZEB_PLATFORM_WYD_WYD_DIR_H_
