// Looking for a part in the output, log or trace that a test collected.
#ifndef ZEB_TESTS_SUPPORT_TEXT_SEARCH_H_
#define ZEB_TESTS_SUPPORT_TEXT_SEARCH_H_

#include <string>

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How often part stands in text, overlapping occurrences counted.
inline int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

#endif  // ZEB_TESTS_SUPPORT_TEXT_SEARCH_H_
