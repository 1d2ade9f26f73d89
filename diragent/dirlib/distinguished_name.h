// Distinguished names: the canonical form in which the library compares and
// looks up DNs, and the cutting of a DN into RDNs and of an RDN into its
// attribute types and values.
#ifndef ZEB_DIRAGENT_DIRLIB_DISTINGUISHED_NAME_H_
#define ZEB_DIRAGENT_DIRLIB_DISTINGUISHED_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "diragent/dirlib/allocation.h"

namespace wytds {

// Canonical copy of a distinguished name: blanks around types, '=' and
// separators removed, ';' between plain values written as ','. Null for null.
Text dn_normalize(const char* dn);
// dn_normalize with every character in upper case.
Text dn_normalize_case(const char* dn);

// DNs are cut by the DN rules: a ',' or ';' separates RDNs and a '+' the
// parts of one RDN only when it is neither escaped nor inside quotes.
// Length of dn's first RDN (all of dn when it has only one).
size_t dn_rdn_length(std::string_view dn);
// The text after dn's first RDN and its separator; null when dn has one RDN.
const char* dn_parent(const char* dn);
// One attribute type and value of an RDN, the value with its escapes and
// quotes removed ('cn=Smith\, John' gives cn and 'Smith, John').
struct Ava {
  std::string type;
  std::string value;
};
// The parts of one RDN in order; false when a part has no type or no '='.
bool rdn_avas(std::string_view rdn, std::vector<Ava>& avas);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_DISTINGUISHED_NAME_H_
