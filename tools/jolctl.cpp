// jolctl: the command-line client of an agent's control channel. It sends one
// request and prints the answer; rows print as a tab-separated table.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jol/control_protocol.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the agent answered ERR
constexpr int kExitUsage = 2;    // bad arguments or no agent

const char kUsage[] =
    "usage: jolctl (-a AGENT | -S SOCKET) [-x] REQUEST [ARGUMENT...]\n"
    "  -a AGENT   program name of the agent; its socket is\n"
    "             <JOL_RUN_DIR or $BRUMEL_VESK_HOME/mgmt/run>/AGENT.sock\n"
    "  -S SOCKET  path of the control socket\n"
    "  -x         print rows as raw hexadecimal, one row per line\n"
    "requests: help, tables, columns TABLE, subnodes, identity, log [COUNT],\n"
    "  requests, open TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]...\n"
    "  [-n SITUATION] [-i SECONDS], sample ID, start ID, stop ID, rows ID,\n"
    "  print ID, close ID, get TABLE [open options],\n"
    "  command TABLE [-d NODE] [-s SUBNODE]... [-v ATTRIBUTE=VALUE]... TEXT,\n"
    "  timer NAME (fires the armed timers of that name now), shutdown\n";

struct Column {
  std::string name;
  bool integer = false;
  size_t offset = 0;
  size_t size = 0;
};

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    fprintf(stderr, "jolctl: socket path too long: %s\n", path.c_str());
    return -1;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fprintf(stderr, "jolctl: cannot reach %s: %s\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the answer up to and including its OK or ERR line.
bool ReadAnswer(int fd, std::vector<std::string>* lines) {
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
        return true;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// A character field as text: up to a NUL, trailing blanks cut, bytes that are
// not printable written as \xHH and a backslash doubled.
std::string FieldText(std::string_view field) {
  size_t length = field.find('\0');
  if (length == std::string_view::npos) length = field.size();
  while (length > 0 && field[length - 1] == ' ') --length;
  return jol::EscapeText(field.substr(0, length));
}

// Prints a reply of TABLE, COLUMN and ROW lines: a header of column names and
// one tab-separated line per row, or each row in hexadecimal.
void PrintRows(const std::vector<std::string>& lines, bool hex) {
  std::vector<Column> columns;
  std::vector<std::string_view> rows;
  for (const std::string& line : lines) {
    std::vector<std::string> words;
    std::string error;
    if (line.rfind("COLUMN ", 0) == 0 && jol::SplitWords(line, &words, &error) &&
        words.size() == 6)
      columns.push_back({words[1], words[3] == "int", strtoul(words[4].c_str(), nullptr, 10),
                         strtoul(words[5].c_str(), nullptr, 10)});
    else if (line.rfind("ROW ", 0) == 0)
      rows.push_back(std::string_view(line).substr(4));
  }
  if (hex) {
    for (std::string_view row : rows) printf("%.*s\n", static_cast<int>(row.size()), row.data());
    return;
  }
  std::string header;
  for (const Column& column : columns) header += (header.empty() ? "" : "\t") + column.name;
  printf("%s\n", header.c_str());
  for (std::string_view hex_row : rows) {
    std::string row;
    if (!jol::FromHex(hex_row, &row)) {
      fprintf(stderr, "jolctl: bad row in the answer\n");
      continue;
    }
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& column = columns[i];
      if (i) text += '\t';
      if (column.offset + column.size > row.size()) {
        text += "?";
      } else if (column.integer && column.size == 4) {
        int32_t value;
        memcpy(&value, row.data() + column.offset, sizeof value);
        text += std::to_string(value);
      } else {
        text += FieldText(std::string_view(row).substr(column.offset, column.size));
      }
    }
    printf("%s\n", text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  bool hex = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string option = argv[i];
    if (option == "-x") {
      hex = true;
    } else if ((option == "-a" || option == "-S") && i + 1 < argc) {
      socket_path = option == "-a" ? jol::SocketPath(argv[++i]) : argv[++i];
    } else {
      fputs(kUsage, stderr);
      return kExitUsage;
    }
  }
  if (i >= argc || socket_path.empty()) {
    fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string verb = argv[i];
  std::string request;
  for (int k = i; k < argc; ++k) {
    if (k > i) request += ' ';
    request += jol::QuoteWord(argv[k]);
  }
  request += '\n';

  int fd = Connect(socket_path);
  if (fd < 0) return kExitUsage;
  std::vector<std::string> lines;
  bool answered = SendAll(fd, request) && ReadAnswer(fd, &lines);
  close(fd);
  if (!answered) {
    fprintf(stderr, "jolctl: the agent closed the connection without an answer\n");
    return kExitUsage;
  }

  const std::string& last = lines.back();
  bool ok = last.rfind("OK", 0) == 0;
  std::vector<std::string> data(lines.begin(), lines.end() - 1);
  if (verb == "rows" || verb == "get") {
    PrintRows(data, hex);
  } else {
    for (const std::string& line : data) printf("%s\n", line.c_str());
    if (ok && last.size() > 3) printf("%s\n", last.c_str() + 3);
  }
  fflush(stdout);
  if (!ok) {
    fprintf(stderr, "jolctl: %s\n", last.size() > 4 ? last.c_str() + 4 : "failed");
    return kExitRefused;
  }
  return kExitOk;
}
