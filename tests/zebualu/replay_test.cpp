// REPLAY through the toolkit stand-in: clients' messages to their services,
// servers' responses to their conversations' themes, SERVICE, put failures,
// STOP and the live source.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

// A client's PUT marked for replay, to service.
Bytes ClientPut(const std::string& app, const std::string& service, const std::string& data) {
  Spec spec;
  spec.put = true;
  spec.elementType = 3;
  spec.action = 3;
  spec.appName = app;
  // An empty service is passed on as it is; the tests use it for a client record that names no
  // destination.
  spec.serviceName = service;
  spec.data = data;
  spec.tag = "TG";
  spec.syncType = 1;
  return auditfix::Render(spec);
}

// A server's PUT marked for replay: a response in the conversation of its
// theme id, with the workflow copy the plug-in keeps for replay.
Bytes ServerPut(const std::string& app, unsigned char themeByte, const std::string& data) {
  Spec spec;
  spec.put = true;
  spec.elementType = 1;
  spec.action = 2;
  spec.appName = app;
  spec.service = false;
  // All 24 bytes are equal, so records rendered with the same themeByte share one conversation:
  // the two replies under 0x11 are counted together as one destination.
  spec.theme = std::string(24, static_cast<char>(themeByte));
  spec.workflowVersion = 5;
  spec.routes = 1;
  spec.data = data;
  spec.tag = "";
  return auditfix::Render(spec);
}

// Adds the servers that the replays address and a compact view of the recorded puts, so that a
// test can compare calls, order and reasons as plain strings.
class ReplayTest : public ZebualuTest {
 protected:
  void SetUp() override {
    // The base goes first: it assigns settings_ as a whole, which would drop an entry made
    // earlier, and it initialises the store that the server calls below need.
    ZebualuTest::SetUp();
    settings_["WYD_TIME_SCALE"] = "1000";
    for (const char* server : {"BILLING", "SHIPPING", "OTHER"}) ASSERT_EQ(Admin({"server", server}), 0);
  }

  // The recorded puts: "CALL SENDER TARGET LENGTH REASON" each.
  std::vector<std::string> Puts() {
    std::vector<std::string> puts;
    // Each call runs wydadmin afresh on an emptied output file, so Puts can be polled while a
    // replay is still running.
    std::istringstream lines(AdminOutput({"puts"}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      std::string put, call, sender, target, options, sync, length, tag, reason;
      // A line with fewer than nine words is no put record and is passed over.
      if (!(in >> put >> call >> sender >> target >> options >> sync >> length >> tag >> reason)) continue;
      // The target is cut to six characters: BILLING becomes BILLIN, OTHER stays whole, and a
      // theme target keeps just THEME: without the id after it.
      puts.push_back(call + " " + sender + " " + target.substr(0, 6) + " " + length + " " + reason);
    }
    return puts;
  }
};

TEST_F(ReplayTest, ClientsToTheirServicesServersToTheirThemes) {
  WriteBytes(Path("audit.log"),
             Concat({ClientPut("APPA", "BILLING", "a-one"), auditfix::Render(Numbered(9)),
                     ClientPut("APPB", "SHIPPING", "b-one"), ClientPut("APPA", "BILLING", "a-two"),
                     ServerPut("SRV", 0x11, "reply-one"), ServerPut("SRV", 0x11, "reply-two"),
                     ClientPut("APPA", "", "no-service")}));
  // REPLAY reads a file log, so COPY first turns the primary file into one.
  std::string out = RunOk("COPY PFILE(audit.log) FILE(replayed)\nREPLAY FILE(replayed) COUNT\n");
  // Five of the seven records are sent, in log order: the record from Numbered(9) is not a put,
  // and the last client record has no service. The lengths are those of the data, 5 for a-one and
  // 9 for reply-one.
  EXPECT_EQ(Puts(), (std::vector<std::string>{
                        "wydPutRequest APPA BILLIN 5 0", "wydPutRequest APPB SHIPPI 5 0",
                        "wydPutRequest APPA BILLIN 5 0", "wydPutResponse SRV THEME: 9 0",
                        "wydPutResponse SRV THEME: 9 0"}));
  // APPA's two records have one of APPB's between them, yet one initialisation is expected: an
  // endpoint stays open for later records of its application.
  EXPECT_EQ(Occurrences(out, "ZEBU1004 Initialized as Ormix CLIENT (APPA)."), 1u) << out;
  EXPECT_EQ(Occurrences(out, "ZEBU1004 Initialized as Ormix CLIENT (APPB)."), 1u);
  EXPECT_EQ(Occurrences(out, "ZEBU1004 Initialized as Ormix SERVER (SRV)."), 1u);
  // The record without a service is reported and left out of the counts, and the run still exits
  // with 0.
  EXPECT_TRUE(Contains(out, "\nREPLAY(APPA): No ServiceName for this Client record, ignoring ...\n"));
  EXPECT_TRUE(Contains(out, "ZEBU1005 Selected (5) candidate messages for Replay.")) << out;
  EXPECT_TRUE(Contains(out, "ZEBU1006 Replayed (2) messages (of 2 selected) for CLIENT (APPA) to (BILLING).")) << out;
  EXPECT_TRUE(Contains(out, "ZEBU1006 Replayed (1) messages (of 1 selected) for CLIENT (APPB) to (SHIPPING)."));
  EXPECT_TRUE(Contains(out, "ZEBU1006 Replayed (2) messages (of 2 selected) for SERVER (SRV) to (F"));
  EXPECT_TRUE(Contains(out, "\nREPLAY message count(APPA): 2\n"));
  // The endpoints end last first.
  EXPECT_LT(out.find("Terminated as Ormix SERVER (SRV)"), out.find("Terminated as Ormix CLIENT (APPA)"));
}

TEST_F(ReplayTest, ServiceOptionFailuresAndBadRecords) {
  Bytes overlong = ClientPut("APPC", "BILLING", "short");
  // The word lies past the 36-byte header, whose lengths still frame the record, so the record
  // after it can be found and replayed.
  auditfix::SetWord(&overlong, 36 + 424 + 92, 500);  // the descriptor claims more data than the record holds
  WriteBytes(Path("audit.log"),
             Concat({ClientPut("APPA", "", "one"), ServerPut("SRV", 0x22, "skipped"), overlong,
                     ClientPut("APPA", "BILLING", "two")}));
  std::string out = RunOk("COPY PFILE(audit.log) FILE(r)\nREPLAY FILE(r) SERVICE(OTHER)\n");
  // SERVICE(OTHER) supplies the missing service of the first record and replaces BILLING in the
  // last; the server's response is left out.
  EXPECT_EQ(Puts(), (std::vector<std::string>{"wydPutRequest APPA OTHER 3 0", "wydPutRequest APPA OTHER 3 0"}));
  EXPECT_TRUE(Contains(out, "ZEBU2024 Data overflow.")) << out;
  EXPECT_FALSE(Contains(out, "(SRV)"));

  // Reason 66 rules out the destination: later records for it are neither
  // sent nor counted; the replay goes on and succeeds.
  ASSERT_EQ(Admin({"rule", "BILLING", "66"}), 0);
  // The SHIPPING record stands between the two for BILLING: its put shows that the replay went on,
  // and the third record, passed over, keeps BILLING at 1 selected instead of 2.
  WriteBytes(Path("b.log"), Concat({ClientPut("APPD", "BILLING", "1"), ClientPut("APPD", "SHIPPING", "2"),
                                    ClientPut("APPD", "BILLING", "3")}));
  out = RunOk("COPY PFILE(b.log) FILE(b)\nREPLAY FILE(b)\n");
  EXPECT_TRUE(Contains(out, "ZEBU2032 Ormix error: (module REPLAY: Put)")) << out;
  EXPECT_TRUE(Contains(out, "Replayed (0) messages (of 1 selected) for CLIENT (APPD) to (BILLING).")) << out;
  EXPECT_TRUE(Contains(out, "Replayed (1) messages (of 1 selected) for CLIENT (APPD) to (SHIPPING)."));

  // Reason 2 ends the replay; the run fails.
  ASSERT_EQ(Admin({"rule", "SHIPPING", "2"}), 0);
  // The file log b is still there from the COPY above, and the rule for BILLING still applies, so
  // the replay gets past its first record before SHIPPING ends it.
  Result result = Run("REPLAY FILE(b)\n");
  EXPECT_EQ(result.exit, 8);
  // Even a replay cut short by a failure has to terminate the endpoint it opened.
  EXPECT_TRUE(Contains(result.out, "ZEBU1008 Terminated as Ormix CLIENT (APPD).")) << result.out;
}

TEST_F(ReplayTest, AFileLogThatOthersMayWriteIsRefused) {
  WriteBytes(Path("audit.log"), Concat({ClientPut("APPA", "BILLING", "one")}));
  RunOk("COPY PFILE(audit.log) FILE(open)\n");
  // chmod sets the mode regardless of the umask, so group and others really get write permission.
  ASSERT_EQ(chmod((logRoot_ + "open/ZEBU0000.LOG").c_str(), 0666), 0);
  Result result = Run("REPLAY FILE(open)\n");
  EXPECT_EQ(result.exit, 8);
  EXPECT_TRUE(Contains(result.out, "ZEBU2033 I/O error: (module REPLAY)")) << result.out;
  // The refusal has to come before the first put, not after some records have gone out.
  EXPECT_TRUE(Puts().empty());
}

TEST_F(ReplayTest, StopFromTheSameScriptEndsTheReplayBeforeItSends) {
  WriteBytes(Path("audit.log"), Concat({ClientPut("APPA", "BILLING", "one"), ClientPut("APPA", "BILLING", "two")}));
  RunOk("COPY PFILE(audit.log) FILE(r)\n");
  Options ignore;
  ignore.args = {"-i"};
  // STOP is the second command, but it has to reach the REPLAY ahead of it before either record is
  // put.
  Result result = Run("REPLAY FILE(r)\nSTOP\n", ignore);
  EXPECT_EQ(result.exit, 8);
  EXPECT_TRUE(Contains(result.out, "\nREPLAY acknowledging STOP request.\n")) << result.out;
  EXPECT_TRUE(Puts().empty());
}

TEST_F(ReplayTest, TheLiveSourceReplaysUntilStop) {
  const std::string data = Path("request.data");
  WriteFile(data, "live request data");
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Admin({"request", "LIVE", "call", "1", "record", "1", "app", "LIVECLIENT", "element", "3",
                     "service", "BILLING", "data", data}),
              0);
  // Start leaves the replay in the background, since the live source has no end that would let Run
  // return.
  pid_t replay = Start("REPLAY EMQ(LIVE) COUNT\n");
  // STOP may be raised only once both puts are recorded; sooner, it could end the replay with
  // requests unsent.
  ASSERT_TRUE(WaitUntil([&] { return Puts().size() == 2; }, std::chrono::seconds(30))) << OutputSoFar(replay);
  // This separate process reaches the replay through the STOP key file that both take from
  // settings_.
  Result stop = Run("STOP\n");
  EXPECT_EQ(stop.exit, 8);
  Result result = Finish(replay);
  EXPECT_EQ(result.exit, 8);
  EXPECT_TRUE(Contains(result.out, "\nREPLAY acknowledging STOP request.\n")) << result.out;
  EXPECT_TRUE(Contains(result.out, "Replayed (2) messages (of 2 selected) for CLIENT (LIVECLIENT) to (BILLING)."))
      << result.out;
  // Looking again after the end shows that nothing was sent twice; 17 is the length of the text in
  // request.data.
  EXPECT_EQ(Puts(), (std::vector<std::string>{"wydPutRequest LIVECLIENT BILLIN 17 0", "wydPutRequest LIVECLIENT BILLIN 17 0"}));
}

}  // namespace
}  // namespace zebutest
