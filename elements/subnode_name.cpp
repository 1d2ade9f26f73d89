// Subnode names of the managed elements.
#include "elements/subnode_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Builds subnode names within the fixed length limit, sharing the room between prefix, instance,
// and host. A host of 10 characters leaves a prefix width of 14.
unsigned SubnodePrefixWidth(const char* host) {
  const size_t hostLength = std::min<size_t>(strlen(host), ZEB_SUBNODE_HOST_MAX);
  return ZEB_SUBNODE_NAME_MAX - (static_cast<unsigned>(hostLength) + ZEB_SUBNODE_FIXED);
}

void SubnodePrefix(const char* name, unsigned width, char* out) {
  size_t length = 0;
  while (length < width && name[length] != '\0' && name[length] != ' ') ++length;
  memcpy(out, name, length);
  out[length] = '\0';
}

void FormatSubnodeName(char* out, const char* prefix, uint32_t instance, const char* host) {
  char digits[16];
  const int digitCount = snprintf(digits, sizeof digits, "%04u", instance);
  int hostLength = static_cast<int>(std::min<size_t>(strlen(host), ZEB_SUBNODE_HOST_MAX));
  int room = static_cast<int>(ZEB_SUBNODE_NAME_MAX) - (digitCount + 1 + hostLength + 3);
  // Instance 12345 with a 24-character host gives room -1: the prefix vanishes and the host
  // shrinks to 23, so 5 + 1 + 23 + 3 is exactly 32.
  if (room < 0) {
    hostLength += room;
    room = 0;
  }
  const int prefixLength = std::min(static_cast<int>(strlen(prefix)), room);
  snprintf(out, ZEB_SUBNODE_NAME_MAX + 1, "%.*s%s:%.*s:EB", prefixLength, prefix, digits,
           hostLength, host);
}
