// Requests and responses between real processes: a server's request input,
// the message information of a request, recorded puts, failure rules; the
// user log; and the toolkit without a store.
#include "tests/wydqueue/wyd_fixture.h"

namespace {

using Requests = WydTest;

TEST_F(Requests, AServerReadsQueuedRequestsAsMessageInformation) {
  WriteFile(folder_ / "body", "hello");
  ASSERT_EQ(Admin({"request", "ORDERS", "call", "2", "app", "SHOP", "element", "3", "service",
                   "BUY", "data", folder_ / "body", "routes", "2"}),
            0)
      << adminOutput_;
  // This request names no application, service, data or routes, so the second serve shows the
  // values used in their place.
  ASSERT_EQ(Admin({"request", "ORDERS", "call", "1", "record", "0"}), 0);
  LineProcess& server = Client();
  ASSERT_EQ(server.Call("server ORDERS").substr(0, 8), "server 1");
  // Requests come out in the order they were queued. The workflow length is 812 plus 944 for each
  // route, here 812 + 1888 = 2700.
  EXPECT_EQ(server.Call("serve"),
            "serve 1 reason=0 call=2 flags=5 app=SHOP element=3 service=BUY data=hello "
            "workflow=" + std::to_string(812 + 2 * 944) + " theme=1");
  // Without routes the length is 0, not the bare 812. The service falls back to the name of the
  // server's queue.
  EXPECT_EQ(server.Call("serve"),
            "serve 1 reason=0 call=1 flags=0 app=ADMIN element=3 service=ORDERS data= "
            "workflow=0 theme=1");
  EXPECT_EQ(server.Call("serve"), "serve 0 reason=20");
  // A wait that runs out ends with the same reason as an empty queue without a wait.
  EXPECT_EQ(server.Call("serve 30"), "serve 0 reason=20");

  // A request put by a client reaches a waiting server.
  server.Send("serve 60000");
  LineProcess& client = Client();
  ASSERT_EQ(client.Call("client SHOP").substr(0, 8), "client 1");
  EXPECT_EQ(client.Call("request ORDERS buy-one none"), "request 1 reason=0");
  // The application is the name the client registered with, and the service is again the server's
  // own name, as the client gave none.
  EXPECT_EQ(server.Reply(),
            "serve 1 reason=0 call=1 flags=5 app=SHOP element=3 service=ORDERS data=buy-one "
            "workflow=0 theme=1");
}

TEST_F(Requests, EveryPutIsRecordedAndRulesFailThem) {
  ASSERT_EQ(Admin({"server", "KNOWN"}), 0);
  ASSERT_EQ(Admin({"server", "BLOCKED"}), 0);
  // The rule makes puts to this target fail with the given reason although the server is known.
  // SPLIT gets a rule with a secondary reason too, and no server entry.
  ASSERT_EQ(Admin({"rule", "BLOCKED", "66"}), 0);
  ASSERT_EQ(Admin({"rule", "SPLIT", "26", "2059"}), 0);
  LineProcess& client = Client();
  ASSERT_EQ(client.Call("client REPLAYER").substr(0, 8), "client 1");
  struct Case {
    const char* command;
    const char* reply;
  };
  // UNKNOWN has neither a server entry nor a rule and gives reason 3. For SPLIT the rule alone
  // decides the result, with both of its numbers in the reply.
  const Case cases[] = {
      {"request KNOWN one none", "request 1 reason=0"},
      {"request UNKNOWN two none", "request 0 reason=3"},
      {"request BLOCKED three none", "request 0 reason=66"},
      {"response KNOWN four", "response 1 reason=0 secondary=0"},
      {"response SPLIT five", "response 0 reason=26 secondary=2059"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.Call(c.command), c.reply) << c.command;
  ASSERT_EQ(Admin({"puts"}), 0);
  // The failed puts are listed too, in the order of the calls. The last column is the reason, and
  // the data length stands before the dash: 5 for "three", 3 for "one". The secondary reason of
  // SPLIT is not part of the record.
  EXPECT_EQ(adminOutput_,
            "put wydPutRequest REPLAYER KNOWN 0x0 0 3 - 0\n"
            "put wydPutRequest REPLAYER UNKNOWN 0x0 0 3 - 3\n"
            "put wydPutRequest REPLAYER BLOCKED 0x0 0 5 - 66\n"
            "put wydPutResponse REPLAYER KNOWN 0x0 0 4 - 0\n"
            "put wydPutResponse REPLAYER SPLIT 0x0 0 4 - 26\n");
  // Reason 0 lifts the rule, and the client that is already running sees the change at its next
  // put.
  ASSERT_EQ(Admin({"rule", "BLOCKED", "0"}), 0);
  EXPECT_EQ(client.Call("request BLOCKED six none"), "request 1 reason=0");
  // A request in a unit of work reaches the server only once committed.
  LineProcess& server = Client();
  ASSERT_EQ(server.Call("server BLOCKED").substr(0, 8), "server 1");
  EXPECT_EQ(client.Call("request BLOCKED seven local"), "request 1 reason=0");
  // This is request six, which was queued before the server started. The 54 characters compared
  // end after the element, so the service and data are not checked here.
  EXPECT_EQ(server.Call("serve").substr(0, 54),
            "serve 1 reason=0 call=1 flags=5 app=REPLAYER element=3");
  // An empty queue at this point shows two things: seven is still held back by its unit of work,
  // and three, which failed under the rule, was not queued after all.
  EXPECT_EQ(server.Call("serve"), "serve 0 reason=20");
  EXPECT_EQ(client.Call("commit"), "commit 1 reason=0");
  EXPECT_NE(server.Call("serve").find("data=seven"), std::string::npos);
}

TEST_F(Requests, UserLogKeepsEachLine) {
  LineProcess& first = Client();
  LineProcess& second = Client();
  EXPECT_EQ(first.Call("log one"), "log 1 reason=0");
  EXPECT_EQ(second.Call("log two"), "log 1 reason=0");
  // Each entry begins with a line break instead of ending with one, so the file starts with an
  // empty line and has no break at its end.
  EXPECT_EQ(ReadFile(folder_ / "userlog.log"), "\n[QIM] one\n[QIM] two");
  // The mask drops the file type bits. Owner and group can both read and write the log and the
  // store, and others have no access.
  EXPECT_EQ(ModeOf(folder_ / "userlog.log") & 0777, 0660u);
  EXPECT_EQ(ModeOf(folder_ / "toolkit.db") & 0777, 0660u);
}

// Without a data folder the calls that need the store fail with reason 2;
// registration and the directory still work.
TEST_F(Requests, WithoutAStoreQueueCallsFail) {
  // Only the data folder is unset. The directory is found through a setting of its own, which is
  // why the registration below still reports directory=1.
  settings_["WYDDATADIR"] = "";
  WriteFile(folder_ / "directory.ldif", "version: 1\n\ndn: dc=Vesk,o=X\ndc: Vesk\n");
  LineProcess& client = Client();
  EXPECT_EQ(client.Call("spi ALONE"), "spi 1 reason=0 directory=1");
  EXPECT_EQ(client.Call("open Q 1"), "open 0 reason=2 q=0 name=Q");
  // A commit with no work pending succeeds even without a store.
  EXPECT_EQ(client.Call("commit"), "commit 1 reason=0");
  EXPECT_EQ(client.Call("log text"), "log 0 reason=2");
  EXPECT_EQ(client.Call("terminate"), "terminate 1 reason=0");
  // After terminate the reason changes from 2 to 1, so the missing registration is reported ahead
  // of the missing store.
  EXPECT_EQ(client.Call("open Q 1"), "open 0 reason=1 q=0 name=Q");
}

}  // namespace
