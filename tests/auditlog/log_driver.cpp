// A process that drives one audit log from commands on standard input, so
// that tests can end it with SIGKILL at a step of its choice, limit its file
// size, and run several beside each other. Each command's reply is one line
// that starts with the command's name; the logs' messages come before it.
//
//   config LOGSIZE LOGNUM LOGGING     the configuration (LOGGING 0 linear)
//   root FOLDER                       the log root
//   log KIND REFERENCE                KIND linear, circular or primary (a file)
//   open ACCESS                       opens the log with the unit's access
//   append FIRST LAST SIZE [EVERY]    records FIRST..LAST of SIZE data bytes,
//                                     committed after every EVERY records
//                                     (default 1, 0 never); "progress SEQ"
//                                     after each commit
//   sessions FIRST LAST SIZE EACH     the same in sessions of EACH records,
//                                     each session opening and closing the log
//   read                              "rec SEQ" per record, then "read COUNT"
//   rewrite WHERE                     reads the open log with the WHERE clause
//                                     (a removing read), then rewrites it with
//                                     the records it kept
//   close | rollbackclose
//   delete                            deletes the log (its units, info file
//                                     and folder)
//   killat STEP N                     SIGKILL at the Nth time the log passes STEP
//   fsize BYTES                       RLIMIT_FSIZE (SIGXFSZ is ignored)
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_secondary.h"
#include "auditlog/zebu_steps.h"
#include "auditlog/zebu_string.h"
#include "testkit/audit_records.h"
#include "utility/zebu_command.h"
#include "utility/zebu_config.h"

namespace {

zebuConfiguration g_config;
RWCString g_root;
CFilter g_filter;
std::unique_ptr<CLog> g_log;
std::string g_kind, g_reference;
std::string g_killStep;
int g_killCount = 0;

}  // namespace

// The log store's steps: the driver ends itself at the one it was told.
void zebuStep(const char* step) {
  if (g_killStep == step && --g_killCount == 0) raise(SIGKILL);
}

namespace {

FILE* g_replies = stdout;

void Reply(const std::string& line) {
  fflush(stdout);
  fprintf(g_replies, "%s\n", line.c_str());
  fflush(g_replies);
}

std::unique_ptr<CLog> MakeLog() {
  unsigned long ok = 0;
  std::unique_ptr<CLog> log;
  const char* reference = g_reference.c_str();
  if (g_kind == "linear")
    log = std::make_unique<CLogLinear>(ZEBU_MEDIUM_FILE, reference, &ok);
  else if (g_kind == "circular")
    log = std::make_unique<CLogCircular>(ZEBU_MEDIUM_FILE, reference, &ok);
  else
    log = std::make_unique<CLogPrimary>(ZEBU_MEDIUM_FILE, reference, &ok);
  return ok == 1 ? std::move(log) : nullptr;
}

std::vector<unsigned char> Record(int seq, size_t size) {
  auditfix::Spec s;
  s.appName = seq % 2 ? "ODD" : "EVEN";
  std::string data = "seq=" + std::to_string(seq) + ";";
  data.resize(std::max(size, data.size()), '.');
  s.data = data;
  s.tag = "";
  return auditfix::Render(s);
}

int SeqOf(const unsigned char* record) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  return atoi(reinterpret_cast<const char*>(record) + sizeof hdr + hdr.ulSizeDtlHdr + 4);
}

// Appends first..last, committing after every `every` records (0: never):
// the number appended, and the result of the failed append or commit (0
// when none failed).
std::pair<int, unsigned long> Append(int first, int last, size_t size, int every = 1) {
  int done = 0;
  for (int seq = first; seq <= last; ++seq) {
    std::vector<unsigned char> record = Record(seq, size);
    g_log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
    unsigned long rc = g_log->addRecord(record.data());
    if (rc != 0) return {done, rc};
    ++done;
    if (every == 0 || done % every != 0) continue;
    if (g_log->Commit() != 1) return {done - 1, 1};
    Reply("progress " + std::to_string(seq));
  }
  return {done, 0};
}

void Read() {
  int count = 0;
  g_log->getLogUnit()->m_iAccess = ZEBU_FACCESS_BROWSE;
  if (g_log->Open() == 1) {
    while (const unsigned char* record = g_log->getNextRecord(1)) {
      Reply("rec " + std::to_string(SeqOf(record)));
      ++count;
    }
    g_log->Close();
  }
  Reply("read " + std::to_string(count));
}

unsigned long Rewrite(const std::string& where) {
  CSingleCommand command;
  g_filter.Reset();
  if (command.processWhereClause(g_filter, where.c_str()) != 1) return 0;
  while (const unsigned char* record = g_log->getNextRecord(1)) Reply("moved " + std::to_string(SeqOf(record)));
  g_filter.Reset();
  if (g_log->beginRewrite() != 1) return 0;
  CLogFile* unit = static_cast<CLogFile*>(g_log->getLogUnit());
  unit->ResetTmpLog();
  while (TMPLOGHDR* kept = unit->restoreFiltered()) {
    unit->restoreRecsize(kept);
    if (g_log->addRecord(reinterpret_cast<unsigned char*>(kept) + sizeof(TMPLOGHDR)) != 0) {
      g_log->abortRewrite();
      return 0;
    }
  }
  return g_log->commitRewrite();
}

}  // namespace

int main() {
  // Replies keep the standard output; the logs' own lines go to standard error.
  g_replies = fdopen(dup(STDOUT_FILENO), "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  signal(SIGXFSZ, SIG_IGN);
  CAuditLog::m_pCfg = &g_config;
  CAuditLog::m_prsVeskLogRoot = &g_root;
  CLogUnit::m_poFilter = &g_filter;
  Reply("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "config") {
      in >> g_config.logsize >> g_config.lognum >> g_config.logging;
      Reply("config 1");
    } else if (verb == "root") {
      std::string folder;
      in >> folder;
      g_root = RWCString((folder + "/").c_str());
      Reply("root 1");
    } else if (verb == "log") {
      in >> g_kind >> g_reference;
      g_log = MakeLog();
      Reply(std::string("log ") + (g_log ? "1" : "0"));
    } else if (verb == "open") {
      in >> g_log->getLogUnit()->m_iAccess;
      Reply("open " + std::to_string(g_log->Open()));
    } else if (verb == "append") {
      int first = 0, last = 0, every = 1;
      size_t size = 0;
      in >> first >> last >> size;
      if (!(in >> every)) every = 1;
      auto [done, rc] = Append(first, last, size, every);
      Reply("append " + std::to_string(done) + " " + std::to_string(rc == 0 ? 0 : 1));
    } else if (verb == "sessions") {
      int first = 0, last = 0, each = 1;
      size_t size = 0;
      in >> first >> last >> size >> each;
      bool ok = true;
      for (int start = first; ok && start <= last; start += each) {
        g_log->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
        ok = g_log->Open() == 1 && Append(start, std::min(last, start + each - 1), size).second == 0 &&
             g_log->Close() == 1;
      }
      Reply(std::string("sessions ") + (ok ? "1" : "0"));
    } else if (verb == "read") {
      Read();
    } else if (verb == "rewrite") {
      std::string where;
      std::getline(in >> std::ws, where);
      Reply("rewrite " + std::to_string(Rewrite(where)));
    } else if (verb == "close") {
      Reply("close " + std::to_string(g_log->Close()));
    } else if (verb == "rollbackclose") {
      Reply("rollbackclose " + std::to_string(g_log->RollbackClose()));
    } else if (verb == "delete") {
      Reply("delete " + std::to_string(g_log->DeleteAndReportError()));
    } else if (verb == "killat") {
      in >> g_killStep >> g_killCount;
      Reply("killat 1");
    } else if (verb == "fsize") {
      rlim_t bytes = 0;
      in >> bytes;
      struct rlimit limit = {bytes, bytes};
      Reply(std::string("fsize ") + (setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "1" : "0"));
    } else {
      Reply(verb + " unknown");
    }
  }
  return 0;
}
