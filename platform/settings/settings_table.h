// Every environment variable that the programs and the scripts read, declared
// once: its name, kind, bounds, default, unit, readers and what it sets.
// The readers take their values through platform/settings/settings.h, the
// tests clear exactly these, and docs/settings.md is printed from this table
// (tests/support/settings_page.cpp).
#ifndef ZEB_PLATFORM_SETTINGS_SETTINGS_TABLE_H_
#define ZEB_PLATFORM_SETTINGS_SETTINGS_TABLE_H_

#include <iterator>
#include <string_view>

enum class SettingKind {
  kWhole,      // a whole decimal number within the bounds
  kProjectId,  // a whole number, decimal or 0x hex, within the bounds
  kScale,      // a decimal number (fractions too) within the bounds
  kText,       // a text of its form (TextForm)
};

// What a text setting takes. The table's reader refuses any other value, so
// that every reader of the setting sees a value of its form or none.
enum class TextForm {
  kAnyText,  // any text (accepts says which), taken as it is or checked by its reader
  kFolder,   // an existing folder
  kFile,     // a file in an existing folder, not itself a folder
  kName,     // a name without "/" of at most `most` characters
  kYesOrNo,  // yes or no
  kAddress,  // an IPv4 address a.b.c.d
  kAlphabet, // characters, none of them twice
  kKeyFile,  // a regular file of this user, or none yet, in an existing folder
  kUrlList,  // URLs separated by ";" or ","
  kReportWords,   // the words absolute, relative, unit and all
  kInterfaces,    // names of this host's interfaces separated by ","
  kTraceSpec,     // PREFIX[:HEXLEVEL] separated by ","
  kDirectoryNode, // a node that the directory names: its reader asks the directory
};

// Where docs/settings.md lists a setting.
enum class SettingGroup { kPlaces, kPlatformAgent, kOthers, kScripts };

// The programs that read a setting: the agents and the programs that take a
// library along (the exit in platform_process, the plug-ins in
// inline_process) name the library too.
enum SettingReaders : unsigned {
  kByZebapipe = 1u << 0,
  kByZebadir = 1u << 1,
  kByZebualu = 1u << 2,
  kByZebspipe = 1u << 3,
  kByZebuilsf = 1u << 4,
  kByZebuilsr = 1u << 5,
  kByJolctl = 1u << 6,
  kByPlatformProcess = 1u << 7,
  kByInlineProcess = 1u << 8,
  kByPlatformSubsystem = 1u << 9,
  kByWydadmin = 1u << 10,
  kByScripts = 1u << 11,
  kByEveryProgram = (1u << 11) - 1,
};

struct SettingReaderName {
  unsigned reader;
  const char* name;
};

inline constexpr SettingReaderName kSettingReaderNames[] = {
    {kByZebapipe, "zebapipe"},
    {kByZebadir, "zebadir"},
    {kByZebualu, "zebualu"},
    {kByZebspipe, "zebspipe"},
    {kByZebuilsf, "zebuilsf"},
    {kByZebuilsr, "zebuilsr"},
    {kByJolctl, "jolctl"},
    {kByPlatformProcess, "platform_process"},
    {kByInlineProcess, "inline_process"},
    {kByPlatformSubsystem, "platform_subsystem"},
    {kByWydadmin, "wydadmin"},
    {kByScripts, "scripts"},
};

// A whole number setting whose value -1 stands for its most.
inline constexpr unsigned kSettingMinusOneIsMost = 1u << 0;
// A number setting whose empty value is refused; other numbers read an empty
// value as unset.
inline constexpr unsigned kSettingEmptyRefused = 1u << 1;
// A text setting whose empty value is read as unset; other texts check an
// empty value by their form, as any other.
inline constexpr unsigned kSettingEmptyIsUnset = 1u << 2;
// A place that the processes of one system must agree on: a refused value
// stops the programs that read it, and its readers are never given another
// place in its stead (they get the value as it is set).
inline constexpr unsigned kSettingRefusalStops = 1u << 3;
// A list whose items its reader takes one by one: a value with an item out
// of its form is refused (said), and its reader still gets it as it is set,
// taking the items that it can and passing over the others.
inline constexpr unsigned kSettingRefusedIsKept = 1u << 4;

struct SettingSpec {
  const char* name;
  SettingKind kind;
  SettingGroup group;
  unsigned readers;  // SettingReaders
  // Numbers: the bounds and the value of an unset variable or a refused one;
  // a name: its most characters.
  double least = 0;
  double most = 0;
  double fallback = 0;
  unsigned flags = 0;
  const char* unit = "";  // of a number: "s", "ms", "KiB", "bytes", or "" for a count
  // Texts: the form taken (of any text, in words), what an unset variable
  // gives and what a refused value gives, in words.
  TextForm form = TextForm::kAnyText;
  const char* accepts = "";
  const char* unset = "";
  const char* refused = "";
  const char* text = "";  // what it sets, in one line
};

inline constexpr double kSettingIntMost = 2147483647;

// clang-format off
inline constexpr SettingSpec kSettings[] = {
    // Where things are: every process of one system must agree on these.
    {.name = "BRUMEL_VESK_HOME", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir | kByZebualu | kByJolctl | kByScripts, .flags = kSettingRefusalStops,
     .form = TextForm::kFolder, .unset = "the current folder", .refused = "the program stops",
     .text = "home: its mgmt/bin holds forwarded commands and their replies (zebargs, zebargs.reply), the restart "
             "file zebrst, zebualu's zebuaud.ini and file logs, its mgmt/run the control sockets PROGRAM.sock; "
             "unset, the current folder holds the files of mgmt/bin and ./mgmt/run the sockets"},
    {.name = "QNUVO_LOG_PATH", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir | kByScripts, .flags = kSettingEmptyIsUnset | kSettingRefusalStops,
     .form = TextForm::kFolder, .unset = "the current folder", .refused = "the program stops",
     .text = "folder of the framework log PROGRAM.log and of the dynamic-trace and snapshot files"},
    {.name = "ZEB_KEYFILEPREFIX", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir | kByZebspipe | kByPlatformProcess | kByPlatformSubsystem | kByScripts,
     .most = 21, .flags = kSettingRefusalStops, .form = TextForm::kName,
     .unset = ".veskuvo (zebapipe, the exits, platform_subsystem), .diruvo (zebadir)",
     .refused = "the agents and platform_subsystem stop, and an exit library reaches no agent",
     .text = "the key files are /tmp/PREFIX_veskuvo... or /tmp/PREFIX_diruvo...: one agent of each kind runs per "
             "prefix"},
    {.name = "ZEB_KEYFILEID", .kind = SettingKind::kProjectId, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir | kByZebspipe | kByPlatformProcess | kByPlatformSubsystem,
     .least = 1, .most = 255, .fallback = 82,
     .text = "the project id of the key files' System V keys, in decimal or 0x hex (82 is 0x52); an id of 128 "
             "or more makes every key unusable; the exit has no log: its process says a refused value"},
    {.name = "JOL_RUN_DIR", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir | kByJolctl, .flags = kSettingEmptyIsUnset | kSettingRefusalStops,
     .form = TextForm::kFolder, .unset = "$BRUMEL_VESK_HOME/mgmt/run", .refused = "the program stops",
     .text = "folder of the control sockets"},
    {.name = "WYDDIRURL", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebspipe | kByZebuilsf | kByZebuilsr | kByZebualu | kByPlatformProcess |
                kByInlineProcess | kByWydadmin | kByScripts,
     .accepts = "FILE:///abs/path.ldif or ldap://host:port", .unset = "no directory",
     .text = "the platform directory of the toolkit stand-in"},
    {.name = "WYDDATADIR", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebuilsr | kByZebualu | kByInlineProcess | kByWydadmin | kByScripts, .form = TextForm::kFolder,
     .unset = "none: storage queues and the user log fail", .refused = "storage queues and the user log fail",
     .text = "folder of the toolkit stand-in's store (toolkit.db, userlog.log)"},
    {.name = "WYDNODENAME", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebualu | kByScripts, .form = TextForm::kDirectoryNode,
     .unset = "the host name; NA in rows",
     .refused = "it is kept, and no node entry of the directory is read",
     .text = "the platform node: its directory entry, and the node column of element rows; zebualu refuses to "
             "read its configuration without it"},
    {.name = "JOL_HOSTNAME", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByZebadir, .accepts = "a host name", .unset = "the system's",
     .text = "host name that the framework reports; upper-cased and cut at its first dot, the machine whose "
             "startup records the agent takes (examplenode for the example directory)"},
    {.name = "WYDDIR", .kind = SettingKind::kText, .group = SettingGroup::kPlaces, .readers = kByZebadir,
     .flags = kSettingEmptyIsUnset | kSettingRefusedIsKept, .form = TextForm::kUrlList,
     .unset = "the DNS server list", .refused = "its items that are no ldap:// URLs are passed over",
     .text = "the directory servers: those of this host are monitored"},
    {.name = "DIRC_DNS_SERVERS", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebadir, .flags = kSettingEmptyIsUnset | kSettingRefusedIsKept, .form = TextForm::kUrlList,
     .unset = "none", .refused = "its items that are no ldap:// URLs are passed over",
     .text = "the DNS server list stand-in: the URLs taken when WYDDIR is unset"},
    {.name = "HXV_ADDRESS", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByScripts, .flags = kSettingEmptyIsUnset, .form = TextForm::kAddress,
     .unset = "0.0.0.0: every address", .refused = "the in-flight HTTP server does not listen",
     .text = "address of the in-flight HTTP server; the agent advertises only the addresses it listens on"},
    {.name = "HXV_PORT", .kind = SettingKind::kWhole, .group = SettingGroup::kPlaces,
     .readers = kByZebapipe | kByScripts, .least = 1, .most = 65535, .fallback = 1920,
     .text = "port of the in-flight HTTP server"},
    {.name = "ZEBU_STOP_KEYFILE", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebualu, .flags = kSettingRefusalStops, .form = TextForm::kKeyFile,
     .unset = "/tmp/.veskQIM.sem",
     .refused = "the program stops",
     .text = "key file of the STOP signal between zebualu's instances"},
    {.name = "ZEBU_STOP_PROJECT", .kind = SettingKind::kProjectId, .group = SettingGroup::kPlaces,
     .readers = kByZebualu, .least = 1, .most = 255, .fallback = 82,
     .text = "project id of the STOP signal's key, in decimal or 0x hex (82 is 'R')"},
    {.name = "TMPDIR", .kind = SettingKind::kText, .group = SettingGroup::kPlaces,
     .readers = kByZebualu | kByScripts, .form = TextForm::kFolder, .unset = "/tmp",
     .refused = "/tmp is used instead",
     .text = "folder of zebualu's temporary logs, and of the run scripts' home folders"},

    // The platform agent. The node's directory entry (maxappl, transfersz,
    // checktime, ctime, csize, persist) replaces ZEBAPMAX, ZEBAPDQS,
    // ZEBAPACT, WYDCTIME, WYDCSIZE and WYDPERSIST while these hold their
    // defaults.
    {.name = "ZEBAPMW", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 15, .most = kSettingIntMost, .fallback = 120,
     .flags = kSettingMinusOneIsMost, .unit = "s",
     .text = "seconds a registering process waits for the agent (an agent that ends meanwhile: a second at most)"},
    {.name = "ZEBAPMAX", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = kSettingIntMost, .fallback = 10,
     .flags = kSettingMinusOneIsMost, .text = "read, checked and kept; nothing uses it yet"},
    {.name = "ZEBAPSUB", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 0, .most = kSettingIntMost, .fallback = 1,
     .flags = kSettingMinusOneIsMost, .text = "read, checked and kept; nothing uses it yet"},
    {.name = "ZEBAPDQS", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 5, .most = 100, .fallback = 20, .flags = kSettingMinusOneIsMost,
     .unit = "KiB", .text = "kilobytes of a process's data queue"},
    {.name = "ZEBAPDQMAX", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 5, .most = 65536, .fallback = 100, .flags = kSettingMinusOneIsMost,
     .unit = "KiB", .text = "most kilobytes of data queue a process may ask for"},
    {.name = "ZEBAPACT", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 60, .most = 3600, .fallback = 300, .flags = kSettingMinusOneIsMost,
     .unit = "s", .text = "seconds between directory checks (the Directory timer)"},
    {.name = "WYDCTIME", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 0, .most = kSettingIntMost, .fallback = 300,
     .flags = kSettingMinusOneIsMost, .unit = "s",
     .text = "least seconds between two reloads of an element's cost and availability"},
    {.name = "WYDCSIZE", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 0, .most = kSettingIntMost, .fallback = 65535,
     .flags = kSettingMinusOneIsMost, .text = "read, checked and kept; nothing uses it yet"},
    {.name = "WYDPERSIST", .kind = SettingKind::kText, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .accepts = "yes, in any case, or anything else for no", .unset = "no",
     .text = "read and kept; nothing uses it yet"},
    {.name = "ZEBAPPEERS", .kind = SettingKind::kText, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe,
     .accepts = "a list of networks a.b.c.d/n and addresses separated by \",\" or blanks, or \"*\" (any peer)",
     .unset = "none", .refused = "only this host and the directory's machines are taken as peers",
     .text = "peers whose in-flight documents the HTTP server takes besides this host's and the directory's "
             "machines'"},
    {.name = "ZEBAPHTTPQUEUE", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 1000000, .fallback = 1000,
     .text = "in-flight documents queued per destination of the HTTP client"},
    {.name = "ZEBAPHTTPBYTES", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 65536, .most = 17179869184.0, .fallback = 16777216, .unit = "bytes",
     .text = "in-flight bytes queued per destination of the HTTP client (the default is 16 MiB)"},
    {.name = "ZEBAPHTTPDESTS", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 4096, .fallback = 64,
     .text = "destinations of the in-flight HTTP client"},
    {.name = "ZEBAPMSGEVENTS", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 100000, .fallback = 1000,
     .text = "in-flight events kept per message"},
    {.name = "ZEBAPMSGBRANCHES", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 10000, .fallback = 100,
     .text = "in-flight branches kept per message"},
    {.name = "ZEBAPROUTES", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 4096, .fallback = 256,
     .text = "most workflow routes a received in-flight document may carry"},
    {.name = "ZEBAPSCRAMBLE", .kind = SettingKind::kText, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .form = TextForm::kAlphabet, .unset = "the toolkit's 94 printable characters",
     .refused = "the toolkit's 94 printable characters are used instead",
     .text = "alphabet of the directory passwords' scrambling"},
    {.name = "ZEBAPSCRAMBLEKEY", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = -1000000, .most = 1000000, .fallback = 29,
     .text = "shift of the directory passwords' scrambling (the toolkit's is 29)"},
    {.name = "HXV_CONNECT_TIMEOUT_MS", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 3600000, .fallback = 5000, .unit = "ms",
     .text = "connect time-out of an in-flight post: a try of a destination connects within 5 s an entry of "
             "its address list (within this when longer), and within 30 s in all"},
    {.name = "HXV_REQUEST_TIMEOUT_MS", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .least = 1, .most = 3600000, .fallback = 30000, .unit = "ms",
     .text = "request time-out of an in-flight post: connected, a try posts within this, so that it lasts "
             "60 s at most by default"},
    {.name = "ZEBDELAY", .kind = SettingKind::kWhole, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe | kByZebadir, .least = 30, .most = kSettingIntMost, .fallback = 30, .unit = "s",
     .text = "seconds between repeated shutdown requests while the agent shuts down"},
    {.name = "ZEB_DEBUG", .kind = SettingKind::kText, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .accepts = "a text", .unset = "N",
     .text = "a value beginning with Y: print the shared area on every read and write"},
    {.name = "ZEBAPUT", .kind = SettingKind::kText, .group = SettingGroup::kPlatformAgent,
     .readers = kByZebapipe, .accepts = "a text", .unset = "N", .text = "fault injection for tests"},

    // Other programs and the stand-ins.
    {.name = "ZEBUUSERLOG", .kind = SettingKind::kText, .group = SettingGroup::kOthers, .readers = kByZebualu,
     .form = TextForm::kYesOrNo, .unset = "no", .refused = "no is used instead",
     .text = "yes: zebualu's messages go to the toolkit's user log too"},
    {.name = "WYT_PROFILE", .kind = SettingKind::kText, .group = SettingGroup::kOthers, .readers = kByZebadir,
     .accepts = "on, in any case, or anything else for off", .unset = "off",
     .text = "the directory library's activity profiler"},
    {.name = "WYT_PROFILE_ACTIVITIES", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .accepts = "activity names", .unset = "none",
     .text = "the activities that the profiler follows"},
    {.name = "WYT_PROFILE_FILE", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .form = TextForm::kFile, .unset = "none", .refused = "the profiler writes no report",
     .text = "the profiler's report file"},
    {.name = "WYT_PROFILE_REPORT_CPU", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .flags = kSettingEmptyIsUnset | kSettingRefusedIsKept, .form = TextForm::kReportWords,
     .unset = "none", .refused = "its other words are passed over",
     .text = "how the profiler reports CPU time"},
    {.name = "WYT_PROFILE_REPORT_ELAPSED", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .flags = kSettingEmptyIsUnset | kSettingRefusedIsKept, .form = TextForm::kReportWords,
     .unset = "none", .refused = "its other words are passed over",
     .text = "how the profiler reports elapsed time"},
    {.name = "WYT_PROFILE_REPORT_COUNT", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .accepts = "any value", .unset = "not reported",
     .text = "set: the profiler reports counts"},
    {.name = "WYT_PROFILE_REPORT_DESCRIPTION", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebadir, .accepts = "any value", .unset = "not reported",
     .text = "set: the profiler reports the activities' descriptions"},
    {.name = "DIRC_TIMEOUT", .kind = SettingKind::kWhole, .group = SettingGroup::kOthers, .readers = kByZebadir,
     .least = 1, .most = 3600, .fallback = 10, .unit = "s", .text = "the LDAP client's network time-out"},
    {.name = "WYDDIRTIMEOUT", .kind = SettingKind::kWhole, .group = SettingGroup::kOthers,
     .readers = kByZebapipe | kByZebspipe | kByZebuilsf | kByZebuilsr | kByZebualu | kByPlatformProcess |
                kByInlineProcess | kByWydadmin,
     .least = 1, .most = 3600, .fallback = 10, .unit = "s",
     .text = "time of one directory operation on an ldap:// WYDDIRURL; the toolkit stand-in has no log: the "
             "program it runs in says a refused value"},
    {.name = "WYD_BUSY_WAIT", .kind = SettingKind::kWhole, .group = SettingGroup::kOthers,
     .readers = kByZebuilsr | kByZebualu | kByInlineProcess | kByWydadmin, .least = 0, .most = 3600000,
     .fallback = 10000, .unit = "ms",
     .text = "a toolkit call waits this for a store that another program holds, then fails with reason 43; "
             "the program that the toolkit runs in says a refused value"},
    {.name = "ZEBU_LOCK_WAIT", .kind = SettingKind::kWhole, .group = SettingGroup::kOthers,
     .readers = kByZebuilsf | kByZebualu, .least = 0, .most = 3600000, .fallback = 10000,
     .flags = kSettingMinusOneIsMost | kSettingEmptyRefused, .unit = "ms",
     .text = "a plug-in or zebualu waits this for an audit log's lock or a log folder's that another "
             "process holds, once per hold, then the record (message 72) or the command (ZEBU2033) is refused; "
             "a refused value is said by the plug-in through message 72, by zebualu as ZEBU2043"},
    {.name = "NVO_INTERFACES", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebapipe | kByZebadir | kByScripts, .flags = kSettingRefusedIsKept,
     .form = TextForm::kInterfaces, .unset = "all",
     .refused = "only the interfaces of the list that this host has are named",
     .text = "the interfaces that the agent's address list names"},
    {.name = "NVO_NAMES", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByZebapipe | kByZebadir | kByScripts, .accepts = "off, in any case, or anything else for on",
     .unset = "on", .text = "off: look no host name up"},
    {.name = "JOL_MAX_ROWS", .kind = SettingKind::kWhole, .group = SettingGroup::kOthers,
     .readers = kByZebapipe | kByZebadir, .least = 1, .most = 1000000, .fallback = 10000,
     .text = "most rows one sample of a request holds"},
    {.name = "JOL_TIME_SCALE", .kind = SettingKind::kScale, .group = SettingGroup::kOthers,
     .readers = kByZebapipe | kByZebadir | kByScripts, .least = 0.001, .most = 1000000, .fallback = 1,
     .text = "framework periods (timers, intervalized samples) run this many times faster"},
    {.name = "WYD_TIME_SCALE", .kind = SettingKind::kScale, .group = SettingGroup::kOthers,
     .readers = kByZebuilsr | kByZebualu | kByInlineProcess | kByWydadmin, .least = 0.001, .most = 1000000,
     .fallback = 1,
     .text = "the toolkit stand-in's waits run this many times faster; the program that it runs in says a "
             "refused value"},
    {.name = "FEP_TRACE", .kind = SettingKind::kText, .group = SettingGroup::kOthers,
     .readers = kByEveryProgram, .flags = kSettingEmptyIsUnset | kSettingRefusedIsKept,
     .form = TextForm::kTraceSpec, .unset = "none", .refused = "its other items trace nothing",
     .text = "trace units to write to standard error"},

    // The scripts.
    {.name = "ZEB_RUN_BUILD_DIR", .kind = SettingKind::kText, .group = SettingGroup::kScripts,
     .readers = kByScripts, .accepts = "a folder", .unset = "build/release", .text = "scripts/run's build folder"},
    {.name = "ZEB_RUN_JOBS", .kind = SettingKind::kText, .group = SettingGroup::kScripts, .readers = kByScripts,
     .accepts = "what cmake --build -j takes", .unset = "the number of CPUs",
     .text = "parallel build jobs of scripts/run and of the scripts it calls"},
    {.name = "ZEB_RUN_PREFIX", .kind = SettingKind::kText, .group = SettingGroup::kScripts,
     .readers = kByScripts, .accepts = "an install prefix", .unset = "none: scripts/run builds",
     .text = "scripts/run runs the system that cmake --install put there (bin/ and lib/), checked before the run"},
    {.name = "ZEB_RUN_KEEP", .kind = SettingKind::kText, .group = SettingGroup::kScripts, .readers = kByScripts,
     .accepts = "1, or anything else for no", .unset = "0",
     .text = "1: a run that passed keeps its home folder too (a failed one always does)"},
    {.name = "ZEB_BUILD_DIR", .kind = SettingKind::kText, .group = SettingGroup::kScripts, .readers = kByScripts,
     .accepts = "a folder", .unset = "build/test", .text = "scripts/test's build folder"},
    {.name = "ZEB_TEST_JOBS", .kind = SettingKind::kText, .group = SettingGroup::kScripts, .readers = kByScripts,
     .accepts = "what cmake --build -j and ctest -j take", .unset = "the number of CPUs",
     .text = "parallel jobs of scripts/test and scripts/test-races"},
    {.name = "ZEB_TSAN_BUILD_DIR", .kind = SettingKind::kText, .group = SettingGroup::kScripts,
     .readers = kByScripts, .accepts = "a folder", .unset = "build/tsan",
     .text = "scripts/test-races' build folder"},
    {.name = "ZEB_FUZZ_BUILD_DIR", .kind = SettingKind::kText, .group = SettingGroup::kScripts,
     .readers = kByScripts, .accepts = "a folder", .unset = "build/fuzz", .text = "scripts/fuzz's build folder"},
};
// clang-format on

// The place of the setting in the table, or -1 when the table lacks it.
constexpr int SettingIndex(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(kSettings)); ++i)
    if (name == kSettings[i].name) return i;
  return -1;
}

// The entry of the setting, or null when the table lacks it.
constexpr const SettingSpec* FindSetting(std::string_view name) {
  const int index = SettingIndex(name);
  return index >= 0 ? &kSettings[index] : nullptr;
}

#endif  // ZEB_PLATFORM_SETTINGS_SETTINGS_TABLE_H_
