// inline_process: a stand-in for one process of the platform that runs an
// element with inline-service plug-ins. It loads each library, checks its
// exit definition, and drives the selected plug-in's four entry points from
// a script read line by line from standard input. kUsage and kHelp below
// give the form and the script's commands (--help prints them).
//
// A library whose definition is not an inline service's (1,2,5,1,3,6 and
// four entry points) is loaded but cannot be selected. Each library has a
// control block of its own. The directory slots
// read the directory that WYDDIRURL names; the storage-queue slots use the
// process's toolkit client (made by initialize), whose unit of work takes
// the plug-in's puts made with sync LOCAL, GLOBAL or the default.
//
// At start the process prints "library N entries=E service=0|1" per library
// and "ready pid=<pid>"; then every command prints one reply line, flushed
// at once. Reports that a plug-in passes to the error slot print as
// "error retcode=..." lines before the reply. Blank lines and lines starting
// with # are skipped. End of input terminates the plug-ins still
// initialised, as the element's end does.
//
// Blocks are filled as platform_pattern.h describes before their own fields
// are set: eye-catcher and version, then the fields that kHelp names (the sync
// type at +12, the descriptor's lengths and buffer words, the service name,
// workflow version, routes and audit name, the route block's text). Text
// fields that are set are NUL-padded. Numbers are decimal, or hexadecimal
// with 0x. End of input ends the process with status 0; a bad line ends it
// with status 3 and a message on standard error.
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_exit.h"
#include "platform/wyd/wyd_service.h"
#include "platform/wyd/wyd_toolkit.h"
#include "tools/exit_loader.h"
#include "tools/platform_callbacks.h"
#include "tools/platform_pattern.h"
#include "tools/script_lines.h"

namespace {

constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: inline_process LIBRARY... < SCRIPT\n"
    "       inline_process -h | --help | --version\n";

// What --help adds: the script's commands.
const char kHelp[] =
    "Each LIBRARY is an inline-service plug-in (libzebuilsf.so, libzebuilsr.so).\n"
    "The script's commands, one per line, each answered by one line:\n"
    "  use N                  selects library N (default 0)\n"
    "  element TYPE NAME      TYPE business, bridge, client or a number\n"
    "  initialize             -> \"initialize RC\"\n"
    "  outbound [OPTION...]   a message sent -> \"outbound RC\"\n"
    "  inbound [OPTION...]    a message received -> \"inbound RC\"\n"
    "     data N              N bytes of message data (default 0)\n"
    "     tag TEXT|-          the message tag (default none)\n"
    "     msgtype|priority|persistence|format|feedback|expiry|codepage|encoding N\n"
    "                         words of the message descriptor\n"
    "     theme TEXT          the theme id (default: pattern bytes)\n"
    "     sync none|local|global|default|N   the sync type (default none)\n"
    "     service NAME        a service block with that name (default none)\n"
    "     routes N            a workflow block with N routes\n"
    "     routetype N         the type word of each of those routes\n"
    "     audit NAME          the workflow's audit name (a workflow of no routes\n"
    "                         when none is given)\n"
    "     fallback TEXT|-     the route block whose text at +20 is TEXT\n"
    "  repeat N outbound|inbound [OPTION...]  -> \"repeat OK-COUNT\"\n"
    "  fork [by fork|_Fork|clone]   a child that waits until it is killed, as a\n"
    "                         pre-forking server's idle worker -> \"fork PID\"\n"
    "  fork [by fork|_Fork|clone] stay outbound|inbound [OPTION...]   a child\n"
    "                         that sends the message with tag \"forked\", then\n"
    "                         waits until it is killed -> \"fork PID CHILD-RC\"\n"
    "  fork [by fork|_Fork|clone] N outbound|inbound [OPTION...]   a child\n"
    "                         that sends the messages with tag \"forked\" while\n"
    "                         this process sends them too, then ends; made by\n"
    "                         fork (default), by _Fork (no fork handlers run)\n"
    "                         or by the clone system call without CLONE_VM\n"
    "                         -> \"fork OK-COUNT CHILD-OK-COUNT\"\n"
    "  forkbusy N outbound|inbound [OPTION...]   N children made by fork one\n"
    "                         after another while a thread sends the messages\n"
    "                         without pause; each child sends one with tag\n"
    "                         \"forked\" and ends; one not ended within 10 s is\n"
    "                         killed and no more are made\n"
    "                         -> \"forkbusy CHILDREN-OK THREAD-OK THREAD-SENT\"\n"
    "  forkinreport outbound|inbound [OPTION...]   sends the message with the\n"
    "                         error slot forking at the plug-in's first report\n"
    "                         (inside the plug-in's call); the child, once the\n"
    "                         call has returned, sends it with tag \"forked\"\n"
    "                         and ends (within 10 s, else it is killed)\n"
    "                         -> \"forkinreport RC CHILD-OK|none\"\n"
    "  commit                 -> \"commit RC\"    (the client's unit of work)\n"
    "  rollback               -> \"rollback RC\"\n"
    "  filesize BYTES         file-size limit, SIGXFSZ ignored -> \"filesize\"\n"
    "  terminate              -> \"terminate RC\"\n"
    "  sleep MILLISECONDS     -> \"sleep\"\n"
    "  echo TEXT...           -> \"echo TEXT...\"\n"
    "  exit [STATUS]          ends the process at once, without terminate\n"
    "Settings: WYDDIRURL names the directory, WYDDATADIR the toolkit's store.\n";

using Words = ScriptWords;

struct Library {
  const WYDSERVFUNCS* functions = nullptr;  // null: not an inline service
  WYDYDTL ctl{};                            // its own anchor word
};

struct Process {
  std::vector<Library> libraries;
  size_t selected = 0;
  WYDAPPDEF_2 appDef{};
  WYDCONFIG_4 config{};
  uint32_t client = 0;
  wydDirInterface* directory = nullptr;
  WYDFUNCTIONS functions{};  // the platform's, with the error slot ForkingError
};

Process process;

void SetText(char* field, size_t width, const std::string& text) {
  if (text.size() >= width) ScriptError("text too long: " + text);
  memset(field, 0, width);
  memcpy(field, text.data(), text.size());
}

Library& Selected() {
  Library& library = process.libraries[process.selected];
  if (library.functions == nullptr) ScriptError("library is not an inline service");
  return library;
}

// One message as the platform hands it to a plug-in.
struct Message {
  WYDPUTOPTS_3 putOptions;
  WYDGETOPTS_3 getOptions;
  WYDSERVICE_1 service;
  bool withService = false;
  WYDSYNC sync;
  WYDMESSAGE message{};
  std::vector<unsigned char> data;
  std::string tag;
  std::vector<unsigned char> workflow;
  WYDSERVINFO_1 info;
  bool withInfo = false;
  unsigned char themeId[WYD_THEME_ID_SIZE];
};

void SetWord(WYDMSG_3* msg, const std::string& name, uint32_t value) {
  struct Field {
    const char* name;
    size_t offset;
  };
  static const Field kFields[] = {
      {"msgtype", offsetof(WYDMSG_3, type)},         {"priority", offsetof(WYDMSG_3, priority)},
      {"persistence", offsetof(WYDMSG_3, persistence)}, {"format", offsetof(WYDMSG_3, format)},
      {"feedback", offsetof(WYDMSG_3, feedback)},     {"expiry", offsetof(WYDMSG_3, expiry)},
      {"codepage", offsetof(WYDMSG_3, codePage)},     {"encoding", offsetof(WYDMSG_3, encoding)},
  };
  for (const Field& field : kFields) {
    if (name == field.name) {
      memcpy(reinterpret_cast<unsigned char*>(msg) + field.offset, &value, sizeof value);
      return;
    }
  }
  ScriptError("unknown option " + name);
}

void EnsureWorkflow(Message* m, uint32_t routes) {
  if (!m->workflow.empty() && routes == 0) return;
  std::string audit;
  if (!m->workflow.empty())
    audit = reinterpret_cast<const WYDWFLOW_5*>(m->workflow.data())->AuditName;
  m->workflow.assign(sizeof(WYDWFLOW_5) + size_t{routes} * sizeof(WYDWROUTE_4), 0);
  FillPattern(m->workflow.data(), m->workflow.size());
  auto* flow = reinterpret_cast<WYDWFLOW_5*>(m->workflow.data());
  flow->SCV = 5;
  flow->SCN = routes;
  SetText(flow->AuditName, sizeof flow->AuditName, audit);
}

uint32_t SyncType(const std::string& word) {
  if (word == "none") return WYD_SYNC_NONE;
  if (word == "local") return WYD_SYNC_LOCAL;
  if (word == "global") return WYD_SYNC_GLOBAL;
  if (word == "default") return WYD_SYNC_DEFAULT;
  return ScriptNumber(word);
}

void BuildMessage(const Words& words, size_t first, Message* m) {
  FillPattern(&m->putOptions, sizeof m->putOptions);
  m->putOptions.eyeCatcher = WYD_EYE_PUTOPTS;
  m->putOptions.version = 3;
  FillPattern(&m->getOptions, sizeof m->getOptions);
  m->getOptions.eyeCatcher = WYD_EYE_GETOPTS;
  m->getOptions.version = 3;
  FillPattern(&m->sync, sizeof m->sync);
  m->sync.eyeCatcher = WYD_EYE_SYNC;
  m->sync.version = 1;
  m->sync.type = WYD_SYNC_NONE;
  FillPattern(&m->message.msg, sizeof m->message.msg);
  m->message.msg.eyeCatcher = WYD_EYE_MSG;
  m->message.msg.version = 3;
  FillPattern(m->themeId, sizeof m->themeId);
  for (size_t i = first; i < words.size(); i += 2) {
    ScriptNeedWords(words, i + 2);
    const std::string& option = words[i];
    const std::string& value = words[i + 1];
    if (option == "data") {
      m->data.resize(ScriptNumber(value));
      FillPattern(m->data.data(), m->data.size());
    } else if (option == "tag") {
      m->tag = value == "-" ? "" : value;
    } else if (option == "theme") {
      if (value.size() > sizeof m->themeId) ScriptError("theme id too long");
      memset(m->themeId, 0, sizeof m->themeId);
      memcpy(m->themeId, value.data(), value.size());
    } else if (option == "sync") {
      m->sync.type = SyncType(value);
    } else if (option == "service") {
      FillPattern(&m->service, sizeof m->service);
      m->service.eyeCatcher = WYD_EYE_SERVICE;
      m->service.version = 1;
      SetText(m->service.name, sizeof m->service.name, value);
      m->withService = true;
    } else if (option == "routes") {
      EnsureWorkflow(m, ScriptNumber(value));
    } else if (option == "routetype") {
      if (m->workflow.empty()) ScriptError("routetype needs routes first");
      const uint32_t routes = reinterpret_cast<const WYDWFLOW_5*>(m->workflow.data())->SCN;
      for (uint32_t i = 0; i < routes; ++i)
        reinterpret_cast<WYDWROUTE_4*>(m->workflow.data() + sizeof(WYDWFLOW_5) + i * sizeof(WYDWROUTE_4))->SCRRT =
            ScriptNumber(value);
    } else if (option == "audit") {
      EnsureWorkflow(m, 0);
      auto* flow = reinterpret_cast<WYDWFLOW_5*>(m->workflow.data());
      SetText(flow->AuditName, sizeof flow->AuditName, value);
    } else if (option == "fallback") {
      FillPattern(&m->info, sizeof m->info);
      SetText(m->info.auditName, sizeof m->info.auditName, value == "-" ? "" : value);
      m->withInfo = true;
    } else {
      SetWord(&m->message.msg, option, ScriptNumber(value));
    }
  }
  WYDMSG_3& msg = m->message.msg;
  msg.dataLength = msg.data.length = static_cast<uint32_t>(m->data.size());
  msg.tagLength = msg.tag.length = static_cast<uint32_t>(m->tag.size());
  msg.data.word0 = msg.tag.word0 = 0;
  m->message.data = m->data.empty() ? nullptr : m->data.data();
  m->message.tag = m->tag.empty() ? nullptr : m->tag.data();
}

uint32_t Send(const Words& words, size_t first, bool outbound) {
  Message m;
  BuildMessage(words, first, &m);
  WYDSERVACT_2 action{2, 0};
  const auto* flow =
      m.workflow.empty() ? nullptr : reinterpret_cast<const WYDWFLOW_5*>(m.workflow.data());
  if (outbound) {
    WYDSERVPUTDTL_5 detail{};
    detail.version = 5;
    detail.putOptions = &m.putOptions;
    detail.service = m.withService ? &m.service : nullptr;
    detail.sync = &m.sync;
    detail.message = &m.message;
    memcpy(detail.themeId, m.themeId, sizeof detail.themeId);
    detail.info = m.withInfo ? &m.info : nullptr;
    detail.workflow = flow;
    return Selected().functions->OutBound(&Selected().ctl, &detail, &action);
  }
  WYDSERVGETDTL_5 detail{};
  detail.version = 5;
  detail.getOptions = &m.getOptions;
  detail.sync = &m.sync;
  detail.message = &m.message;
  memcpy(detail.themeId, m.themeId, sizeof detail.themeId);
  detail.info = m.withInfo ? &m.info : nullptr;
  detail.workflow = flow;
  return Selected().functions->InBound(&Selected().ctl, &detail, &action);
}

void Use(const Words& words) {
  ScriptNeedWords(words, 2);
  uint32_t index = ScriptNumber(words[1]);
  if (index >= process.libraries.size()) ScriptError("no such library");
  process.selected = index;
  ScriptReply("use");
}

void Element(const Words& words) {
  ScriptNeedWords(words, 3);
  const std::string& type = words[1];
  if (type == "business") {
    process.config.elementType = 1;
  } else if (type == "bridge") {
    process.config.elementType = 2;
  } else if (type == "client") {
    process.config.elementType = 3;
  } else {
    process.config.elementType = ScriptNumber(type);
  }
  SetText(process.appDef.name, sizeof process.appDef.name, words[2]);
  ScriptReply("element");
}

void Initialize(const Words&) {
  if (process.client == 0 && wydClientInitialize(&process.appDef, &process.client))
    PlatformUseClient(process.client);
  uint32_t rc = Selected().functions->Initialize(&Selected().ctl, &process.config, 0);
  ScriptReply("initialize " + std::to_string(rc));
}

void Outbound(const Words& words) { ScriptReply("outbound " + std::to_string(Send(words, 1, true))); }

void Inbound(const Words& words) { ScriptReply("inbound " + std::to_string(Send(words, 1, false))); }

uint32_t RepeatSends(const Words& words, uint32_t count) {
  if (words[2] != "outbound" && words[2] != "inbound") ScriptError("repeat what?");
  uint32_t ok = 0;
  for (uint32_t i = 0; i < count; ++i) ok += Send(words, 3, words[2] == "outbound") == 1;
  return ok;
}

void Repeat(const Words& words) {
  ScriptNeedWords(words, 3);
  ScriptReply("repeat " + std::to_string(RepeatSends(words, ScriptNumber(words[1]))));
}

// A child made as how says: by fork, by _Fork (glibc's fork without the
// handlers that libraries register) or by the clone system call without
// CLONE_VM (its own copy of memory, no handlers); as fork returns.
pid_t MakeChild(const std::string& how) {
  if (how == "fork") return fork();
  if (how == "_Fork") return _Fork();
  if (how == "clone") return pid_t(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  ScriptError("fork by what? " + how);
}

// The words of a send with the tag "forked", which tells a child's records.
Words Forked(const Words& words) {
  Words forked = words;
  forked.push_back("tag");
  forked.push_back("forked");
  return forked;
}

// A child made by fork, as a worker of a pre-forking server is made: it
// never execs, and goes on with the plug-ins that its parent loaded.
void Fork(const Words& words) {
  const bool by = words.size() > 1 && words[1] == "by";
  if (by) ScriptNeedWords(words, 3);
  const std::string how = by ? words[2] : "fork";
  const Words sends(words.begin() + (by ? 2 : 0), words.end());  // "fork N|stay outbound|inbound ..."
  const bool idle = sends.size() == 1, stays = !idle && sends[1] == "stay";
  if (!idle) ScriptNeedWords(sends, 3);
  const uint32_t count = idle || stays ? 1 : ScriptNumber(sends[1]);
  int counted[2];
  if (!idle && pipe(counted) != 0) ScriptError("pipe failed");
  fflush(nullptr);
  const pid_t pid = MakeChild(how);
  if (pid < 0) ScriptError("fork failed");
  if (pid == 0) {
    if (!idle) {
      const uint32_t ok = RepeatSends(Forked(sends), count);
      if (write(counted[1], &ok, sizeof ok) != ssize_t(sizeof ok)) _exit(1);
      if (!stays) _exit(0);
    }
    for (;;) pause();
  }
  if (idle) {
    ScriptReply("fork " + std::to_string(pid));
    return;
  }
  close(counted[1]);
  const uint32_t ok = stays ? uint32_t(pid) : RepeatSends(sends, count);
  uint32_t childOk = 0;
  if (read(counted[0], &childOk, sizeof childOk) != ssize_t(sizeof childOk)) ScriptError("the child did not count");
  close(counted[0]);
  if (!stays) waitpid(pid, nullptr, 0);
  ScriptReply("fork " + std::to_string(ok) + " " + std::to_string(childOk));
}

// Whether the child ended with status 0 within its bound; one that has not
// ended by then is killed.
bool EndedWell(pid_t child) {
  constexpr int kNaps = 10'000;  // of a millisecond: 10 s
  int status = 0;
  for (int nap = 0; nap < kNaps; ++nap) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) ScriptError("waitpid failed");
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

// Forks while another thread is inside the plug-ins, as an application
// whose threads audit while one of them starts workers.
void ForkBusy(const Words& words) {
  ScriptNeedWords(words, 3);
  if (words[2] != "outbound" && words[2] != "inbound") ScriptError("forkbusy what?");
  const bool outbound = words[2] == "outbound";
  const uint32_t children = ScriptNumber(words[1]);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> sent{0}, ok{0};
  std::thread sender([&] {
    while (!stop.load()) {
      ok += Send(words, 3, outbound) == 1;
      ++sent;
    }
  });
  while (sent.load() == 0) usleep(100);  // the thread appends from now on
  const Words forked = Forked(words);
  uint32_t well = 0;
  fflush(nullptr);
  for (uint32_t i = 0; i < children; ++i) {
    const pid_t child = fork();
    if (child < 0) ScriptError("fork failed");
    if (child == 0) _exit(Send(forked, 3, outbound) == 1 ? 0 : 1);
    if (!EndedWell(child)) break;  // a child that hangs: the next would too
    ++well;
  }
  stop = true;
  sender.join();
  ScriptReply("forkbusy " + std::to_string(well) + " " + std::to_string(ok.load()) + " " +
              std::to_string(sent.load()));
}

// The error slot of the plug-ins' function table: the platform's, which
// forks first when forkinreport armed it (the child prints nothing: the
// parent reports).
bool forkAtReport = false;
pid_t reportChild = -1;  // the child it made: its pid in the parent, 0 in the child

unsigned long ForkingError(unsigned long retCode, unsigned long opType, unsigned long reason, unsigned long position,
                           unsigned long severity, unsigned long line, const char* function, const char* version,
                           const char* file, const char* errorText) {
  if (forkAtReport) {
    forkAtReport = false;
    fflush(nullptr);
    reportChild = fork();
    if (reportChild < 0) ScriptError("fork failed");
  }
  if (reportChild == 0) return 1;
  return PlatformFunctions()->error(retCode, opType, reason, position, severity, line, function, version, file,
                                    errorText);
}

// A fork from inside a call of a plug-in, as a platform whose error slot
// starts a process would make.
void ForkInReport(const Words& words) {
  ScriptNeedWords(words, 2);
  if (words[1] != "outbound" && words[1] != "inbound") ScriptError("forkinreport what?");
  const bool outbound = words[1] == "outbound";
  forkAtReport = true;
  reportChild = -1;
  const uint32_t rc = Send(words, 2, outbound);
  forkAtReport = false;
  if (reportChild == 0) _exit(Send(Forked(words), 2, outbound) == 1 ? 0 : 1);
  const std::string child = reportChild < 0 ? "none" : EndedWell(reportChild) ? "1" : "0";
  ScriptReply("forkinreport " + std::to_string(rc) + " " + child);
}

// Ends the process client's unit of work: commit or rollback.
void EndUnitOfWork(const Words& words) {
  WYDSYNC sync{WYD_EYE_SYNC, 1, 0, WYD_SYNC_LOCAL};
  int rc = words[0] == "commit" ? wydCommit(process.client, &sync)
                                : wydRollback(process.client, &sync);
  ScriptReply(words[0] + " " + std::to_string(rc));
}

void FileSize(const Words& words) {
  ScriptNeedWords(words, 2);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{ScriptNumber(words[1]), ScriptNumber(words[1])};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ScriptError("setrlimit failed");
  ScriptReply("filesize");
}

void Terminate(const Words&) {
  ScriptReply("terminate " + std::to_string(Selected().functions->Terminate(&Selected().ctl, 0)));
}

const ScriptCommand kCommands[] = {
    {"use", Use},           {"element", Element},        {"initialize", Initialize},
    {"outbound", Outbound}, {"inbound", Inbound},        {"repeat", Repeat},      {"fork", Fork},
    {"forkbusy", ForkBusy}, {"forkinreport", ForkInReport},
    {"commit", EndUnitOfWork}, {"rollback", EndUnitOfWork}, {"filesize", FileSize},
    {"terminate", Terminate}, {"sleep", ScriptSleep},   {"echo", ScriptEcho},
    {"exit", ScriptExit},
};

// Loads a library; it can be selected when it is an inline service.
bool Load(const char* path, Library* library, uint32_t* entries) {
  const WYDEXITDEF* definition = LoadExitDefinition("inline_process", path);
  if (definition == nullptr) return false;
  *entries = definition->Words[6];
  if (memcmp(definition->Words, WYD_SERVICE_DEFINITION, sizeof WYD_SERVICE_DEFINITION) == 0) {
    library->functions = static_cast<const WYDSERVFUNCS*>(definition->Functions);
    const WYDSERVFUNCS& f = *library->functions;
    if (!f.Initialize || !f.Terminate || !f.OutBound || !f.InBound) library->functions = nullptr;
  }
  return true;
}

void SetUp() {
  static WYDEXCEPTION quiet{nullptr, 0, 0};
  static WYDYDTL dirCtl{0, nullptr, nullptr, nullptr, &quiet};
  if (SettingText("WYDDIRURL") != nullptr)
    process.directory = wydDirInterface::makeInterface(&dirCtl, 0, nullptr);
  for (Library& library : process.libraries)
    library.ctl = WYDYDTL{1, nullptr, &process.functions, process.directory, nullptr};
  process.functions = *PlatformFunctions();
  process.functions.error = ForkingError;
  FillPattern(&process.appDef, sizeof process.appDef);
  process.appDef.eyeCatcher = WYD_EYE_APPDEF;
  process.appDef.version = 2;
  SetText(process.appDef.name, sizeof process.appDef.name, "");
  FillPattern(&process.config, offsetof(WYDCONFIG_4, appDef));
  process.config.version = 4;
  process.config.elementType = 1;
  process.config.appDef = &process.appDef;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "inline_process", kUsage, kHelp) == 0) return 0;
  std::string problem = argc < 2 ? "no plug-in library named" : "";
  for (int i = 1; i < argc && problem.empty(); ++i)
    if (argv[i][0] == '-') problem = std::string("unknown option ") + argv[i];
  if (!problem.empty()) {
    fprintf(stderr, "inline_process: %s\n%s(--help lists the script's commands)\n",
            problem.c_str(), kUsage);
    return kExitUsage;
  }
  TellRefusedSettings(kByInlineProcess);
  for (int i = 1; i < argc; ++i) {
    Library library;
    uint32_t entries = 0;
    if (!Load(argv[i], &library, &entries)) return kExitUsage;
    process.libraries.push_back(library);
    ScriptReply("library " + std::to_string(i - 1) + " entries=" + std::to_string(entries) +
          " service=" + (library.functions != nullptr ? "1" : "0"));
  }
  SetUp();
  ScriptReply("ready pid=" + std::to_string(getpid()));

  int status = RunScript("inline_process", kCommands, std::size(kCommands));
  // The element ends: its plug-ins are terminated as the platform ends them.
  for (Library& library : process.libraries) {
    if (library.functions != nullptr && library.ctl.anchor != nullptr)
      library.functions->Terminate(&library.ctl, 0);
  }
  wydDirInterface::deleteInterface(process.directory);
  return status;
}
