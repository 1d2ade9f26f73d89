// Words, escapes and hexadecimal of the control channel's lines.
#include "platform/jol/control_protocol.h"

#include "platform/jol/jol_settings.h"

namespace jol {
namespace {

// Converts between raw bytes and the printable ASCII that the control channel's lines are made of.
// QuoteWord and SplitWords are counterparts: a word written by the first comes back unchanged from
// the second, even if it is empty or holds newlines. EscapeText is for free text that runs to the
// end of a line, and ToHex and FromHex carry whole binary rows.
constexpr char kDigits[] = "0123456789abcdef";

bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// An empty word is not bare because it would vanish between two blanks; it has to be written as
// "".
bool Bare(std::string_view word) {
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (!Printable(c) || c == ' ' || c == '"' || c == '\\') return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an unsigned char so that the shift yields 0 to 15 for bytes above 0x7f as well: 0xe9 gives
// 'e' and '9'.
void AppendHexByte(std::string* out, unsigned char c) {
  *out += kDigits[c >> 4];
  *out += kDigits[c & 15];
}

}  // namespace

std::string QuoteWord(std::string_view word) {
  if (Bare(word)) return std::string(word);
  std::string out = "\"";
  for (unsigned char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (Printable(c)) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          AppendHexByte(&out, c);
        }
    }
  }
  return out + "\"";
}

// Blanks alone separate words, and a run of them counts as one. A word that does not start with a
// quote is taken as it stands, so quotes and backslashes inside it are ordinary characters. On
// failure, words may already hold the words before the bad one.
bool SplitWords(std::string_view line, std::vector<std::string>* words,
                std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ') word += line[i++];
      words->push_back(std::move(word));
      continue;
    }
    ++i;  // opening quote
    for (;;) {
      if (i >= line.size()) {
        *error = "unterminated quote";
        return false;
      }
      char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (i >= line.size()) {
        *error = "backslash at the end of the line";
        return false;
      }
      char e = line[i++];
      switch (e) {
        case '"': word += '"'; break;
        case '\\': word += '\\'; break;
        case 't': word += '\t'; break;
        case 'n': word += '\n'; break;
        case 'r': word += '\r'; break;
        case 'x': {
          // Both digits are checked against the end of the line before they are read; "\x4a" gives
          // 4 * 16 + 10 = 74, the letter J.
          int high = i < line.size() ? HexValue(line[i]) : -1;
          int low = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
          if (high < 0 || low < 0) {
            *error = "bad \\x escape";
            return false;
          }
          word += static_cast<char>(high * 16 + low);
          i += 2;
          break;
        }
        default:
          *error = std::string("unknown escape \\") + e;
          return false;
      }
    }
    // After the closing quote only a blank or the end may follow, so "a"b is refused and not read
    // as one word or two.
    if (i < line.size() && line[i] != ' ') {
      *error = "a quoted word runs into the next";
      return false;
    }
    words->push_back(std::move(word));
  }
  return true;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (Printable(c)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      AppendHexByte(&out, c);
    }
  }
  return out;
}

std::string ToHex(const char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) AppendHexByte(&out, static_cast<unsigned char>(data[i]));
  return out;
}

// An odd length leaves *bytes untouched, but a bad digit later on leaves the bytes decoded before
// it, so the result counts only when true is returned.
bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexValue(hex[i]);
    int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

std::string SocketPath(std::string_view program) {
  return RunFolder() + "/" + std::string(program) + ".sock";
}

}  // namespace jol
