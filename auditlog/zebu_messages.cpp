// The message catalogue of the audit-log utility and displayMsg.
#include "auditlog/zebu_messages.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/settings/settings.h"

// Turns a message number and up to five arguments into a line on stdout and, when the setting asks
// for it, in the user log. displayMsg finds the template here, fills it in, cuts it to length and
// then chooses the destinations by number. Numbers 1000 and 1012 also print the start and end
// banners, which share the start time, so 1000 has to come first. The entries need not be in
// numeric order, but the one with number 0 must stay last because it ends the search.
const MsgEntry MsgTable[80] = {
    {1000, 0, "**********************************************************************\n****     zebualu: Audit Log Utility for the Ormix Application Manager      ****"},
    {1012, 1, "**********************************************************************"},
    {1001, 0, "Usage: zebualu [-h] [-i] [-c client-name] [< inputfile] [{>|>>} outputfile]"},
    {1022, 0, "Where:"},
    {1023, 0, "  -h displays command help text"},
    {1024, 0, "  -i ignores errors allowing processing to continue"},
    {1025, 0, "  -c specifies the client group to use, ZEBUQIM used by default"},
    {1002, 0, "Checking input commands for errors..."},
    {1011, 0, "Ignoring errors for this job..."},
    {1007, 0, "Enter commands one per line..."},
    {1003, 2, "*** Received STOP ***"},
    {1004, 1, "Initialized as Ormix %1 (%2)."},
    {1008, 1, "Terminated as Ormix %1 (%2)."},
    {1005, 1, "Selected (%1) candidate messages for Replay."},
    {1006, 1, "Replayed (%1) messages (of %2 selected) for %3 (%4) to (%5)."},
    {1009, 1, "Replayed (%1) non-transactional messages (of %2 selected) for %3 (%4) to service (%5) before aborting."},
    {1010, 1, "COMPRESS removed (%1) messages and compressed (%2) from a total of (%3)."},
    {1014, 1, "Log %1 deleted successfully."},
    {1015, 1, "Error(s) encountered during deletion of log %1."},
    {1016, 1, "Log Unit %1 deleted."},
    {1017, 1, "Unable to remove log directory."},
    {1018, 1, "Configuration information unavailable.  Using defaults."},
    {1019, 1, "Using linear logging."},
    {1020, 1, "Using circular logging with a maximum of %1 log units."},
    {1021, 0, "The maximum size of a log unit is %1 bytes."},
    {2030, 0, "QIM: Invalid command line parameter (%1)."},
    {2027, 1, "The message is too long."},
    {2029, 1, "Line %1 resulted in a fatal error."},
    {2001, 1, "Warning:  Line %1 contains an invalid keyword (%2).  Ignored."},
    {2002, 1, "Warning:  Line %1 contains invalid keyword combination of (%2) and (%3).  (%4) ignored."},
    {2003, 1, "Line %1. Source Object expected but found (%2)."},
    {2004, 1, "Line %1. The FILE parameter '%2' is not valid."},
    {2005, 1, "Line %1. The DDNAME parameter is not valid."},
    {2006, 1, "The command input file (%1) contains no commands."},
    {2007, 1, "Line %1. The QUEUE parameter is not valid."},
    {2035, 1, "Line %1. The EMQ parameter is not valid."},
    {2028, 1, "Line %1. The SERVICE parameter is not valid."},
    {2008, 1, "Line %1. The WHERE parameter (%2) is not valid."},
    {2009, 1, "The WHERE Clause Field in (%1) is not valid."},
    {2010, 1, "The WHERE Clause operator in (%1) is not valid."},
    {2011, 1, "The WHERE Clause value in (%1) is not valid."},
    {2012, 1, "The WAIT parameter (%1) is not valid."},
    {2013, 1, "Line %1. WAIT allowed only on queues."},
    {2017, 1, "Unknown or invalid record format."},
    {2034, 1, "Unknown or invalid record format (%1)."},
    {2025, 1, "Invalid date format (%1), must be nn/nn/nn."},
    {2026, 1, "Invalid time format (%1), must be nn:nn:nn."},
    {2018, 1, "Invalid SYNC:Type field."},
    {2019, 1, "Invalid ElementType field."},
    {2020, 1, "Invalid MSG:Persistence field."},
    {2021, 1, "Invalid MSG:Format field."},
    {2022, 1, "Invalid Action field."},
    {2023, 1, "Invalid MSG:Type field."},
    {2036, 1, "Invalid CCSID field."},
    {2038, 1, "Invalid APPDEF."},
    {2039, 1, "Invalid MSG."},
    {2040, 1, "Invalid SERVICE."},
    {2037, 1, "Invalid Workflow."},
    {2024, 1, "Data overflow."},
    {2014, 1, "System error: (module %1) (%2)."},
    {2033, 1, "I/O error: (module %1) (%2) (%3)."},
    {2015, 1, "Ormix error: (module %1) (%2) (%3) (%4)."},
    {2032, 1, "Ormix error: (module %1) (%2) (%3) (%4) (%5)."},
    {2016, 1, "Error:  Queue (%1) is required to exist, but does not exist."},
    {2031, 1, "Error:  Log information file (%1) is not available."},
    {2041, 1, "Error deleting log info. file (%1):  %2."},
    {2042, 1, "Error:  Primary log not allowed on %1 command."},
    {2043, 1, "Configuration processing error:  %1."},
    {2044, 1, "Directory interface error:"},
    {1013, 1, "%1"},
    {1026, 1, "Log %1 size of %2 log units exceeds\n circular log unit limit of %3,\n operations with this log may result in loss of data."},
    {2045, 1, "Attempting to open circular log %1 as linear."},
    {1027, 1, "The configured LogSize (%1 bytes) is greater than the size\n allowed by transport definitions. If possible, increase the\n maximum queue depth defined in the transport.\n The QIM will now attempt to allocate a new log unit..."},
    {2046, 1, "(module Open) Parsing error in Log Info File (%1)"},
    {2047, 1, "Record too large (%1 bytes) for Circular log (%2)\n Capacity is (%3 units of %4 bytes each = %5 total bytes)"},
    {2048, 1, "Linear log (%1) at capacity (%2 units)"},
    {2049, 1, "The SYNCPOINT parameter (%1) is not valid."},
    {2050, 1, "Invalid SYNCPOINT value (%1)."},
    {2051, 1, "Client %1 has logging set. Either disable logging\n for %2 before using, or use another, non-logging client."},
    {0, 1, "*** Internal Error. Message not found. ***"},
};

// Read once during static initialisation, so a later change of the setting has no effect on a
// running process. Only the exact lower-case "yes" turns the user log on.
const bool bUserLog = strcmp(SettingText("ZEBUUSERLOG", "no"), "yes") == 0;

namespace {

// Longest line in characters, without the newline that printf adds. The nine characters of a
// prefix such as "ZEBU2014 " count towards it, which leaves 502 for the text.
constexpr size_t kLineMax = 511;
constexpr char kStars[] =
    "*******************************************************************************";
// sizeof also counts the terminating null, hence the 1 taken off.
static_assert(sizeof kStars - 1 == 79);

// Set by ShowStart and read by ShowEnd. Until message 1000 has been shown it is zero, and the
// elapsed time would count from the epoch.
time_t startTime;

// Never fails: a number that is not in the table runs on to the closing entry with number 0, whose
// text reports the internal error. The loop has no other bound, so that entry must exist.
const MsgEntry& FindEntry(int id) {
  const MsgEntry* entry = MsgTable;
  while (entry->id != 0 && static_cast<int>(entry->id) != id) ++entry;
  return *entry;
}

// The template with its placeholders filled in; arguments are not scanned
// again, and a "%" at the very end stops the copy.
std::string Compose(const char* text, const char* const args[5]) {
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      line += *p;
      continue;
    }
    if (p[1] == '\0') break;
    ++p;
    // The character after "%" is consumed whatever it is. Digits 1 to 5 pick args[0] to args[4]; a
    // null argument or another character adds nothing, so "(%1) (%2)" with "X" and null becomes
    // "(X) ()", and "%%" disappears altogether.
    if (*p >= '1' && *p <= '5' && args[*p - '1'] != nullptr) line += args[*p - '1'];
  }
  return line;
}

// asctime of t without its newline.
std::string DateText(time_t t) {
  struct tm broken;
  char text[32];
  if (localtime_r(&t, &broken) == nullptr || asctime_r(&broken, text) == nullptr) return "";
  // asctime gives 24 characters, as in "Thu Jan  1 00:00:00 1970", and then a newline, which the
  // limit of 24 drops. If the conversion fails the caller prints an empty date.
  return std::string(text, strnlen(text, 24));
}

void UserLog(const std::string& text) {
  // The cut is made after the caller has added its lead-in. The seven characters of "\n[QIM] "
  // therefore leave room for 504 characters of a message line, and a full 511-character line loses
  // its last seven here but not on stdout.
  if (bUserLog) zebuWriteUserLog(text.substr(0, kLineMax).c_str());
}

void ShowStart() {
  startTime = time(nullptr);
  std::string date = DateText(startTime);
  printf("****                  Invoked on: %s                 ****\n%s\n", date.c_str(), kStars);
  // No default is passed, so a null result means that no node name is set, and the user log line
  // then leaves the node out.
  const char* node = SettingText("WYDNODENAME");
  UserLog(node ? "\n[QIM] Invoked on: " + date + " from Node(" + node + ")\n"
               : "\n[QIM] Invoked on: " + date + "\n");
}

void ShowEnd() {
  time_t endTime = time(nullptr);
  std::string date = DateText(endTime);
  long seconds = static_cast<long>(difftime(endTime, startTime));
  printf("********           QIM shut down on: %s          ********\n", date.c_str());
  printf("********   Elapsed time: days(%03ld) hours(%02ld) minutes(%02ld) seconds(%02ld)   ********\n",
         seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  printf("%s\n\n", kStars);
  fflush(stdout);
  UserLog("\n[QIM] Shut down on: " + date + "\n");
}

}  // namespace

void displayMsg(int id, const char* a1, const char* a2, const char* a3, const char* a4,
                const char* a5) {
  const MsgEntry& entry = FindEntry(id);
  const char* const args[5] = {a1, a2, a3, a4, a5};
  char prefix[32];
  // The prefix shows the number the caller asked for, not the entry's, so an unknown 3000 appears
  // as "ZEBU3000 *** Internal Error..." and can be traced.
  snprintf(prefix, sizeof prefix, "ZEBU%04d ", id);
  std::string line = (prefix + Compose(entry.text, args)).substr(0, kLineMax);

  // Message 1013 carries free text for the user log alone. It returns before anything reaches
  // stdout, so with the user log off it leaves no trace.
  if (entry.id == 1013) {
    UserLog("\n[QIM] " + line);
    return;
  }
  for (int i = 0; i < entry.blankLines; ++i) putchar('\n');
  // The line goes through "%s" because arguments may contain percent signs, which printf would
  // otherwise take as conversions.
  printf("%s\n", line.c_str());
  switch (entry.id) {
    case 1000:
      // ShowStart completes the banner whose first two lines were just printed, and writes its own
      // user log entry in place of the message text.
      ShowStart();
      break;
    case 1012:
      ShowEnd();
      break;
    // Usage help and input prompts matter only to whoever sits at stdout, so they stay out of the
    // user log.
    case 1001: case 1002: case 1007: case 1022: case 1023: case 1024: case 1025:
      break;
    case 1004: case 1008:
      // Pushes the initialised or terminated line out of stdio's buffer at once; other messages,
      // apart from the end banner, wait for a later flush.
      fflush(stdout);
      UserLog("\n[QIM] " + line);
      break;
    default:
      UserLog("\n[QIM] " + line);
      break;
  }
}
