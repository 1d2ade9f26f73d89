// platform_process: a stand-in for one process of the platform. It loads an
// exit library, checks its exit definition, and drives its entry points
// from a script read line by line from standard input; or, with serve, runs
// as a platform process that the agent started, printing for a person what it
// serves and why it ended. kUsage below lists the forms and the script's
// commands (--help prints it).
//
// The directory slots read the directory that WYDDIRURL names. Run on a
// script, once the library is checked the process prints "ready pid=<pid>";
// then every command prints one reply line, flushed at once, so that a test
// can feed commands one at a time. Reports that the exit passes to the
// platform's error slot print as "error retcode=... detail=..." lines before
// the reply.
// Numbers are decimal, or hexadecimal with 0x; named field values are read
// as platform_fields.h describes. Records without named fields are filled as
// platform_pattern.h describes. End of input ends the process with status
// 0; a bad line ends it with status 3 and a message on standard error.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "exit/exit_platform.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "platform/settings/settings.h"
#include "tools/exit_loader.h"
#include "tools/platform_callbacks.h"
#include "tools/platform_fields.h"
#include "tools/platform_pattern.h"
#include "tools/platform_record.h"
#include "tools/script_lines.h"

namespace {

constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: platform_process LIBRARY < SCRIPT\n"
    "       platform_process LIBRARY serve TYPE NAME NODE\n"
    "       platform_process -h | --help | --version\n";

// What --help adds: the forms' meaning and the script's commands.
const char kHelp[] =
    "LIBRARY is the exit library (libzebspipe.so). serve registers the object\n"
    "TYPE NAME on NODE and runs until the agent asks it to end (checked every\n"
    "200 ms) or SIGTERM or SIGINT comes. The script's commands, one per line\n"
    "(blank lines and lines starting with # are skipped), each answered by\n"
    "one line:\n"
    "  element TYPE NAME      the process's object: TYPE business, bridge,\n"
    "                         client or a number; NAME blank-padded to 132\n"
    "  node NAME              the platform node name\n"
    "  initdtl FIELD VALUE    etestyle, inflight, perftype or perfinterval of\n"
    "                         the initial SM control block (also the block\n"
    "                         status starts from); queue (the input queue\n"
    "                         name), user (the user name) or environment\n"
    "  initialize [start]     -> \"initialize RC\", with start followed by\n"
    "                         \" start=SECONDS.MMM\": the process's start time\n"
    "  perf N                 performance record with N events -> \"perf RC\"\n"
    "  perfs TIMES N [FIRST]  TIMES such records -> \"perfs RC\" (of the last);\n"
    "                         with FIRST, requests and responses in turn as\n"
    "                         perfload sends them, as fast as they go\n"
    "  perfevent FIELD=VALUE...\n"
    "                         performance record whose fields are given:\n"
    "                         events (count, default 1); theme (a number, the\n"
    "                         theme id's last four bytes); time (SECONDS.MMM,\n"
    "                         of the first and the last event); flags, kind,\n"
    "                         appl and size (of the last event); service (the\n"
    "                         record's name), bs and bf (the first event's\n"
    "                         business service and flow) -> \"perfevent RC\"\n"
    "  perfload RATE MILLISECONDS FIRST\n"
    "                         request and response records in turn (one event\n"
    "                         each, the last event's flags 1 and 2, its time\n"
    "                         the time they go out), RATE a second for\n"
    "                         MILLISECONDS: at each millisecond at which records\n"
    "                         are due they go out together (the process sleeps\n"
    "                         in between); each request and its response take\n"
    "                         the next theme from FIRST on -> \"perfload RC\n"
    "                         sent=N cpu=MICROSECONDS\" (the result of the last\n"
    "                         record, the process's CPU time meanwhile)\n"
    "  ete N [FIELD VALUE]... [event I FIELD VALUE...]...\n"
    "                         end-to-end record with N events -> \"ete RC\";\n"
    "                         with named fields every other field is cleared\n"
    "  inflight TYPE [catcher TEXT|-] [routes M] [targets C1,C2...]\n"
    "           [FIELD VALUE]...  in-flight record of event TYPE -> \"inflight RC\"\n"
    "  alert SEVERITY LENGTH [TEXT...]\n"
    "                         alert with LENGTH data bytes and the user text\n"
    "                         -> \"alert RC\"\n"
    "  alertformat FORMAT SEVERITY LENGTH [TEXT...]\n"
    "                         the same with the format word -> \"alertformat RC\"\n"
    "  record TYPE HEX...     a record of TYPE (perf, ete, inflight, workflow,\n"
    "                         alert, or 1 to 5) whose bytes, as the agent reads\n"
    "                         them, are HEX -> \"record RC\"\n"
    "  status                 -> \"status RC perftype=%X etestyle=%X inflight=%X\n"
    "                         tag=TAG catcher=CATCHER\"\n"
    "  checkterm              -> \"checkterm RC terminate=N\"\n"
    "  checks N               status and checkterm N times -> \"checks RC RC terminate=N\"\n"
    "  tag FUNCTION OPTIONS INDEX [TAG]  -> \"tag RC index=N tag=TAG\"\n"
    "  terminate              -> \"terminate RC\"\n"
    "  sleep MILLISECONDS     -> \"sleep\"\n"
    "  echo TEXT...           -> \"echo TEXT...\"\n"
    "  exit [STATUS]          ends the process at once, without terminate\n"
    "Settings: WYDDIRURL names the directory the exit reads its settings from.\n";

using Words = ScriptWords;

// What the platform keeps for its exit.
struct Platform {
  const WYDEXITFUNCS* exit = nullptr;
  WYDYDTL ctl{};
  WYDOBJECT object{};
  WYDINITDTL initDtl{};
  WYDEXITINIT init{};
  WYDSMCTRL_3 control{};  // the block that status passes, kept across calls
  uint32_t terminate = 0;
};

Platform platform;

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%X", value);
  return text;
}

// A text field's content, which may fill the field without a terminator.
std::string Field(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Sets the process's object: its type (business, bridge, client or a
// number) and its name.
void SetElement(const std::string& type, const std::string& name) {
  if (type == "business") {
    platform.init.ElementType = WYD_ELEMENT_BUSINESS;
  } else if (type == "bridge") {
    platform.init.ElementType = WYD_ELEMENT_BRIDGE;
  } else if (type == "client") {
    platform.init.ElementType = WYD_ELEMENT_CLIENT;
  } else {
    platform.init.ElementType = ScriptNumber(type);
  }
  if (name.size() > WYD_NAME_SIZE) ScriptError("name too long: " + name);
  memset(platform.object.Name, ' ', WYD_NAME_SIZE);
  memcpy(platform.object.Name, name.data(), name.size());
}

void SetNode(const std::string& name) {
  if (name.size() >= WYD_NODE_NAME_SIZE) ScriptError("node name too long");
  snprintf(platform.init.NodeName, WYD_NODE_NAME_SIZE, "%s", name.c_str());
}

void Element(const Words& words) {
  ScriptNeedWords(words, 3);
  SetElement(words[1], words[2]);
  ScriptReply("element");
}

void Node(const Words& words) {
  ScriptNeedWords(words, 2);
  SetNode(words[1]);
  ScriptReply("node");
}

// Copies text into a blank-padded field of the initial block.
void PadInto(char* field, size_t size, const std::string& text) {
  if (text.size() > size) ScriptError("text too long: " + text);
  memset(field, ' ', size);
  memcpy(field, text.data(), text.size());
}

void InitDtl(const Words& words) {
  ScriptNeedWords(words, 3);
  if (words[1] == "queue" || words[1] == "user") {
    if (words[1] == "queue") {
      PadInto(platform.initDtl.InputQueueName, sizeof platform.initDtl.InputQueueName, words[2]);
    } else {
      PadInto(platform.initDtl.UserName, sizeof platform.initDtl.UserName, words[2]);
    }
    ScriptReply("initdtl");
    return;
  }
  uint32_t value = ScriptNumber(words[2]);
  WYDSMCTRL_3& initial = platform.initDtl.SMCtrl;
  if (words[1] == "environment") {
    platform.initDtl.Environment = value;
  } else if (words[1] == "perfinterval") {
    initial.PerfInterval = value;
  } else if (words[1] == "etestyle") {
    initial.EteStyle = value;
  } else if (words[1] == "inflight") {
    initial.InFlight = value;
  } else if (words[1] == "perftype") {
    initial.PerfType = value;
  } else {
    ScriptError("unknown initdtl field " + words[1]);
  }
  platform.control = initial;
  ScriptReply("initdtl");
}

void Initialize(const Words& words) {
  bool withStart = words.size() > 1 && words[1] == "start";
  if (words.size() > 1 && !withStart) ScriptError("unknown initialize option " + words[1]);
  uint32_t rc = platform.exit->Initialize(&platform.ctl, &platform.init, 0);
  std::string reply = "initialize " + std::to_string(rc);
  if (withStart) reply += " start=" + TimeText(platform.initDtl.InitTime);
  ScriptReply(reply);
}

// The platform hands the exit records of at most this many bytes; an
// argument that asks for a longer one is refused before anything is
// allocated.
constexpr uint64_t kMostRecordBytes = uint64_t{16} << 20;

size_t RecordBytes(uint64_t bytes) {
  if (bytes > kMostRecordBytes)
    ScriptError("a record of " + std::to_string(bytes) + " bytes is longer than the " +
                std::to_string(kMostRecordBytes) + " a platform record may have");
  return static_cast<size_t>(bytes);
}

// Reports times performance records with count events; the last result.
uint32_t ReportPerformance(uint32_t count, uint32_t times) {
  size_t length = std::max<size_t>(sizeof(WYDPERFDTL_4),
                                   RecordBytes(QueueRecordLayoutOf(DataPerf)->Length(count)));
  std::vector<unsigned char> buffer(length);
  FillPattern(buffer.data(), length);
  auto* record = reinterpret_cast<WYDPERFDTL_4*>(buffer.data());
  record->Count = count;
  uint32_t rc = 0;
  for (uint32_t i = 0; i < times; ++i) rc = platform.exit->ReportPerformance(&platform.ctl, record);
  return rc;
}

void Perf(const Words& words) {
  ScriptNeedWords(words, 2);
  ScriptReply("perf " + std::to_string(ReportPerformance(ScriptNumber(words[1]), 1)));
}

// Defined below with the record that perfevent starts from.
uint32_t ReportLoad(uint32_t count, uint32_t firstTheme, uint32_t times);

void Perfs(const Words& words) {
  ScriptNeedWords(words, 3);
  uint32_t times = ScriptNumber(words[1]);
  uint32_t count = ScriptNumber(words[2]);
  uint32_t rc = words.size() > 3 ? ReportLoad(count, ScriptNumber(words[3]), times)
                                 : ReportPerformance(count, times);
  ScriptReply("perfs " + std::to_string(rc));
}

// A name field of a record, NUL-terminated.
void PutName(char* field, size_t size, const std::string& name) {
  if (name.size() >= size) ScriptError("name too long: " + name);
  memset(field, 0, size);
  memcpy(field, name.data(), name.size());
}

WYDPERFEVENT_4* EventOf(std::vector<unsigned char>& buffer, uint32_t i) {
  return reinterpret_cast<WYDPERFEVENT_4*>(buffer.data() + offsetof(WYDPERFDTL_4, Events) +
                                           sizeof(WYDPERFEVENT_4) * i);
}

// A performance record of count events as perfevent starts it: patterned,
// with its theme id, names, flags, kinds, times and sizes cleared.
std::vector<unsigned char> ClearedPerfRecord(uint32_t count) {
  std::vector<unsigned char> buffer(RecordBytes(QueueRecordLayoutOf(DataPerf)->Length(count)));
  FillPattern(buffer.data(), buffer.size());
  auto* record = reinterpret_cast<WYDPERFDTL_4*>(buffer.data());
  record->Count = count;
  memset(record->ThemeId, 0, sizeof record->ThemeId);
  PutName(record->Service, sizeof record->Service, "");
  WYDPERFEVENT_4* first = EventOf(buffer, 0);
  WYDPERFEVENT_4* last = EventOf(buffer, count - 1);
  PutName(first->BusinessService, sizeof first->BusinessService, "");
  PutName(first->BusinessFlow, sizeof first->BusinessFlow, "");
  for (WYDPERFEVENT_4* event : {first, last}) {
    event->Kind = event->Flags = event->TS = event->TM = 0;
    event->ApplSize = event->MsgSize = 0;
  }
  return buffer;
}

// The theme id's last four bytes, high byte first; the others stay.
void SetTheme(WYDPERFDTL_4* record, uint32_t theme) {
  for (int b = 0; b < 4; ++b)
    record->ThemeId[WYD_THEME_ID_SIZE - 1 - b] = static_cast<unsigned char>(theme >> (8 * b));
}

void PerfEvent(const Words& words) {
  std::vector<std::pair<std::string, std::string>> fields;
  uint32_t count = 1;
  for (size_t i = 1; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    if (equals == std::string::npos) ScriptError("not FIELD=VALUE: " + words[i]);
    std::string field = words[i].substr(0, equals), value = words[i].substr(equals + 1);
    if (field == "events") count = ScriptNumber(value);
    else fields.emplace_back(field, value);
  }
  if (count == 0) ScriptError("a performance record has at least one event");
  std::vector<unsigned char> buffer = ClearedPerfRecord(count);
  auto* record = reinterpret_cast<WYDPERFDTL_4*>(buffer.data());
  WYDPERFEVENT_4* first = EventOf(buffer, 0);
  WYDPERFEVENT_4* last = EventOf(buffer, count - 1);
  for (const auto& [field, value] : fields) {
    if (field == "theme") {
      SetTheme(record, ScriptNumber(value));
    } else if (field == "time") {
      const size_t dot = value.find('.');
      const uint32_t seconds = ScriptNumber(value.substr(0, dot));
      const uint32_t ms = dot == std::string::npos ? 0 : ScriptNumber(value.substr(dot + 1));
      first->TS = last->TS = seconds;
      first->TM = last->TM = ms;
    } else if (field == "flags") {
      last->Flags = ScriptNumber(value);
    } else if (field == "kind") {
      last->Kind = ScriptNumber(value);
    } else if (field == "appl") {
      last->ApplSize = ScriptNumber(value);
    } else if (field == "size") {
      last->MsgSize = ScriptNumber(value);
    } else if (field == "service") {
      PutName(record->Service, sizeof record->Service, value);
    } else if (field == "bs") {
      PutName(first->BusinessService, sizeof first->BusinessService, value);
    } else if (field == "bf") {
      PutName(first->BusinessFlow, sizeof first->BusinessFlow, value);
    } else {
      ScriptError("unknown perfevent field " + field);
    }
  }
  ScriptReply("perfevent " + std::to_string(platform.exit->ReportPerformance(&platform.ctl, record)));
}

int64_t Nanoseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * int64_t{1000000000} + now.tv_nsec;
}

// The records of the load commands: requests and responses in turn, the
// last event's flags 1 and 2 and its time the time they go out; each
// request and its response take the next theme id.
class LoadRecords {
 public:
  LoadRecords(uint32_t count, uint32_t firstTheme)
      : buffer_(ClearedPerfRecord(count)), last_(EventOf(buffer_, count - 1)), theme_(firstTheme) {}

  // Reports the next record; the exit's result.
  uint32_t ReportNext() {
    auto* record = reinterpret_cast<WYDPERFDTL_4*>(buffer_.data());
    const bool request = sent_ % 2 == 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    SetTheme(record, theme_);
    last_->Flags = request ? 1 : 2;
    last_->TS = static_cast<uint32_t>(now.tv_sec);
    last_->TM = static_cast<uint32_t>(now.tv_nsec / 1000000);
    ++sent_;
    if (!request) ++theme_;
    return platform.exit->ReportPerformance(&platform.ctl, record);
  }
  uint64_t Sent() const { return sent_; }

 private:
  std::vector<unsigned char> buffer_;
  WYDPERFEVENT_4* last_;
  uint32_t theme_;
  uint64_t sent_ = 0;
};

uint32_t ReportLoad(uint32_t count, uint32_t firstTheme, uint32_t times) {
  if (count == 0) ScriptError("a performance record has at least one event");
  LoadRecords records(count, firstTheme);
  uint32_t rc = 0;
  for (uint32_t i = 0; i < times; ++i) rc = records.ReportNext();
  return rc;
}

void PerfLoad(const Words& words) {
  ScriptNeedWords(words, 4);
  const uint64_t rate = ScriptNumber(words[1]);
  const int64_t lasting = int64_t{ScriptNumber(words[2])} * 1000000;
  LoadRecords records(1, ScriptNumber(words[3]));
  const int64_t cpuStart = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  uint32_t rc = 0;
  constexpr int64_t kTick = 1000000;
  for (int64_t tick = start;;) {
    timespec at = {static_cast<time_t>(tick / 1000000000), static_cast<long>(tick % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const int64_t elapsed = std::min(tick - start, lasting);
    const uint64_t due = rate * static_cast<uint64_t>(elapsed) / 1000000000;
    while (records.Sent() < due) rc = records.ReportNext();
    if (elapsed == lasting) break;
    // The next tick at which a record is due (at a low rate not the next
    // millisecond: the process sleeps until then).
    const int64_t nextDue = rate == 0 ? lasting : static_cast<int64_t>((due + 1) * 1000000000 / rate);
    tick = start + std::min(lasting, (std::max(nextDue, elapsed + 1) + kTick - 1) / kTick * kTick);
  }
  const int64_t cpu = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
  ScriptReply("perfload " + std::to_string(rc) + " sent=" + std::to_string(records.Sent()) +
              " cpu=" + std::to_string(cpu / 1000));
}

// Whether the options of a record command from index first on name a field:
// any option word but those of plain, which keep the patterned record.
bool NamesFields(const Words& words, size_t first, std::initializer_list<const char*> plain) {
  for (size_t i = first; i < words.size(); i += 2) {
    bool isPlain = false;
    for (const char* option : plain) isPlain = isPlain || words[i] == option;
    if (!isPlain) return true;
  }
  return false;
}

void Ete(const Words& words) {
  ScriptNeedWords(words, 2);
  uint32_t count = ScriptNumber(words[1]);
  size_t length = std::max<size_t>(sizeof(WYDETEDTL_5),
                                   RecordBytes(QueueRecordLayoutOf(DataETE)->Length(count)));
  std::vector<unsigned char> buffer(length);
  auto* record = reinterpret_cast<WYDETEDTL_5*>(buffer.data());
  if (NamesFields(words, 2, {})) {
    record->Version = 5;
  } else {
    FillPattern(buffer.data(), length);
  }
  record->Count = count;
  // Fields of the record itself until the first "event I".
  void* target = record;
  const FieldTable* fields = &kEteFields;
  for (size_t i = 2; i < words.size(); i += 2) {
    ScriptNeedWords(words, i + 2);
    if (words[i] == "event") {
      uint32_t index = ScriptNumber(words[i + 1]);
      if (index >= count) ScriptError("no event " + words[i + 1] + " in " + words[1]);
      target = record->Events[0] + size_t{index} * sizeof(WYDETEEVENT_5);
      fields = &kEteEventFields;
    } else if (!SetNamedField(*fields, target, words[i], words[i + 1])) {
      ScriptError("unknown ete field " + words[i]);
    }
  }
  ScriptReply("ete " + std::to_string(platform.exit->ReportEte(&platform.ctl, record)));
}

void Inflight(const Words& words) {
  ScriptNeedWords(words, 2);
  WYDINFLIGHT_4 record;
  if (NamesFields(words, 2, {"catcher", "routes", "targets"})) {
    memset(&record, 0, sizeof record);
    record.V = 4;
  } else {
    FillPattern(&record, sizeof record);
  }
  record.ET = ScriptNumber(words[1]);
  std::string catcher = Field(platform.control.Catcher, WYD_NAME_SIZE);
  std::vector<unsigned char> workflow;
  for (size_t i = 2; i < words.size(); i += 2) {
    ScriptNeedWords(words, i + 2);
    const std::string& value = words[i + 1];
    if (words[i] == "catcher") {
      catcher = value == "-" ? "" : value;
    } else if (words[i] == "routes") {
      uint32_t routes = ScriptNumber(value);
      workflow.resize(RecordBytes(sizeof(WYDWFLOW_5) + sizeof(WYDWROUTE_4) * uint64_t{routes}));
      FillPattern(workflow.data(), workflow.size());
      reinterpret_cast<WYDWFLOW_5*>(workflow.data())->SCN = routes;
    } else if (words[i] == "targets") {
      workflow = TargetsWorkflow(value);
    } else if (!SetNamedField(kInflightFields, &record, words[i], value)) {
      ScriptError("unknown inflight option " + words[i]);
    }
  }
  if (catcher.size() >= sizeof record.Catcher) ScriptError("catcher too long");
  memset(record.Catcher, 0, sizeof record.Catcher);
  memcpy(record.Catcher, catcher.data(), catcher.size());

  auto* flow = workflow.empty() ? nullptr : reinterpret_cast<WYDWFLOW_5*>(workflow.data());
  ScriptReply("inflight " + std::to_string(platform.exit->ReportInFlight(&platform.ctl, &record, flow)));
}

// Reports an alert of format from the words SEVERITY LENGTH [TEXT...] that
// begin at first; the result.
uint32_t ReportAlert(const Words& words, size_t first, uint32_t format) {
  ScriptNeedWords(words, first + 2);
  std::vector<unsigned char> data(RecordBytes(ScriptNumber(words[first + 1])));
  FillPattern(data.data(), data.size());
  std::string text = ScriptJoin(words, first + 2);
  WYDERRORDTL detail{};
  detail.Signature = 0x45525244;  // "ERRD"
  detail.Version = 1;
  detail.Severity = ScriptNumber(words[first]);
  detail.Format = format;
  detail.UserText = words.size() > first + 2 ? text.c_str() : nullptr;
  detail.DataBufLen = static_cast<uint32_t>(data.size());
  detail.Data = data.data();
  detail.DataLength = static_cast<uint32_t>(data.size());
  return platform.exit->ReportError(&platform.ctl, &detail);
}

void Alert(const Words& words) { ScriptReply("alert " + std::to_string(ReportAlert(words, 1, 0))); }

void AlertFormat(const Words& words) {
  ScriptNeedWords(words, 2);
  ScriptReply("alertformat " + std::to_string(ReportAlert(words, 2, ScriptNumber(words[1]))));
}

void Record(const Words& words) {
  ScriptReply("record " + std::to_string(SendRecord(*platform.exit, &platform.ctl, words)));
}

void Status(const Words&) {
  WYDSMCTRL_3& control = platform.control;
  uint32_t rc = platform.exit->CheckStatus(&platform.ctl, &control);
  ScriptReply("status " + std::to_string(rc) + " perftype=" + Hex(control.PerfType) +
        " etestyle=" + Hex(control.EteStyle) + " inflight=" + Hex(control.InFlight) + " tag=" +
        Field(control.Tag, WYD_NAME_SIZE) + " catcher=" + Field(control.Catcher, WYD_NAME_SIZE));
}

void CheckTerm(const Words&) {
  uint32_t rc = platform.exit->CheckTerm(&platform.ctl, &platform.terminate);
  ScriptReply("checkterm " + std::to_string(rc) + " terminate=" + std::to_string(platform.terminate));
}

// Fetches the controls and checks for a terminate request, times times,
// as a busy platform process does; the last results.
void Checks(const Words& words) {
  ScriptNeedWords(words, 2);
  const uint32_t times = ScriptNumber(words[1]);
  uint32_t status = 0;
  uint32_t check = 0;
  for (uint32_t i = 0; i < times; ++i) {
    status = platform.exit->CheckStatus(&platform.ctl, &platform.control);
    check = platform.exit->CheckTerm(&platform.ctl, &platform.terminate);
  }
  ScriptReply("checks " + std::to_string(status) + " " + std::to_string(check) +
              " terminate=" + std::to_string(platform.terminate));
}

void Tag(const Words& words) {
  ScriptNeedWords(words, 4);
  WYDTAGREQUEST request{};
  request.Function = ScriptNumber(words[1]);
  request.Options = ScriptNumber(words[2]);
  request.Index = ScriptNumber(words[3]);
  if (words.size() > 4) {
    if (words[4].size() >= sizeof request.Tag) ScriptError("tag too long");
    snprintf(request.Tag, sizeof request.Tag, "%s", words[4].c_str());
  }
  uint32_t rc = platform.exit->SetTag(&platform.ctl, &request);
  ScriptReply("tag " + std::to_string(rc) + " index=" + std::to_string(request.Index) +
        " tag=" + Field(request.Tag, sizeof request.Tag));
}

void Terminate(const Words&) {
  ScriptReply("terminate " + std::to_string(platform.exit->Terminate(&platform.ctl, 0)));
}

const ScriptCommand kCommands[] = {
    {"element", Element},     {"node", Node},         {"initdtl", InitDtl},
    {"initialize", Initialize}, {"perf", Perf},       {"perfs", Perfs},
    {"perfevent", PerfEvent}, {"perfload", PerfLoad}, {"ete", Ete},
    {"inflight", Inflight},   {"alert", Alert},       {"alertformat", AlertFormat},
    {"record", Record},
    {"status", Status},       {"checkterm", CheckTerm}, {"checks", Checks},
    {"tag", Tag},
    {"terminate", Terminate}, {"sleep", ScriptSleep}, {"echo", ScriptEcho},
    {"exit", ScriptExit},
};

// Loads the library and checks that it is an exit.
const WYDEXITFUNCS* LoadExit(const char* path) {
  const WYDEXITDEF* definition = LoadExitDefinition("platform_process", path);
  if (definition == nullptr) return nullptr;
  if (definition->Words[6] != WYD_EXIT_FUNCTION_COUNT) {
    fprintf(stderr, "platform_process: %s has no valid exit definition\n", path);
    return nullptr;
  }
  return static_cast<const WYDEXITFUNCS*>(definition->Functions);
}

void SetUpInitialisation() {
  static const char kVersion[] = "Platform stand-in 5.0";
  platform.ctl.handle = 1;
  platform.ctl.functions = PlatformFunctions();
  platform.init.Version = 1;
  platform.init.ElementType = WYD_ELEMENT_BUSINESS;
  platform.init.VersionText = kVersion;
  platform.init.Object = &platform.object;
  platform.init.InitDtl = &platform.initDtl;
  memset(platform.object.Name, ' ', WYD_NAME_SIZE);
  platform.initDtl.Version = 1;
  platform.initDtl.SMCtrl.Version = 3;
  platform.control = platform.initDtl.SMCtrl;
}

}  // namespace

// What an element type of the command line is called.
std::string TypeName(const std::string& type) {
  if (type == "business") return "business element";
  if (type == "bridge" || type == "client") return type;
  return "element of type " + type;
}

// serve: a platform process as the agent starts one. It registers and then
// asks every 200 ms whether the agent wants it to end; it ends when it does,
// or on SIGTERM or SIGINT, with its exit's terminate. Its lines are for a
// person: what it serves, and why and how it ended.
int Serve(const std::string& type, const std::string& name, const std::string& node) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  SetElement(type, name);
  SetNode(node);
  const std::string self = "platform_process " + std::to_string(getpid()) + ": ";
  const uint32_t initialized = platform.exit->Initialize(&platform.ctl, &platform.init, 0);
  ScriptReply(self + "serves the " + TypeName(type) + " " + name + " on node " + node +
              " (exit initialize result " + std::to_string(initialized) +
              "); it looks for the agent every 200 ms, registers with it, and runs until the "
              "agent asks it to end or SIGTERM or SIGINT comes");
  const timespec period = {0, 200 * 1000 * 1000};
  int signal = -1;
  while (platform.terminate == 0 && (signal = sigtimedwait(&stop, nullptr, &period)) < 0)
    platform.exit->CheckTerm(&platform.ctl, &platform.terminate);
  const std::string why = signal == SIGTERM ? "SIGTERM came"
                          : signal == SIGINT ? "SIGINT came"
                                             : "the agent asked it to end";
  const uint32_t terminated = platform.exit->Terminate(&platform.ctl, 0);
  ScriptReply(self + "ends: " + why + " (exit terminate result " + std::to_string(terminated) +
              ")");
  return 0;
}

namespace {

// Why the arguments are not one of the forms; "" when they are.
std::string ArgumentProblem(int argc, char** argv) {
  if (argc < 2) return "no exit library named";
  if (argv[1][0] == '-') return std::string("unknown option ") + argv[1];
  if (argc == 2) return "";
  if (strcmp(argv[2], "serve") != 0) return std::string("unknown argument after the library: ") + argv[2];
  return argc == 6 ? "" : "serve takes TYPE NAME NODE";
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "platform_process", kUsage, kHelp) == 0) return 0;
  if (const std::string problem = ArgumentProblem(argc, argv); !problem.empty()) {
    fprintf(stderr, "platform_process: %s\n%s(--help lists the script's commands)\n",
            problem.c_str(), kUsage);
    return kExitUsage;
  }
  TellRefusedSettings(kByPlatformProcess);
  platform.exit = LoadExit(argv[1]);
  if (platform.exit == nullptr) return kExitUsage;
  SetUpInitialisation();
  if (argc == 6) return Serve(argv[3], argv[4], argv[5]);
  ScriptReply("ready pid=" + std::to_string(getpid()));

  return RunScript("platform_process", kCommands, std::size(kCommands));
}
