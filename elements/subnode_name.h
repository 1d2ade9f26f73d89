// The framework subnode name of a managed element: a prefix of the element's
// name, its instance number among the elements that share that prefix, the
// host name and ":EB", at most 32 characters in all. The prefix is the
// element name up to its first blank, at most SubnodePrefixWidth(host)
// characters: the room the host name leaves.
#ifndef ZEB_ELEMENTS_SUBNODE_NAME_H_
#define ZEB_ELEMENTS_SUBNODE_NAME_H_

#include <cstdint>

// The framework's longest subnode name.
inline constexpr unsigned ZEB_SUBNODE_NAME_MAX = 32;
// At most this many characters of the host name are part of a subnode name.
inline constexpr unsigned ZEB_SUBNODE_HOST_MAX = 24;
// The fixed part: four digits of the instance, ":" and ":EB".
inline constexpr unsigned ZEB_SUBNODE_FIXED = 8;

// 32 - (min(host length, 24) + 8): 0 for a host name of 24 characters or
// more.
unsigned SubnodePrefixWidth(const char* host);

// Copies the prefix of name (up to its first blank, at most width
// characters) into out, which holds width + 1 bytes, NUL-terminated.
void SubnodePrefix(const char* name, unsigned width, char* out);

// Formats prefix, the instance (at least four digits), ":", the first 24
// characters of host and ":EB" into out (ZEB_SUBNODE_NAME_MAX + 1 bytes).
// An instance of five digits or more takes its room from the prefix, then
// from the host name, so that the name never exceeds 32 characters.
void FormatSubnodeName(char* out, const char* prefix, uint32_t instance, const char* host);

#endif  // ZEB_ELEMENTS_SUBNODE_NAME_H_
