// queue_client: a test program that makes the toolkit's calls from a script
// on standard input, one reply line per command, so that tests run real
// processes against one store. Replies carry the call's result and reason:
// "NAME RC reason=R ...".
//
//   client NAME | server NAME | spi NAME     register; the handle is kept
//   open NAME OPTIONS [MODEL]                -> open RC reason=R q=H name=QUEUE
//   close Q | delete NAME
//   put Q TEXT SYNC                          SYNC none|local|global|default
//   putn Q PREFIX COUNT SYNC                 puts PREFIX-0 .. PREFIX-(COUNT-1)
//   get Q get|browse|cursor SYNC [WAIT_MS]   -> get RC reason=R data=TEXT
//   small Q SIZE                             a get into a SIZE-byte buffer
//   drain Q                                  gets until none is left, each in
//                                            its own unit of work, committed;
//                                            -> "got TEXT" lines, "drain COUNT"
//   commit | rollback | terminate
//   request SERVICE TEXT SYNC                wydPutRequest
//   response DEST TEXT                       wydPutResponse to a server name
//   serve [WAIT_MS]                          wydGetRequest and
//                                            wydInterpretMessage -> "serve RC
//                                            reason=R call=C flags=F app=A
//                                            element=E service=S data=TEXT
//                                            workflow=L theme=0|1"
//   log TEXT                                 wydWriteLog
//   filesize BYTES                           file-size limit, SIGXFSZ ignored
//   exit                                     ends at once (no exit handlers)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wyd/wyd_toolkit.h"

namespace {

using Words = std::vector<std::string>;

// Set by client, server or spi and passed to the calls that follow. There is one per process, so a
// second registration replaces it.
uint32_t handle = 0;

// Output to a pipe is buffered, so without the flush a test waiting for the reply would hang, and
// the exit command, which uses _exit, would lose it.
void Reply(const std::string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
}

// Returns the reason of the latest failure, so it has to be asked before another toolkit call is
// made.
uint32_t Reason() {
  WYDERROR error{};
  wydGetLastError(&error);
  return error.reason;
}

// The last error is read only when rc is 0; a successful call always shows reason=0, as in "put 1
// reason=0".
std::string Result(const std::string& name, int rc) {
  return name + " " + std::to_string(rc) + " reason=" + std::to_string(rc ? 0 : Reason());
}

uint32_t SyncType(const std::string& word) {
  if (word == "none") return WYD_SYNC_NONE;
  if (word == "local") return WYD_SYNC_LOCAL;
  if (word == "global") return WYD_SYNC_GLOBAL;
  if (word == "default") return WYD_SYNC_DEFAULT;
  // Any other word is taken as a number, so a script can pass values that have no name here, such
  // as 0x10 for 16. Text that isn't a number gives 0.
  return static_cast<uint32_t>(strtoul(word.c_str(), nullptr, 0));
}

WYDSYNC Sync(const std::string& word) { return WYDSYNC{WYD_EYE_SYNC, 1, 0, SyncType(word)}; }

WYDAPPDEF_2 AppDef(const std::string& name) {
  WYDAPPDEF_2 appdef{};
  appdef.eyeCatcher = WYD_EYE_APPDEF;
  appdef.version = 2;
  // The copy is cut to the size of the field. A shorter name is followed by the zeros of the
  // initialiser, while one that fills the field has no terminator.
  memcpy(appdef.name, name.data(), std::min(name.size(), sizeof appdef.name));
  return appdef;
}

WYDMESSAGE Message(const std::string& text) {
  WYDMESSAGE message{};
  message.msg.eyeCatcher = WYD_EYE_MSG;
  message.msg.version = 3;
  message.msg.persistence = 1;
  message.msg.dataLength = message.msg.data.length = static_cast<uint32_t>(text.size());
  // The message points at the caller's characters and copies nothing, so text must live until the
  // call that uses the message has returned.
  message.data = const_cast<char*>(text.data());
  return message;
}

WYDPUTOPTS_3 PutOptions() {
  WYDPUTOPTS_3 options{};
  options.eyeCatcher = WYD_EYE_PUTOPTS;
  options.version = 3;
  return options;
}

int Put(uint32_t queue, const std::string& text, const std::string& sync) {
  WYDMESSAGE message = Message(text);
  WYDPUTOPTS_3 options = PutOptions();
  WYDSYNC block = Sync(sync);
  // No error block is passed, so a caller gets the reason of a failure through Reason.
  return wydPutToStorageQueue(handle, queue, &message, &options, &block, nullptr);
}

// A get; the data of the message when it succeeds.
int Get(uint32_t queue, uint32_t options, const std::string& sync, int32_t wait,
        std::string* data, WYDERROR* error) {
  // Unlike small, this supplies no buffer: message.data starts as null and is read only after a
  // successful get.
  WYDMESSAGE message{};
  message.msg.eyeCatcher = WYD_EYE_MSG;
  message.msg.version = 3;
  message.msg.data.word0 = 1;
  WYDGETOPTS_3 get{};
  get.eyeCatcher = WYD_EYE_GETOPTS;
  get.version = 3;
  get.options = options;
  get.word12 = static_cast<uint32_t>(wait);
  WYDSYNC block = Sync(sync);
  int rc = wydGetFromStorageQueue(handle, queue, &message, &get, &block, error);
  // Copied by length before the buffer is freed below, so the data needs no terminator and may
  // contain zero bytes. After a failure *data keeps its old content.
  if (rc) data->assign(static_cast<const char*>(message.data), message.msg.dataLength);
  wydFreeBuffer(0, &message);
  return rc;
}

// Base 0 accepts decimal, 0x for hexadecimal and a leading zero for octal, so 010 is 8.
uint32_t Num(const std::string& word) {
  return static_cast<uint32_t>(strtoul(word.c_str(), nullptr, 0));
}

// Carries out one command and sends its reply. Needed words are fetched with at, which throws when
// a word is missing; nothing catches that, so a faulty script ends the process instead of running
// on with wrong values.
void Run(const Words& w) {
  const std::string& c = w[0];
  if (c == "client" || c == "server" || c == "spi") {
    WYDAPPDEF_2 appdef = AppDef(w.at(1));
    wydDirInterface* directory = nullptr;
    int rc = c == "client"   ? wydClientInitialize(&appdef, &handle)
             : c == "server" ? wydServerInitialize(&appdef, &handle)
                             : wydSPIInitialize(&appdef, 3, &handle, &directory, 0);
    // Only spi passes the directory pointer, so the other two always reply directory=0.
    Reply(Result(c, rc) + " directory=" + (directory != nullptr ? "1" : "0"));
  } else if (c == "open") {
    WYDSQOPEN_2 open{};
    open.eyeCatcher = WYD_EYE_SQOPEN;
    open.version = 2;
    open.options = Num(w.at(2));
    // Words are split at blanks and can't be empty, so a dash stands for an empty queue name.
    std::string name = w.at(1) == "-" ? "" : w.at(1);
    memcpy(open.queueName, name.data(), std::min(name.size(), sizeof open.queueName));
    if (w.size() > 3) memcpy(open.modelName, w[3].data(), std::min(w[3].size(), size_t{132}));
    uint32_t queue = 0;
    int rc = wydOpenStorageQueue(handle, &open, &queue);
    // The name is read back from the block after the call and not from the script. strnlen stops
    // at the end of the field in case the name fills it.
    Reply(Result(c, rc) + " q=" + std::to_string(queue) + " name=" +
          std::string(open.queueName, strnlen(open.queueName, sizeof open.queueName)));
  } else if (c == "close") {
    uint32_t queue = Num(w.at(1));
    // The toolkit gets the address of a local copy; the number the script holds isn't affected.
    Reply(Result(c, wydCloseStorageQueue(handle, &queue)));
  } else if (c == "delete") {
    WYDSQOPEN_2 open{};
    open.eyeCatcher = WYD_EYE_SQOPEN;
    open.version = 2;
    memcpy(open.queueName, w.at(1).data(), std::min(w[1].size(), sizeof open.queueName));
    Reply(Result(c, wydDeleteStorageQueue(handle, &open)));
  } else if (c == "put") {
    Reply(Result(c, Put(Num(w.at(1)), w.at(2), w.at(3))));
  } else if (c == "putn") {
    int ok = 1;
    // Stops at the first failed put, so the reason in the reply belongs to that put. A count of 0
    // replies success.
    for (uint32_t i = 0; i < Num(w.at(3)) && ok; ++i)
      ok = Put(Num(w[1]), w.at(2) + "-" + std::to_string(i), w.at(4));
    Reply(Result(c, ok));
  } else if (c == "get") {
    const std::string& mode = w.at(2);
    // Stays 0 for a plain get, and also for any mode word other than browse and cursor.
    uint32_t options = 0;
    if (mode == "browse") options = WYD_GO_BROWSE_NEXT;
    if (mode == "cursor") options = WYD_GO_UNDER_CURSOR;
    int32_t wait = 0;
    if (w.size() > 4) {
      // The wait option is set whenever a fifth word is present, even if that word is 0.
      options |= WYD_GO_WAIT;
      wait = static_cast<int32_t>(strtol(w[4].c_str(), nullptr, 0));
    }
    std::string data;
    WYDERROR error{};
    int rc = Get(Num(w.at(1)), options, w.at(3), wait, &data, &error);
    // The reason comes from the block that the get filled and not from wydGetLastError, because
    // Get has called wydFreeBuffer in between.
    Reply(c + " " + std::to_string(rc) + " reason=" + std::to_string(rc ? 0 : error.reason) +
          " data=" + data);
  } else if (c == "small") {
    std::vector<char> buffer(Num(w.at(2)));
    WYDMESSAGE message{};
    message.msg.eyeCatcher = WYD_EYE_MSG;
    message.msg.version = 3;
    message.msg.data.length = static_cast<uint32_t>(buffer.size());
    message.data = buffer.data();
    WYDGETOPTS_3 get{};
    get.eyeCatcher = WYD_EYE_GETOPTS;
    get.version = 3;
    WYDSYNC sync = Sync("none");
    int rc = wydGetFromStorageQueue(handle, Num(w[1]), &message, &get, &sync, nullptr);
    // The length is printed for a failed get too, so a test can see what the call left there when
    // the buffer was too small.
    Reply(Result(c, rc) + " length=" + std::to_string(message.msg.dataLength));
  } else if (c == "drain") {
    size_t count = 0;
    std::string data;
    WYDERROR error{};
    WYDSYNC sync = Sync("local");
    // A get that fails for any reason ends the loop, not only an empty queue.
    while (Get(Num(w.at(1)), 0, "local", 0, &data, &error)) {
      // Commits before replying, so a "got" line always stands for a message whose removal was
      // committed. If the commit fails, the message is neither printed nor counted.
      if (!wydCommit(handle, &sync)) break;
      Reply("got " + data);
      ++count;
    }
    Reply("drain " + std::to_string(count));
  } else if (c == "commit" || c == "rollback") {
    WYDSYNC sync = Sync("local");
    Reply(Result(c, c == "commit" ? wydCommit(handle, &sync) : wydRollback(handle, &sync)));
  } else if (c == "terminate") {
    Reply(Result(c, wydTerminate(&handle)));
  } else if (c == "request") {
    WYDSERVICE_1 service{};
    service.eyeCatcher = WYD_EYE_SERVICE;
    service.version = 1;
    memcpy(service.name, w.at(1).data(), std::min(w[1].size(), sizeof service.name));
    WYDMESSAGE message = Message(w.at(2));
    WYDPUTOPTS_3 options = PutOptions();
    WYDSYNC sync = Sync(w.at(3));
    uint32_t theme = 0;
    Reply(Result(c, wydPutRequest(handle, &service, &message, &options, &sync, &theme)));
  } else if (c == "response") {
    char destination[WYD_NAME_SIZE] = {};
    memcpy(destination, w.at(1).data(), std::min(w[1].size(), sizeof destination));
    WYDMESSAGE message = Message(w.at(2));
    WYDPUTOPTS_3 options = PutOptions();
    WYDSYNC sync = Sync("none");
    WYDERROR error{};
    int rc = wydPutResponse(handle, &message, &options, &sync, destination);
    // Result prints only the main reason, so the error is fetched here for its secondary one,
    // which is printed whether or not the call succeeded.
    wydGetLastError(&error);
    Reply(Result(c, rc) + " secondary=" + std::to_string(error.secondaryReason));
  } else if (c == "serve") {
    WYDMESSAGE message{};
    message.msg.eyeCatcher = WYD_EYE_MSG;
    message.msg.version = 3;
    WYDGETOPTS_3 options{};
    options.eyeCatcher = WYD_EYE_GETOPTS;
    options.version = 2;
    // Without a word for the wait, both the time and the wait option stay 0.
    options.word12 = static_cast<uint32_t>(w.size() > 1 ? strtol(w[1].c_str(), nullptr, 0) : 0);
    options.options = w.size() > 1 ? uint32_t{WYD_GO_WAIT} : 0;
    uint32_t state = 0;
    int rc = wydGetRequest(handle, &message, &options, 0, &state);
    // A failed step ends the command with a short reply, which has no call= or later fields.
    if (!rc) return Reply(Result(c, rc));
    WYDMESSAGEINFO info{};
    rc = wydInterpretMessage(handle, 1, &message, &info);
    if (!rc) return Reply(Result(c, rc));
    const WYDMSGINFO_2& i = info.info;
    Reply(Result(c, rc) + " call=" + std::to_string(i.callType) +
          " flags=" + std::to_string(i.flags) + " app=" + i.applicationName +
          " element=" + std::to_string(i.elementType) + " service=" + i.serviceName +
          " data=" + std::string(static_cast<const char*>(info.data), i.msg.dataLength) +
          " workflow=" + std::to_string(i.workflow.length) +
          " theme=" + (i.theme != 0 ? "1" : "0"));
  } else if (c == "log") {
    // Only the first word after log is written, because the line was split at blanks.
    std::string text = "\n[QIM] " + w.at(1);
    WYDLOGDATA data{{'Y', 'D', 'L', 'D'}, 1, 0, 4, 0, {}, text.c_str()};
    Reply(Result(c, wydWriteLog(&data)));
  } else if (c == "filesize") {
    // Ignoring the signal turns a write beyond the limit into an error, EFBIG, that the toolkit
    // has to handle; by default the signal would kill the process.
    signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit alike, so a process without privileges can't raise it
    // again.
    rlimit limit{Num(w.at(1)), Num(w.at(1))};
    setrlimit(RLIMIT_FSIZE, &limit);
    Reply("filesize");
  } else if (c == "exit") {
    // Leaves without wydTerminate, static destructors or a reply, much as if the process had died
    // while registered.
    _exit(0);
  } else {
    fprintf(stderr, "queue_client: unknown command %s\n", c.c_str());
    exit(3);
  }
}

}  // namespace

int main() {
  // Tells the test that the process is up and which pid to signal.
  Reply("ready pid=" + std::to_string(getpid()));
  // A blank line is skipped without a reply. At the end of input main returns normally, so exit
  // handlers run, unlike after the exit command.
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    Words words;
    for (std::string word; in >> word;) words.push_back(word);
    if (!words.empty()) Run(words);
  }
  return 0;
}
