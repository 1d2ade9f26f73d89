// The stand-in platform process for inline services with a test plug-in,
// and the admin tool.
#include "tests/support/store_lock.h"
#include "tests/wydqueue/wyd_fixture.h"
#include "tools/platform_pattern.h"

namespace {

using Tools = WydTest;

// The queue name here is what the plug-in's InBound reads from the directory and reports. The
// admin test also uses the entry as the one to be replaced.
const char kElement[] =
    "dn: cn=ELEM,dc=BusinessElement,dc=Vesk,o=Local\n"
    "objectClass: veskBusinessElement\n"
    "cn: ELEM\n"
    "primaryLogQueue: PLUGLOG\n";

// Starts the process with the test plug-in and reads its two opening lines, which must be gone
// before the first Call, or each reply would be matched with the wrong command. The process goes
// into the caller's list, which owns it, and the returned reference stays valid when the list
// grows because the list holds pointers.
LineProcess& StartInline(WydTest* test, std::vector<std::unique_ptr<LineProcess>>* processes,
                         const std::map<std::string, std::string>& settings,
                         const std::string& errors) {
  processes->push_back(std::make_unique<LineProcess>(
      std::vector<std::string>{INLINE_PROCESS_PATH, TEST_PLUGIN_PATH},
      ChildEnvironment(settings), errors));
  LineProcess& process = *processes->back();
  // These are EXPECT checks because ASSERT returns without a value and cannot be used in a
  // function that returns a reference.
  EXPECT_EQ(process.ReadLine(), "library 0 entries=4 service=1");
  EXPECT_EQ(process.ReadLine().rfind("ready pid=", 0), 0u);
  (void)test;
  return process;
}

// Builds the hex text that a queue dump shows for pattern data of this length, from the same
// PatternByte that the tools share.
std::string PatternHex(size_t length) {
  std::string hex;
  // Two hex digits and the closing null.
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(digits, sizeof digits, "%02x", PatternByte(i));
    hex += digits;
  }
  return hex;
}

TEST_F(Tools, InlineProcessDrivesAPlugIn) {
  WriteFile(folder_ / "element.ldif", kElement);
  ASSERT_EQ(Admin({"ldif", folder_ / "element.ldif"}), 0) << adminOutput_;
  ASSERT_EQ(Admin({"queue", "create", "PLUGLOG"}), 0);
  LineProcess& process = StartInline(this, &clients_, settings_, folder_ / "inline.err");
  EXPECT_EQ(process.Call("element business ELEM"), "element");
  EXPECT_EQ(process.Call("initialize"), "initialize 1");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  // InBound reports the queue name through the error function, so a success also leaves one entry.
  // Taking it here empties the list for the check after terminate.
  ASSERT_EQ(process.TakeErrors().size(), 1u);
  // Puts under LOCAL, GLOBAL or the default join the process's unit of work.
  struct Case {
    const char* sync;
    const char* end;
    const char* depth;
  };
  // The depth adds up over the rows: the local put is committed and gives 1, the global one is
  // rolled back and leaves 1, the default one is committed and gives 2, and the put with none is
  // outside the unit of work, so the rollback does not touch it and the depth is 3.
  const Case cases[] = {
      {"local", "commit", "1"},   {"global", "rollback", "1"}, {"default", "commit", "2"},
      {"none", "rollback", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync);
    EXPECT_EQ(process.Call(std::string("outbound service PLUGLOG data 10 sync ") + c.sync),
              "outbound 1");
    EXPECT_EQ(process.Call(c.end), std::string(c.end) + " 1");
    EXPECT_EQ(Depth("PLUGLOG"), c.depth);
  }
  EXPECT_EQ(process.Call("repeat 2 outbound service PLUGLOG data 3"), "repeat 2");
  EXPECT_EQ(process.Call("terminate"), "terminate 1");
  // Terminate has cleared the anchor, so OutBound returns 0 before it reaches any queue call or
  // report. That is why the error list is still empty below.
  EXPECT_EQ(process.Call("outbound service PLUGLOG"), "outbound 0");
  EXPECT_EQ(process.Errors().size(), 0u);
  ASSERT_EQ(Admin({"queue", "dump", "PLUGLOG"}), 0);
  std::string ten = "message 10 1 " + PatternHex(10) + "\n";
  std::string three = "message 3 1 " + PatternHex(3) + "\n";
  // Three messages of ten bytes remain from the four rows, as the global one was rolled back,
  // followed by the two from the repeat.
  EXPECT_EQ(adminOutput_, ten + ten + ten + three + three);

  // A missing queue, and a process without a store: the plug-in's put
  // fails with the toolkit's reason.
  ASSERT_EQ(Admin({"queue", "create", "OTHER"}), 0);
  // The change is made in a copy, since the admin tool and the first pair in the loop still need
  // the data folder.
  std::map<std::string, std::string> noStore = settings_;
  noStore["WYDDATADIR"] = "";
  for (const auto& [settings, reason] :
       {std::pair{settings_, "66"}, std::pair{noStore, "2"}}) {
    LineProcess& other = StartInline(this, &clients_, settings, folder_ / "other.err");
    // ELEM2 has no directory entry. That does not matter here, because OutBound uses only the
    // service name and never looks at the directory.
    EXPECT_EQ(other.Call("element client ELEM2"), "element");
    EXPECT_EQ(other.Call("initialize"), "initialize 1");
    EXPECT_EQ(other.Call("outbound service NOSUCHQUEUE"), "outbound 0");
    // OutBound fails when it opens the queue, reports that and returns before the put, so there is
    // exactly one error. Its reason is the one the plug-in read with wydGetLastError.
    ASSERT_EQ(other.Errors().size(), 1u);
    EXPECT_EQ(ReplyValue(other.Errors()[0], "reason"), reason);
  }
}

// With the store held by another program the plug-in's put gives up after
// the bounded wait, with the toolkit's reason 43, and the next put after the
// release goes through.
TEST_F(Tools, ABusyStoreFailsThePlugInsPut) {
  WriteFile(folder_ / "element.ldif", kElement);
  ASSERT_EQ(Admin({"ldif", folder_ / "element.ldif"}), 0) << adminOutput_;
  ASSERT_EQ(Admin({"queue", "create", "PLUGLOG"}), 0);
  // The setting must be in place before the process starts, since it is handed over in the child's
  // environment.
  settings_["WYD_BUSY_WAIT"] = "200";
  LineProcess& process = StartInline(this, &clients_, settings_, folder_ / "inline.err");
  EXPECT_EQ(process.Call("element business ELEM"), "element");
  EXPECT_EQ(process.Call("initialize"), "initialize 1");
  {
    StoreLock lock(folder_ / "toolkit.db", StoreLock::kWriteTransaction);
    // The plug-in marks its queue as open only after a successful open, so a failure under the
    // lock leaves it able to try again with the next call.
    EXPECT_EQ(process.Call("outbound service PLUGLOG data 10"), "outbound 0");
    ASSERT_EQ(process.Errors().size(), 1u);
    EXPECT_EQ(ReplyValue(process.TakeErrors()[0], "reason"), "43");
  }
  EXPECT_EQ(process.Call("outbound service PLUGLOG data 10"), "outbound 1");
  // One message from two calls: the put that failed under the lock did not reach the queue later.
  EXPECT_EQ(Depth("PLUGLOG"), "1");
  EXPECT_EQ(process.Call("terminate"), "terminate 1");
}

TEST_F(Tools, AdminWritesDirectoryEntries) {
  ASSERT_EQ(Admin({"node", "HOST1", "logSize", "4096", "logNum", "2", "logging", "linear"}), 0)
      << adminOutput_;
  // The second call for the same node replaces the entry and does not merge with it. The checks
  // below therefore find the new logSize and no logNum.
  ASSERT_EQ(Admin({"node", "HOST1", "logSize", "65536"}), 0) << adminOutput_;
  WriteFile(folder_ / "first.ldif", kElement);
  WriteFile(folder_ / "second.ldif",
            "dn: cn=ELEM,dc=BusinessElement,dc=Vesk,o=Local\n"
            "objectClass: veskBusinessElement\n"
            "cn: ELEM\n"
            "primaryLogFile: elem.log\n");
  ASSERT_EQ(Admin({"ldif", folder_ / "first.ldif"}), 0) << adminOutput_;
  // The same holds for LDIF entries with the same dn: primaryLogFile comes in and primaryLogQueue
  // goes, although the second file does not mention it.
  ASSERT_EQ(Admin({"ldif", folder_ / "second.ldif"}), 0) << adminOutput_;
  std::string directory = ReadFile(folder_ / "directory.ldif");
  EXPECT_NE(directory.find("cn: HOST1\nlogSize: 65536\n"), std::string::npos) << directory;
  EXPECT_EQ(directory.find("logNum"), std::string::npos);
  EXPECT_NE(directory.find("primaryLogFile: elem.log"), std::string::npos);
  EXPECT_EQ(directory.find("primaryLogQueue"), std::string::npos);
  // init keeps an existing directory.
  ASSERT_EQ(Admin({"init"}), 0);
  // The whole file is compared, so init may not even rewrite it in another form.
  EXPECT_EQ(ReadFile(folder_ / "directory.ldif"), directory);
}

// Every refusal names what is at fault (the file, queue, word or setting);
// bad arguments get the usage too, and -h or --help only the usage.
TEST_F(Tools, AdminRefusesBadInput) {
  // The file exists but its first line is no valid dn. It serves both as a file that fails to
  // parse and as readable data for a put to a missing queue.
  WriteFile(folder_ / "broken.ldif", "dn: not a dn\ncn: x\n");
  const std::string directory = folder_ / "directory.ldif";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;
  };
  // Status 2 stands for arguments that are wrong in themselves, and 1 for a command that was
  // understood but could not be carried out. With both the queue and the file missing, the message
  // names the file. The unknown node attribute counts as 1 and is reported with the path of the
  // directory file.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "frobnicate"},
      {{"queue", "create"}, 2, "queue create|put|depth|dump NAME"},
      {{"queue", "create", "Q", "depth", "0"}, 2, "depth below 1"},
      {{"queue", "create", "Q", "colour", "red"}, 2, "colour"},
      {{"queue", "depth", "NOSUCH"}, 1, "NOSUCH"},
      {{"queue", "put", "NOSUCH", folder_ / "broken.ldif"}, 1, "NOSUCH"},
      {{"queue", "put", "NOSUCH", folder_ / "missing"}, 1, folder_ / "missing"},
      {{"node", "HOST1", "colour", "red"}, 1, directory + ": unknown node attribute colour"},
      {{"node", "HOST1", "logSize"}, 2, "node NAME"},
      {{"ldif", folder_ / "missing"}, 1, folder_ / "missing"},
      {{"ldif", folder_ / "broken.ldif"}, 1, folder_ / "broken.ldif"},
      {{"rule", "TARGET", "many"}, 2, "many"},
      {{"request", "S", "data"}, 2, "request SERVER"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& arg : c.args) text += arg + " ";
    EXPECT_EQ(Admin(c.args), c.status) << text;
    EXPECT_EQ(adminOutput_.rfind("wydadmin: ", 0), 0u) << text << adminOutput_;
    EXPECT_NE(adminOutput_.find(c.named), std::string::npos) << text << adminOutput_;
    // The usage must appear exactly when the status is 2, so this one comparison also fails if a
    // status 1 refusal prints it.
    EXPECT_EQ(adminOutput_.find("usage: wydadmin") != std::string::npos, c.status == 2)
        << text << adminOutput_;
  }
  for (const char* help : {"-h", "--help"}) {
    EXPECT_EQ(Admin({help}), 0);
    EXPECT_EQ(adminOutput_.rfind("usage: wydadmin COMMAND", 0), 0u) << adminOutput_;
  }
  // The settings are changed one after another and stay changed. The node commands below run
  // without a data folder too, yet the message is about WYDDIRURL, the setting they depend on.
  settings_["WYDDATADIR"] = "";
  EXPECT_EQ(Admin({"queue", "create", "Q"}), 2);
  EXPECT_NE(adminOutput_.find("WYDDATADIR is not set"), std::string::npos) << adminOutput_;
  settings_["WYDDIRURL"] = "";
  EXPECT_EQ(Admin({"node", "HOST1"}), 2);
  EXPECT_NE(adminOutput_.find("WYDDIRURL is not set"), std::string::npos) << adminOutput_;
  // A URL that is set but has another scheme is refused like a missing one, and the message
  // repeats the value.
  settings_["WYDDIRURL"] = "ldap://localhost:389";
  EXPECT_EQ(Admin({"node", "HOST1"}), 2);
  EXPECT_NE(adminOutput_.find("WYDDIRURL=ldap://localhost:389 is no FILE:/// URL"),
            std::string::npos)
      << adminOutput_;
}

// inline_process answers -h and --help with its usage and the script's
// commands, and a bad argument with the usage and exit value 2, never by
// loading a library of that name.
TEST_F(Tools, InlineProcessAnswersHelpAndBadArguments) {
  std::string output;
  const std::string errors = folder_ / "usage.err";
  for (const char* help : {"-h", "--help"}) {
    EXPECT_EQ(RunProgram({INLINE_PROCESS_PATH, help}, ChildEnvironment(settings_), errors, &output),
              0);
    EXPECT_EQ(output.rfind("usage: inline_process LIBRARY...", 0), 0u) << output;
    EXPECT_NE(output.find("repeat N outbound|inbound"), std::string::npos) << output;
  }
  // The second case puts a loadable library before the bad option. It shows that all arguments are
  // checked before the first library is loaded, as no "library 0" line may appear.
  for (const auto& [args, reason] :
       {std::pair{std::vector<std::string>{}, "no plug-in library named"},
        std::pair{std::vector<std::string>{TEST_PLUGIN_PATH, "--verbose"},
                  "unknown option --verbose"}}) {
    // The program's own path comes first, and the arguments of the case follow it.
    std::vector<std::string> argv = {INLINE_PROCESS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunProgram(argv, ChildEnvironment(settings_), errors, &output), 2) << reason;
    EXPECT_EQ(output.find("library 0"), std::string::npos) << output;
    // The reason is followed directly by the usage on the next line, so the two are matched as one
    // piece of text.
    EXPECT_NE(output.find(std::string("inline_process: ") + reason + "\nusage:"),
              std::string::npos)
        << output;
  }
}

}  // namespace
