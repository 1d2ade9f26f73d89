// The canonical form of a DN, and the cutting of a DN into RDNs and of an RDN
// into its parts.
#include "diragent/dirlib/distinguished_name.h"

#include <cctype>

namespace wytds {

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

}  // namespace wytds
