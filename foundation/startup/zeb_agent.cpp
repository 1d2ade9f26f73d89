// The agent's life, its command thread and its termination thread.
#include "foundation/startup/zeb_agent.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/startup/zeb_agent_state.h"
#include "foundation/startup/zeb_diagnostics.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_forward.h"
#include "foundation/base/zeb_log.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/startup/zeb_startup.h"
#include "foundation/startup/zeb_stop_signals.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/jol_settings.h"
#include "platform/jol/uvo_main.h"
#include "platform/settings/settings.h"

ZEB_TRACE_UNIT("ZEB.agent")

namespace {

// What the command thread serves: the args notify that forwarders raise and
// the file they write.
struct CommandChannel {
  std::unique_ptr<Notify> notify;
  std::string path;
  std::string replyPath;
  int platformAgent;  // 1 in the platform agent, 0 in the others
};

void PostTerminate() { TerminateNotify->post(); }

// The foundation's own command words.
struct FoundationCommand {
  const char* word;
  const char* trace;
  void (*act)();
};

constexpr FoundationCommand kFoundationCommands[] = {
    {"SHUTDOWN", "About to terminate", PostTerminate},
    {"ABEND", "About to terminate", PostTerminate},
    {"TRACE", "About to start trace for UVO", RequestTrace},
    {"SNAPSHOT", "About to take snapshot", RequestSnapshot},
};

// Reads the forwarded command line, carries it out and answers it with its
// result. A file of the other agent program is left for it.
void ServeForwardedCommand(const CommandChannel& channel) {
  ArgsFile file;
  ArgsRead read = ReadArgsFile(channel.path, &file);
  if (read == ArgsRead::kMalformed) {
    // No forwarder writes such a file: it is reported and taken away, so
    // that the next command finds the place free.
    char text[ZEB_LOG_TEXT_MAX];
    snprintf(text, sizeof text, "Forwarded-command file %s refused and removed: %s",
             channel.path.c_str(), file.fault.c_str());
    zebLog(1, text, __FILE_NAME__);
    TakeArgsFile(channel.path, file);
    return;
  }
  if (read != ArgsRead::kRead) return;
  if (!file.args.empty() && IsProgram(file.args[0].c_str(), "zebapipe") != channel.platformAgent) {
    ZEB_FLOW("Command of another agent program ignored: %s", file.args[0].c_str());
    return;
  }
  std::vector<char*> argv;
  for (std::string& arg : file.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int result = uvo_processCommand(static_cast<int>(file.args.size()), argv.data());
  ZEB_FLOW("Command result %d", result);
  // The result is in place before the forwarder learns that its file was
  // taken.
  WriteArgsReply(channel.replyPath, file, result);
  TakeArgsFile(channel.path, file);
}

void* ArgHandler(void* argument) {
  ZEB_ENTRY("ArgHandler");
  const auto& channel = *static_cast<const CommandChannel*>(argument);
  for (;;) {
    if (channel.notify->wait1() != Notified) {
      unsigned long error = 0;
      channel.notify->Valid(error);
      ZEB_FLOW("Wait for forwarded commands failed, errno = %lu", error);
      break;
    }
    if (TerminateFlag) break;
    ServeForwardedCommand(channel);
  }
  return nullptr;
}

// Asks the framework to shut down and repeats the request every ZEBDELAY
// seconds until the program acknowledges it or has ended. The period is a
// framework period: the framework's time scale shortens it in tests.
void* TerminationHandler(void*) {
  ZEB_ENTRY("TerminationHandler");
  const auto delay = static_cast<int>(SettingNumber("ZEBDELAY"));
  TerminateNotify->wait();
  if (TerminateFlag) return nullptr;
  TerminateInProgress = 1;
  UVO_Shutdown(1);
  for (;;) {
    TerminateNotify->timedWait(jol::ScaledPeriod(delay));
    if (TerminateFlag || !TerminateInProgress) return nullptr;
    ZEB_FLOW("Re-issuing shutdown (stime = %d)", delay);
    UVO_Shutdown(1);
  }
}

void CheckStarted(int result) {
  if (result != ZEB_THREAD_OK) ZEB_ERROR("uvo_main", ZEBRC_FAILED_THREAD, result, ZEB_SEVERITY_ERROR);
}

}  // namespace

int uvo_processCommand(int argc, char** argv) {
  ZEB_ENTRY("uvo_processCommand");
  if (argc < 2) {
    ZEB_FLOW("Too few arguments");
    return 0;
  }
  for (const FoundationCommand& command : kFoundationCommands) {
    if (strcasecmp(argv[1], command.word) == 0) {
      ZEB_FLOW("%s", command.trace);
      command.act();
      return 0;
    }
  }
  return AgentCommandHandler(argc, argv);
}

namespace {

// The agent's life up to the end of its threads. The stop signals are
// blocked first, so that every thread started here has them blocked.
int RunAgent(int argc, char** argv) {
  StopSignals stopSignals(PostTerminate);
  CommandChannel channel{std::make_unique<Notify>(KeyArgs, 1), CreatePath(ZEB_ARGS_FILE),
                         CreatePath(ZEB_REPLY_FILE), IsProgram(argv[0], "zebapipe")};
  LogError = channel.platformAgent ? "ZEBYDERR" : "ZEBYTERR";
  LogInfo = channel.platformAgent ? "ZEBYDINF" : "ZEBYTINF";
  TraceMutex->Init("Trace");

  zebThreadHandle argThread, traceThread, snapshotThread, terminationThread;
  unsigned long error = 0;
  if (channel.notify->Valid(error))
    CheckStarted(ZEB_START_THREAD(argThread, ArgHandler, &channel));
  else
    ZEB_ERROR("uvo_main", ZEBRC_FAILED_EVENT_CREATE, error, ZEB_SEVERITY_ERROR);
  HoldTraceForStartUp();
  CheckStarted(ZEB_START_THREAD(traceThread, DynamicTraceHandler, nullptr));
  CheckStarted(ZEB_START_THREAD(snapshotThread, SnapshotHandler, nullptr));
  CheckStarted(ZEB_START_THREAD(terminationThread, TerminationHandler, nullptr));

  int rc = zeb_main(argc, argv);

  TerminateFlag = 1;
  if (channel.notify->Valid(error)) channel.notify->raise();
  TraceNotify->post();
  SnapshotNotify->post();
  TerminateNotify->post();
  ReleaseStartUpTraceHold();
  SThreadImpl::WaitThread(argThread);
  SThreadImpl::WaitThread(traceThread);
  SThreadImpl::WaitThread(snapshotThread);
  SThreadImpl::WaitThread(terminationThread);
  return rc;
}

}  // namespace

int uvo_main(int argc, char** argv) {
  ZEB_ENTRY("uvo_main");
  int rc = RunAgent(argc, argv);
  SThreadImpl::StopAllThreads();
  ZEB_EXIT_WITH(rc);
  return rc;
}
