// Fuzz target of the directory library's search filters and of its
// wildcard matcher. The input's first line is a filter: parsed or refused,
// a parsed filter prints a text that parses to the same filter, and both
// judge an entry alike. The rest is a value and a pattern, divided at their
// first line feed, for match, which answers as the plain rule does.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diragent/dirlib/filter.h"
#include "diragent/dirlib/wildcard_match.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kTarget[] = "directory filter";

// cn: a, John Smith; sn: Smith; n: 5, 40; photo: bytes without a text form.
wytds::DEntry& Person() {
  static wytds::DEntry* entry = [] {
    auto* made = new wytds::DEntry("cn=a,o=x");
    auto* cn = new wytds::Attribute("cn", "a");
    cn->addValue("John Smith");
    made->addAttribute(cn);
    made->addAttribute(new wytds::Attribute("sn", "Smith"));
    auto* n = new wytds::Attribute("n", 5);
    n->addValue("40");
    made->addAttribute(n);
    static char bytes[] = {'\0', 'x'};
    static wytds::Dbinary photo{2, bytes, nullptr};
    made->addAttribute(new wytds::Attribute("photo", &photo));
    made->addAttribute(new wytds::Attribute("objectclass", "person"));
    return made;
  }();
  return *entry;
}

std::string Printed(const wytds::DFilter& filter) {
  const wytds::Text text = filter.ToString();
  if (!text) FuzzFault(kTarget, "a parsed filter has no text");
  return text.get();
}

// The part of text up to its first line feed (all of it when there is
// none); text keeps what follows.
std::string Cut(std::string* text) {
  const size_t end = text->find('\n');
  std::string part = text->substr(0, end);
  text->erase(0, end == std::string::npos ? text->size() : end + 1);
  return part;
}

char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The matcher's rule, in time value's length times pattern's: some run of
// value from a word start to a word end is covered by the whole pattern,
// '*' covering any characters, '?' one but a blank, '\' making the next
// character literal. covered[i]: some word start up to i reaches i with the
// pattern read so far.
int PlainMatch(const std::string& value, const std::string& pattern) {
  const size_t n = value.size();
  std::vector<char> covered(n + 1), next(n + 1);
  for (size_t i = 0; i <= n; ++i) covered[i] = i == 0 || value[i - 1] == ' ';
  for (size_t p = 0; p < pattern.size(); ++p) {
    const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
    if (escaped) ++p;
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i <= n; ++i) {
      if (!escaped && pattern[p] == '*') {
        next[i] = covered[i] || (i > 0 && next[i - 1]);
      } else if (i > 0 && covered[i - 1]) {
        next[i] = !escaped && pattern[p] == '?' ? value[i - 1] != ' ' : Folded(value[i - 1]) == Folded(pattern[p]);
      }
    }
    covered.swap(next);
  }
  for (size_t i = 0; i <= n; ++i) {
    if (covered[i] && (i == n || value[i] == ' ')) return 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string text = Cut(&rest);
  const std::string value = Cut(&rest);
  const std::string pattern = rest;
  if (std::unique_ptr<wytds::DFilter> filter = wytds::DFilter::unparseFilter(text.c_str())) {
    const std::string printed = Printed(*filter);
    std::unique_ptr<wytds::DFilter> again = wytds::DFilter::unparseFilter(printed.c_str());
    if (!again) FuzzFault(kTarget, "a printed filter cannot be parsed");
    if (Printed(*again) != printed) FuzzFault(kTarget, "a printed filter parses to another filter");
    if (filter->evalEntry(&Person()) != again->evalEntry(&Person()))
      FuzzFault(kTarget, "a filter and its printed text judge an entry differently");
  }
  const int matched = wytds::match(value.c_str(), pattern.c_str());
  if (matched != 0 && matched != 1) FuzzFault(kTarget, "match answered neither 0 nor 1");
  // match reads both up to their first zero byte.
  const std::string valueText = value.c_str(), patternText = pattern.c_str();
  if (valueText.size() * patternText.size() <= (1u << 20) && matched != PlainMatch(valueText, patternText))
    FuzzFault(kTarget, "match answered otherwise than the plain rule");
  return 0;
}
