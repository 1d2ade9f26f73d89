// Allocation helpers, DN normalisation, bincmp and the dump text builders.
#include "diragent/dirlib/allocation.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diragent/dirlib/typed_list.h"

namespace wytds {

void* check_malloc(unsigned long size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    std::fputs("directory library: out of memory\n", stderr);
    std::exit(1);
  }
  return p;
}

void* check_realloc(void* p, unsigned long size) {
  void* q = std::realloc(p, size ? size : 1);
  if (!q) {
    std::fputs("directory library: out of memory\n", stderr);
    std::exit(1);
  }
  return q;
}

void check_free(void* p) {
  if (p) std::free(p);
}

namespace {

// The release rules by number; numbers are handed out under the mutex and
// read without it.
std::array<std::atomic<FreeFn>, 256> freeRules;
std::atomic<unsigned> freeRulesUsed{1};
std::mutex freeRulesMutex;

int FindFreeRule(FreeFn f) {
  const unsigned used = freeRulesUsed.load(std::memory_order_acquire);
  for (unsigned k = 1; k < used; ++k) {
    if (freeRules[k].load(std::memory_order_relaxed) == f) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

std::uint8_t free_number(FreeFn f) {
  if (!f) return 0;
  int number = FindFreeRule(f);
  if (number > 0) return static_cast<std::uint8_t>(number);
  std::lock_guard<std::mutex> hold(freeRulesMutex);
  number = FindFreeRule(f);
  if (number > 0) return static_cast<std::uint8_t>(number);
  const unsigned used = freeRulesUsed.load(std::memory_order_relaxed);
  if (used == freeRules.size()) {
    std::fputs("directory library: too many release rules\n", stderr);
    std::exit(1);
  }
  freeRules[used].store(f, std::memory_order_relaxed);
  freeRulesUsed.store(used + 1, std::memory_order_release);
  return static_cast<std::uint8_t>(used);
}

FreeFn free_of(std::uint8_t number) { return freeRules[number].load(std::memory_order_relaxed); }

char* strcopy(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(check_malloc(n));
  std::memcpy(copy, s, n);
  return copy;
}

void free_binary(void* record) {
  auto* b = static_cast<Dbinary*>(record);
  if (!b) return;
  if (b->data && b->free) b->free(b->data);
  check_free(b);
}

Dbinary* copy_binary(const Dbinary* b) {
  auto* copy = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *copy = Dbinary{b->length, nullptr, nullptr};
  if (b->data) {
    size_t length = b->length > 0 ? static_cast<size_t>(b->length) : 0;
    copy->data = check_malloc(length);
    if (length) std::memcpy(copy->data, b->data, length);
    copy->free = check_free;
  }
  return copy;
}

Text make_text(std::string_view s) {
  char* p = static_cast<char*>(check_malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return Text(p);
}

namespace {

bool IsDnSpace(char c) { return c == ' ' || c == '\n'; }
bool IsDnSeparator(char c) { return c == ',' || c == ';' || c == '+'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether an escaped character keeps the backslash before it. Escapes of the
// special characters and hexadecimal escapes ('\2C') carry meaning; so does an
// escaped blank, which the trimming at separators would otherwise remove.
bool KeepsEscape(char c, char next, bool quoted) {
  if (c == '\\' || c == '"') return true;
  if (IsHex(c) && IsHex(next)) return true;
  if (quoted) return false;
  return IsDnSeparator(c) || IsDnSpace(c);
}

}  // namespace

// A state machine over the characters of dn (see the states below); an escape
// is a backslash that is not itself escaped.
Text dn_normalize(const char* dn) {
  if (!dn) return nullptr;
  enum { kBeforeType, kInType, kBeforeEquals, kBeforeValue, kInValue, kInQuotes, kAfterQuotes };
  std::string out;
  int state = kBeforeType;
  bool escaped = false;
  size_t kept = 0;  // output before this position is never trimmed
  for (size_t k = 0; dn[k]; ++k) {
    char c = dn[k];
    char next = dn[k + 1];
    switch (state) {
      case kBeforeType:
        if (!IsDnSpace(c)) {
          out += c;
          state = kInType;
        }
        break;
      case kInType:
      case kBeforeEquals:
        if (c == '=') {
          out += c;
          state = kBeforeValue;
        } else if (IsDnSpace(c)) {
          state = kBeforeEquals;
        } else {
          out += c;
        }
        break;
      case kBeforeValue:
        if (c == '"') {
          out += c;
          state = kInQuotes;
        } else if (!IsDnSpace(c)) {
          out += c;
          state = kInValue;
        }
        break;
      case kInValue:
        if (IsDnSeparator(c) && !escaped) {
          while (out.size() > kept && IsDnSpace(out.back())) out.pop_back();
          out += c == '+' ? '+' : ',';
          state = kBeforeType;
        } else if (escaped && !KeepsEscape(c, next, false)) {
          out.back() = c;
        } else {
          out += c;
          if (escaped) kept = out.size();
        }
        break;
      case kInQuotes:
        if (c == '"' && !escaped) {
          out += c;
          state = kAfterQuotes;
        } else if (escaped && !KeepsEscape(c, next, true)) {
          out.back() = c;
        } else {
          out += c;
        }
        break;
      case kAfterQuotes:
        if (IsDnSeparator(c)) {
          out += c;
          state = kBeforeType;
        }
        break;
    }
    escaped = c == '\\' && !escaped;
  }
  return make_text(out);
}

Text dn_normalize_case(const char* dn) {
  Text text = dn_normalize(dn);
  if (text) {
    for (char* p = text.get(); *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

namespace {

// Calls stop(position) at each character that is neither escaped nor quoted;
// the walk ends where stop returns true. Returns that position or the length.
template <typename Stop>
size_t ScanDn(std::string_view dn, Stop stop) {
  bool escaped = false, quoted = false;
  for (size_t k = 0; k < dn.size(); ++k) {
    char c = dn[k];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && stop(c)) {
      return k;
    }
  }
  return dn.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RDN value as the attribute holds it: quotes dropped, '\XX' as that
// byte, '\c' as c.
std::string UnescapedValue(std::string_view v) {
  std::string out;
  for (size_t k = 0; k < v.size(); ++k) {
    char c = v[k];
    if (c == '"') continue;
    if (c == '\\' && k + 1 < v.size()) {
      int high = HexValue(v[k + 1]);
      int low = k + 2 < v.size() ? HexValue(v[k + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        k += 2;
      } else {
        out += v[++k];
      }
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

size_t dn_rdn_length(std::string_view dn) {
  return ScanDn(dn, [](char c) { return c == ',' || c == ';'; });
}

const char* dn_parent(const char* dn) {
  if (!dn) return nullptr;
  size_t length = dn_rdn_length(dn);
  return dn[length] ? dn + length + 1 : nullptr;
}

bool rdn_avas(std::string_view rdn, std::vector<Ava>& avas) {
  avas.clear();
  for (;;) {
    size_t end = ScanDn(rdn, [](char c) { return c == '+'; });
    std::string_view part = rdn.substr(0, end);
    size_t equals = part.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    avas.push_back({std::string(part.substr(0, equals)), UnescapedValue(part.substr(equals + 1))});
    if (end == rdn.size()) return true;
    rdn.remove_prefix(end + 1);
  }
}

int bincmp(const void* a, int lengthA, const void* b, int lengthB) {
  if (!a || !b) return 0;
  int shorter = lengthA < lengthB ? lengthA : lengthB;
  int r = shorter > 0 ? std::memcmp(a, b, static_cast<size_t>(shorter)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

namespace {

std::string Blanks(int n) { return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

// The common layout of a value line: '<value, ' and 'value>' for the compact
// labels, 'label: value' otherwise.
Text ValueLine(const char* label, std::string_view value, int indent) {
  std::string line;
  if (std::strcmp(label, ">") == 0) {
    line.append(value).append(">\n");
  } else if (std::strcmp(label, "<") == 0) {
    line.append(Blanks(indent)).append("<").append(value).append(", ");
  } else {
    line.append(Blanks(indent)).append(label).append(": ").append(value).append("\n");
  }
  return make_text(line);
}

}  // namespace

Text gen_header_class(const char* name, int indent) {
  return make_text(Blanks(indent) + name + " {\n");
}

Text gen_end_class(int indent) { return make_text(Blanks(indent) + "}\n"); }

Text gen_string_instance(const char* label, const char* value, int indent) {
  return ValueLine(label, value ? value : "NULL", indent);
}

Text gen_binary_instance(const char* label, const Dbinary* value, int indent) {
  if (!value || !value->data) return ValueLine(label, "NULL", indent);
  size_t length = value->length > 0 ? static_cast<size_t>(value->length) : 0;
  return ValueLine(label, std::string_view(static_cast<const char*>(value->data), length), indent);
}

Text gen_object_instance(const char* label, Text dump, int indent) {
  std::string text = Blanks(indent) + label + ": ";
  if (dump) {
    text += '\n';
    text += dump.get();
  } else {
    text += "NULL\n";
  }
  return make_text(text);
}

Text gen_bool_instance(const char* label, bool value, int indent) {
  return ValueLine(label, value ? "TRUE" : "FALSE", indent);
}

Text gen_int_instance(const char* label, int value, int indent) {
  return ValueLine(label, std::to_string(value), indent);
}

Text gen_long_instance(const char* label, long value, int indent) {
  return ValueLine(label, std::to_string(value), indent);
}

Text gen_hexa_instance(const char* label, const void* value, int indent) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(value)));
  return make_text(Blanks(indent) + label + ": " + hex + "\n");
}

}  // namespace wytds
