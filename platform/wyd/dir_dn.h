// Distinguished names: parsing into a comparison key and escaping names into
// RDN values (RFC 4514), both through libldap's DN functions.
#ifndef ZEB_PLATFORM_WYD_DIR_DN_H_
#define ZEB_PLATFORM_WYD_DIR_DN_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DirDn {
  // Normalised form for comparison: attribute types and values in lower
  // case, values escaped, the parts of a multi-valued RDN sorted.
  std::string key;
  // Key and LDAPv3 text of the parent entry; empty for a DN of one RDN.
  std::string parentKey;
  std::string parent;
  // The first RDN's attribute types and (unescaped) values.
  std::vector<std::pair<std::string, std::string>> rdn;
};

// Parses a DN in LDAPv3 form. Returns false for an empty or malformed DN.
bool dirParseDn(std::string_view text, DirDn* out);

// "attribute=value" with the value escaped as an RFC 4514 RDN value, so that
// names holding ',', '+', '=' or leading blanks stay one value. Empty when
// the text cannot be made.
std::string dirRdnText(std::string_view attribute, std::string_view value);

#endif  // ZEB_PLATFORM_WYD_DIR_DN_H_
