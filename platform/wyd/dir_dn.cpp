// Distinguished names over libldap's ldap_bv2dn and ldap_rdn2str.
#include "platform/wyd/dir_dn.h"

#include <ldap.h>

#include <algorithm>
#include <cstdio>

#include "platform/wyd/dir_record.h"

namespace {

// Escapes the characters that separate parts of a key, so that every key
// has one reading whatever the values hold.
std::string keyValue(std::string_view value) {
  std::string out;
  // Lower-casing comes before escaping: "A,B" becomes "a\2cb", whose comma can no longer pass for
  // the end of an RDN. The unsigned type keeps bytes above 0x7f from comparing as less than 0x20.
  for (unsigned char c : dirLower(value)) {
    if (c < 0x20 || c == ',' || c == '+' || c == '=' || c == '\\') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Sorts the type=value parts before joining them, because their order in an RDN has no meaning:
// "UID=7+cn=Ann" and "cn=ann+uid=7" both give "cn=ann+uid=7".
std::string rdnKey(LDAPRDN rdn) {
  std::vector<std::string> parts;
  for (int i = 0; rdn[i] != nullptr; ++i) {
    const LDAPAVA* ava = rdn[i];
    std::string_view type(ava->la_attr.bv_val, ava->la_attr.bv_len);
    std::string_view value(ava->la_value.bv_val, ava->la_value.bv_len);
    parts.push_back(dirLower(type) + "=" + keyValue(value));
  }
  std::sort(parts.begin(), parts.end());
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += '+';
    key += part;
  }
  return key;
}

// Letters, digits, '-', '_' and '.': text that an RDN holds as it stands.
bool plainText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

// Assigns *out only once everything is parsed, so a refused DN leaves it as it was.
bool dirParseDn(std::string_view text, DirDn* out) {
  if (text.empty()) return false;
  std::string copy(text);
  berval bv{copy.size(), copy.data()};
  LDAPDN dn = nullptr;
  if (ldap_bv2dn(&bv, &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || dn == nullptr) {
    ldap_dnfree(dn);
    return false;
  }
  DirDn result;
  for (int i = 0; dn[i] != nullptr; ++i) {
    std::string part = rdnKey(dn[i]);
    // For "cn=A,dc=Bridge,o=x" key becomes "cn=a,dc=bridge,o=x" and parentKey "dc=bridge,o=x";
    // with a single RDN parentKey stays empty.
    result.key += (i == 0 ? "" : ",") + part;
    if (i == 1) {
      result.parentKey = part;
    } else if (i > 1) {
      result.parentKey += "," + part;
    }
  }
  char* parent = nullptr;
  // An LDAPDN is a null-terminated array of RDNs, so dn + 1 is itself the parent's DN. Its text
  // keeps the case of the values, unlike parentKey.
  if (dn[1] != nullptr &&
      ldap_dn2str(dn + 1, &parent, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY) == LDAP_SUCCESS) {
    result.parent = parent;
  }
  ldap_memfree(parent);
  // The parts are copied because ldap_dnfree releases the memory that the bervals point at.
  for (int i = 0; dn[0][i] != nullptr; ++i) {
    const LDAPAVA* ava = dn[0][i];
    result.rdn.emplace_back(std::string(ava->la_attr.bv_val, ava->la_attr.bv_len),
                            std::string(ava->la_value.bv_val, ava->la_value.bv_len));
  }
  ldap_dnfree(dn);
  *out = std::move(result);
  return true;
}

std::string dirRdnText(std::string_view attribute, std::string_view value) {
  // The names of most entries need no escaping; they skip libldap.
  if (plainText(attribute) && plainText(value)) {
    std::string text(attribute);
    text += '=';
    text += value;
    return text;
  }
  // The bervals take non-const pointers and hold no data of their own, so these copies have to
  // live until ldap_rdn2str returns.
  std::string type(attribute);
  std::string data(value);
  LDAPAVA ava{};
  ava.la_attr = berval{type.size(), type.data()};
  ava.la_value = berval{data.size(), data.data()};
  ava.la_flags = LDAP_AVA_STRING;
  LDAPAVA* rdn[] = {&ava, nullptr};
  char* text = nullptr;
  if (ldap_rdn2str(rdn, &text, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY) != LDAP_SUCCESS) {
    return std::string();
  }
  std::string result(text);
  ldap_memfree(text);
  return result;
}
