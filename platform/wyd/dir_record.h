// The plain form of one directory entry as the LDIF store keeps it: a DN and
// its attributes, each with its values in order.
#ifndef ZEB_PLATFORM_WYD_DIR_RECORD_H_
#define ZEB_PLATFORM_WYD_DIR_RECORD_H_

#include <string>
#include <string_view>
#include <vector>

struct DirAttribute {
  std::string name;  // as first written; compared without regard to case
  std::vector<std::string> values;
};

struct DirRecord {
  std::string dn;
  std::vector<DirAttribute> attributes;

  // The attribute of that name, ignoring case, or null.
  const DirAttribute* find(std::string_view name) const;
  DirAttribute* find(std::string_view name);
};

// One change of an entry's attribute, as wydFreeForm collects them for
// wydDirInterface::modify: replace (no values: remove the attribute) or add.
struct DirChange {
  bool replace;
  std::string name;
  std::vector<std::string> values;
};

// True when the two texts are equal ignoring ASCII case.
bool dirEqualNoCase(std::string_view a, std::string_view b);

// The text in ASCII lower case.
std::string dirLower(std::string_view text);

// True when name is a usable attribute description: a letter or digit, then
// letters, digits, '-', '.' and ';' (options).
bool dirValidAttributeName(std::string_view name);

#endif  // ZEB_PLATFORM_WYD_DIR_RECORD_H_
