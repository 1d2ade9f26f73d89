// Prints docs/settings.md from the settings table, or checks that the page
// is the table's:
//   settings_page                 prints the page
//   settings_page --check FILE    exit status 0 when FILE holds the page
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/settings/settings.h"
#include "tests/support/refused_setting_text.h"

namespace {

// One section of the page. The group selects which rows of the settings table belong to it, and an
// empty text means that the section has no paragraph between its heading and its table.
struct GroupText {
  SettingGroup group;
  const char* heading;
  const char* text;
};

// Sections appear in the order of this array. A setting whose group has no entry here is printed
// nowhere, so a new group in use needs one.
constexpr GroupText kGroups[] = {
    {SettingGroup::kPlaces, "Where things are", "Every process of one system must agree on these."},
    {SettingGroup::kPlatformAgent, "The platform agent",
     "The attributes maxappl, transfersz, checktime, ctime, csize and persist of the node's directory entry "
     "replace `ZEBAPMAX`, `ZEBAPDQS`, `ZEBAPACT`, `WYDCTIME`, `WYDCSIZE` and `WYDPERSIST` while these hold "
     "their defaults."},
    {SettingGroup::kOthers, "Other programs and the stand-ins", ""},
    {SettingGroup::kScripts, "The scripts",
     "The run scripts keep the caller's `TMPDIR` and `ZEB_KEYFILEPREFIX` (their defaults are zebrunPID, "
     "zebdirPID, zebexchPID followed by a and b). scripts/test passes `ASAN_OPTIONS` and `UBSAN_OPTIONS` on, "
     "scripts/test-races `TSAN_OPTIONS`; `BENCH_PIPE_FD` passes bench/dataqueue's pipe to the baseline exit "
     "that it loads."},
};

// Ends with a single newline, because each section that Page appends starts with another, which
// gives the blank line before its heading.
constexpr char kIntroduction[] =
    "# Settings\n"
    "\n"
    "<!-- Printed from platform/settings/settings_table.h by tests/support/settings_page.cpp "
    "(settings_page > docs/settings.md); the test support.settings_page fails when the two differ. -->\n"
    "\n"
    "The programs and the scripts read these environment variables and no others. A number that is not set, "
    "or set to the empty text (but `ZEBU_LOCK_WAIT`), takes its default; one set to anything but a number "
    "of its form within its bounds takes its default too. A text is checked by its form (bounds): an "
    "existing folder, a file in an existing folder, a name, yes or no, an address; an empty text is "
    "checked as any other, but where the bounds say that it stands for unset. A refused value is said "
    "once, at the program's start, with the value, why it is refused, the bounds and what is used or "
    "done instead: zebapipe and zebadir as a `ZEBRC_FAILED_CONFIG` report in their log that says all of "
    "it, and as a warning on standard error; zebualu as message `ZEBU2043` of its report; the stand-ins "
    "on standard error. A place that every process of the system must agree on is never replaced by "
    "another: a refused home, log folder, run folder, key-file prefix or STOP key file stops the program "
    "that uses it; a client (jolctl, a forwarded command) refuses only a value that names no place, and at "
    "a folder that is not there finds no agent and says so. A whole number is decimal digits, with a leading `-` where the bounds go below 0 (`-1` "
    "stands for the most where the bounds say so); a project id is decimal or 0x hex; a scale may have a "
    "fraction.\n";

// The flag counts only for a text; on a setting of another kind it adds nothing to the cell.
std::string Bounds(const SettingSpec& setting) {
  const bool emptyIsUnset = setting.kind == SettingKind::kText && (setting.flags & kSettingEmptyIsUnset) != 0;
  return SettingBounds(setting) + (emptyIsUnset ? "; empty: as unset" : "");
}

// What an unset variable gives, and for a text what a refused value gives.
std::string Default(const SettingSpec& setting) {
  // A number has one fallback for both unset and refused, so a single value fills the cell.
  if (setting.kind != SettingKind::kText) return WrittenWithUnit(setting.fallback, setting);
  // With an empty refused, the cell holds the unset text alone. Otherwise an unset of "a" and a
  // refused of "b" give "a; refused: b".
  if (*setting.refused == '\0') return setting.unset;
  return std::string(setting.unset) + "; refused: " + setting.refused;
}

std::string Readers(const SettingSpec& setting) {
  // Compared with the whole mask, not with zero: a setting that only some of the programs read
  // must fall through and have them listed.
  if ((setting.readers & kByEveryProgram) == kByEveryProgram) return "every program";
  std::string names;
  for (const SettingReaderName& reader : kSettingReaderNames)
    if ((setting.readers & reader.reader) != 0) names += (names.empty() ? "" : ", ") + std::string(reader.name);
  return names;
}

// Both modes of main use this function, so the check expects exactly the bytes that printing
// gives. Cells are inserted as they stand: a bar or a line break in a setting's text would break
// its row.
std::string Page() {
  std::string page = kIntroduction;
  for (const GroupText& group : kGroups) {
    page += std::string("\n## ") + group.heading + "\n\n";
    if (*group.text != '\0') page += std::string(group.text) + "\n\n";
    page += "| variable | bounds | default | read by | what |\n|---|---|---|---|---|\n";
    // The whole table is walked for each section, so the settings of a group need not be adjacent;
    // their rows keep the table's order.
    for (const SettingSpec& setting : kSettings)
      if (setting.group == group.group)
        page += "| `" + std::string(setting.name) + "` | " + Bounds(setting) + " | " + Default(setting) + " | " +
                Readers(setting) + " | " + setting.text + " |\n";
  }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::cout << Page();
    return 0;
  }
  // The count is tested first, so argv[1] is read only when it exists. Status 2 tells wrong usage
  // from the 1 of a page that differs.
  if (argc != 3 || strcmp(argv[1], "--check") != 0) {
    fprintf(stderr, "usage: settings_page [--check FILE]\n");
    return 2;
  }
  // A file that cannot be opened reads as empty text, which never equals the page, so it ends in
  // the message and status 1 below.
  std::ifstream in(argv[2], std::ios::binary);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text == Page()) return 0;
  fprintf(stderr, "settings_page: %s is not the settings table's page: print it anew with %s > %s\n", argv[2],
          argv[0], argv[2]);
  return 1;
}
