// How one alert becomes ALERTS rows: its text and its data are cut into
// pieces of 48 characters, one piece of each per row, and cont tells whether
// another row of the alert follows. The producer fills the other columns
// once and then takes the rows one by one:
//
//   zeb_AlertPieces pieces(text, data, format);
//   while (pieces.Next(&row)) if (agent->IsRowException(&row)) agent->AddData(&row, 1);
#ifndef ZEB_TABLES_ZEB_ALERT_PIECES_H_
#define ZEB_TABLES_ZEB_ALERT_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tables/zeb_alerts.h"

// Alert format bit: the data is shown in hexadecimal.
inline constexpr uint32_t ZEB_ALERT_FORMAT_HEX = 0x4;

class zeb_AlertPieces {
 public:
  // text: the alert's text, which ends at its first NUL (empty: none); data:
  // the alert's data block; format: the alert's format word. Both must stay
  // valid while the pieces are taken.
  zeb_AlertPieces(std::string_view text, std::span<const unsigned char> data, uint32_t format);

  // Fills message, dump and cont of the next row and returns true; false
  // when the alert has no row left. An alert without text and data has one
  // row, with message and dump blank. message takes the next 48 characters
  // of the text; dump the next 24 bytes of the data as 48 upper-case
  // hexadecimal digits (format bit 0x4), else the next 48 bytes as text up
  // to a NUL, the data advancing by 48 all the same; each blank-padded, and
  // the last piece of either takes only what remains.
  bool Next(zeb_alerts_data_t* row);

 private:
  std::string_view text_;
  std::span<const unsigned char> data_;
  bool hex_;
  bool first_ = true;
};

#endif  // ZEB_TABLES_ZEB_ALERT_PIECES_H_
