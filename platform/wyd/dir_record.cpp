// Lookups on the plain directory entry and the case rules of names.
#include "platform/wyd/dir_record.h"

#include <algorithm>
#include <cctype>

namespace {

// ASCII only, whatever the process's locale: names and keys compare alike in
// every program.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool dirEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::string dirLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool dirValidAttributeName(std::string_view name) {
  if (name.empty() || !std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == ';';
  });
}

const DirAttribute* DirRecord::find(std::string_view name) const {
  for (const DirAttribute& attribute : attributes) {
    if (dirEqualNoCase(attribute.name, name)) return &attribute;
  }
  return nullptr;
}

DirAttribute* DirRecord::find(std::string_view name) {
  return const_cast<DirAttribute*>(static_cast<const DirRecord*>(this)->find(name));
}
