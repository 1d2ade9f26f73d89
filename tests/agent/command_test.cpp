// Automation commands: the words of a command line and the entry point of the
// element control they reach, with its arguments, or the refusal they get;
// and the framework's command callback, which builds the words from the
// command text and the request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/element_control.h"
#include "agent/trace_control.h"
#include "agent/zeb_automation.h"
#include "foundation/base/zeb_log.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_time.h"
#include "platform/jol/automation.h"
#include "platform/jol/uvo_log.h"
#include "tables/zeb_tables.h"
#include "testkit/temp_folder.h"

namespace {

// Runs command lines through AgentCommandHandler and checks the code that comes back and the
// element call that was made. A recorder is installed as the element control for the length of
// each test; it notes the call as text and answers 77, a value that none of the refusals expected
// here uses, so 77 means that the command got through. Further tests look at the logged reports,
// at the trace request that was passed on, and at the callback, where the text and the request go
// in through jol::SendCommand and the handler's code comes back in the outcome's results.
constexpr uint32_t kElementResult = 77;

// Records the one call a command makes, as "EntryPoint(arguments)", and
// answers it with kElementResult.
class RecordingElements final : public ElementControl {
 public:
  uint32_t StartSubnodebyName(const char* name) override { return Call("StartByName", name); }
  uint32_t StartSubnodebyQueue(const char* queue) override { return Call("StartByQueue", queue); }
  uint32_t StopSubnodebyName(const char* name) override { return Call("StopByName", name); }
  uint32_t StopSubnodebyQueue(const char* queue) override { return Call("StopByQueue", queue); }
  uint32_t UpdateCostbyName(const char* name, uint32_t op, uint32_t value) override {
    return Call("CostByName", name, op, value);
  }
  uint32_t UpdateCostbyQueue(const char* queue, uint32_t op, uint32_t value) override {
    return Call("CostByQueue", queue, op, value);
  }
  uint32_t UpdateAvailabilitybyName(const char* name, uint32_t op) override {
    return Call("AvailByName", name, op);
  }
  uint32_t UpdateAvailabilitybyQueue(const char* queue, uint32_t op) override {
    return Call("AvailByQueue", queue, op);
  }
  // Keeps a copy of the request, because the pointer is the caller's and the period test reads the
  // fields after the command has returned.
  uint32_t EteTrace(const char* name, TraceControl* control) override {
    this->control = *control;
    return Call("EteTrace", name, control->Style, control->Number);
  }
  uint32_t InflightTrace(const char* name, TraceControl* control) override {
    this->control = *control;
    return Call("InflightTrace", name, control->Style, control->Number);
  }
  // Calls to this and the next two entry points leave nothing in calls.
  void SubsystemConnected(const WYDTIMESTAMP*, const char*, const char*) override {}
  void FindProcessByHandle(const ZebHandle*, const char*, const char*) override {}
  void FindProcessById(const ZebId*, const char*, const char*) override {}

  std::vector<std::string> calls;
  // The latest trace request. Clearing calls does not reset it.
  TraceControl control;

 private:
  // A negative number stands for an argument the entry point does not have and is left out, so a
  // real 0 still shows: operation 4 with value 0 gives "CostByName(SRV1,4,0)", a start just
  // "StartByName(SRV1)".
  uint32_t Call(const char* entry, const char* name, long a = -1, long b = -1) {
    std::string call = std::string(entry) + "(" + name;
    if (a >= 0) call.append(",").append(std::to_string(a));
    if (b >= 0) call.append(",").append(std::to_string(b));
    calls.push_back(call + ")");
    return kElementResult;
  }
};

// GoogleTest builds a new fixture for each test, so each starts with an empty recorder.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QNUVO_LOG_PATH", folder_.path().c_str(), 1);
    zebLogOk();
    InstallElementControl(&elements_);
  }
  void TearDown() override {
    // The recorder is a member of the fixture and dies with it, so the installed pointer has to be
    // withdrawn here.
    InstallElementControl(nullptr);
    unsetenv("QNUVO_LOG_PATH");
  }

  // Runs the words (after the program's path) through the handler.
  int Run(const std::string& line) {
    std::vector<std::string> words = {"/opt/vesk/bin/zebapipe"};
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    // The pointers are taken only after the last word is in, since a growing vector moves its
    // strings and would leave earlier pointers dangling. They stay valid until Run returns.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null follows the C convention for argv and is not counted in the argc passed
    // below.
    argv.push_back(nullptr);
    return AgentCommandHandler(static_cast<int>(words.size()), argv.data());
  }

  std::string Log() const { return ReadFile(QNUVO_log_file()); }

  TempFolder folder_;
  RecordingElements elements_;
};

// One command line without the program's path. A result of 77 goes with a call, any other result
// with an empty one.
struct GrammarCase {
  const char* words;
  int result;
  const char* call;  // the one call made, or "" for none
};

// The rows also fix which word wins. Only the first letter after the dash must be lower case:
// -sTART works, -START does not. For costs -v beats -i, then -d, then -r, giving operations 4, 1,
// 2 and 3; -e beats -i for traces; the last -n counts. A -v value is read as leading decimal
// digits, so 012x gives 12, while abc, -5 and 99999999999, which does not fit 32 bits, are refused
// with 63.
const GrammarCase kGrammar[] = {
    {"-start -n SRV1", 77, "StartByName(SRV1)"},
    {"-start -q -n Q1", 77, "StartByQueue(Q1)"},
    {"-sTART -n SRV1", 77, "StartByName(SRV1)"},
    {"-START -n SRV1", 20, ""},
    {"-stop -nSRV2", 77, "StopByName(SRV2)"},
    {"-Stop -q -n Q2", 20, ""},
    {"-stop -q -n Q2", 77, "StopByQueue(Q2)"},
    {"-avail -n SRV1", 77, "AvailByName(SRV1,1)"},
    {"-unavail -q -n Q1", 77, "AvailByQueue(Q1,2)"},
    {"-trace -e -n CLI1", 51, ""},
    {"-trace -e -m 50 -n CLI1", 77, "EteTrace(CLI1,2,50)"},
    {"-trace -i -m 5 -n CLI1", 77, "InflightTrace(CLI1,16,5)"},
    {"-trace -e -i -m 5 -n CLI1", 77, "EteTrace(CLI1,2,5)"},
    {"-trace -m 5 -n CLI1", 50, ""},
    {"-trace -e -m -5 -n CLI1", 51, ""},
    {"-cost -v abc -n SRV1", 63, ""},
    {"-cost -v -5 -n SRV1", 63, ""},
    {"-cost -v 99999999999 -n SRV1", 63, ""},
    {"-cost -v 0 -n SRV1", 77, "CostByName(SRV1,4,0)"},
    {"-cost -v 012x -n SRV1", 77, "CostByName(SRV1,4,12)"},
    {"-cost -v 7 -i -d -r -q -n Q1", 77, "CostByQueue(Q1,4,7)"},
    {"-cost -i -d -r -n SRV1", 77, "CostByName(SRV1,1,0)"},
    {"-cost -d -r -n SRV1", 77, "CostByName(SRV1,2,0)"},
    {"-cost -r -n SRV1", 77, "CostByName(SRV1,3,0)"},
    {"-cost -n SRV1", 62, ""},
    {"-trace -cost -n SRV1", 62, ""},
    {"-stop -start -n A", 77, "StartByName(A)"},
    {"-start -n A -n B", 77, "StartByName(B)"},
    {"stray -x -start word -n A more", 77, "StartByName(A)"},
    {"-start", 21, ""},
    {"-cost -v 5", 21, ""},
    {"-start -n", 21, ""},
    {"FROBNICATE", 20, ""},
    {"", 20, ""},
};

TEST_F(CommandTest, WordsReachTheirEntryPointOrAreRefused) {
  for (const GrammarCase& c : kGrammar) {
    // The recorder serves all rows, so the call of the row before must go first.
    elements_.calls.clear();
    EXPECT_EQ(Run(c.words), c.result) << c.words;
    // An empty call means an empty list, not a list with one empty string: a refused command must
    // not reach the elements at all.
    const std::vector<std::string> expected =
        c.call[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.call};
    EXPECT_EQ(elements_.calls, expected) << c.words;
  }
}

TEST_F(CommandTest, RefusalsAreReportedWithTheCommand) {
  struct Case {
    const char* words;
    const char* report;
  };
  // The logged code is the handler's result plus 10000, so 21 appears as 10021, and the detail
  // repeats the words without the program's path. The first text stops inside the list of
  // commands, so the rest of that list is not checked here.
  const Case cases[] = {
      {"FROBNICATE now",
       "RetCode(10020) Detail(ZEBRC_CMD_INVALID_COMMAND FROBNICATE now (the commands: -start, "
       "-stop,"},
      {"-start", "RetCode(10021) Detail(ZEBRC_CMD_NAME_MISSING -start)"},
      {"-trace -n C", "RetCode(10051) Detail(ZEBRC_CMD_INVALID_TRACE_OPTION -trace -n C)"},
      {"-trace -m 1 -n C", "RetCode(10050) Detail(ZEBRC_CMD_INVALID_TRACE -trace -m 1 -n C)"},
      {"-cost -n S", "RetCode(10062) Detail(ZEBRC_CMD_INVALID_COST_OPTION -cost -n S)"},
      {"-cost -v x -n S", "RetCode(10063) Detail(ZEBRC_CMD_INVALID_COST_OPTION -cost -v x -n S)"},
  };
  // Each report names the place that refused the command.
  for (const Case& c : cases) {
    Run(c.words);
    const std::string log = Log();
    const size_t at = log.find(c.report);
    ASSERT_NE(at, std::string::npos) << c.report << "\n" << log;
    // Cuts from the match to the end of its line. Without a newline the count is huge and substr
    // stops at the end of the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(") command_handler.cpp "), std::string::npos) << line;
  }
  // Without an element list no element is known.
  InstallElementControl(nullptr);
  // The words are valid, so the refusal comes from the lookup of the element: 40 instead of the 77
  // that the same line gives with the recorder installed.
  EXPECT_EQ(Run("-start -n SRV1"), 40);
  EXPECT_NE(Log().find("Detail(ZEBRC_CMD_NAME_NOTFOUND SRV1) element_control.cpp "),
            std::string::npos);
  // Holds for everything this test has logged, the refusals above included.
  EXPECT_EQ(Log().find("command_report.cpp"), std::string::npos) << Log();
}

// The end time is taken from a clock read inside the command, so it is bounded by readings before
// and after: with 1000 and 1001 seconds, 1600 and 1601 both pass.
TEST_F(CommandTest, TracePeriodEndsThatManySecondsFromNow) {
  WYDTIMESTAMP before;
  GetTime(&before);
  EXPECT_EQ(Run("-trace -e -i -p 600 -n CLI1"), 77);
  WYDTIMESTAMP after;
  GetTime(&after);
  // A period without -m leaves the message count at 0, and -e again wins over -i.
  ASSERT_EQ(elements_.calls, std::vector<std::string>{"EteTrace(CLI1,2,0)"});
  EXPECT_EQ(elements_.control.TimePeriod, 600u);
  EXPECT_GE(elements_.control.TimeStamp.seconds, before.seconds + 600);
  EXPECT_LE(elements_.control.TimeStamp.seconds, after.seconds + 600);
}

TEST_F(CommandTest, CallbackTakesTheElementFromTheRequest) {
  ASSERT_EQ(UVO_RegisterCommandCallback("EB", EBCommandCallback), 0);
  zeb_svrstatus_init();
  struct Case {
    jol::CommandSpec spec;
    long results;
    const char* call;
  };
  // For VQACTRMT the first subnode replaces the name after -n, but only without a destination;
  // with one, or without subnodes, the name in the text stands. SVRSTATUS takes the ORIGINNODE
  // value instead, and another table leaves the text's name alone.
  const Case cases[] = {
      {{.table = "VQACTRMT", .subnodes = {"SRV9:EXAMPLE:EB"}, .text = "EB -start -n SRV1"},
       77,
       "StartByName(SRV9:EXAMPLE:EB)"},
      {{.table = "VQACTRMT",
        .destination = "NODE_D",
        .subnodes = {"SRV9:EXAMPLE:EB"},
        .text = "EB -start -n SRV1"},
       77,
       "StartByName(SRV1)"},
      {{.table = "VQACTRMT", .text = "EB -stop -n SRV1"}, 77, "StopByName(SRV1)"},
      {{.table = "SVRSTATUS", .values = {{"ORIGINNODE", "NODE_A"}}, .text = "EB -start -n SRV1"},
       77,
       "StartByName(NODE_A)"},
      {{.table = "OTHER", .text = "EB -avail -n SRV1"}, 77, "AvailByName(SRV1,1)"},
      {{.table = "OTHER", .text = "EB"}, 20, ""},
  };
  for (const Case& c : cases) {
    elements_.calls.clear();
    jol::CommandOutcome outcome;
    ASSERT_TRUE(jol::SendCommand(c.spec, &outcome).ok()) << c.spec.text;
    // The callback returns 0 even for a refused command; the refusal shows only in results, as in
    // the last row with its 20.
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.results, c.results) << c.spec.text;
    EXPECT_TRUE(outcome.finished);
    const std::vector<std::string> expected =
        c.call[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.call};
    EXPECT_EQ(elements_.calls, expected) << c.spec.text;
  }
}

// The text has 264 words with EB, and -start is number 262, beyond the limit.
TEST_F(CommandTest, CallbackTakesAtMost254Words) {
  ASSERT_EQ(UVO_RegisterCommandCallback("EB", EBCommandCallback), 0);
  // The command words come after 260 stray words: they are dropped.
  std::string text = "EB";
  for (int i = 0; i < 260; ++i) text += " w";
  text += " -start -n SRV1";
  jol::CommandOutcome outcome;
  ASSERT_TRUE(jol::SendCommand({.table = "OTHER", .text = text}, &outcome).ok());
  // Stray words alone do no harm, as the grammar table shows, so 20 rather than 77 proves that
  // -start was cut off.
  EXPECT_EQ(outcome.results, 20);
  EXPECT_TRUE(elements_.calls.empty());
}

}  // namespace
