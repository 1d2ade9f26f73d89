// Back-end binding: DS_LDAP says whether a connection runs over plain LDAP,
// the LDAP client library's extended handle or an LDIF flat file, and the
// wyt_ldap_ functions are the only calls of the library into the LDAP client
// library. Each picks the plain or the extended call by the handle's kind
// and brackets it with the activity profiler's hooks.
#ifndef ZEB_DIRAGENT_DIRLIB_BACKEND_BINDING_H_
#define ZEB_DIRAGENT_DIRLIB_BACKEND_BINDING_H_

#include <cstdint>

#include "diragent/dirlib/exception.h"
#include "platform/dirc/dirc.h"

namespace wytds {

enum : int { DS_PLAIN = 1, DS_EXTENDED = 2, DS_FLATFILE = 3 };

struct DS_LDAP {
  std::int32_t kind;
  void* handle;  // LDAP*, LDAPCext* or FFConnection*
};

// Opens the back end that the host text names: "DNS:domain[/...]" and
// "LDAP://" URLs the extended handle, "FILE:///" a flat file, anything else
// (null included) a plain handle. Null when it cannot be opened; a flat file
// that cannot be loaded then hands its exception through failure when given.
DS_LDAP* wyt_ldap_open(const char* host, int port, DException** failure = nullptr);
// Closes the back end (a flat file is written back and deleted); the record
// stays with the caller. 1 when a flat file's disconnect failed, its
// exception then handed through failure when given.
int wyt_ldap_unbind(DS_LDAP* ld, DException** failure = nullptr);
// The LDAP handle under a plain or extended handle; null for a flat file.
LDAP* wyt_ldap_handle(DS_LDAP* ld);

int wyt_ldap_add(DS_LDAP* ld, char* dn, LDAPMod** mods);
int wyt_ldap_add_s(DS_LDAP* ld, char* dn, LDAPMod** mods);
int wyt_ldap_simple_bind(DS_LDAP* ld, char* dn, char* password);
int wyt_ldap_simple_bind_s(DS_LDAP* ld, char* dn, char* password);
int wyt_ldap_compare_s(DS_LDAP* ld, char* dn, char* attribute, char* value);
int wyt_ldap_enable_cache(DS_LDAP* ld, long timeout, long maxmem);
int wyt_ldap_delete(DS_LDAP* ld, char* dn);
int wyt_ldap_delete_s(DS_LDAP* ld, char* dn);
int wyt_ldap_modify(DS_LDAP* ld, char* dn, LDAPMod** mods);
int wyt_ldap_modify_s(DS_LDAP* ld, char* dn, LDAPMod** mods);
int wyt_ldap_modrdn2(DS_LDAP* ld, char* dn, char* newrdn, int deleteoldrdn);
int wyt_ldap_modrdn2_s(DS_LDAP* ld, char* dn, char* newrdn, int deleteoldrdn);
int wyt_ldap_search(DS_LDAP* ld, char* base, int scope, char* filter, char** attrs, int attrsonly);
int wyt_ldap_search_s(DS_LDAP* ld, char* base, int scope, char* filter, char** attrs, int attrsonly,
                      LDAPMessage** res);
int wyt_ldap_result(DS_LDAP* ld, int msgid, int all, timeval* timeout, LDAPMessage** res);
int wyt_ldap_result2error(DS_LDAP* ld, LDAPMessage* res, int freeit);
int wyt_ldap_count_entries(DS_LDAP* ld, LDAPMessage* res);
LDAPMessage* wyt_ldap_first_entry(DS_LDAP* ld, LDAPMessage* res);
LDAPMessage* wyt_ldap_next_entry(DS_LDAP* ld, LDAPMessage* entry);
char* wyt_ldap_get_dn(DS_LDAP* ld, LDAPMessage* entry);
char* wyt_ldap_first_attribute(DS_LDAP* ld, LDAPMessage* entry, BerElement** ber);
char* wyt_ldap_next_attribute(DS_LDAP* ld, LDAPMessage* entry, BerElement* ber);
berval** wyt_ldap_get_values_len(DS_LDAP* ld, LDAPMessage* entry, char* attribute);
void wyt_ldap_disable_cache(DS_LDAP* ld);
const char* wyt_ldap_err2string(int code);
int wyt_ldap_msgfree(LDAPMessage* res);
// Release rules for the library's value arrays and texts (free functions).
void wyt_ldap_value_free_len(void* values);
void wyt_ldap_memfree(void* text);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_BACKEND_BINDING_H_
