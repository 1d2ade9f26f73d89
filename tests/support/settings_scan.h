// The scan of the sources for the environment variables that they read:
// the calls of readers in C and C++ code, however the call is spread over
// lines, and the variables that scripts read.
#ifndef ZEB_TESTS_SUPPORT_SETTINGS_SCAN_H_
#define ZEB_TESTS_SUPPORT_SETTINGS_SCAN_H_

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <string_view>

// What a piece of code reads: the names that readers are called with, those
// of them read by the environment's readers directly (getenv, not the
// settings table), and the other first arguments of the environment's
// readers (a name that the caller passes on), with "environ" where the code
// walks the environment itself.
struct CodeReads {
  std::set<std::string> names;
  std::set<std::string> direct;
  std::set<std::string> passed;
};

namespace settings_scan {

inline bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

inline bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

inline size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

}  // namespace settings_scan

// Every call in code of the environment's readers (a name ending in getenv
// or GetEnv) and of the settings table's (a name that begins or ends with
// Setting): a first argument that is a literal names a variable read (read
// directly when the reader is the environment's); any other first argument
// of the environment's readers is passed on, for the caller to account for,
// and so is a use of environ as a variable.
inline CodeReads ScanCode(std::string_view code) {
  using namespace settings_scan;
  CodeReads reads;
  for (size_t at = 0; at < code.size();) {
    if (!IsWordCharacter(code[at]) || (at > 0 && IsWordCharacter(code[at - 1]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < code.size() && IsWordCharacter(code[end])) ++end;
    const std::string_view word = code.substr(at, end - at);
    at = end;
    const bool environment = EndsWith(word, "getenv") || EndsWith(word, "GetEnv");
    const bool setting = word.rfind("Setting", 0) == 0 || EndsWith(word, "Setting");
    if (word == "environ") {
      const size_t next = SkipBlanks(code, end);
      if (next < code.size() && std::string_view(";),[").find(code[next]) != std::string_view::npos)
        reads.passed.insert("environ");
      continue;
    }
    if (!environment && !setting) continue;
    size_t open = SkipBlanks(code, end);
    if (open >= code.size() || code[open] != '(') continue;
    const size_t argument = SkipBlanks(code, open + 1);
    if (argument < code.size() && code[argument] == '"') {
      const size_t close = code.find('"', argument + 1);
      if (close != std::string_view::npos) {
        const std::string name(code.substr(argument + 1, close - argument - 1));
        reads.names.insert(name);
        if (environment) reads.direct.insert(name);
      }
    } else if (environment) {
      size_t stop = argument;
      while (stop < code.size() && code[stop] != ',' && code[stop] != ')') ++stop;
      std::string passed(code.substr(argument, stop - argument));
      while (!passed.empty() && std::isspace(static_cast<unsigned char>(passed.back()))) passed.pop_back();
      reads.passed.insert(passed);
    }
  }
  return reads;
}

// The variables that a script reads: $NAME and ${NAME...} (${NAME:-default}
// too) of the system's families and TMPDIR, and printenv NAME of any name.
inline std::set<std::string> ScanScript(const std::string& script) {
  static const std::regex expanded(
      R"(\$\{?((?:ZEB|JOL|QNUVO|BRUMEL|WYD|WYT|HXV|NVO|DIRC|FEP)[A-Z0-9_]*|TMPDIR)\b)");
  static const std::regex printed(R"(\bprintenv[ \t]+([A-Za-z_][A-Za-z0-9_]*))");
  std::set<std::string> names;
  for (const std::regex* pattern : {&expanded, &printed})
    for (std::sregex_iterator match(script.begin(), script.end(), *pattern), end; match != end; ++match)
      names.insert((*match)[1]);
  return names;
}

#endif  // ZEB_TESTS_SUPPORT_SETTINGS_SCAN_H_
