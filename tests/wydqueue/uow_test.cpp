// Units of work across real processes: puts and destructive gets stay
// invisible until commit, and every other end undoes them.
#include <signal.h>
#include <sqlite3.h>

#include "platform/wyd/wyd_store.h"
#include "tests/wydqueue/wyd_fixture.h"

namespace {

using UnitOfWork = WydTest;

// Only kCommit makes a unit's work last; the tests compare with it and expect any other value to
// undo the work. The value's number also ends the queue names, so kKill (5) uses PUTS.5 and
// GETS.5.
enum class End { kCommit, kRollback, kTerminate, kExit, kCrash, kKill };

struct Case {
  const char* name;
  End end;
};

const Case kEnds[] = {
    {"commit", End::kCommit},       {"rollback", End::kRollback}, {"terminate", End::kTerminate},
    {"normal exit", End::kExit},    {"_exit", End::kCrash},       {"kill -9", End::kKill},
};

// Ends the client's unit of work in the case's way.
void Finish(LineProcess& client, End end) {
  switch (end) {
    case End::kCommit:
      EXPECT_EQ(client.Call("commit"), "commit 1 reason=0");
      break;
    case End::kRollback:
      EXPECT_EQ(client.Call("rollback"), "rollback 1 reason=0");
      break;
    case End::kTerminate:
      EXPECT_EQ(client.Call("terminate"), "terminate 1 reason=0");
      break;
    case End::kExit:
      client.CloseInput();
      EXPECT_EQ(client.Wait(), 0);
      break;
    case End::kCrash:
      client.Send("exit");
      EXPECT_EQ(client.Wait(), 0);
      break;
    case End::kKill:
      client.Kill();
      // The exit value is not compared, since a killed process has no normal one. Waiting keeps
      // the caller from reading the depth while the client may still be alive.
      client.Wait();
      break;
  }
}

TEST_F(UnitOfWork, PutsShowOnlyOnceCommitted) {
  for (const Case& c : kEnds) {
    SCOPED_TRACE(c.name);
    std::string queue = std::string("PUTS.") + std::to_string(static_cast<int>(c.end));
    ASSERT_EQ(Admin({"queue", "create", queue}), 0) << adminOutput_;
    LineProcess& putter = ClientWithQueue(queue, WYD_OO_OUTPUT);
    LineProcess& reader = ClientWithQueue(queue, WYD_OO_INPUT);
    EXPECT_EQ(putter.Call("put 1 first local"), "put 1 reason=0");
    // "local" joins the putter's unit and "none" stays outside it, so the same handle leaves one
    // pending and one visible message, and the depth is 1, not 2.
    EXPECT_EQ(putter.Call("put 1 outside none"), "put 1 reason=0");
    EXPECT_EQ(Depth(queue), "1");
    EXPECT_EQ(reader.Call("get 1 get none"), "get 1 reason=0 data=outside");
    EXPECT_EQ(reader.Call("get 1 get none"), "get 0 reason=20 data=");
    Finish(putter, c.end);
    // The reader has already taken "outside", so this depth counts just "first": 1 when committed,
    // 0 when undone.
    EXPECT_EQ(Depth(queue), c.end == End::kCommit ? "1" : "0");
  }
}

TEST_F(UnitOfWork, TakenMessagesComeBackUnlessCommitted) {
  for (const Case& c : kEnds) {
    SCOPED_TRACE(c.name);
    std::string queue = std::string("GETS.") + std::to_string(static_cast<int>(c.end));
    std::string file = folder_ / "message";
    WriteFile(file, "kept");
    ASSERT_EQ(Admin({"queue", "create", queue}), 0) << adminOutput_;
    ASSERT_EQ(Admin({"queue", "put", queue, file}), 0) << adminOutput_;
    LineProcess& getter = ClientWithQueue(queue, WYD_OO_INPUT);
    LineProcess& other = ClientWithQueue(queue, WYD_OO_INPUT | WYD_OO_BROWSE);
    EXPECT_EQ(getter.Call("get 1 get default"), "get 1 reason=0 data=kept");
    EXPECT_EQ(other.Call("get 1 browse none"), "get 0 reason=20 data=");
    EXPECT_EQ(Depth(queue), "0");
    Finish(getter, c.end);
    EXPECT_EQ(Depth(queue), c.end == End::kCommit ? "0" : "1");
    if (c.end != End::kCommit) {
      // Beyond the depth, this shows that the message came back with its data and that another
      // client can take it.
      EXPECT_EQ(other.Call("get 1 get none"), "get 1 reason=0 data=kept");
    }
  }
}

// One unit of work spans every queue of the handle.
TEST_F(UnitOfWork, SpansTheHandlesQueues) {
  ASSERT_EQ(Admin({"queue", "create", "A"}), 0);
  ASSERT_EQ(Admin({"queue", "create", "B"}), 0);
  LineProcess& client = ClientWithQueue("A", WYD_OO_OUTPUT);
  EXPECT_EQ(client.Call("open B 1").substr(0, 6), "open 1");
  EXPECT_EQ(client.Call("put 1 a global"), "put 1 reason=0");
  // The command's first number is the queue handle, 2 for B; the reply's first number is the
  // result, so it is 1 here too.
  EXPECT_EQ(client.Call("put 2 b local"), "put 1 reason=0");
  EXPECT_EQ(client.Call("rollback"), "rollback 1 reason=0");
  // Depth returns text, so + joins the two depths instead of adding them: "00" means both queues
  // are empty, "11" one message in each.
  EXPECT_EQ(Depth("A") + Depth("B"), "00");
  EXPECT_EQ(client.Call("put 1 a local"), "put 1 reason=0");
  EXPECT_EQ(client.Call("put 2 b local"), "put 1 reason=0");
  EXPECT_EQ(client.Call("commit"), "commit 1 reason=0");
  EXPECT_EQ(Depth("A") + Depth("B"), "11");
}

// A commit or rollback finds the unit's rows through an index, never by
// reading the whole store: its cost is the same on an empty and a full
// store. The store's own plan for each statement tells.
TEST_F(UnitOfWork, EndingAUnitOfWorkReadsOnlyItsOwnRows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder_ / "toolkit.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  for (bool commit : {true, false}) {
    for (const char* sql : WydStore::EndUowStatements(commit)) {
      SCOPED_TRACE(sql);
      sqlite3_stmt* plan = nullptr;
      // EXPLAIN QUERY PLAN describes the statement without running it, so its parameters need no
      // values and a read-only connection is enough.
      ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1,
                                   &plan, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      int steps = 0;
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        EXPECT_EQ(detail.rfind("SEARCH ", 0), 0u) << detail;
        // A full read would begin with SCAN. The text must also name an ordinary index: a search
        // by integer primary key or by a covering index is worded differently and fails here.
        EXPECT_NE(detail.find(" USING INDEX "), std::string::npos) << detail;
        ++steps;
      }
      // With no plan rows the loop above would check nothing and pass; a second row would mean the
      // statement reads more than one source.
      EXPECT_EQ(steps, 1);
      // SQLite refuses to close a connection that still has unfinalized statements, so each plan
      // is released before the next.
      sqlite3_finalize(plan);
    }
  }
  sqlite3_close(db);
}

}  // namespace
