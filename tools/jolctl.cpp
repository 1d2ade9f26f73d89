// jolctl: the command-line client of an agent's control channel. It sends one
// request and prints the answer; rows print as a table, aligned on a
// terminal and tab-separated otherwise.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/jol/agent_processes.h"
#include "platform/jol/cgroup_freezer.h"
#include "platform/jol/control_protocol.h"
#include "platform/jol/stopped_process.h"
#include "platform/settings/settings.h"
#include "tools/jolctl_rows.h"
#include "zeb_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the agent answered ERR
constexpr int kExitUsage = 2;    // bad arguments, or no agent that answers

// The longest wait that -w takes.
constexpr std::chrono::seconds kLongestAnswerWait{3600};

const char kUsage[] =
    "usage: jolctl (-a AGENT | -S SOCKET) [-A | -T | -x] [-c COLUMN,...] [-w SECONDS] REQUEST\n"
    "              [ARGUMENT...]\n"
    "  -a AGENT         program name of the agent; its socket is\n"
    "                   <JOL_RUN_DIR or $BRUMEL_VESK_HOME/mgmt/run>/AGENT.sock\n"
    "  -S SOCKET        path of the control socket\n"
    "  -A, --aligned    rows in columns aligned under their names (the default on a terminal)\n"
    "  -T, --tabs       rows as tab-separated lines (the default when not on a terminal)\n"
    "  -x               rows as raw hexadecimal, one row per line\n"
    "  -c COLUMN,...    print only these columns of the rows, in this order\n"
    "  -w SECONDS       how long to wait for an agent that neither answers nor is\n"
    "                   stopped, 1 to 3600 (default 60); a stopped one is given up\n"
    "                   on after 2 s, once jolctl knows its process: with -S, not\n"
    "                   while its queue of waiting connections is full\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "requests: help, tables, columns TABLE, subnodes, identity, log [COUNT],\n"
    "  requests, open TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]...\n"
    "  [-n SITUATION] [-i SECONDS], sample ID, start ID, stop ID, rows ID,\n"
    "  print ID, close ID, get TABLE [open options],\n"
    "  command TABLE [-d NODE] [-s SUBNODE]... [-v ATTRIBUTE=VALUE]... TEXT,\n"
    "  timer NAME (fires the armed timers of that name now), shutdown\n"
    "example: jolctl -a zebapipe get TFCCNTS -f BUSFLOW == Total\n";
// The figures of -w that the text gives.
static_assert(kLongestAnswerWait.count() == 3600 && jol::kAgentAnswerWait.count() == 60 &&
              jol::kStoppedGiveUp.count() == 2);

[[noreturn]] void Usage(const char* problem) {
  if (problem != nullptr) fprintf(stderr, "jolctl: %s\n", problem);
  fputs(kUsage, stderr);
  exit(kExitUsage);
}

// The setting that places the control sockets of a process, for a message:
// its values of JOL_RUN_DIR and BRUMEL_VESK_HOME (null: not set), taken
// from its folder.
std::string RunFolderSetting(const char* runDir, const char* home, const jol::ProcessView& process) {
  if (runDir != nullptr) return std::string("JOL_RUN_DIR=") + process.Absolute(runDir);
  if (home != nullptr) return std::string("BRUMEL_VESK_HOME=") + process.Absolute(home);
  return "the current folder " + process.folder + " (BRUMEL_VESK_HOME is not set)";
}

// The same for another process, from the settings it started with.
std::string RunFolderSetting(const jol::ProcessView& process) {
  const std::optional<std::string> runDir = process.Setting("JOL_RUN_DIR");
  const std::optional<std::string> home = process.Setting("BRUMEL_VESK_HOME");
  return RunFolderSetting(runDir ? runDir->c_str() : nullptr, home ? home->c_str() : nullptr, process);
}

// The same for jolctl itself.
std::string RunFolderSetting() {
  return RunFolderSetting(SettingText("JOL_RUN_DIR"), SettingText("BRUMEL_VESK_HOME"), jol::ThisProcess());
}

// How often jolctl looks at the agent while it waits for it.
constexpr std::chrono::milliseconds kLookPeriod{250};

// A connection to the socket at path, or -1 with *error. A listener whose
// queue of connections is full (it accepts none) fails it with EAGAIN
// after kLookPeriod, rather than holding it up.
int TryConnect(const std::string& path, int* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const timeval look = {0, static_cast<suseconds_t>(kLookPeriod.count() * 1000)};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &look, sizeof look) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  *error = errno;
  if (fd >= 0) close(fd);
  return -1;
}

// The processes that run the agent program as the agent; those whose
// settings give them the control socket at path go into *here.
std::vector<jol::ProcessView> RunningAgents(const std::string& agent, const std::string& path,
                                            std::vector<jol::ProcessView>* here) {
  std::vector<jol::ProcessView> agents =
      jol::AgentProcesses([&](const std::string& program) { return program == agent; });
  const std::string place = jol::ComparablePlace(path);
  here->clear();
  for (const jol::ProcessView& process : agents)
    if (jol::ComparablePlace(jol::SocketPathOf(process, agent)) == place) here->push_back(process);
  return agents;
}

// Says why the agent named by -a cannot be reached at path (error: that of
// the connect), where jolctl looked and what places it; agents are the
// processes that run the agent program, starting those of them that use
// path and still start.
void ReportNoAgent(const std::string& agent, const std::string& path, int error,
                   const std::vector<jol::ProcessView>& agents,
                   const std::vector<jol::ProcessView>& starting) {
  const std::string full = jol::ThisProcess().Absolute(path);
  if (error == ENOENT)
    fprintf(stderr, "jolctl: %s is not running under %s: there is no control socket %s\n",
            agent.c_str(), RunFolderSetting().c_str(), full.c_str());
  else
    fprintf(stderr, "jolctl: %s is not running under %s: nothing listens at %s\n", agent.c_str(),
            RunFolderSetting().c_str(), full.c_str());
  for (const jol::ProcessView& process : starting) {
    if (const jol::ProcessLook look = jol::LookAtProcess(process.pid); look.Stopped()) {
      fprintf(stderr,
              "jolctl: %s (process %d) is starting with this control socket, but it %s: %s, then "
              "ask again\n",
              agent.c_str(), static_cast<int>(process.pid), jol::StoppedText(look).c_str(),
              jol::ContinueAdvice(look).c_str());
      continue;
    }
    fprintf(stderr,
            "jolctl: %s (process %d) is starting with this control socket, but has not opened it "
            "within %lld s; its standard error or its log says why\n",
            agent.c_str(), static_cast<int>(process.pid),
            static_cast<long long>(jol::kAgentStartWait.count()));
  }
  if (!starting.empty()) return;
  for (const jol::ProcessView& process : agents) {
    const std::string socket = jol::SocketPathOf(process, agent);
    fprintf(stderr,
            "jolctl: %s runs as process %d with its control socket at %s (%s): run jolctl with the "
            "agent's setting, or as jolctl -S %s\n",
            agent.c_str(), static_cast<int>(process.pid), socket.c_str(),
            RunFolderSetting(process).c_str(), socket.c_str());
  }
  if (agents.empty())
    fprintf(stderr,
            "jolctl: an agent's control socket is JOL_RUN_DIR/%s.sock, or "
            "$BRUMEL_VESK_HOME/mgmt/run/%s.sock when JOL_RUN_DIR is not set, or "
            "mgmt/run/%s.sock in the current folder when neither is: run jolctl with the agent's "
            "settings\n",
            agent.c_str(), agent.c_str(), agent.c_str());
}

// The part of path that is gone: its topmost folder that is missing, or
// path itself when its folder is there.
std::string GonePart(const std::string& path) {
  std::filesystem::path gone = path;
  std::error_code error;
  while (gone.has_parent_path() && gone.parent_path() != gone &&
         !std::filesystem::exists(gone.parent_path(), error))
    gone = gone.parent_path();
  return gone.string();
}

// Says that agent process listens on its control socket, whose file at
// path is gone (its home removed while it runs, say): it is out of reach.
void ReportCutOff(const std::string& agent, const jol::ProcessView& process,
                  const std::string& path) {
  const std::string part = GonePart(path);
  const std::string gone = part == path ? "the file" : part;
  const int pid = static_cast<int>(process.pid);
  fprintf(stderr,
          "jolctl: %s (process %d) runs, but its control socket %s is gone (%s was removed "
          "while it ran): jolctl cannot reach it; end it with kill -TERM %d, which stops it as "
          "SHUTDOWN does, then start it again\n",
          agent.c_str(), pid, path.c_str(), gone.c_str(), pid);
}

using Clock = std::chrono::steady_clock;

// What jolctl waits for: the agent that -a named (empty for -S) and how
// long it waits for one that neither answers nor is stopped.
struct Wait {
  std::string agent;
  std::chrono::seconds answer;
  Clock::time_point deadline;
};

// Says that the process that watch follows has stayed stopped: what holds
// it and how to let it go.
void ReportStopped(const std::string& who, const jol::StoppedWatch& watch) {
  fprintf(stderr, "jolctl: %s (process %d) %s and does not answer: %s, then ask again\n",
          who.c_str(), static_cast<int>(watch.pid()), jol::StoppedText(watch.last()).c_str(),
          jol::ContinueAdvice(watch.last()).c_str());
}

// Connects to the socket at path. An agent of the name that -a gave that is
// starting with this socket (it runs, but its socket is not there or not
// listening yet) is waited for, up to jol::kAgentStartWait; without one
// jolctl fails at once. A listener that accepts no connection is waited for
// up to wait.deadline, and given up on once it has stayed stopped.
int Connect(const std::string& path, const Wait& wait) {
  const std::string& agent = wait.agent;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    fprintf(stderr, "jolctl: socket path too long (over %zu bytes): %s; %s\n",
            sizeof(sockaddr_un::sun_path) - 1, path.c_str(),
            agent.empty() ? "give a shorter path"
                          : "set JOL_RUN_DIR to a shorter folder, for jolctl and the agent");
    return -1;
  }
  const Clock::time_point startDeadline = Clock::now() + jol::kAgentStartWait;
  std::vector<jol::StoppedWatch> listeners;
  for (;;) {
    int error = 0;
    const int fd = TryConnect(path, &error);
    if (fd >= 0) return fd;
    std::vector<jol::ProcessView> here;
    const std::vector<jol::ProcessView> agents =
        agent.empty() ? std::vector<jol::ProcessView>() : RunningAgents(agent, path, &here);
    if (error == EAGAIN) {
      if (listeners.empty())
        for (const jol::ProcessView& process : here) listeners.emplace_back(process.pid);
      for (jol::StoppedWatch& listener : listeners) {
        if (!listener.StayedStopped()) continue;
        ReportStopped(agent, listener);
        return -1;
      }
      if (Clock::now() < wait.deadline) continue;
      fprintf(stderr,
              "jolctl: nothing took the connection to %s within %lld s: the agent there accepts "
              "none (its queue of waiting connections is full)\n",
              path.c_str(), static_cast<long long>(wait.answer.count()));
      return -1;
    }
    if (agent.empty() || (error != ENOENT && error != ECONNREFUSED)) {
      fprintf(stderr, "jolctl: cannot reach %s: %s\n", path.c_str(), strerror(error));
      return -1;
    }
    for (const jol::ProcessView& process : here) {
      if (!jol::ListensOn(process.pid, jol::BoundSocketPathOf(process, agent))) continue;
      // It may have begun to listen since the try above: a socket file that
      // it listens on is reached now, one that is gone is not.
      if (const int again = TryConnect(path, &error); again >= 0) return again;
      if (error != ENOENT && error != ECONNREFUSED) break;
      ReportCutOff(agent, process, jol::SocketPathOf(process, agent));
      return -1;
    }
    if (here.empty() || Clock::now() >= startDeadline) {
      ReportNoAgent(agent, path, error, agents, here);
      return -1;
    }
    std::this_thread::sleep_for(jol::kAgentStartPoll);
  }
}

// The non-empty items of a comma-separated list.
std::vector<std::string> CommaList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// The options of jolctl that a request never takes, with whether a value
// follows them.
struct OwnOption {
  const char* name;
  bool valued;
};
constexpr OwnOption kOwnOptions[] = {{"-a", true},  {"-S", true},         {"-c", true},
                                     {"-w", true},  {"-A", false},        {"-T", false},
                                     {"-x", false}, {"--aligned", false}, {"--tabs", false}};

const OwnOption* FindOwnOption(const char* word) {
  for (const OwnOption& option : kOwnOptions)
    if (strcmp(word, option.name) == 0) return &option;
  return nullptr;
}

// After a request refused with error: when jolctl's own options follow the
// request (argv[request] on) and the error names one of them, the agent took
// them for the request's: the command line with them before it; "" otherwise.
std::string OptionsMovedBeforeRequest(int argc, char** argv, int request,
                                      const std::string& error) {
  bool named = false;
  for (int k = request + 1; k < argc && !named; ++k)
    named = FindOwnOption(argv[k]) != nullptr && error.find(argv[k]) != std::string::npos;
  if (!named) return "";
  std::string moved, rest;
  for (int k = request; k < argc; ++k) {
    const OwnOption* option = k > request ? FindOwnOption(argv[k]) : nullptr;
    std::string& to = option != nullptr ? moved : rest;
    to += std::string(" ") + argv[k];
    if (option != nullptr && option->valued && k + 1 < argc) to += std::string(" ") + argv[++k];
  }
  std::string line = "jolctl";
  for (int k = 1; k < request; ++k) line += std::string(" ") + argv[k];
  return line + moved + rest;
}

// The process that listens at the other end of connection fd; 0 when the
// socket does not tell (another pid namespace).
pid_t PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

enum class Answer { kRead, kClosed, kStopped, kLate };

// While jolctl waits for the agent: kStopped once it has stayed stopped,
// kLate once the deadline has passed, else kRead (wait on).
Answer StillWaiting(jol::StoppedWatch* agent, Clock::time_point deadline) {
  if (agent->StayedStopped()) return Answer::kStopped;
  return Clock::now() >= deadline ? Answer::kLate : Answer::kRead;
}

// Sends the request (kRead once it is sent). A send that the agent does
// not take in kLookPeriod (its socket's buffer is full) is given up on as
// StillWaiting says.
Answer SendRequest(int fd, std::string_view data, jol::StoppedWatch* agent,
                   Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (const Answer waiting = StillWaiting(agent, deadline); waiting != Answer::kRead)
        return waiting;
      continue;
    }
    if (n < 0) return Answer::kClosed;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Answer::kRead;
}

// Reads the answer up to and including its OK or ERR line. The agent is
// looked at while jolctl waits: one that stays stopped never answers, and
// jolctl gives up on it (kStopped); one that has not answered by the
// deadline is given up on too (kLate).
Answer ReadAnswer(int fd, std::vector<std::string>* lines, jol::StoppedWatch* agent,
                  Clock::time_point deadline) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      lines->push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      const std::string& line = lines->back();
      if (line == "OK" || line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 ||
          line == "ERR")
        return Answer::kRead;
    }
    pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(kLookPeriod.count()));
    if (polled < 0 && errno != EINTR) return Answer::kClosed;
    if (polled <= 0) {
      if (const Answer waiting = StillWaiting(agent, deadline); waiting != Answer::kRead)
        return waiting;
      continue;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Answer::kClosed;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// A whole number of seconds from 1 to kLongestAnswerWait for -w; exits
// with the usage for any other word.
std::chrono::seconds WaitSeconds(const std::string& word) {
  char* end = nullptr;
  errno = 0;
  const long seconds = strtol(word.c_str(), &end, 10);
  if (word.empty() || word[0] < '0' || word[0] > '9' || *end != '\0' || errno != 0 ||
      seconds < 1 || seconds > kLongestAnswerWait.count())
    Usage(("-w takes a whole number of seconds from 1 to " +
           std::to_string(kLongestAnswerWait.count()) + ", not " + word)
              .c_str());
  return std::chrono::seconds(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, agent;
  std::chrono::seconds answerWait = jol::kAgentAnswerWait;
  RowLayout layout = isatty(STDOUT_FILENO) ? RowLayout::kAligned : RowLayout::kTabs;
  std::vector<std::string> columns;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      fputs(kUsage, stdout);
      return kExitOk;
    } else if (option == "--version") {
      printf("jolctl %s\n", ZEB_VERSION);
      return kExitOk;
    } else if (option == "-x") {
      layout = RowLayout::kHex;
    } else if (option == "-A" || option == "--aligned") {
      layout = RowLayout::kAligned;
    } else if (option == "-T" || option == "--tabs") {
      layout = RowLayout::kTabs;
    } else if (option == "-a" || option == "-S" || option == "-c" || option == "-w") {
      if (i + 1 >= argc) Usage((option + " needs a value").c_str());
      const std::string value = argv[++i];
      if (option == "-a") {
        agent = value;
        socketPath = jol::SocketPath(value);
      } else if (option == "-S") {
        agent.clear();
        socketPath = value;
      } else if (option == "-w") {
        answerWait = WaitSeconds(value);
      } else {
        columns = CommaList(value);
        if (columns.empty()) Usage("-c needs column names");
      }
    } else {
      Usage(("unknown option " + option).c_str());
    }
  }
  if (socketPath.empty()) Usage("say which agent: -a AGENT or -S SOCKET");
  // The settings that place the socket of -a: a value that names no place is
  // never replaced by another place; at a place that is not there jolctl
  // finds no agent, and says so.
  bool refused = false;
  for (const AnySetting setting : {AnySetting("JOL_RUN_DIR"), AnySetting("BRUMEL_VESK_HOME")}) {
    if (agent.empty() || !SettingRefusedByForm(setting)) continue;
    fprintf(stderr, "jolctl: %s\n", RefusedSettingText(setting).c_str());
    refused = true;
  }
  if (refused) return kExitUsage;
  if (SettingRefused("FEP_TRACE")) fprintf(stderr, "jolctl: Warning: %s\n", RefusedSettingText("FEP_TRACE").c_str());
  if (i >= argc) Usage("no request");
  if (layout == RowLayout::kHex && !columns.empty()) Usage("-c does not go with -x");
  const std::string verb = argv[i];
  std::string request;
  for (int k = i; k < argc; ++k) {
    if (k > i) request += ' ';
    request += jol::QuoteWord(argv[k]);
  }
  request += '\n';

  const Wait wait = {agent, answerWait, Clock::now() + answerWait};
  int fd = Connect(socketPath, wait);
  if (fd < 0) return kExitUsage;
  std::vector<std::string> lines;
  jol::StoppedWatch peer(PeerProcess(fd));
  Answer answer = SendRequest(fd, request, &peer, wait.deadline);
  if (answer == Answer::kRead) answer = ReadAnswer(fd, &lines, &peer, wait.deadline);
  close(fd);
  const std::string who = agent.empty() ? "the agent at " + socketPath : agent;
  if (answer == Answer::kStopped) {
    ReportStopped(who, peer);
    return kExitUsage;
  }
  if (answer == Answer::kLate) {
    const int pid = static_cast<int>(peer.pid());
    const jol::ProcessLook look = jol::LookAtProcess(peer.pid());
    std::string advice = jol::FrozenAdvice(look, "ask again");
    if (advice.empty())
      advice = "it is busy or hung, as its log may tell: ask again later (-w waits longer), or end it with "
               "kill -TERM " + std::to_string(pid);
    fprintf(stderr, "jolctl: %s (process %d, %s) has not answered within %lld s: %s\n", who.c_str(), pid,
            jol::StateText(look).c_str(), static_cast<long long>(answerWait.count()),
            advice.c_str());
    return kExitUsage;
  }
  if (answer == Answer::kClosed) {
    fprintf(stderr, "jolctl: the agent closed the connection without an answer\n");
    return kExitUsage;
  }

  const std::string& last = lines.back();
  bool ok = last.rfind("OK", 0) == 0;
  std::vector<std::string> data(lines.begin(), lines.end() - 1);
  if (verb == "rows" || verb == "get") {
    std::string error;
    if (!PrintRows(data, layout, columns, &error)) {
      fprintf(stderr, "jolctl: %s\n", error.c_str());
      return kExitUsage;
    }
  } else {
    for (const std::string& line : data) printf("%s\n", line.c_str());
    if (ok && last.size() > 3) printf("%s\n", last.c_str() + 3);
  }
  fflush(stdout);
  if (!ok) {
    fprintf(stderr, "jolctl: %s\n", last.size() > 4 ? last.c_str() + 4 : "failed");
    if (const std::string line = OptionsMovedBeforeRequest(argc, argv, i, last); !line.empty())
      fprintf(stderr, "jolctl: the options of jolctl go before the request: %s\n", line.c_str());
    return kExitRefused;
  }
  return kExitOk;
}
