// zebualu's command line, exit values and run loop, and the command
// language's messages, through real runs.
#include <string>
#include <vector>

#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

// Runs the utility with chosen arguments and input scripts and checks what comes back: the exit
// value, the error stream and the text of the report. Two tests walk tables of cases, one for
// options and one for the command language, and the others follow single scripts through a whole
// run. All of them start from the two log files that SetUp writes, and the record counts they
// expect come from the contents of those files.
class OptionsTest : public ZebualuTest {
 protected:
  // Expected counts rest on these files: mixed.log gives 3 records in all, 2 for TYPE=GET and 1
  // for TYPE=PUT, and empty.log gives 0. Changing a record here changes the numbers expected in
  // several tests below.
  void SetUp() override {
    ZebualuTest::SetUp();
    // The file has to exist although it holds no records: a PRINT of it succeeds with a count of
    // 0, while a PRINT of a log that was never made fails with exit value 8.
    WriteBytes(Path("empty.log"), {});
    // Three records: GET, PUT, GET.
    WriteBytes(Path("mixed.log"), Concat({auditfix::Render(Numbered(1)), auditfix::Render(Numbered(2, true)),
                                          auditfix::Render(Numbered(3))}));
  }
};

// One row of the option table: what goes into a run, then what must come out of it.
struct OptionCase {
  std::vector<std::string> args;
  std::string script;
  int exit;
  std::vector<std::string> shown;  // parts of the report, in this order
  // Checked both ways: false demands that the banner is absent, as in the rows that end at the
  // help or at a refused argument.
  bool banner;                     // the start banner appears
};

// Arguments take effect from left to right, so "-? -x" shows the usage and exits 0, while "-x -?"
// stops at the bad argument with 8. A client name may be joined to -c or follow it, the last one
// given wins, and "-c -i" is refused because -i is not taken as the name. STOP as the only command
// exits 8, but 0 under -i.
TEST_F(OptionsTest, OptionsAndExitValues) {
  const std::string usage = "ZEBU1001 Usage: zebualu [-h] [-i] [-c client-name] [< inputfile] [{>|>>} outputfile]";
  const OptionCase cases[] = {
      {{"-?"}, "", 0, {usage, "ZEBU1022 Where:", "ZEBU1025 "}, false},
      {{"/?"}, "", 0, {usage}, false},
      {{"-help"}, "", 0, {"(QIM) Help:", "[WAIT({-1..4294967295|HH:MM:SS})]", "{!=, <, >, <=, >=}"}, false},
      {{"-?", "-x"}, "", 0, {usage}, false},
      {{"-x", "-?"}, "", 8, {"ZEBU2030 QIM: Invalid command line parameter (-x)."}, false},
      {{"-"}, "", 8, {"ZEBU2030 QIM: Invalid command line parameter (-)."}, false},
      {{"print"}, "", 8, {"ZEBU2030 QIM: Invalid command line parameter (print)."}, false},
      {{"-c"}, "", 8, {"\nInvalid argument, -c.\n"}, false},
      {{"-c", "-i"}, "", 8, {"\nInvalid argument, -c.\n"}, false},
      {{"-cGROUPA"}, "* nothing\n", 0, {"Initialized as Ormix CLIENT (GROUPA).", "Terminated as Ormix CLIENT (GROUPA)."}, true},
      {{"-c", "GROUPA", "/c", "GROUPB"}, "* nothing\n", 0, {"Initialized as Ormix CLIENT (GROUPB)."}, true},
      {{}, "", 8, {"ZEBU1002 Checking input commands for errors...", "QIM shut down on"}, true},
      {{"-i"}, "", 0, {"ZEBU1011 Ignoring errors for this job...", "ZEBU1008", "QIM shut down on"}, true},
      {{}, "* a comment\n** a heading line\n", 0, {"ZEBU1002", "ZEBU1008", "QIM shut down on"}, true},
      {{}, "STOP\n", 8, {"ZEBU1003 *** Received STOP ***", "QIM shut down on"}, true},
      {{"-i"}, "STOP\n", 0, {"ZEBU1003 *** Received STOP ***", "ZEBU1008"}, true},
  };
  for (const OptionCase& c : cases) {
    std::string shownArgs;
    for (const std::string& arg : c.args) shownArgs += arg + " ";
    // The checks below are the same source lines for every row, so the trace is what tells which
    // row failed.
    SCOPED_TRACE("args: " + shownArgs + " script: " + c.script);
    // Made anew for each row, so that no argument carries over from the row before.
    Options options;
    options.args = c.args;
    Result result = Run(c.script, options);
    EXPECT_EQ(result.exit, c.exit) << result.out;
    // Holds for the rows that exit with 8 too: refusals are written to the normal output, not to
    // the error stream.
    EXPECT_EQ(result.err, "");
    ExpectInOrder(result.out, c.shown);
    EXPECT_EQ(Contains(result.out, "Invoked on:"), c.banner) << result.out;
  }
}

// -h prints the command help text exactly, line by line; --help prints the
// same, and --version one line of its own.
TEST_F(OptionsTest, HelpPrintsTheCommandHelpTextLineByLine) {
  // The help is compared as a whole with this stored text, so a change of wording or spacing in
  // the help needs the same change in help.txt.
  const std::string help = ReadFile(std::string(ZEBUALU_GOLDEN_DIR) + "/help.txt");
  for (const char* option : {"-h", "/h", "--help"}) {
    SCOPED_TRACE(option);
    Options options;
    options.args = {option};
    const Result result = Run("", options);
    EXPECT_EQ(result.exit, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, help);
  }
  Options version;
  version.args = {"--version"};
  const Result result = Run("", version);
  EXPECT_EQ(result.exit, 0);
  // With a start position of 0, rfind can match only at the very beginning, so this tests for a
  // prefix.
  EXPECT_EQ(result.out.rfind("zebualu ", 0), 0u) << result.out;
  // Counted over the whole output, so a banner or any second line would fail here.
  EXPECT_EQ(Occurrences(result.out, "\n"), 1u) << result.out;
}

// Pins the full frame of a run, blank lines and asterisks included. The script is only a comment,
// so no command output comes between start and end, and without -c the client name is ZEBUQIM.
TEST_F(OptionsTest, TheStartAndEndOfAnEmptyRun) {
  Result result = Run("* nothing to do\n");
  EXPECT_EQ(result.exit, 0);
  // The times differ from run to run; Masked leaves <time> and <elapsed> in their place so that
  // the rest can be compared exactly.
  EXPECT_EQ(Masked(result.out),
            "ZEBU1000 **********************************************************************\n"
            "****     zebualu: Audit Log Utility for the Ormix Application Manager      ****\n"
            "****                  Invoked on: <time>                 ****\n"
            "*******************************************************************************\n"
            "\n"
            "ZEBU1004 Initialized as Ormix CLIENT (ZEBUQIM).\n"
            "\n"
            "ZEBU1019 Using linear logging.\n"
            "ZEBU1021 The maximum size of a log unit is 65536 bytes.\n"
            "ZEBU1002 Checking input commands for errors...\n"
            "\n"
            "ZEBU1008 Terminated as Ormix CLIENT (ZEBUQIM).\n"
            "\n"
            "ZEBU1012 **********************************************************************\n"
            "********           QIM shut down on: <time>          ********\n"
            "********   Elapsed time: <elapsed>   ********\n"
            "*******************************************************************************\n"
            "\n");
}

struct GrammarCase {
  std::string script;
  // A keyword that is merely ignored leaves this at 0; a command that cannot be accepted makes it
  // 8.
  int exit;
  std::vector<std::string> shown;   // parts of the report, in this order
  // Guards against a second, misleading message, such as a keyword warning beside the real error.
  std::vector<std::string> absent;  // texts the report must not hold
};

// Each message of the language once, with its line number and arguments.
TEST_F(OptionsTest, GrammarMessages) {
  // The common beginning of warnings 2001 and 2002. Listed as absent, it shows that the error came
  // without a keyword warning.
  const std::string invalid = "Warning:  Line ";
  const GrammarCase cases[] = {
      {"PRINT PFILE(empty.log) FOO\n", 0, {"ZEBU2001 Warning:  Line 1 contains an invalid keyword (FOO).  Ignored."}, {}},
      {"PRINT PFILE(empty.log)\n  DETAIL\n  FOO\n", 0, {"ZEBU2001 Warning:  Line 3 contains an invalid keyword (FOO)."}, {}},
      {"print pfile(mixed.log) count\n", 0, {"PRINT record count: 3."}, {"ZEBU2001"}},
      {"PRINT PFILE(empty.log) DETAIL SUMMARY\n", 0,
       {"ZEBU2002 Warning:  Line 1 contains invalid keyword combination of (DETAIL) and (SUMMARY).  (SUMMARY) ignored."}, {}},
      {"PRINT PFILE(mixed.log) COUNT COUNT WHERE(TYPE=GET)\n", 0,
       {"combination of (COUNT) and (COUNT).  (COUNT) ignored.", "PRINT record count: 2."}, {"ZEBU2001"}},
      {"PRINT PFILE(mixed.log) COUNT WHERE(TYPE=GET) WHERE(TYPE=PUT)\n", 0,
       {"combination of (WHERE) and (WHERE).  (WHERE) ignored.", "PRINT record count: 2."}, {"ZEBU2001"}},
      {"TRANSFER PFILE(empty.log) PFILE(x.log) COUNT DETAIL\n", 0,
       {"combination of (DETAIL) and (COUNT).  (DETAIL) ignored.", "TRANSFER record count: 0."}, {}},
      {"COPY PFILE(empty.log) PFILE(x.log) APPEND OVERWRITE\n", 0,
       {"combination of (APPEND) and (OVERWRITE).  (OVERWRITE) ignored.", "Destination profile: APPEND"}, {}},
      {"PRINT PFILE(empty.log) APPEND\n", 0, {"Line 1 contains an invalid keyword (APPEND)."}, {}},
      {"DETAIL\nPRINT PFILE(empty.log)\n", 0, {"Line 1 contains an invalid keyword (DETAIL)."}, {}},
      {"PRINT PFILE(empty.log) STOP\n", 0, {"Line 1 contains an invalid keyword (STOP)."}, {"ZEBU1003"}},
      {"PRINT PFILE(empty.log) DETAIL WHERE\n", 8, {"ZEBU2008 Line 1. The WHERE parameter () is not valid."}, {}},
      {"DELETE PFILE(empty.log)\n", 8, {"ZEBU2042 Error:  Primary log not allowed on DELETE command."}, {invalid}},
      {"REPLAY PQUEUE(Q)\n", 8, {"ZEBU2042 Error:  Primary log not allowed on REPLAY command."}, {invalid}},
      {"PRINT DETAIL\n", 8, {"ZEBU2003 Line 1. Source Object expected but found (DETAIL)."}, {invalid}},
      {"PRINT STOP\n", 8, {"ZEBU2003 Line 1. Source Object expected but found (STOP)."}, {"ZEBU1003", invalid}},
      {"PRINT\n\nFILE\n", 8, {"ZEBU2004 Line 3. The FILE parameter '' is not valid."}, {}},
      {"PRINT QUEUE DETAIL\n", 8, {"ZEBU2007 Line 1. The QUEUE parameter is not valid."}, {invalid}},
      {"REPLAY EMQ()\n", 8, {"ZEBU2035 Line 1. The EMQ parameter is not valid."}, {}},
      {"PRINT FILE(a\n", 8, {"Line 1 contains an invalid keyword ((a).", "ZEBU2004 Line 1. The FILE parameter '(a' is not valid."}, {}},
      {"COPY PFILE(empty.log) QUEUE(B) SYNCPOINT\n", 8, {"ZEBU2049 The SYNCPOINT parameter () is not valid."}, {}},
      {"COPY PFILE(empty.log) QUEUE(B) SYNCPOINT(12x)\n", 8, {"ZEBU2050 Invalid SYNCPOINT value (12x)."}, {}},
      {"COPY PFILE(empty.log) QUEUE(B) SYNCPOINT(0)\n", 8, {"ZEBU2050 Invalid SYNCPOINT value (0)."}, {}},
      {"COPY PFILE(empty.log) QUEUE(B) SYNCPOINT(1000000000)\n", 8, {"ZEBU2050 Invalid SYNCPOINT value (1000000000)."}, {}},
      {"TRANSFER QUEUE(A) QUEUE(B) WAIT(-12)\n", 8, {"ZEBU2FFF Invalid negative value(-12) in WAIT clause, must be(-1)."}, {}},
      {"TRANSFER QUEUE(A) QUEUE(B) WAIT(00:60:00)\n", 8, {"ZEBU2026 Invalid time format (00:60:00), must be nn:nn:nn."}, {}},
      {"TRANSFER QUEUE(A) QUEUE(B) WAIT(4294968)\n", 8, {"ZEBU2026 Invalid time format (4294968)"}, {}},
      {"TRANSFER QUEUE(A) QUEUE(B) WAIT DETAIL\n", 8, {"ZEBU2012 The WAIT parameter (DETAIL) is not valid."}, {invalid}},
      {"TRANSFER PFILE(empty.log) QUEUE(B)\n WAIT(5)\n", 8, {"ZEBU2013 Line 2. WAIT allowed only on queues."}, {invalid}},
      {"PRINT QUEUE(" + std::string(39, 'q') + ")\n", 8,
       {"\nZEBU2EEE Log Queue name (" + std::string(39, 'q') + ") too long\n         max length is (38)\n"}, {}},
      {"PRINT PQUEUE(" + std::string(133, 'q') + ")\n", 8, {"too long\n         max length is (132)\n"}, {}},
      {"REPLAY EMQ(" + std::string(133, 'e') + ")\n", 8, {"ZEBU2EEE Log Queue name", "max length is (132)"}, {}},
      {"PRINT FILE(" + std::string(256, 'f') + ")\n", 8, {"ZEBU2DDD Log File name", "max length is (255)"}, {}},
      {"REPLAY\n  FILE(nolog) COUNT\n", 8, {"Output of command:\n   FILE(nolog) COUNT\n"}, {invalid}},
      {"REPLAY FILE(r) SERVICE WHERE(TYPE=GET)\n", 8, {"ZEBU2028 Line 1. The SERVICE parameter is not valid."}, {invalid}},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(c.script);
    // Run without options, so -i is not in force and errors keep their exit value of 8.
    Result result = Run(c.script);
    EXPECT_EQ(result.exit, c.exit) << result.out;
    EXPECT_EQ(result.err, "");
    ExpectInOrder(result.out, c.shown);
    for (const std::string& part : c.absent) EXPECT_FALSE(Contains(result.out, part)) << part << "\nin:\n" << result.out;
  }
}

// The first command fails on a log that does not exist. Without -i the two after it are listed as
// not processed; with -i they run, yet the exit value stays 8 because of the failure.
TEST_F(OptionsTest, AFailingCommandStopsTheRunUnlessErrorsAreIgnored) {
  const std::string script =
      "PRINT PFILE(missing.log)\n"
      "PRINT PFILE(mixed.log) COUNT\n"
      "PRINT PFILE(empty.log) COUNT\n";
  Result stopped = Run(script);
  EXPECT_EQ(stopped.exit, 8);
  // The two literals join into one string, so the skipped commands must be listed in script order
  // with nothing between them.
  EXPECT_TRUE(Contains(stopped.out, "\nCommand not processed:\n   PRINT PFILE(mixed.log) COUNT\n"
                                    "\nCommand not processed:\n   PRINT PFILE(empty.log) COUNT\n"))
      << stopped.out;
  // The failing command was attempted, so it must not be listed among the skipped ones.
  EXPECT_FALSE(Contains(stopped.out, "Command not processed:\n   PRINT PFILE(missing.log)"));
  EXPECT_FALSE(Contains(stopped.out, "record count"));

  Options ignore;
  ignore.args = {"-i"};
  // A good command is put in front of the same script, so mixed.log is counted once before the
  // failure and once after it. That gives "3." twice, and the 0 for empty.log shows that the run
  // reached the last command.
  Result ignored = Run("PRINT PFILE(mixed.log) COUNT\n" + script, ignore);
  EXPECT_EQ(ignored.exit, 8);
  EXPECT_EQ(Occurrences(ignored.out, "PRINT record count: 3."), 2u) << ignored.out;
  EXPECT_TRUE(Contains(ignored.out, "PRINT record count: 0."));
  EXPECT_FALSE(Contains(ignored.out, "Command not processed"));
}

// Without -i a STOP also keeps the commands before it from running, although they were parsed
// without error.
TEST_F(OptionsTest, StopAfterGoodCommandsEndsTheParse) {
  Result result = Run("PRINT PFILE(mixed.log) COUNT\nPRINT PFILE(mixed.log) COUNT\nSTOP\nPRINT PFILE(nothing)\n");
  EXPECT_EQ(result.exit, 8);
  EXPECT_TRUE(Contains(result.out, "ZEBU1003"));
  EXPECT_FALSE(Contains(result.out, "record count")) << result.out;
  // The word stands only in the line after STOP, so its absence shows that this line left no trace
  // in the report.
  EXPECT_FALSE(Contains(result.out, "nothing"));

  // With -i the parsed commands run; the STOP they raised stops nothing of
  // theirs.
  Options ignore;
  ignore.args = {"-i"};
  result = Run("PRINT PFILE(mixed.log) COUNT\nSTOP\n", ignore);
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(Contains(result.out, "PRINT record count: 3."));
}

// Heading lines are printed above the output of the command that follows them, without their
// asterisks and trailing blanks. The command is echoed on one line: the tab before COUNT and the
// line break with its indent before WHERE each become a single space.
TEST_F(OptionsTest, HeadingsCommandTextAndWhereLines) {
  Result result = Run(
      "** First heading\n"
      "** Second heading   \n"
      "PRINT PFILE(mixed.log)\tCOUNT\n"
      "   WHERE(TYPE=PUT)\n"
      "** Heading of the next\n"
      "PRINT PFILE(mixed.log) COUNT\n");
  EXPECT_EQ(result.exit, 0);
  // One unbroken block, so the order of headings, echoed command and result is fixed too. The
  // count is 1 because mixed.log holds a single PUT.
  EXPECT_TRUE(Contains(result.out,
                       "\n First heading\n Second heading\n"
                       "*******************************************************************************\n"
                       "Output of command:\n"
                       "   PRINT PFILE(mixed.log) COUNT WHERE(TYPE=PUT)\n"
                       "*******************************************************************************\n"
                       "PRINT record count: 1.\n"))
      << result.out;
  // The heading between the commands belongs to the second one and is followed directly by its
  // line of asterisks.
  EXPECT_TRUE(Contains(result.out, "\n Heading of the next\n*****"));
}

}  // namespace
}  // namespace zebutest
