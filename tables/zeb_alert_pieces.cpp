// The ALERTS row splitter.
#include "tables/zeb_alert_pieces.h"

#include <algorithm>
#include <cstring>

namespace {

// Cuts text and data side by side, each Next call taking one piece off the front of both views, so
// the longer one decides the number of rows. With 100 characters of text and 30 bytes in
// hexadecimal, the text gives 48, 48 and 4, the data 24, 6 and none, and cont runs 1, 1, 0.
constexpr size_t kPiece = sizeof(zeb_alerts_data_t::message);  // 48
constexpr size_t kHexBytes = kPiece / 2;                        // 24 bytes as 48 digits
static_assert(sizeof(zeb_alerts_data_t::dump) == kPiece);

void Blank(char* field, size_t from) { memset(field + from, ' ', kPiece - from); }

}  // namespace

zeb_AlertPieces::zeb_AlertPieces(std::string_view text, std::span<const unsigned char> data,
                                 uint32_t format)
    : text_(text.substr(0, text.find('\0'))),
      data_(data),
      hex_((format & ZEB_ALERT_FORMAT_HEX) != 0) {}

bool zeb_AlertPieces::Next(zeb_alerts_data_t* row) {
  if (!first_ && text_.empty() && data_.empty()) return false;
  first_ = false;

  const size_t characters = std::min(text_.size(), kPiece);
  memcpy(row->message, text_.data(), characters);
  Blank(row->message, characters);
  text_.remove_prefix(characters);

  size_t shown = 0;
  size_t taken;
  if (hex_) {
    static const char kDigits[] = "0123456789ABCDEF";
    taken = std::min(data_.size(), kHexBytes);
    for (size_t i = 0; i < taken; ++i) {
      row->dump[shown++] = kDigits[data_[i] >> 4];
      row->dump[shown++] = kDigits[data_[i] & 0xF];
    }
  } else {
    taken = std::min(data_.size(), kPiece);
    while (shown < taken && data_[shown] != '\0') {
      row->dump[shown] = static_cast<char>(data_[shown]);
      ++shown;
    }
  }
  Blank(row->dump, shown);
  // Advances by taken, not shown: 6 bytes in hexadecimal show 12 digits, while a NUL in text mode
  // shortens shown only.
  data_ = data_.subspan(taken);

  // Must follow both advances, since it looks at what is left.
  row->cont = (!text_.empty() || !data_.empty()) ? 1 : 0;
  return true;
}
