// The zoom columns of the ETECOMPD and INFLIGHT rows: the row's location
// level from the request's LEVEL filter, and the names of the hop node's
// location one level up (id_zoomout) and one level down (id_zoomin). A
// location is a text of parts separated by ":".
#ifndef ZEB_TABLES_ZEB_ZOOM_H_
#define ZEB_TABLES_ZEB_ZOOM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Operator codes of the LEVEL filter that move the level.
inline constexpr int ZEB_LEVEL_DOWN = 5;  // one level less, at least 1
inline constexpr int ZEB_LEVEL_UP = 6;    // one level more

// The row's level: the filter's value, one less for operator 5 (but at
// least 1), one more for operator 6 (at most INT32_MAX), itself for any
// other operator.
int32_t zeb_ZoomLevel(int32_t level, int32_t levelOper);

// The parts of a location: the non-empty texts between its colons.
std::vector<std::string_view> zeb_LocationParts(std::string_view location);

// Writes the first n parts of location joined by ":" into field, blank-padded
// (or cut) to width; "NA" when location is null or n is not 1 to the number
// of its parts.
void zeb_LocationName(const char* location, int64_t n, char* field, size_t width);

// Fills level, id_zoomout (the first level - 1 parts) and id_zoomin (the
// first level + 1 parts) of an ETECOMPD or INFLIGHT row for the node whose
// location is location (null: the node has none).
template <class Row>
void zeb_SetZoomColumns(Row* row, int32_t level, int32_t levelOper, const char* location) {
  row->level = zeb_ZoomLevel(level, levelOper);
  zeb_LocationName(location, int64_t{row->level} - 1, row->id_zoomout, sizeof row->id_zoomout);
  zeb_LocationName(location, int64_t{row->level} + 1, row->id_zoomin, sizeof row->id_zoomin);
}

#endif  // ZEB_TABLES_ZEB_ZOOM_H_
