// The back ends' open and unbind, and the LDAP call wrappers.
#include "diragent/dirlib/backend_binding.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "diragent/dirlib/flat_file_connection.h"
#include "diragent/dirlib/wytprofi.h"

namespace wytds {

namespace {

// Picks a directory back end from the prefix of the host text, wraps its handle in a record that
// carries the kind, and lets that kind choose the library function for later calls on it. A record
// is made by wyt_ldap_open; wyt_ldap_unbind closes the back end but leaves the record itself to
// the caller. The call wrappers run between the profiler's start and stop hooks; opening,
// unbinding and disabling the cache do not. Flat files go through their own connection object and
// report failure by exception, the other back ends by the library's return values.
bool HasPrefix(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

LDAP* Plain(DS_LDAP* ld) { return static_cast<LDAP*>(ld->handle); }
LDAPCext* Extended(DS_LDAP* ld) { return static_cast<LDAPCext*>(ld->handle); }

// Runs one LDAP call between the activity's start and the stop of "dirc32".
template <typename Call>
auto Profiled(const char* activity, Call call) {
  wyt_start_activity(activity);
  // The result is kept so that the stop hook runs after the call and before the return. A void
  // result cannot be held this way, so the two void release functions write out the hooks
  // themselves.
  auto result = call();
  wyt_stop_activity("dirc32");
  return result;
}

}  // namespace

DS_LDAP* wyt_ldap_open(const char* host, int port, DException** failure) {
  // Cleared first so that the caller does not read a stale pointer. Only the flat file branch can
  // fill it, so success is told by the returned record, not by a null here.
  if (failure) *failure = nullptr;
  int kind = DS_PLAIN;
  void* handle = nullptr;
  if (HasPrefix(host, "DNS:")) {
    std::string domain(host + 4);
    // The domain ends at the first slash or, without one, at the end of the text:
    // "DNS:example.com/x" gives "example.com". It is passed on here because the open that follows
    // gets a null host.
    setDNSName(domain.substr(0, domain.find('/')).c_str());
    handle = ldap_cext_open(nullptr, port, 1);
    kind = DS_EXTENDED;
  } else if (HasPrefix(host, "LDAP://")) {
    handle = ldap_cext_open(host, port, 1);
    kind = DS_EXTENDED;
  } else if (HasPrefix(host, "FILE:///")) {
    auto* file = new FFConnection();
    DException* x = nullptr;
    // connect gets the whole URL, prefix included. On failure handle stays null, so no record is
    // made and the object has to be deleted here.
    if (file->connect(host, port, &x)) {
      handle = file;
    } else {
      delete file;
      hand_over(x, failure);
    }
    kind = DS_FLATFILE;
  } else {
    handle = dirc_open(host, port);
  }
  return handle ? new DS_LDAP{kind, handle} : nullptr;
}

int wyt_ldap_unbind(DS_LDAP* ld, DException** failure) {
  if (failure) *failure = nullptr;
  switch (ld->kind) {
    case DS_FLATFILE: {
      auto* file = static_cast<FFConnection*>(ld->handle);
      DException* x = nullptr;
      // The outcome is saved before the connection is deleted. The deletion happens even when
      // disconnect failed, so the call cannot be repeated on this record.
      bool failed = !file->disconnect(&x);
      delete file;
      hand_over(x, failure);
      return failed ? 1 : 0;
    }
    case DS_EXTENDED:
      return ldap_cext_unbind(Extended(ld));
  }
  return ldap_unbind_ext(Plain(ld), nullptr, nullptr);
}

// Unlike the call wrappers, this accepts a null record.
LDAP* wyt_ldap_handle(DS_LDAP* ld) {
  if (!ld) return nullptr;
  switch (ld->kind) {
    case DS_PLAIN: return Plain(ld);
    case DS_EXTENDED: return ldap_cext_handle(Extended(ld));
  }
  return nullptr;
}

// A macro because the arguments are pasted into the lambda and only the chosen call is evaluated;
// as function arguments both would run. It expects the record to be named ld and both calls to
// have a common type. Every kind but DS_EXTENDED takes the plain branch, so a flat file's record
// must not be passed to these wrappers.
#define WYT_CALL(activity, extended, plain) \
  Profiled(activity, [&] { return ld->kind == DS_EXTENDED ? (extended) : (plain); })

// As in the LDAP C API, the request forms without _s only send and return a message number, or -1,
// to be awaited with wyt_ldap_result; the _s forms wait and return a result code.
int wyt_ldap_add(DS_LDAP* ld, char* dn, LDAPMod** mods) {
  return WYT_CALL("ldap_add", ldap_cext_add(Extended(ld), dn, mods), ldap_add(Plain(ld), dn, mods));
}
int wyt_ldap_add_s(DS_LDAP* ld, char* dn, LDAPMod** mods) {
  return WYT_CALL("ldap_add_s", ldap_cext_add_s(Extended(ld), dn, mods), ldap_add_s(Plain(ld), dn, mods));
}
int wyt_ldap_simple_bind(DS_LDAP* ld, char* dn, char* password) {
  return WYT_CALL("ldap_simple_bind", ldap_cext_simple_bind(Extended(ld), dn, password),
                  ldap_simple_bind(Plain(ld), dn, password));
}
int wyt_ldap_simple_bind_s(DS_LDAP* ld, char* dn, char* password) {
  // The extended call has one more argument, fixed at 1 here; callers of the wrapper cannot change
  // it.
  return WYT_CALL("ldap_simple_bind_s", ldap_cext_simple_bind_s(Extended(ld), dn, password, 1),
                  ldap_simple_bind_s(Plain(ld), dn, password));
}
int wyt_ldap_compare_s(DS_LDAP* ld, char* dn, char* attribute, char* value) {
  return WYT_CALL("ldap_compare_s", ldap_cext_compare_s(Extended(ld), dn, attribute, value, 1),
                  ldap_compare_s(Plain(ld), dn, attribute, value));
}
int wyt_ldap_enable_cache(DS_LDAP* ld, long timeout, long maxmem) {
  return WYT_CALL("ldap_enable_cache", ldap_cext_enable_cache(Extended(ld), timeout, maxmem),
                  ldap_enable_cache(Plain(ld), timeout, maxmem));
}
int wyt_ldap_delete(DS_LDAP* ld, char* dn) {
  return WYT_CALL("ldap_delete", ldap_cext_delete(Extended(ld), dn), ldap_delete(Plain(ld), dn));
}
int wyt_ldap_delete_s(DS_LDAP* ld, char* dn) {
  return WYT_CALL("ldap_delete_s", ldap_cext_delete_s(Extended(ld), dn), ldap_delete_s(Plain(ld), dn));
}
int wyt_ldap_modify(DS_LDAP* ld, char* dn, LDAPMod** mods) {
  return WYT_CALL("ldap_modify", ldap_cext_modify(Extended(ld), dn, mods), ldap_modify(Plain(ld), dn, mods));
}
int wyt_ldap_modify_s(DS_LDAP* ld, char* dn, LDAPMod** mods) {
  return WYT_CALL("ldap_modify_s", ldap_cext_modify_s(Extended(ld), dn, mods), ldap_modify_s(Plain(ld), dn, mods));
}
int wyt_ldap_modrdn2(DS_LDAP* ld, char* dn, char* newrdn, int deleteoldrdn) {
  return WYT_CALL("ldap_modrdn2", ldap_cext_modrdn2(Extended(ld), dn, newrdn, deleteoldrdn),
                  ldap_modrdn2(Plain(ld), dn, newrdn, deleteoldrdn));
}
int wyt_ldap_modrdn2_s(DS_LDAP* ld, char* dn, char* newrdn, int deleteoldrdn) {
  return WYT_CALL("ldap_modrdn2_s", ldap_cext_modrdn2_s(Extended(ld), dn, newrdn, deleteoldrdn),
                  ldap_modrdn2_s(Plain(ld), dn, newrdn, deleteoldrdn));
}
int wyt_ldap_search(DS_LDAP* ld, char* base, int scope, char* filter, char** attrs, int attrsonly) {
  return WYT_CALL("ldap_search", ldap_cext_search(Extended(ld), base, scope, filter, attrs, attrsonly, 1),
                  ldap_search(Plain(ld), base, scope, filter, attrs, attrsonly));
}
int wyt_ldap_search_s(DS_LDAP* ld, char* base, int scope, char* filter, char** attrs, int attrsonly,
                      LDAPMessage** res) {
  return WYT_CALL("ldap_search_s", ldap_cext_search_s(Extended(ld), base, scope, filter, attrs, attrsonly, res, 1),
                  ldap_search_s(Plain(ld), base, scope, filter, attrs, attrsonly, res));
}
// Returns the type of the message received, 0 when the timeout ran out and -1 on error; a null
// timeout waits without limit.
int wyt_ldap_result(DS_LDAP* ld, int msgid, int all, timeval* timeout, LDAPMessage** res) {
  return WYT_CALL("ldap_result", ldap_cext_result(Extended(ld), msgid, all, timeout, res),
                  ldap_result(Plain(ld), msgid, all, timeout, res));
}
// A nonzero freeit releases res, which must then be neither used nor freed again.
int wyt_ldap_result2error(DS_LDAP* ld, LDAPMessage* res, int freeit) {
  return WYT_CALL("ldap_result2error", ldap_cext_result2error(Extended(ld), res, freeit),
                  ldap_result2error(Plain(ld), res, freeit));
}
int wyt_ldap_count_entries(DS_LDAP* ld, LDAPMessage* res) {
  return WYT_CALL("ldap_count_entries", ldap_cext_count_entries(Extended(ld), res),
                  ldap_count_entries(Plain(ld), res));
}
// Entries point into the result chain: they are not freed singly and end with the whole result.
LDAPMessage* wyt_ldap_first_entry(DS_LDAP* ld, LDAPMessage* res) {
  return WYT_CALL("ldap_first_entry", ldap_cext_first_entry(Extended(ld), res), ldap_first_entry(Plain(ld), res));
}
LDAPMessage* wyt_ldap_next_entry(DS_LDAP* ld, LDAPMessage* entry) {
  return WYT_CALL("ldap_next_entry", ldap_cext_next_entry(Extended(ld), entry), ldap_next_entry(Plain(ld), entry));
}
char* wyt_ldap_get_dn(DS_LDAP* ld, LDAPMessage* entry) {
  return WYT_CALL("ldap_get_dn", ldap_cext_get_dn(Extended(ld), entry), ldap_get_dn(Plain(ld), entry));
}
char* wyt_ldap_first_attribute(DS_LDAP* ld, LDAPMessage* entry, BerElement** ber) {
  return WYT_CALL("ldap_first_attribute", ldap_cext_first_attribute(Extended(ld), entry, ber),
                  ldap_first_attribute(Plain(ld), entry, ber));
}
char* wyt_ldap_next_attribute(DS_LDAP* ld, LDAPMessage* entry, BerElement* ber) {
  return WYT_CALL("ldap_next_attribute", ldap_cext_next_attribute(Extended(ld), entry, ber),
                  ldap_next_attribute(Plain(ld), entry, ber));
}
berval** wyt_ldap_get_values_len(DS_LDAP* ld, LDAPMessage* entry, char* attribute) {
  return WYT_CALL("ldap_get_values_len", ldap_cext_get_values_len(Extended(ld), entry, attribute),
                  ldap_get_values_len(Plain(ld), entry, attribute));
}

#undef WYT_CALL

void wyt_ldap_disable_cache(DS_LDAP* ld) {
  if (ld->kind == DS_EXTENDED) {
    ldap_cext_disable_cache(Extended(ld));
  } else {
    ldap_disable_cache(Plain(ld));
  }
}

const char* wyt_ldap_err2string(int code) {
  return Profiled("ldap_err2string", [&] { return ldap_err2string(code); });
}

int wyt_ldap_msgfree(LDAPMessage* res) {
  return Profiled("ldap_msgfree", [&] { return ldap_msgfree(res); });
}

// Takes void* so that it fits where a free function is stored, as for an attribute's raw values;
// the cast restores the array type.
void wyt_ldap_value_free_len(void* values) {
  wyt_start_activity("ldap_value_free_len");
  ldap_value_free_len(static_cast<berval**>(values));
  wyt_stop_activity("dirc32");
}

void wyt_ldap_memfree(void* text) {
  wyt_start_activity("ldap_memfree");
  ldap_memfree(text);
  wyt_stop_activity("dirc32");
}

}  // namespace wytds
