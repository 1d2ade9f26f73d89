// What the thirteen tables of the platform agent must publish, written out
// from their column tables independently of the declarations: name, row
// size, column count, the last column, and one integer and one character
// column (besides originnode) that situations test. In registration order.
#ifndef ZEB_TESTS_TABLES_TABLE_EXPECTATIONS_H_
#define ZEB_TESTS_TABLES_TABLE_EXPECTATIONS_H_

#include <cstdint>

struct ExpectedColumn {
  const char* name;  // null: the table has no such column
  uint16_t offset;
  uint16_t size;
  uint16_t type;  // 9 character, 3 integer
};

struct ExpectedTable {
  const char* table;
  int sampleKind;  // -1: not sampled
  int rowBytes;
  int columns;
  ExpectedColumn last;
  ExpectedColumn integer;
  ExpectedColumn character;
};

// clang-format off
inline constexpr ExpectedTable kExpectedTables[] = {
    {"MSGSIZE", 0, 1140, 47, {"busflow", 1008, 132, 9}, {"hmaxnotmsz", 1004, 4, 3}, {"startbusem", 392, 264, 9}},
    {"APMSGSZ", 1, 1140, 47, {"busflow", 1008, 132, 9}, {"hmaapnomsz", 1004, 4, 3}, {"busservc", 656, 132, 9}},
    {"MSGRATE", 2, 1048, 24, {"busflow", 916, 132, 9}, {"abortrate", 856, 4, 3}, {"intetime", 820, 16, 9}},
    {"SVCTIME", 3, 1056, 26, {"busflow", 924, 132, 9}, {"havgsvctm", 900, 4, 3}, {"intstime", 812, 16, 9}},
    {"TFCCNTS", 4, 1040, 22, {"busflow", 908, 132, 9}, {"notcount", 852, 4, 3}, {"hintstime", 856, 16, 9}},
    {"ETESTATUS", 5, 292, 8, {"node", 228, 64, 9}, {"etedata", 216, 4, 3}, {"clinitime", 196, 16, 9}},
    {"ETECOMPS", 6, 900, 15, {"busflow", 768, 132, 9}, {"netwtime", 448, 4, 3}, {"themeid", 452, 48, 9}},
    {"ETECOMPD", 7, 2404, 30, {"operid", 2272, 132, 9}, {"level", 1608, 4, 3}, {"buscmpelmt", 852, 264, 9}},
    {"SVRSTATUS", 8, 1400, 20, {"status", 1396, 4, 3}, {"clsofsvc", 932, 4, 3}, {"startbusem", 392, 264, 9}},
    {"ALERTS", 9, 396, 9, {"inittime", 380, 16, 9}, {"cont", 264, 4, 3}, {"dump", 316, 48, 9}},
    {"INFLIGHT", 10, 2936, 35, {"operid", 2804, 132, 9}, {"level", 1600, 4, 3}, {"buscmpelmt", 852, 264, 9}},
    {"INSTANCES", 11, 772, 21, {"subsystem", 724, 48, 9}, {"objtype", 720, 4, 3}, {"name", 128, 132, 9}},
    {"INFO", -1, 574, 3, {"response", 319, 255, 9}, {nullptr, 0, 0, 0}, {"request", 64, 255, 9}},
};
// clang-format on

#endif  // ZEB_TESTS_TABLES_TABLE_EXPECTATIONS_H_
