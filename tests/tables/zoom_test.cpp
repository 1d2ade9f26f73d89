// The level and zoom columns of the ETECOMPD and INFLIGHT rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tables/zeb_etecompd.h"
#include "tables/zeb_inflight.h"
#include "tables/zeb_zoom.h"

namespace {

// Cuts the trailing blanks off a fixed-width column. For an all-blank column find_last_not_of
// gives npos, and npos + 1 is 0, so the result is an empty string.
std::string Field(const char* field, size_t size) {
  std::string text(field, size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(Zoom, LevelFollowsTheFilterOperator) {
  struct Case {
    int32_t level, oper, row;
  };
  // Operator 5 takes one off the level but stops at 1, so 3 gives 2 while 1, 0 and INT32_MIN give
  // 1. Operator 6 adds one and holds at INT32_MAX. The other operators tried here keep the level
  // as it is.
  const Case cases[] = {
      {1, 1, 1},  {3, 5, 2},  {1, 5, 1},  {0, 5, 1},        {2, 6, 3},
      {3, 3, 3},  {5, 2, 5},  {INT32_MAX, 6, INT32_MAX},    {INT32_MIN, 5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zeb_ZoomLevel(c.level, c.oper), c.row) << c.level << " under " << c.oper;
}

template <class Row>
void ExpectZoom(const char* location, int32_t level, int32_t oper, int32_t rowLevel,
                const std::string& out, const std::string& in) {
  Row row;
  // Field strips blanks only, so a column that is left unset or not padded to its end shows up as
  // stray x characters.
  memset(&row, 'x', sizeof row);
  zeb_SetZoomColumns(&row, level, oper, location);
  EXPECT_EQ(row.level, rowLevel);
  EXPECT_EQ(Field(row.id_zoomout, sizeof row.id_zoomout), out);
  EXPECT_EQ(Field(row.id_zoomin, sizeof row.id_zoomin), in);
}

TEST(Zoom, ZoomNamesCutTheLocation) {
  struct Case {
    const char* location;
    int32_t level, oper;
    int32_t rowLevel;
    std::string out, in;
  };
  // The names follow the row level, not the level passed in: level 2 under operator 6 becomes row
  // level 3, so zooming out names the first two parts, EU:FR, and zooming in finds no fourth part
  // and gives NA.
  const Case cases[] = {
      {"EU:FR:PARIS", 1, 1, 1, "NA", "EU:FR"},
      {"EU:FR:PARIS", 2, 1, 2, "EU", "EU:FR:PARIS"},
      {"EU:FR:PARIS", 3, 1, 3, "EU:FR", "NA"},
      {"EU:FR:PARIS", 2, 6, 3, "EU:FR", "NA"},
      {"EU:FR:PARIS", 5, 1, 5, "NA", "NA"},  // beyond the location
      {"EU:FR:PARIS", 0, 1, 0, "NA", "EU"},  // a level below 1 names no parts above
      {"EU:FR:PARIS", -7, 1, -7, "NA", "NA"},
      {nullptr, 2, 1, 2, "NA", "NA"},       // the node has no location
      {"", 1, 1, 1, "NA", "NA"},
      {"EU::FR:", 1, 1, 1, "NA", "EU:FR"},  // empty parts are not parts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location ? c.location : "(none)") + " level " +
                 std::to_string(c.level));
    ExpectZoom<zeb_inflight_data_t>(c.location, c.level, c.oper, c.rowLevel, c.out, c.in);
    ExpectZoom<zeb_etecompd_data_t>(c.location, c.level, c.oper, c.rowLevel, c.out, c.in);
  }
}

TEST(Zoom, LongNamesAreCutToTheColumn) {
  std::string location;
  // PART0: to PART9: take 60 characters, so the 64-byte column ends inside the eleventh part,
  // after its letters PART. The field is then full and has no terminator, hence the comparison by
  // length.
  for (int i = 0; i < 20; ++i) {
    if (i != 0) location += ':';
    location += "PART";
    location += std::to_string(i);
  }
  char field[64];
  zeb_LocationName(location.c_str(), 20, field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), location.substr(0, 64));
  zeb_LocationName(location.c_str(), 2, field, sizeof field);
  EXPECT_EQ(Field(field, sizeof field), "PART0:PART1");
}

}  // namespace
