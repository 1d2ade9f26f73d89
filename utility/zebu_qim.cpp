// The utility's run: options, set-up, the parse and execution phases, and
// the clean-up.
#include "utility/zebu_qim.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <new>
#include <string>

#include "auditlog/zebu_filter.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_string.h"
#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"
#include "utility/zebu_config.h"
#include "utility/zebu_reader.h"
#include "utility/zebu_stop.h"
#include "zeb_version.h"

namespace {

// Turns the command line and a script into an exit value of 0 or 8. ReadOptions decides whether
// there is a run at all; run then fills the static members of CLogQ, CLogUnit and CAuditLog, which
// the log objects share, before the reader builds a log. The whole script is parsed before the
// first command is performed, so without -i a command that fails to parse means that nothing has
// been executed. Every return in run passes through Finish, so that a broken output stream changes
// the result.
constexpr int kFailed = 8;

// One printf format; its one conversion gets the largest WAIT value.
constexpr char kHelp[] =
    "\n"
    "Ormix Application Manager Audit Log Utility (QIM) Help:\n"
    "*******************************************************************************\n"
    "Usage:\n"
    "\n"
    "  zebualu [-h] [-i] [-c client-name] [< inputfile] [{>|>>} outputfile]\n"
    "\n"
    "Where:\n"
    "  -h displays command help text\n"
    "  -i ignores errors allowing processing to continue\n"
    "  -c specifies the client group to use\n"
    "\n"
    "QIM Commands:\n"
    "Note: Use PFILE()  instead of FILE()  for a (Primary FILE)\n"
    "      or  PQUEUE() instead of QUEUE() for a (Primary QUEUE)\n"
    "\n"
    "PRINT {FILE(FileSpec)|QUEUE(QueueName)} [DETAIL|SUMMARY|COUNT]\n"
    "COPY {FILE(SrcFileSpec)|QUEUE(SrcQueueName)}\n"
    "  {FILE(DestFileSpec)|QUEUE(DestQueueName)}\n"
    "  [OVERWRITE|APPEND] [DETAIL|SUMMARY|COUNT] [SYNCPOINT(integer)]\n"
    "COMPRESS {FILE(FileSpec)|QUEUE(QueueName)} [DETAIL|SUMMARY|COUNT]\n"
    "  [SYNCPOINT(integer)]\n"
    "TRANSFER {FILE(SrcFileSpec)|QUEUE(SrcQueueName)}\n"
    "  {FILE(DestFileSpec)|QUEUE(DestQueueName)]\n"
    "  [APPEND|OVERWRITE} [WAIT({-1..%u|HH:MM:SS})] [DETAIL|SUMMARY|COUNT]\n"
    "  [SYNCPOINT(integer)]\n"
    "REPLAY {FILE(FileSpec)|QUEUE(QueueName)|EMQ(EmsElement)}\n"
    "  [SERVICE(ServiceName)] [DETAIL|SUMMARY|COUNT] [SYNCPOINT(integer)]\n"
    "\n"
    "DELETE {FILE(FileSpec)|QUEUE(QueueName)}\n"
    "Note: Use PFILE()  instead of FILE()  for a (Primary FILE)\n"
    "      or  PQUEUE() instead of QUEUE() for a (Primary QUEUE)\n"
    "*******************************************************************************\n"
    "QIM Filters:\n"
    "Syntax:\n"
    "WHERE(Field=Value[ AND OtherField=OtherValue| OR OtherField=OtherValue ... ])\n"
    "Examples:\n"
    "WHERE(Type={GET|PUT})\n"
    "WHERE(CCSID={ASCII|EBCDIC})\n"
    "WHERE(ElementType={SERVER|BRIDGE|CLIENT})\n"
    "WHERE(Size=?)\n"
    "WHERE(Action={AUDIT|REPLAY|AUDIT/REPLAY})\n"
    "WHERE(AuditBytes=?)\n"
    "WHERE(APPDEF.Name=?)\n"
    "WHERE(Year=YYYY)\n"
    "WHERE(Month={Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec})\n"
    "WHERE(DOW={Sun|Mon|Tue|Wed|Thu|Fri|Sat})\n"
    "WHERE(Day={1..31})\n"
    "WHERE(Hour={0..23})\n"
    "WHERE(Minute={0..59})\n"
    "WHERE(Second={0..59})\n"
    "WHERE(Date={YY/MM/DD})\n"
    "WHERE(Time={HH:MM:SS})\n"
    "WHERE(MSG.Type={DATAGRAM|REQUEST|REPLY|REPLY/NOTIFY})\n"
    "WHERE(MSG.Priority=?)\n"
    "WHERE(MSG.Persistence={PERSISTENT|NOT PERSISTENT})\n"
    "WHERE(MSG.Format=?)\n"
    "WHERE(MSG.Feedback=?)\n"
    "WHERE(MSG.Expiry=?)\n"
    "WHERE(MSG.Codepage=?)\n"
    "WHERE(MSG.Encoding=?)\n"
    "WHERE(MSG.MsgID=?)\n"
    "WHERE(MSG.CorrelID=?)\n"
    "WHERE(SVC.Name=?)\n"
    "WHERE(SYNC.Type={NONE|LOCAL|GLOBAL})\n"
    "*******************************************************************************\n"
    "QIM Operators:\n"
    "The {=} sign may be replaced with one of {!=, <, >, <=, >=}\n"
    "*******************************************************************************\n";

// kRun goes on to the set-up, kDone ends the run with 0 after help or version output, and kFailed
// ends it with 8.
enum class Options { kRun, kDone, kFailed };

// Handles the options from left to right; one that ends the run ends it at
// once, before the start banner.
Options ReadOptions(char** argv, bool* ignoreErrors, RWCString* group) {
  for (char** arg = argv + 1; *arg != nullptr; ++arg) {
    const char* text = *arg;
    if (text[0] != '-' && text[0] != '/') {
      displayMsg(2030, text);
      return Options::kFailed;
    }
    if (strcmp(text, "--help") == 0) text = "-h";
    if (strcmp(text, "--version") == 0) {
      printf("zebualu %s\n", ZEB_VERSION);
      return Options::kDone;
    }
    // Only the second character selects the option here, so -ignore acts as -i; a lone dash or an
    // unknown --word falls to the default branch.
    switch (text[1]) {
      case '?':
        for (int id : {1001, 1022, 1023, 1024, 1025}) displayMsg(id);
        return Options::kDone;
      case 'h':
        printf(kHelp, 0xFFFFFFFFu);
        return Options::kDone;
      case 'i':
        *ignoreErrors = true;
        break;
      case 'c':
        // The group may stand alone, as in -c NAME, or be joined, as in -cNAME. A next argument
        // that starts with a dash is not taken as the name, so -c -i is refused rather than losing
        // -i.
        if (text[2] == '\0' && arg[1] != nullptr && arg[1][0] != '-') {
          *group = *++arg;
        } else if (text[2] != '\0') {
          *group = text + 2;
        } else {
          printf("\nInvalid argument, %s.\n", text);
          return Options::kFailed;
        }
        break;
      default:
        displayMsg(2030, text);
        return Options::kFailed;
    }
  }
  return Options::kRun;
}

// Standard output is the report: a report that could not be written whole
// is a failed run.
int Finish(int result) {
  // fflush catches a failure in the data still buffered, and ferror one from an earlier write,
  // whose flag stays set on the stream.
  if (fflush(stdout) != 0 || ferror(stdout)) return kFailed;
  return result;
}

}  // namespace

int zebuQIM::run(char** argv) {
  bool ignoreErrors = false;
  RWCString group = "ZEBUQIM";
  switch (ReadOptions(argv, &ignoreErrors, &group)) {
    case Options::kDone:
      return Finish(0);
    case Options::kFailed:
      return Finish(kFailed);
    case Options::kRun:
      break;
  }

  displayMsg(1000);
  // zebualu's refused settings, ZEBU_LOCK_WAIT's among them, each as a
  // message of its report. A refused place ends the run before anything is
  // made there or anywhere else.
  ForEachRefusedSetting(kByZebualu, [](const SettingSpec& setting, const char* text) {
    displayMsg(2043, ("Warning: " + RefusedSettingText(setting, text)).c_str());
  });
  if (SettingRefused("BRUMEL_VESK_HOME") || SettingRefused("ZEBU_STOP_KEYFILE")) {
    displayMsg(1012);
    return Finish(kFailed);
  }
  // The shared pointers refer to locals of run, so they are valid only until it returns; group and
  // filter are declared ahead of reader and so outlive it.
  CLogQ::m_prsLogQClientName = &group;
  CFilter filter;
  CLogUnit::m_poFilter = &filter;
  wydDirInterface* directory = nullptr;
  const uint32_t client = CLogQ::initClient(group, &directory);
  if (client == 0) {
    displayMsg(1012);
    return Finish(kFailed);
  }
  CLogQ::m_hWydDflt = client;
  CLogQ::m_pDirInt = directory;

  // Lives until the process ends.
  zebuConfiguration* config = new (std::nothrow) zebuConfiguration;
  if (config == nullptr) {
    displayMsg(2014, "run(Config Object)", strerror(ENOMEM));
    displayMsg(1012);
    return Finish(kFailed);
  }
  // BuildLog reads the logging setting through this pointer to choose a linear or circular log, so
  // it must be set before the script is parsed; a failed load below is only reported.
  CAuditLog::m_pCfg = config;
  if (!config->loadFromDir()) displayMsg(1018);
  config->echoConfig();

  uniqueKey();
  if (!joinStopSet()) {
    displayMsg(2014, "run: Create semaphore", strerror(errno));
    // With no IPC_CREAT flag semget only looks for an existing set. The errno of the failed join
    // is used above, before this call can change it.
    if (semget(g_key, 0, 0) < 0) removeKey();  // no other instance uses the key file
    return Finish(kFailed);
  }

  RWCString logRoot;
  if (SettingText("BRUMEL_VESK_HOME") != nullptr) {
    logRoot = (HomeFolder(HomeFolderKind::kBin) + "/").c_str();
  }
  CAuditLog::m_prsVeskLogRoot = &logRoot;

  Commands reader;
  // With -i a failed load does not end the run: the commands that did parse are in the list and
  // are still performed.
  if (!reader.loadCommandsFromFile(ignoreErrors) && !ignoreErrors) {
    displayMsg(1012);
    leaveStopSet();
    return Finish(kFailed);
  }

  // failed stops later commands unless -i is given, while failedOnTheWay lets them go on; either
  // one makes the exit value 8.
  bool failed = false, failedOnTheWay = false;
  CSingleCommandDListIter next(reader.commandList());
  while (CSingleCommand* command = next()) {
    if (failed && !ignoreErrors) {
      // The failing command stopped the run: the rest are listed.
      do {
        // The iterator has already handed out the command after the failed one, so the do loop
        // prints it before asking for more. For a script of four whose second fails, the third and
        // fourth are listed.
        printf("\nCommand not processed:\n   %s\n", command->commandText().data());
      } while ((command = next()) != nullptr);
      break;
    }
    if (!command->perform()) failed = true;
    if (command->failedOnTheWay()) failedOnTheWay = true;
  }

  leaveStopSet();
  CLogQ::termWydDflt();
  displayMsg(1012);
  return Finish(failed || failedOnTheWay ? kFailed : 0);
}
