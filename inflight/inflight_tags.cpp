// Reading tags and branch names.
#include "inflight/inflight_tags.h"

#include <strings.h>

#include <cstring>

namespace {

// Parses dotted tags and cuts branch names out of them. Scans are bounded by a size, so the fields
// read need not be terminated, and names are written through CopyBounded, which truncates and
// terminates. MatchPrefix reads the hop of a fork with the same GetSuffix as the hop of a tag, so
// both sides compare as the same kind of unsigned number.
constexpr char kCloseTheme[] = "CLOSETHEME";

// Decimal value of the leading digits of text[0, length), with an optional
// sign, wrapping as unsigned 32-bit arithmetic does.
uint32_t Decimal(const char* text, size_t length) {
  size_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
  // A minus sign wraps: "-1" reads as 4294967295, which compares as a very high hop.
  return negative ? 0u - value : value;
}

void CopyBounded(const char* text, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return;
  if (length >= outSize) length = outSize - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

void MakeMessageId(const unsigned char* themeId, const char* tag, MessageId* id) {
  memcpy(id->themeId, themeId, WYD_THEME_ID_SIZE);
  CopyBounded(tag, strnlen(tag, WYD_TEXT_SIZE), id->tag, sizeof id->tag);
  if (strchr(id->tag, '.') == nullptr) strcpy(id->tag, "0.1");
}

void MakeMessageId(const WYDINFLIGHT_4* record, MessageId* id) { MakeMessageId(record->TI, record->Tag, id); }

uint32_t GetNumber(const char* tag, size_t size) {
  size_t length = strnlen(tag, size);
  const void* dot = memchr(tag, '.', length);
  if (dot == nullptr) return 0;
  return Decimal(tag, size_t(static_cast<const char*>(dot) - tag));
}

uint32_t GetSuffix(const char* text, size_t size) {
  size_t length = strnlen(text, size);
  if (length < 2) return 0;
  const char* last = static_cast<const char*>(memrchr(text, '.', length));
  const char* component = last != nullptr ? last + 1 : text;
  size_t componentLength = length - size_t(component - text);
  // The lengths must be equal, so "CLOSETHEME2" does not count and reads as decimal 0.
  if (componentLength == sizeof kCloseTheme - 1 && strncasecmp(component, kCloseTheme, componentLength) == 0)
    return ZEB_CLOSE_THEME_HOP;
  return Decimal(component, componentLength);
}

int MatchPrefix(const char* name, const char* tag, size_t tagSize) {
  size_t length = strnlen(name, ZEB_TAG_SIZE);
  if (length < 2) return 0;
  const char* last = static_cast<const char*>(memrchr(name, '.', length));
  if (last == nullptr) return 0;
  char fork[ZEB_TAG_SIZE];
  CopyBounded(name, size_t(last - name), fork, sizeof fork);
  // For the name "5.3.7" the fork is "5.3", hop 3: the tag "5.4" gives 1, while "5.3" gives 0
  // because an equal hop is not below.
  return GetSuffix(fork) < GetSuffix(tag, tagSize) ? 1 : 0;
}

void BranchName(const char* tag, char* out, size_t outSize) {
  size_t length = strnlen(tag, ZEB_TAG_SIZE);
  const char* last = static_cast<const char*>(memrchr(tag, '.', length));
  CopyBounded(tag, last != nullptr && last > tag ? size_t(last - tag) : 0, out, outSize);
}

void BranchPrefix(const char* name, uint32_t level, char* out, size_t outSize) {
  size_t length = strnlen(name, ZEB_TAG_SIZE);
  uint64_t dots = 0;
  size_t end = length;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '.' && ++dots == 2 * uint64_t{level} + 1) {
      end = i;
      break;
    }
  }
  CopyBounded(name, end, out, outSize);
}

uint32_t EventIndex(const WYDINFLIGHT_4* record) { return record->ET == ZEB_CLOSE_THEME ? 0 : record->I; }
