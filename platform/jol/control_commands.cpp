// The control channel's requests, table-driven.
#include "platform/jol/control_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/jol/automation.h"
#include "platform/jol/control_protocol.h"
#include "platform/jol/qnra_timer.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/requests.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_log.h"
#include "platform/jol/uvo_main.h"
#include "platform/jol/uvo_subnode.h"

namespace jol {
namespace {

using Words = std::vector<std::string>;

// Turns one request line of the control channel into calls on the framework and a reply of text
// lines. ExecuteControlLine splits the line into words, looks the first one up in a constant
// table, checks the word count and runs the handler found there. Handlers write their data lines
// first and finish through Reply, whose OK or ERR line tells the client that the answer is
// complete. Nothing is kept here between lines: a request that is opened lives on in the
// framework, and later lines name it by its number.
constexpr int kDefaultLogLines = 100;
constexpr int kMostLogLines = 10000;
constexpr off_t kMostLogTail = 4 << 20;

// One row of the dispatch table. The limits count the verb itself, so "sample ID" has 2 and 2. The
// least count is what lets a handler read words[1] without checking the size again.
struct Verb {
  const char* name;
  const char* usage;
  size_t least_words;  // including the verb
  size_t most_words;   // 0: no limit
  void (*run)(const Words& words, const ReplyWriter& write);
};

// Writes the line that ends an answer. The message is escaped because a newline in it would split
// the ERR line in two; the ok text goes out as it is, so callers must pass plain text. On an error
// the ok text is dropped, so callers may build it before they look at the status.
void Reply(const ReplyWriter& write, const Status& status, const std::string& ok = "") {
  if (status.ok())
    write(ok.empty() ? "OK" : "OK " + ok);
  else
    write("ERR " + EscapeText(status.message()));
}

// Accepts the text only if strtol used all of it: "12x" leaves end at the 'x' and fails. errno is
// cleared first because strtol leaves an old value there on success, and that would look like an
// overflow. *value is written only on success.
bool ParseNumber(const std::string& text, long least, long most, long* value) {
  char* end = nullptr;
  errno = 0;
  long number = strtol(text.c_str(), &end, 10);
  if (text.empty() || errno || *end != '\0' || number < least || number > most)
    return false;
  *value = number;
  return true;
}

// Request numbers start at 1, and the upper limit is the largest 32-bit int, so the cast loses
// nothing: 2147483648 is refused here and does not wrap to a negative number.
Status ParseId(const std::string& text, int* id) {
  long value;
  if (!ParseNumber(text, 1, 0x7fffffff, &value))
    return Status::Error("bad request number '" + text + "'");
  *id = static_cast<int>(value);
  return Status::Ok();
}

// Reads "TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]... [-n SITUATION]
// [-i SECONDS]" from words[1] on.
Status ParseRequest(const Words& words, RequestSpec* spec) {
  spec->table = words[1];
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& option = words[i];
    size_t needed = option == "-f" ? 3 : 1;
    if (option != "-s" && option != "-f" && option != "-n" && option != "-i")
      return Status::Error("unknown option '" + option + "'");
    // Checks that the last word the option needs exists before any is read. In "get T -f A OP 5"
    // the option is word 2 of 6, and 2 + 3 = 5 is a valid index; without the 5 there are only 5
    // words and the option is refused.
    if (i + needed >= words.size())
      return Status::Error("option " + option + " needs " +
                           (needed == 3 ? "ATTRIBUTE OPERATOR VALUE" : "a value"));
    // -s and -f add to their lists, while a repeated -n or -i replaces the earlier value. Each
    // branch leaves i on the last word it used, since the loop steps on from there.
    if (option == "-s") {
      spec->subnodes.push_back(words[++i]);
    } else if (option == "-f") {
      spec->filters.push_back({words[i + 1], words[i + 2], words[i + 3]});
      i += 3;
    } else if (option == "-n") {
      spec->situation = words[++i];
    } else {
      long seconds;
      if (!ParseNumber(words[++i], 0, kMostInterval, &seconds))
        return Status::Error("bad interval '" + words[i] + "'");
      spec->interval = static_cast<int>(seconds);
    }
  }
  return Status::Ok();
}

// Reads "TABLE [-d NODE] [-s SUBNODE]... [-v ATTRIBUTE=VALUE]... [--] TEXT".
Status ParseCommand(const Words& words, CommandSpec* spec) {
  spec->table = words[1];
  size_t i = 2;
  // Options end at the first word that is empty or does not start with a dash. "--" ends them too
  // and is skipped, which allows a command text that itself starts with a dash.
  for (; i < words.size() && !words[i].empty() && words[i][0] == '-'; ++i) {
    const std::string& option = words[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option != "-d" && option != "-s" && option != "-v")
      return Status::Error("unknown option '" + option + "'");
    if (i + 1 >= words.size()) return Status::Error("option " + option + " needs a value");
    const std::string& value = words[++i];
    if (option == "-d") {
      spec->destination = value;
    } else if (option == "-s") {
      spec->subnodes.push_back(value);
    } else {
      // Only the first equals sign splits the word, so "A=b=c" gives attribute A the value "b=c".
      size_t equals = value.find('=');
      if (equals == std::string::npos)
        return Status::Error("-v needs ATTRIBUTE=VALUE, not '" + value + "'");
      spec->values.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
  }
  // Exactly one word must remain, so a text with blanks has to arrive as one quoted word. For
  // command, T, -d, N, "EB -start" the loop stops at i = 4, and 4 + 1 matches the 5 words. A
  // missing text and two loose words both fail this test.
  if (i + 1 != words.size())
    return Status::Error("the command text must be the one last word");
  spec->text = words[i];
  return Status::Ok();
}

void WriteTable(const TableInfo& table, const ReplyWriter& write) {
  write("TABLE " + QuoteWord(table.application) + " " + QuoteWord(table.table) + " " +
        std::to_string(table.row_size) + " " + std::to_string(table.columns.size()));
  for (const Column& column : table.columns)
    write("COLUMN " + QuoteWord(column.name) + " " + QuoteWord(column.attribute) + " " +
          (column.type == COLUMN_TYPE_INTEGER ? "int " : "char ") +
          std::to_string(column.offset) + " " + std::to_string(column.size));
}

// Writes a table's columns, its rows and the closing line; a failed status still lets the rows
// through and then ends the answer with ERR. Rows lie back to back in the buffer: with a row size
// of 40, row 2 starts at byte 80 and becomes 80 hexadecimal digits.
void WriteRows(const TableInfo& table, const RowSet& rows, const Status& status,
               const ReplyWriter& write) {
  WriteTable(table, write);
  for (int i = 0; i < rows.count; ++i)
    write("ROW " + ToHex(rows.bytes.data() + static_cast<size_t>(i) * rows.row_size,
                         static_cast<size_t>(rows.row_size)));
  Reply(write, status,
        "rows=" + std::to_string(rows.count) + " sample=" + std::to_string(rows.sequence));
}

// The last count lines of the framework log.
Status ReadLogTail(int count, std::vector<std::string>* lines) {
  // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link.
  int fd = open(QNUVO_log_file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A log that does not exist yet counts as an empty one, so the client gets "OK lines=0" and no
    // error.
    if (errno == ENOENT) return Status::Ok();
    return Status::Error("cannot open the log: " + std::string(strerror(errno)));
  }
  struct stat info;
  std::string text;
  bool ok = fstat(fd, &info) == 0;
  // Bounds the memory used for a large log: of 5242880 bytes only the last 4194304 are read, from
  // offset 1048576 on. Fewer than count lines may come back when the lines are long.
  off_t start = ok && info.st_size > kMostLogTail ? info.st_size - kMostLogTail : 0;
  if (ok) {
    text.resize(static_cast<size_t>(info.st_size - start));
    size_t done = 0;
    while (ok && done < text.size()) {
      ssize_t n = pread(fd, text.data() + done, text.size() - done,
                        start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // The end of the file can come early if the log shrank after fstat; the text is then cut to
      // the bytes that were read.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  close(fd);
  if (!ok) return Status::Error("cannot read the log");
  size_t from = 0;
  // A start inside the file usually falls in the middle of a line, so everything up to the first
  // newline is dropped. A tail without any newline yields no lines.
  if (start > 0) from = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
  std::vector<std::string> all;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    all.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  // Keeps the newest lines: of 250 lines with a count of 100, the first 150 are skipped. With
  // fewer lines than count, skip is 0 and all are returned.
  size_t skip = all.size() > static_cast<size_t>(count) ? all.size() - count : 0;
  lines->assign(all.begin() + static_cast<long>(skip), all.end());
  return Status::Ok();
}

// Declared ahead because kVerbs names Help and Help in turn reads kVerbs.
void Help(const Words&, const ReplyWriter& write);

void Tables(const Words&, const ReplyWriter& write) {
  for (TableManager* manager : RegisteredTables()) {
    TableInfo table;
    // A table that cannot be described does not end the list. It gets a line with sizes 0 0 and
    // the message as an extra word, and the answer still closes with OK.
    Status status = DescribeTable(manager, &table);
    if (status.ok())
      write("TABLE " + QuoteWord(table.application) + " " + QuoteWord(table.table) + " " +
            std::to_string(table.row_size) + " " + std::to_string(table.columns.size()));
    else
      write("TABLE " + QuoteWord(manager->ApplicationName()) + " " +
            QuoteWord(manager->TableName()) + " 0 0 " + QuoteWord(status.message()));
  }
  Reply(write, Status::Ok());
}

void Columns(const Words& words, const ReplyWriter& write) {
  TableManager* manager = FindTable(words[1]);
  if (!manager) return Reply(write, Status::Error("unknown table " + words[1]));
  TableInfo table;
  Status status = DescribeTable(manager, &table);
  if (status.ok()) WriteTable(table, write);
  Reply(write, status);
}

void Subnodes(const Words&, const ReplyWriter& write) {
  for (const SubnodeInfo& subnode : ListSubnodes())
    write("SUBNODE " + QuoteWord(subnode.name) + " " + QuoteWord(subnode.affinity) + " " +
          QuoteWord(subnode.product) + " " + QuoteWord(subnode.version));
  Reply(write, Status::Ok());
}

void IdentityVerb(const Words&, const ReplyWriter& write) {
  Identity identity = CurrentIdentity();
  const std::pair<const char*, std::string> items[] = {
      {"product", identity.product},
      {"version", identity.version},
      {"currency", std::to_string(identity.currency_major) + "," +
                       std::to_string(identity.currency_minor)},
      {"affinity", identity.affinity},
      {"subsystem", identity.subsystem_id},
      {"nodetype", identity.node_type},
      {"hostname", identity.hostname},
      {"systemhost", UVO_GetHostname()},
      {"originnode", UVO_GetOriginnode()},
  };
  for (const auto& [key, value] : items)
    write(std::string("IDENTITY ") + key + " " + QuoteWord(value));
  Reply(write, Status::Ok());
}

void Log(const Words& words, const ReplyWriter& write) {
  long count = kDefaultLogLines;
  if (words.size() > 1 && !ParseNumber(words[1], 1, kMostLogLines, &count))
    return Reply(write, Status::Error("bad line count '" + words[1] + "' (1 to " +
                                      std::to_string(kMostLogLines) + ")"));
  std::vector<std::string> lines;
  Status status = ReadLogTail(static_cast<int>(count), &lines);
  for (const std::string& line : lines) write("LOG " + EscapeText(line));
  Reply(write, status, "lines=" + std::to_string(lines.size()));
}

void Requests(const Words&, const ReplyWriter& write) {
  for (const RequestSummary& request : ListRequests())
    write("REQUEST " + std::to_string(request.id) + " " + QuoteWord(request.table) + " " +
          std::to_string(request.interval) + " " + (request.sampling ? "1 " : "0 ") +
          std::to_string(request.samples));
  Reply(write, Status::Ok());
}

void Open(const Words& words, const ReplyWriter& write) {
  RequestSpec spec;
  int id = 0;
  Status status = ParseRequest(words, &spec);
  if (status.ok()) status = OpenRequest(spec, &id);
  // The number is 0 if parsing or opening failed, but Reply ignores it then and writes the error.
  Reply(write, status, std::to_string(id));
}

// Runs call(id) for the request number in words[1].
void OnRequest(const Words& words, const ReplyWriter& write, Status (*call)(int)) {
  int id;
  Status status = ParseId(words[1], &id);
  if (status.ok()) status = call(id);
  Reply(write, status);
}

void Sample(const Words& words, const ReplyWriter& write) {
  int id, rows = 0;
  Status status = ParseId(words[1], &id);
  if (status.ok()) status = SampleRequest(id, &rows);
  if (!status.ok()) return Reply(write, status);
  TableInfo table;
  RowSet set;
  // Read back only for the sequence number in the reply; the row count comes from SampleRequest.
  ReadRows(id, &table, &set);
  Reply(write, status, "rows=" + std::to_string(rows) + " sample=" + std::to_string(set.sequence));
}

void Start(const Words& words, const ReplyWriter& write) { OnRequest(words, write, StartSampling); }
void Stop(const Words& words, const ReplyWriter& write) { OnRequest(words, write, StopSampling); }
void Print(const Words& words, const ReplyWriter& write) { OnRequest(words, write, PrintRequest); }
void Close(const Words& words, const ReplyWriter& write) { OnRequest(words, write, CloseRequest); }

void Rows(const Words& words, const ReplyWriter& write) {
  int id;
  Status status = ParseId(words[1], &id);
  if (!status.ok()) return Reply(write, status);
  TableInfo table;
  RowSet rows;
  status = ReadRows(id, &table, &rows);
  // An empty table name means that ReadRows described no table, so the error line is the whole
  // answer. Otherwise the columns and rows are written even if the status is an error, which then
  // closes the answer.
  if (table.table.empty()) return Reply(write, status);
  WriteRows(table, rows, status, write);
}

void Get(const Words& words, const ReplyWriter& write) {
  RequestSpec spec;
  int id = 0, count = 0;
  Status status = ParseRequest(words, &spec);
  if (status.ok()) status = OpenRequest(spec, &id);
  if (!status.ok()) return Reply(write, status);
  // From here on the request is open, so a failed sample must not return early: the status is
  // kept, the rows are read, the request is closed, and only then is the answer written with that
  // status.
  Status sampled = SampleRequest(id, &count);
  TableInfo table;
  RowSet rows;
  ReadRows(id, &table, &rows);
  CloseRequest(id);
  WriteRows(table, rows, sampled, write);
}

void Command(const Words& words, const ReplyWriter& write) {
  CommandSpec spec;
  CommandOutcome outcome;
  Status status = ParseCommand(words, &spec);
  if (status.ok()) status = SendCommand(spec, &outcome);
  // The outcome's fields have defaults, so this text can be built even when SendCommand never ran;
  // Reply then leaves it out.
  Reply(write, status,
        "returned=" + std::to_string(outcome.returned) + " results=" +
            std::to_string(outcome.results) + " finished=" + (outcome.finished ? "1" : "0"));
}

void Timer(const Words& words, const ReplyWriter& write) {
  const int fired = FireTimersNow(words[1].c_str());
  // The count covers every timer fired under this name; zero is reported as an error so that a
  // mistyped name is noticed.
  if (fired == 0) return Reply(write, Status::Error("no timer named " + words[1] + " is armed"));
  Reply(write, Status::Ok(), "fired=" + std::to_string(fired));
}

// The shutdown itself is asked for by the caller, once this reply is out.
void Shutdown(const Words&, const ReplyWriter& write) { Reply(write, Status::Ok(), "shutting down"); }

// A new request needs a handler and a row here, and its least count must cover each word that the
// handler reads unchecked. Help lists the usage texts in this order.
constexpr Verb kVerbs[] = {
    {"help", "help", 1, 1, Help},
    {"tables", "tables", 1, 1, Tables},
    {"columns", "columns TABLE", 2, 2, Columns},
    {"subnodes", "subnodes", 1, 1, Subnodes},
    {"identity", "identity", 1, 1, IdentityVerb},
    {"log", "log [COUNT]", 1, 2, Log},
    {"requests", "requests", 1, 1, Requests},
    {"open", "open TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]... [-n SITUATION] [-i SECONDS]", 2, 0, Open},
    {"sample", "sample ID", 2, 2, Sample},
    {"start", "start ID", 2, 2, Start},
    {"stop", "stop ID", 2, 2, Stop},
    {"rows", "rows ID", 2, 2, Rows},
    {"print", "print ID", 2, 2, Print},
    {"close", "close ID", 2, 2, Close},
    {"get", "get TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]... [-n SITUATION] [-i SECONDS]", 2, 0, Get},
    {"command", "command TABLE [-d NODE] [-s SUBNODE]... [-v ATTRIBUTE=VALUE]... TEXT", 3, 0, Command},
    {"timer", "timer NAME", 2, 2, Timer},
    {"shutdown", "shutdown", 1, 1, Shutdown},
};

void Help(const Words&, const ReplyWriter& write) {
  for (const Verb& verb : kVerbs) write(std::string("USAGE ") + verb.usage);
  Reply(write, Status::Ok());
}

}  // namespace

bool ExecuteControlLine(std::string_view line, const ReplyWriter& write) {
  Words words;
  std::string error;
  if (!SplitWords(line, &words, &error)) {
    Reply(write, Status::Error("malformed request: " + error));
    return false;
  }
  if (words.empty()) {
    Reply(write, Status::Error("empty request"));
    return false;
  }
  for (const Verb& verb : kVerbs) {
    if (words[0] != verb.name) continue;
    // A most_words of 0 skips the upper check, for verbs with repeatable options; their own
    // parsers judge the rest. "rows" alone has 1 word against a least count of 2 and gets the
    // usage text.
    if (words.size() < verb.least_words || (verb.most_words && words.size() > verb.most_words)) {
      Reply(write, Status::Error(std::string("usage: ") + verb.usage));
      return false;
    }
    verb.run(words, write);
    // Shutdown's handler only writes its reply. This comparison is what tells the caller to act on
    // it, so a different handler in that row would no longer stop the agent.
    return verb.run == Shutdown;
  }
  Reply(write, Status::Error("unknown request '" + words[0] + "' (try help)"));
  return false;
}

}  // namespace jol
