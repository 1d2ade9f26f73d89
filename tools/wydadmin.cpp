// wydadmin: the administration tool of the toolkit stand-in. It makes an
// empty stand-in, writes directory entries, and administers the storage
// queues, requests, recorded puts and failure rules of the toolkit's store.
// The directory is the file that WYDDIRURL names, the store the one in
// WYDDATADIR. kUsage below lists the commands (-h or --help prints it).
//
// Exit values: 0 done, 1 a failure (a message on standard error), 2 bad
// arguments (a message and the usage on standard error).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "platform/wyd/dir_dn.h"
#include "platform/wyd/dir_url.h"
#include "platform/wyd/ldif_store.h"
#include "platform/wyd/wyd_blocks.h"
#include "platform/wyd/wyd_codes.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_store.h"
#include "tools/platform_pattern.h"
#include "zeb_version.h"

namespace {

using Args = std::vector<std::string>;

// Runs one administration command per process: main looks the first argument up in kCommands and
// calls its function with the whole argument list, so args[0] is the program, args[1] the command
// and args[2] its first argument. The node and ldif commands change the directory through
// UpdateDirectory and Upsert, init writes a new directory file itself, and the commands on the
// store go through Transaction, which opens the store on first use. Errors end the process in Fail
// where they are found, so a command function that returns has succeeded and gives 0.
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

const char kUsage[] =
    "usage: wydadmin COMMAND [ARGUMENT...]\n"
    "       wydadmin -h | --help | --version\n"
    "  init [ROOT]            an empty directory (the base \"dc=Vesk,ROOT\", default\n"
    "                         root \"o=Local\", and its containers) unless the file\n"
    "                         exists, and an empty store\n"
    "  node NAME [logSize N] [logNum N] [logging TEXT]\n"
    "                         adds or replaces the node entry\n"
    "  ldif FILE              adds or replaces the entries of an LDIF file\n"
    "  queue create NAME [depth N] [remote]\n"
    "  queue put NAME FILE... each file one committed, persistent message, in order\n"
    "  queue depth NAME       prints the number of messages that a get can take:\n"
    "                         committed, and not taken by a unit of work\n"
    "  queue dump NAME        prints \"message LENGTH PERSISTENT HEX\" for each of\n"
    "                         them, oldest first\n"
    "  server NAME            makes a server known (it gets a request input)\n"
    "  request SERVER [call N] [record 0|1] [app NAME] [element N] [service NAME]\n"
    "          [data FILE] [tag TEXT] [routes N]\n"
    "                         queues a request for the server\n"
    "  puts                   prints \"put CALL SENDER TARGET OPTIONS SYNC LENGTH TAG\n"
    "                         REASON\" per recorded put\n"
    "  rule TARGET REASON [SECONDARY]\n"
    "                         puts to TARGET fail with REASON; 0 removes the rule\n"
    "Settings: WYDDIRURL (FILE:///path of the directory's LDIF file), WYDDATADIR\n"
    "(the folder of the toolkit's store).\n";

// Init creates one entry under dc=Vesk for each name. Node writes its entries below dc=Node, so
// that name must stay in the list.
const char* const kContainers[] = {"Access",  "BusinessElement", "Bridge",       "Client",
                                   "Startup", "Location",        "Audit",        "Node",
                                   "BusinessFlow", "BusinessService", "HttpProxy"};

// Does not return, so callers use the checked value right after the call without an else branch.
// The usage follows the message only for bad arguments, not for failures at work.
[[noreturn]] void Fail(int status, const std::string& text) {
  fprintf(stderr, "wydadmin: %s\n", text.c_str());
  if (status == kBadArguments) fputs(kUsage, stderr);
  exit(status);
}

int64_t Number(const std::string& word) {
  char* end = nullptr;
  // strtoll sets errno on overflow and leaves it alone on success, so an old value would make a
  // good number look bad. Base 0 also accepts 0x: "0x10" gives 16. The result may be negative;
  // callers that need a range check it themselves.
  errno = 0;
  long long value = strtoll(word.c_str(), &end, 0);
  if (word.empty() || *end != '\0' || errno != 0) Fail(kBadArguments, "not a number: " + word);
  return value;
}

std::string ReadWhole(const std::string& path) {
  // Binary mode keeps the bytes as they are, which matters for message data that is stored and
  // dumped byte by byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kFailed, "cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A queue or server name: 1 to 132 printable characters.
const std::string& Name(const std::string& name) {
  bool printable = !name.empty() && name.size() <= WYD_NAME_SIZE;
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative. Blanks (0x20)
  // pass; control characters and bytes above 0x7E, such as those of UTF-8 letters, do not. The
  // result is the argument itself, so a reference to it lives as long as the argument does.
  for (unsigned char c : name) printable = printable && c >= 0x20 && c <= 0x7E;
  if (!printable) Fail(kBadArguments, "not a name of 1 to 132 printable characters: " + name);
  return name;
}

std::string DirectoryPath() {
  const char* url = SettingText("WYDDIRURL");
  // Unset and empty are treated alike, before the URL is parsed, so that the message names the
  // missing setting instead of a malformed URL.
  if (url == nullptr || *url == '\0')
    Fail(kBadArguments, "WYDDIRURL is not set: it names the directory");
  std::string path;
  if (!dirFileUrlPath(url, &path))
    Fail(kBadArguments, std::string("WYDDIRURL=") + url + " is no FILE:/// URL");
  return path;
}

WydStore& Store() {
  // Opened at the first call and kept until the process ends, so a command that fails its argument
  // checks first does not touch the store. Later calls return the same object.
  static std::unique_ptr<WydStore> store;
  if (!store) {
    std::string folder = wydDataFolder();
    // TellRefusedSettings in main has already reported the refused value, so this exits without a
    // second message.
    if (SettingRefused("WYDDATADIR")) exit(kBadArguments);  // said at the start
    if (folder.empty()) Fail(kBadArguments, "WYDDATADIR is not set: it names the store's folder");
    std::string error;
    store = WydStore::Open(folder, &error);
    if (!store) Fail(kFailed, error);
  }
  return *store;
}

// Runs body in a transaction of the store; queue names the queue that body
// works on, for the message when there is no such queue.
void Transaction(const std::function<uint32_t(sqlite3*)>& body, const std::string& queue = "") {
  // body returns 0 for success or a reason code. A code other than 0 ends the process here, so the
  // code after a Transaction call runs only when it worked.
  uint32_t reason = Store().Transaction(body);
  // Told apart from other reasons because the queue's name helps the user more than the reason
  // text. A body that can return this code needs its caller to pass queue, or the message has a
  // gap where the name belongs.
  if (reason == WYD_RC_NO_QUEUE)
    Fail(kFailed, "no queue " + queue + " in the store in " + wydDataFolder());
  if (reason != 0) Fail(kFailed, "the store in " + wydDataFolder() + ": " + wydReasonText(reason));
}

// Adds record, or replaces the entry of its DN.
bool Upsert(LdifContent& content, DirRecord record, DirFailure* failure) {
  DirDn dn;
  // Entries are looked up by the key of the parsed DN, not by its text, so the DN must parse
  // before the entry can be found. The key is taken before record is moved away.
  if (!dirParseDn(record.dn, &dn)) {
    failure->text = "malformed DN " + record.dn;
    return false;
  }
  if (content.find(dn.key) != nullptr) return content.replace(dn.key, std::move(record), failure);
  return content.add(std::move(record), failure);
}

void UpdateDirectory(const LdifStore::Change& change) {
  const std::string path = DirectoryPath();
  LdifStore store(path);
  DirFailure failure;
  // The path is put before the failure text only when the text does not already contain it, so the
  // message does not name the file twice.
  if (!store.update(change, &failure))
    Fail(kFailed,
         failure.text.find(path) != std::string::npos ? failure.text : path + ": " + failure.text);
}

int Init(const Args& args) {
  std::string root = args.size() > 2 ? args[2] : "o=Local";
  std::string path = DirectoryPath();
  // An existing file is left as it is, and the root argument then goes unused. This makes a
  // repeated init harmless to the entries already written.
  if (access(path.c_str(), F_OK) != 0) {
    DirDn rootDn;
    if (!dirParseDn(root, &rootDn) || rootDn.rdn.empty())
      Fail(kBadArguments, "malformed root " + root);
    // Parents come before their children: the root, then dc=Vesk below it, then the containers.
    // With the default root, the Node container becomes "dc=Node,dc=Vesk,o=Local".
    std::string text = "version: 1\n\ndn: " + root + "\nobjectClass: top\n\n";
    text += "dn: dc=Vesk," + root + "\nobjectClass: top\nobjectClass: dcObject\ndc: Vesk\n\n";
    for (const char* container : kContainers) {
      text += std::string("dn: dc=") + container + ",dc=Vesk," + root +
              "\nobjectClass: top\nobjectClass: dcObject\ndc: " + container + "\n\n";
    }
    LdifContent check;
    DirFailure failure;
    // The text is parsed before anything is written, so a root that makes unreadable LDIF ends
    // here and leaves no file behind.
    if (!check.parse(text, path, &failure)) Fail(kFailed, failure.text);
    // Written beside, synced, then renamed into place.
    std::string temporary = path + ".new";
    // O_TRUNC clears what an interrupted run may have left under this name, and O_NOFOLLOW makes
    // the open fail if the name is a symbolic link.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
    // A short write counts as a failure and is not continued. The sync comes before the rename so
    // that after a crash the final name does not stand for data that had not reached the disk.
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                   fsync(fd) == 0;
    // close can report a late write error, so its result counts too; a descriptor that was not
    // opened is not closed.
    if (fd >= 0 && close(fd) != 0) written = false;
    // rename replaces the name in one step, so a reader finds either no directory or a complete
    // one. On failure the temporary file is removed.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
      unlink(temporary.c_str());
      Fail(kFailed, "cannot write " + path);
    }
  }
  // Called for its effect alone: it opens the store, also when the directory already existed.
  Store();
  return 0;
}

int Node(const Args& args) {
  // Program, command and name make three words and each attribute adds two, so a valid count is
  // odd: "node N1 logSize 4" gives 5. An even count means an attribute without its value.
  if (args.size() < 3 || args.size() % 2 != 1)
    Fail(kBadArguments, "node NAME [ATTRIBUTE VALUE]...");
  UpdateDirectory([&](LdifContent& content, DirFailure* failure) {
    std::string base;
    // The base comes from the directory itself, so the node lands under the root that init was
    // given without the user repeating it.
    if (!content.platformBase(&base, failure)) return false;
    DirRecord record;
    record.dn = dirRdnText("cn", args[2]) + ",dc=Node," + base;
    // The record is built from the arguments alone; values of an earlier entry for this node are
    // not read or merged.
    record.attributes = {{"objectClass", {"top", "veskNode"}}, {"cn", {args[2]}}};
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
      if (args[i] != "logSize" && args[i] != "logNum" && args[i] != "logging") {
        failure->text = "unknown node attribute " + args[i];
        return false;
      }
      record.attributes.push_back({args[i], {args[i + 1]}});
    }
    return Upsert(content, std::move(record), failure);
  });
  return 0;
}

int Ldif(const Args& args) {
  if (args.size() != 3) Fail(kBadArguments, "ldif FILE");
  LdifContent added;
  DirFailure failure;
  // The added file is parsed in full before the directory is opened for the change, so a malformed
  // file leaves the directory untouched.
  if (!added.parse(ReadWhole(args[2]), args[2], &failure)) Fail(kFailed, failure.text);
  UpdateDirectory([&](LdifContent& content, DirFailure* failure) {
    // The entries go through one update in the order of the parsed file, and the first one refused
    // stops the loop.
    for (const LdifEntry& entry : added.entries()) {
      if (!Upsert(content, entry.record, failure)) return false;
    }
    return true;
  });
  return 0;
}

int Queue(const Args& args) {
  if (args.size() < 4) Fail(kBadArguments, "queue create|put|depth|dump NAME ...");
  const std::string& verb = args[2];
  const std::string& name = Name(args[3]);
  if (verb == "create") {
    int64_t depth = WYD_DEFAULT_DEPTH;
    bool remote = false;
    for (size_t i = 4; i < args.size(); ++i) {
      if (args[i] == "remote") {
        remote = true;
      } else if (args[i] == "depth" && i + 1 < args.size()) {
        // The increment consumes the value, so the loop goes on behind it. A "depth" with no word
        // after it falls through to the unknown option message.
        depth = Number(args[++i]);
        if (depth < 1) Fail(kBadArguments, "depth below 1");
      } else {
        Fail(kBadArguments, "unknown queue option " + args[i]);
      }
    }
    Transaction([&](sqlite3* db) -> uint32_t {
      // An existing queue's row is replaced, so options left out go back to the default depth and
      // not remote, whatever the queue had before.
      WydStatement(db, "INSERT OR REPLACE INTO queues(name, depth, remote) VALUES(?, ?, ?)")
          .Bind(1, name)
          .Bind(2, depth)
          .Bind(3, remote ? 1 : 0)
          .Run();
      return 0;
    });
  } else if (verb == "put") {
    std::vector<std::string> messages;
    // Read before the transaction starts, so an unreadable file ends the command before any
    // message is stored.
    for (size_t i = 4; i < args.size(); ++i) messages.push_back(ReadWhole(args[i]));
    Transaction([&](sqlite3* db) -> uint32_t {
      WydStatement exists(db, "SELECT 1 FROM queues WHERE name = ? AND model = 0");
      // Only a row with model 0 counts as a queue here; a name known just with another model value
      // is reported as no queue.
      if (!exists.Bind(1, name).Step()) return WYD_RC_NO_QUEUE;
      WydStatement insert(db, "INSERT INTO messages(queue, data, persistent) VALUES(?, ?, 1)");
      for (const std::string& data : messages) {
        insert.Bind(1, name).BindBlob(2, data.data(), data.size()).Run();
        // The statement is prepared once and must be reset before it is bound and run for the next
        // message.
        insert.Reset();
      }
      return 0;
    }, name);
  } else if (verb == "depth" || verb == "dump") {
    Transaction([&](sqlite3* db) -> uint32_t {
      // Runs in the same transaction ahead of the query, so the count and the dump see the
      // messages as it leaves them.
      WydStore::RecoverEnded(db);
      WydStatement exists(db, "SELECT 1 FROM queues WHERE name = ? AND model = 0");
      if (!exists.Bind(1, name).Step()) return WYD_RC_NO_QUEUE;
      WydStatement query(db,
                         "SELECT data, persistent FROM messages WHERE queue = ? AND "
                         "put_uow IS NULL AND get_uow IS NULL ORDER BY id");
      query.Bind(1, name);
      size_t count = 0;
      while (query.Step()) {
        ++count;
        // depth and dump share the query and the loop, so both see the same messages; depth counts
        // the rows without fetching their data.
        if (verb != "dump") continue;
        std::string data = query.Blob(0);
        std::string hex;
        char digits[3];
        for (unsigned char byte : data) {
          snprintf(digits, sizeof digits, "%02x", byte);
          hex += digits;
        }
        // Two bytes 0x0A 0xFF of a persistent message print as "message 2 1 0aff". The array of
        // three holds two digits and the closing null.
        printf("message %zu %lld %s\n", data.size(), static_cast<long long>(query.Int(1)),
               hex.c_str());
      }
      if (verb == "depth") printf("%zu\n", count);
      return 0;
    }, name);
  } else {
    Fail(kBadArguments, "unknown queue verb " + verb);
  }
  return 0;
}

int Server(const Args& args) {
  if (args.size() != 3) Fail(kBadArguments, "server NAME");
  const std::string& name = Name(args[2]);
  Transaction([&](sqlite3* db) -> uint32_t {
    // A server that is already known stays as it is, so the command can be repeated.
    WydStatement(db, "INSERT OR IGNORE INTO servers(name) VALUES(?)").Bind(1, name).Run();
    return 0;
  });
  return 0;
}

int Request(const Args& args) {
  if (args.size() < 3 || args.size() % 2 != 1)
    Fail(kBadArguments, "request SERVER [OPTION VALUE]...");
  const std::string& server = Name(args[2]);
  // Defaults for options left out; the service takes the server's name. When an option is
  // repeated, the last value wins.
  int64_t callType = 1, record = 1, element = 3;
  std::string app = "ADMIN", service = server, data, tag;
  uint32_t routes = 0;
  bool withWorkflow = false;
  for (size_t i = 3; i + 1 < args.size(); i += 2) {
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "call") {
      callType = Number(value);
    } else if (option == "record") {
      record = Number(value);
    } else if (option == "app") {
      app = Name(value);
    } else if (option == "element") {
      element = Number(value);
    } else if (option == "service") {
      service = Name(value);
    } else if (option == "data") {
      data = ReadWhole(value);
    } else if (option == "tag") {
      tag = value;
    } else if (option == "routes") {
      routes = static_cast<uint32_t>(Number(value));
      // Kept apart from the number because "routes 0" still makes a workflow, one with a head and
      // no routes, while no routes option leaves the blob empty.
      withWorkflow = true;
    } else {
      Fail(kBadArguments, "unknown request option " + option);
    }
  }
  std::string workflow;
  if (withWorkflow) {
    workflow.resize(sizeof(WYDWFLOW_5) + size_t{routes} * sizeof(WYDWROUTE_4));
    // The pattern covers the whole buffer, so it must come before the version and the route count
    // are set, or it would overwrite them.
    FillPattern(workflow.data(), workflow.size());
    auto* flow = reinterpret_cast<WYDWFLOW_5*>(workflow.data());
    flow->SCV = 5;
    flow->SCN = routes;
  }
  std::string themeId(WYD_ID_SIZE, '\0');
  FillPattern(themeId.data(), themeId.size());
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  Transaction([&](sqlite3* db) -> uint32_t {
    // Makes the server known in the same transaction, so a request can be queued without a server
    // command before it.
    WydStatement(db, "INSERT OR IGNORE INTO servers(name) VALUES(?)").Bind(1, server).Run();
    // The time goes into two columns: 1700000000123 ms is stored as 1700000000 seconds and 123
    // milliseconds. The blobs point into local strings, which outlive the statement.
    WydStatement(db,
                 "INSERT INTO requests(server, call_type, record, application, element_type, "
                 "service, data, tag, workflow, theme_id, seconds, millis) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, server)
        .Bind(2, callType)
        .Bind(3, record)
        .Bind(4, app)
        .Bind(5, element)
        .Bind(6, service)
        .BindBlob(7, data.data(), data.size())
        .BindBlob(8, tag.data(), tag.size())
        .BindBlob(9, workflow.data(), workflow.size())
        .BindBlob(10, themeId.data(), themeId.size())
        .Bind(11, ms / 1000)
        .Bind(12, ms % 1000)
        .Run();
    return 0;
  });
  return 0;
}

int Puts(const Args&) {
  Transaction([&](sqlite3* db) -> uint32_t {
    // SQLite computes the length, so the data of the puts is not fetched. The column numbers below
    // follow this list, starting at 0.
    WydStatement query(db,
                       "SELECT call, sender, target, options, sync, length(data), tag, reason "
                       "FROM puts ORDER BY id");
    while (query.Step()) {
      std::string tag = query.Blob(6);
      // An empty tag prints as "-" so that the line keeps its number of fields. Options are in
      // hexadecimal: 16 prints as 0x10.
      printf("put %s %s %s 0x%llX %lld %lld %s %lld\n", query.Text(0).c_str(),
             query.Text(1).c_str(), query.Text(2).c_str(),
             static_cast<unsigned long long>(query.Int(3)), static_cast<long long>(query.Int(4)),
             static_cast<long long>(query.Int(5)), tag.empty() ? "-" : tag.c_str(),
             static_cast<long long>(query.Int(7)));
    }
    return 0;
  });
  return 0;
}

int Rule(const Args& args) {
  if (args.size() != 4 && args.size() != 5) Fail(kBadArguments, "rule TARGET REASON [SECONDARY]");
  const std::string& target = args[2];
  if (target.empty()) Fail(kBadArguments, "empty target");
  int64_t reason = Number(args[3]);
  int64_t secondary = args.size() == 5 ? Number(args[4]) : 0;
  Transaction([&](sqlite3* db) -> uint32_t {
    // Removing a rule that does not exist is no error. Otherwise the new rule replaces the
    // target's old one, and a secondary code left out is stored as 0.
    if (reason == 0) {
      WydStatement(db, "DELETE FROM rules WHERE target = ?").Bind(1, target).Run();
    } else {
      WydStatement(db, "INSERT OR REPLACE INTO rules(target, reason, secondary) VALUES(?, ?, ?)")
          .Bind(1, target)
          .Bind(2, reason)
          .Bind(3, secondary)
          .Run();
    }
    return 0;
  });
  return 0;
}

struct Command {
  const char* name;
  int (*run)(const Args& args);
};

const Command kCommands[] = {
    {"init", Init},       {"node", Node},       {"ldif", Ldif}, {"queue", Queue},
    {"server", Server},   {"request", Request}, {"puts", Puts}, {"rule", Rule},
};

}  // namespace

int main(int argc, char** argv) {
  Args args(argv, argv + argc);
  // Help and version are answered before settings or the store are looked at, so they work without
  // either being set up. With further words, -h is looked up as a command and refused.
  if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == "--version") {
    printf("wydadmin %s\n", ZEB_VERSION);
    return 0;
  }
  if (args.size() < 2) Fail(kBadArguments, "no command");
  // Must come before the command runs, because Store exits silently on a refused WYDDATADIR and
  // counts on the message given here.
  TellRefusedSettings(kByWydadmin);
  for (const Command& command : kCommands) {
    if (args[1] == command.name) {
      // Statements report SQLite errors by exception, not by a reason code; one that gets this far
      // becomes a message and status 1.
      try {
        return command.run(args);
      } catch (const WydStoreError& failure) {
        Fail(kFailed, "the store in " + wydDataFolder() + ": " + sqlite3_errstr(failure.code));
      }
    }
  }
  Fail(kBadArguments, "unknown command " + args[1]);
}
