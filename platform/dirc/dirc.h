// The LDAP client library as the directory library sees it: libldap's
// RFC 1823 calls (LDAP_DEPRECATED), our own open, which sets protocol 3 and
// network and operation time-outs so that no open or synchronous call hangs
// on a stopped server, a client cache that keeps nothing, the extended
// handle with its ldap_cext_ twins over a list of servers, and the DNS
// server list. Settings: DIRC_TIMEOUT (seconds, default 10) and
// DIRC_DNS_SERVERS (the list getDNSServerListEntry hands out).
#ifndef ZEB_PLATFORM_DIRC_DIRC_H_
#define ZEB_PLATFORM_DIRC_DIRC_H_

#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include <lber.h>
#include <ldap.h>

// Opens a connection to host (a name, "name:port" or null for this host) on
// port: protocol 3, the time-outs set, connected. Null when no server answers.
LDAP* dirc_open(const char* host, int port);
// The time-out of opens and synchronous calls, in seconds.
int dirc_timeout();
// Whether the connection's peer is this host (a loopback address or an
// address of any of this host's interfaces, which the kernel delivers
// without a network) or the connection runs TLS: a password may then go by
// simple bind.
bool dirc_is_protected(LDAP* ld);
// Whether the connection is still open: a socket is held and the server has
// not closed its side.
bool dirc_is_open(LDAP* ld);
// The connection's socket; -1 when none.
int dirc_socket(LDAP* ld);

// libldap keeps no client cache any more: accepted, nothing kept, so no
// result is ever stale.
int ldap_enable_cache(LDAP* ld, long timeout, long maxmem);
void ldap_disable_cache(LDAP* ld);

// The extended handle: one LDAP handle opened on the first server of a list
// that answers.
struct LDAPCext;
// hosts: "LDAP://" URLs separated by ';' (a '/' and what follows is ignored,
// port the default), or null for the servers of the domain set by setDNSName.
LDAPCext* ldap_cext_open(const char* hosts, int port, int flag);
int ldap_cext_unbind(LDAPCext* ld);
LDAP* ldap_cext_handle(LDAPCext* ld);
// "ldap://host:port" of the server in use, released with ldap_cext_SLfree.
char* ldap_cext_get_server(LDAPCext* ld);
// Whether the server in use changed since the last call.
int ldap_cext_is_changed(LDAPCext* ld);
void ldap_cext_SLfree(char* text);
int setDNSName(const char* domain);
// The DNS server list ("ldap://" URLs separated by ';') into buffer: 0 when it
// fits, the size needed when not, -1 when there is none.
int getDNSServerListEntry(char* buffer, int size);

int ldap_cext_add(LDAPCext* ld, const char* dn, LDAPMod** mods);
int ldap_cext_add_s(LDAPCext* ld, const char* dn, LDAPMod** mods);
int ldap_cext_simple_bind(LDAPCext* ld, const char* dn, const char* password);
int ldap_cext_simple_bind_s(LDAPCext* ld, const char* dn, const char* password, int flag);
int ldap_cext_compare_s(LDAPCext* ld, const char* dn, const char* attribute, const char* value, int flag);
int ldap_cext_enable_cache(LDAPCext* ld, long timeout, long maxmem);
void ldap_cext_disable_cache(LDAPCext* ld);
int ldap_cext_delete(LDAPCext* ld, const char* dn);
int ldap_cext_delete_s(LDAPCext* ld, const char* dn);
int ldap_cext_modify(LDAPCext* ld, const char* dn, LDAPMod** mods);
int ldap_cext_modify_s(LDAPCext* ld, const char* dn, LDAPMod** mods);
int ldap_cext_modrdn2(LDAPCext* ld, const char* dn, const char* newrdn, int deleteoldrdn);
int ldap_cext_modrdn2_s(LDAPCext* ld, const char* dn, const char* newrdn, int deleteoldrdn);
int ldap_cext_search(LDAPCext* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                     int flag);
int ldap_cext_search_s(LDAPCext* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                       LDAPMessage** res, int flag);
int ldap_cext_result(LDAPCext* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res);
int ldap_cext_result2error(LDAPCext* ld, LDAPMessage* res, int freeit);
int ldap_cext_count_entries(LDAPCext* ld, LDAPMessage* res);
LDAPMessage* ldap_cext_first_entry(LDAPCext* ld, LDAPMessage* res);
LDAPMessage* ldap_cext_next_entry(LDAPCext* ld, LDAPMessage* entry);
char* ldap_cext_get_dn(LDAPCext* ld, LDAPMessage* entry);
char* ldap_cext_first_attribute(LDAPCext* ld, LDAPMessage* entry, BerElement** ber);
char* ldap_cext_next_attribute(LDAPCext* ld, LDAPMessage* entry, BerElement* ber);
struct berval** ldap_cext_get_values_len(LDAPCext* ld, LDAPMessage* entry, const char* attribute);

#endif  // ZEB_PLATFORM_DIRC_DIRC_H_
