// How one alert's text and data become the message, dump and cont columns
// of its ALERTS rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tables/zeb_alert_pieces.h"

namespace {

struct Piece {
  std::string message;  // without its padding
  std::string dump;
  int cont;
};

// Columns must be padded with blanks and hold no NUL, which is checked before the padding is cut.
// A field of blanks alone gives an empty string, because npos + 1 is 0.
std::string Unpadded(const char* field, size_t size) {
  std::string text(field, size);
  for (char c : text) EXPECT_NE(c, '\0');
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<Piece> Rows(std::string_view text, const std::vector<unsigned char>& data,
                        uint32_t format) {
  zeb_AlertPieces pieces(text, data, format);
  std::vector<Piece> rows;
  zeb_alerts_data_t row;
  // The filler exposes bytes that Next leaves unwritten, since only blanks are stripped later. The
  // row is also reused, so leftovers of a longer piece would show in the next one.
  memset(&row, 'x', sizeof row);
  // The limit of 100 rows ends the loop should Next keep returning true.
  while (pieces.Next(&row) && rows.size() < 100)
    rows.push_back({Unpadded(row.message, sizeof row.message), Unpadded(row.dump, sizeof row.dump),
                    row.cont});
  return rows;
}

// The values start at 0xA0, so the high bit is set and a sign-extended byte would show up as wrong
// hex digits.
std::vector<unsigned char> Bytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

std::string Hex(size_t from, size_t to) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = from; i < to; ++i) {
    unsigned char b = static_cast<unsigned char>(0xA0 + i);
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

TEST(AlertPieces, CutsTextAndDataIntoRows) {
  const std::string hundred(100, 't');
  std::vector<unsigned char> nul(60, 'd');
  // The NUL ends the text of its own piece, not the data. The first 48 bytes show 10 characters,
  // and the remaining 12 bytes still make a second row.
  nul[10] = '\0';
  const std::vector<unsigned char> words(std::begin("abcdefghij"), std::end("abcdefghij") - 1);

  struct Case {
    const char* what;
    std::string text;
    std::vector<unsigned char> data;
    uint32_t format;
    std::vector<Piece> rows;
  };
  // A row takes 48 characters of text and either 48 bytes of data as text or, with format 0x4, 24
  // bytes as 48 hex digits. The longer of the two decides the number of rows, and cont is 1 on all
  // but the last. Thus 100 characters give 48, 48 and 4. Empty input still gives one row.
  const Case cases[] = {
      {"no text, no data", "", {}, 0, {{"", "", 0}}},
      {"100 characters", hundred, {}, 0,
       {{hundred.substr(0, 48), "", 1}, {hundred.substr(48, 48), "", 1}, {"tttt", "", 0}}},
      {"48 characters", hundred.substr(0, 48), {}, 0, {{hundred.substr(0, 48), "", 0}}},
      {"49 characters", hundred.substr(0, 49), {}, 0,
       {{hundred.substr(0, 48), "", 1}, {"t", "", 0}}},
      {"text ends at its NUL", std::string("short\0hidden", 12), {}, 0, {{"short", "", 0}}},
      {"24 bytes in hex", "", Bytes(24), 0x4, {{"", Hex(0, 24), 0}}},
      {"30 bytes in hex", "", Bytes(30), 0x4, {{"", Hex(0, 24), 1}, {"", Hex(24, 30), 0}}},
      {"data as text stops at a NUL", "", nul, 0,
       {{"", std::string(10, 'd'), 1}, {"", std::string(12, 'd'), 0}}},
      {"short data as text", "", words, 0x2, {{"", "abcdefghij", 0}}},
      {"text longer than data", hundred.substr(0, 60), Bytes(3), 0x4,
       {{hundred.substr(0, 48), Hex(0, 3), 1}, {std::string(12, 't'), "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Piece> rows = Rows(c.text, c.data, c.format);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].message, c.rows[i].message) << "row " << i;
      EXPECT_EQ(rows[i].dump, c.rows[i].dump) << "row " << i;
      EXPECT_EQ(rows[i].cont, c.rows[i].cont) << "row " << i;
    }
  }
}

TEST(AlertPieces, NeverReadsPastTheData) {
  // The last piece of data sits at the end of its own allocation, so that
  // the sanitizer sees any read beyond it.
  for (size_t length : {1u, 47u, 49u, 50u, 95u}) {
    for (uint32_t format : {0u, 0x4u}) {
      std::vector<unsigned char> data(length, 'q');
      std::vector<Piece> rows = Rows("", data, format);
      size_t piece = format ? 24 : 48;
      // Division rounded up: 95 bytes give (95 + 47) / 48 = 2 rows as text and (95 + 23) / 24 = 4
      // in hex.
      EXPECT_EQ(rows.size(), (length + piece - 1) / piece) << length;
      EXPECT_EQ(rows.back().cont, 0);
    }
  }
}

}  // namespace
