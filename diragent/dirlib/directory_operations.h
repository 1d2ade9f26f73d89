// The directory operations that both back ends of the library serve, declared
// once: the connection facade DConnection, which serves them over LDAP or
// hands each one to its flat file, and the flat file FFConnection. Both
// classes name WYTDS_DIRECTORY_OPERATIONS in their bodies, so that the two
// cannot drift apart. Neither has a base class or a virtual operation: a call
// is a plain member call, and the facade finds its flat file by the kind of
// its handle.
//
// Each operation takes a trailing exc: cleared at the start or on success, and
// on failure set to one new exception, which the caller owns; a null exc gets
// none. Texts and objects handed out are new and released by the caller. What
// one back end does beyond this is said in its own header.
#ifndef ZEB_DIRAGENT_DIRLIB_DIRECTORY_OPERATIONS_H_
#define ZEB_DIRAGENT_DIRLIB_DIRECTORY_OPERATIONS_H_

#include <memory>

#include "diragent/dirlib/allocation.h"
#include "diragent/dirlib/async_results.h"
#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/modification.h"
#include "diragent/dirlib/search_results.h"
#include "diragent/dirlib/typed_list.h"

// Member declarations, to stand in a class body under "public:".
#define WYTDS_DIRECTORY_OPERATIONS                                                                                     \
  /* Connecting, binding and disconnecting; authenticate with a method ignores it. */                                  \
  bool connect(const char* host, int port, DException** exc);                                                          \
  bool connect(const char* host, int port, const char* dn, const char* password, DException** exc);                    \
  bool disconnect(DException** exc);                                                                                   \
  bool authenticate(const char* dn, const char* password, DException** exc);                                           \
  bool authenticate(int method, const char* dn, const char* password, DException** exc);                               \
                                                                                                                       \
  /* Entry operations, search and read. compare gives 1 when the entry holds */                                        \
  /* every value of attr, 0 otherwise or on error (exc tells which). */                                                \
  bool add(DEntry* entry, DException** exc);                                                                           \
  bool remove(const char* dn, DException** exc);                                                                       \
  bool modify(const char* dn, Modification* mod, DException** exc);                                                    \
  bool modify(const char* dn, ModificationSet* mods, DException** exc);                                                \
  int compare(const char* dn, Attribute* attr, DException** exc);                                                      \
  bool rename(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc);                                \
  bool rename(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn, DException** exc);         \
  std::unique_ptr<SearchResults> search(const char* base, int scope, const char* filter, DList* attrs,                 \
                                        bool attrsOnly, DException** exc);                                             \
  std::unique_ptr<SearchResults> search(const char* base, int scope, const char* filter, DList* attrs,                 \
                                        bool attrsOnly, SearchConstraints* constraints, DException** exc);             \
  std::unique_ptr<DEntry> read(const char* dn, DException** exc);                                                      \
  std::unique_ptr<DEntry> read(const char* dn, DList* attrs, DException** exc);                                        \
                                                                                                                       \
  /* The asynchronous twins return the id of their request, -1 when nothing */                                         \
  /* was sent; getResult hands out the result of a request, null when none */                                          \
  /* came in time. */                                                                                                  \
  int add_asyn(DEntry* entry, DException** exc);                                                                       \
  int authenticate_asyn(const char* dn, const char* password, DException** exc);                                       \
  int authenticate_asyn(int method, const char* dn, const char* password, DException** exc);                           \
  int remove_asyn(const char* dn, DException** exc);                                                                   \
  int modify_asyn(const char* dn, Modification* mod, DException** exc);                                                \
  int modify_asyn(const char* dn, ModificationSet* mods, DException** exc);                                            \
  int rename_asyn(const char* dn, const char* newRdn, bool deleteOldRdn, DException** exc);                            \
  int rename_asyn(const char* dn, const char* newRdn, const char* newParent, bool deleteOldRdn, DException** exc);     \
  int search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly, DException** exc);    \
  int search_asyn(const char* base, int scope, const char* filter, DList* attrs, bool attrsOnly,                       \
                  SearchConstraints* constraints, DException** exc);                                                   \
  int read_asyn(const char* dn, DException** exc);                                                                     \
  int read_asyn(const char* dn, DList* attrs, DException** exc);                                                       \
  std::unique_ptr<Results> getResult(int msgId);                                                                       \
  std::unique_ptr<Results> getResult(int msgId, int timeoutMs);                                                        \
                                                                                                                       \
  /* State and settings. The getters of texts and constraints hand out copies. */                                      \
  Text getHost();                                                                                                      \
  bool isHostChanged();                                                                                                \
  int getPort();                                                                                                       \
  std::unique_ptr<SearchConstraints> getSearchConstraints();                                                           \
  bool enableCache(long timeout, long maxMemory, DException** exc);                                                    \
  void disableCache();                                                                                                 \
  int getOption(int option);                                                                                           \
  void setOption(int option, int value);                                                                               \
  bool isConnected();                                                                                                  \
  bool isAuthenticated();                                                                                              \
  bool isChanged();                                                                                                    \
  Text getAuthenticationDN();                                                                                          \
  Text getAuthenticationPassword();                                                                                    \
  bool setAuthenticationDN(const char* dn);                                                                            \
  bool setAuthenticationPassword(const char* password);                                                                \
  Text ToString();

#endif  // ZEB_DIRAGENT_DIRLIB_DIRECTORY_OPERATIONS_H_
