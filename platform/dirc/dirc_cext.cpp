// The extended handle: a list of servers, the one in use, and the ldap_cext_
// twins, each the standard call on the wrapped LDAP handle.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dirc/dirc.h"

// Turns a server list or a DNS domain into "host:port" candidates, connects to one of them and
// passes each later call on to that connection. ldap_cext_open tries the candidates in order and
// returns a handle that the caller owns until ldap_cext_unbind. A domain given to setDNSName is
// shared by the whole process and is read during an open without hosts, so it must be set before
// that. The request and result calls use the handle without testing it for null.
struct LDAPCext {
  // Owned, but the struct has no destructor: ldap_cext_unbind must release it before the struct is
  // deleted.
  LDAP* ld;
  std::string server;    // "ldap://host:port" in use
  std::string reported;  // the server in use at the last is_changed
};

namespace {

std::string dnsDomain;

// "host:port" of each server of hosts, or of the DNS domain's servers.
std::vector<std::string> Candidates(const char* hosts, int port) {
  std::vector<std::string> found;
  // A port of 0 or less falls back to the LDAP default, 389.
  std::string defaultPort = std::to_string(port > 0 ? port : LDAP_PORT);
  if (!hosts) {
    char* list = nullptr;
    // Without a domain, or when the DNS lookup fails, the list stays empty and the open returns
    // null.
    if (dnsDomain.empty() || ldap_domain2hostlist(dnsDomain.c_str(), &list) != LDAP_SUCCESS) return found;
    std::string text = list;
    // The list was allocated by libldap, so its own release call is used once the text is copied.
    ldap_memfree(list);
    // The list is separated by blanks; two blanks in a row give an empty piece, which is skipped.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(' ', at);
      std::string one = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!one.empty()) found.push_back(one.find(':') == std::string::npos ? one + ":" + defaultPort : one);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
  }
  std::string text = hosts;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(';', at);
    std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Advances before the entry is trimmed, so that the continue below can't loop forever. After
    // the last entry, size + 1 ends the loop, since a position equal to the size is still legal.
    at = end == std::string::npos ? text.size() + 1 : end + 1;
    if (entry.size() > 7 && strncasecmp(entry.c_str(), "ldap://", 7) == 0) entry.erase(0, 7);
    // Without a '/', find gives npos and the entire entry is kept.
    entry = entry.substr(0, entry.find('/'));
    if (entry.empty()) continue;
    found.push_back(entry.find(':') == std::string::npos ? entry + ":" + defaultPort : entry);
  }
  return found;
}

}  // namespace

// Null clears the domain. Handles that are already open aren't affected.
int setDNSName(const char* domain) {
  dnsDomain = domain ? domain : "";
  return 0;
}

LDAPCext* ldap_cext_open(const char* hosts, int port, int /*flag*/) {
  for (const std::string& candidate : Candidates(hosts, port)) {
    // The candidate's own port wins; port serves a candidate that names none.
    if (LDAP* ld = dirc_open(candidate.c_str(), port)) {
      std::string server = "ldap://" + candidate;
      // Both texts start equal, so the first ldap_cext_is_changed after an open returns 0.
      return new LDAPCext{ld, server, server};
    }
  }
  return nullptr;
}

// The handle is gone whatever the return code, and with it the LDAP pointer that ldap_cext_handle
// gave out.
int ldap_cext_unbind(LDAPCext* ld) {
  if (!ld) return LDAP_PARAM_ERROR;
  int rc = ldap_unbind_ext(ld->ld, nullptr, nullptr);
  delete ld;
  return rc;
}

// The result is still owned by the extended handle; the caller must not unbind it.
LDAP* ldap_cext_handle(LDAPCext* ld) { return ld ? ld->ld : nullptr; }

// Allocated by strdup, which is why ldap_cext_SLfree releases it with free.
char* ldap_cext_get_server(LDAPCext* ld) { return ld ? strdup(ld->server.c_str()) : nullptr; }

int ldap_cext_is_changed(LDAPCext* ld) {
  if (!ld || ld->reported == ld->server) return 0;
  ld->reported = ld->server;
  return 1;
}

void ldap_cext_SLfree(char* text) { std::free(text); }

// The calls without _s return a message id, or -1 on failure, and the answer is fetched with
// ldap_cext_result; their _s twins wait and return the LDAP result code.
int ldap_cext_add(LDAPCext* ld, const char* dn, LDAPMod** mods) { return ldap_add(ld->ld, dn, mods); }
int ldap_cext_add_s(LDAPCext* ld, const char* dn, LDAPMod** mods) { return ldap_add_s(ld->ld, dn, mods); }
int ldap_cext_simple_bind(LDAPCext* ld, const char* dn, const char* password) {
  return ldap_simple_bind(ld->ld, dn, password);
}
int ldap_cext_simple_bind_s(LDAPCext* ld, const char* dn, const char* password, int /*flag*/) {
  return ldap_simple_bind_s(ld->ld, dn, password);
}
int ldap_cext_compare_s(LDAPCext* ld, const char* dn, const char* attribute, const char* value, int /*flag*/) {
  return ldap_compare_s(ld->ld, dn, attribute, value);
}
int ldap_cext_enable_cache(LDAPCext* ld, long timeout, long maxmem) {
  return ldap_enable_cache(ld->ld, timeout, maxmem);
}
void ldap_cext_disable_cache(LDAPCext* ld) { ldap_disable_cache(ld->ld); }
int ldap_cext_delete(LDAPCext* ld, const char* dn) { return ldap_delete(ld->ld, dn); }
int ldap_cext_delete_s(LDAPCext* ld, const char* dn) { return ldap_delete_s(ld->ld, dn); }
int ldap_cext_modify(LDAPCext* ld, const char* dn, LDAPMod** mods) { return ldap_modify(ld->ld, dn, mods); }
int ldap_cext_modify_s(LDAPCext* ld, const char* dn, LDAPMod** mods) { return ldap_modify_s(ld->ld, dn, mods); }
int ldap_cext_modrdn2(LDAPCext* ld, const char* dn, const char* newrdn, int deleteoldrdn) {
  return ldap_modrdn2(ld->ld, dn, newrdn, deleteoldrdn);
}
int ldap_cext_modrdn2_s(LDAPCext* ld, const char* dn, const char* newrdn, int deleteoldrdn) {
  return ldap_modrdn2_s(ld->ld, dn, newrdn, deleteoldrdn);
}
int ldap_cext_search(LDAPCext* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                     int /*flag*/) {
  return ldap_search(ld->ld, base, scope, filter, attrs, attrsonly);
}
// The caller releases *res with ldap_msgfree, which may be needed even when the search returns an
// error.
int ldap_cext_search_s(LDAPCext* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                       LDAPMessage** res, int /*flag*/) {
  return ldap_search_s(ld->ld, base, scope, filter, attrs, attrsonly, res);
}
// Returns the type of the message, 0 when the timeout runs out and -1 on error.
int ldap_cext_result(LDAPCext* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res) {
  return ldap_result(ld->ld, msgid, all, timeout, res);
}
// A freeit other than 0 releases res too, so it must not be used afterwards.
int ldap_cext_result2error(LDAPCext* ld, LDAPMessage* res, int freeit) {
  return ldap_result2error(ld->ld, res, freeit);
}
int ldap_cext_count_entries(LDAPCext* ld, LDAPMessage* res) { return ldap_count_entries(ld->ld, res); }
LDAPMessage* ldap_cext_first_entry(LDAPCext* ld, LDAPMessage* res) { return ldap_first_entry(ld->ld, res); }
LDAPMessage* ldap_cext_next_entry(LDAPCext* ld, LDAPMessage* entry) { return ldap_next_entry(ld->ld, entry); }
// The text belongs to libldap's allocator: release it with ldap_memfree.
char* ldap_cext_get_dn(LDAPCext* ld, LDAPMessage* entry) { return ldap_get_dn(ld->ld, entry); }
char* ldap_cext_first_attribute(LDAPCext* ld, LDAPMessage* entry, BerElement** ber) {
  return ldap_first_attribute(ld->ld, entry, ber);
}
char* ldap_cext_next_attribute(LDAPCext* ld, LDAPMessage* entry, BerElement* ber) {
  return ldap_next_attribute(ld->ld, entry, ber);
}
// Release the array with ldap_value_free_len.
struct berval** ldap_cext_get_values_len(LDAPCext* ld, LDAPMessage* entry, const char* attribute) {
  return ldap_get_values_len(ld->ld, entry, attribute);
}
