// The cost of a unit of work in the toolkit stand-in's store, on an empty
// store and on a full one. Each round moves one message of 2 KiB from one
// storage queue to another through the toolkit's calls, as a TRANSFER
// between queues does: a destructive get and a put, either inside the
// client's unit of work followed by a commit (SYNCPOINT(1)), or outside it
// (no syncpoint, the baseline). The rounds run first on an empty store, then
// again after the store has been filled with committed messages of 2 KiB in
// other queues (straight into the database, in one transaction). The two
// kinds of round take turns. Prints the median time per round of each kind
// with the store's size, and last the
// ratio of a round with commit on the full store to one on the empty store
// (1 when a commit costs the same whatever the store holds).
//
// Usage: uowcommit [messages in the full store, default 15000] [rounds,
// default 200] [folder, default /tmp]. Build it in a release build; the
// sanitizers distort the figures.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "platform/wyd/wyd_toolkit.h"
#include "testkit/temp_folder.h"

namespace {

constexpr size_t kMessageBytes = 2048;
constexpr uint32_t kFillQueueDepth = 5000;  // the default depth of a queue

[[noreturn]] void Fail(const char* what) {
  WYDERROR error{};
  wydGetLastError(&error);
  fprintf(stderr, "uowcommit: %s failed (reason %u)\n", what, error.reason);
  exit(1);
}

uint32_t client = 0;
std::string payload(kMessageBytes, 'm');

uint32_t Open(const char* name, uint32_t options) {
  WYDSQOPEN_2 open{};
  open.eyeCatcher = WYD_EYE_SQOPEN;
  open.version = 2;
  open.options = options;
  memcpy(open.queueName, name, strlen(name));
  uint32_t queue = 0;
  if (!wydOpenStorageQueue(client, &open, &queue)) Fail("open");
  return queue;
}

void Put(uint32_t queue, uint32_t syncType) {
  WYDMESSAGE message{};
  message.msg.eyeCatcher = WYD_EYE_MSG;
  message.msg.version = 3;
  message.msg.persistence = 1;
  message.msg.dataLength = message.msg.data.length = static_cast<uint32_t>(payload.size());
  message.data = payload.data();
  WYDPUTOPTS_3 options{};
  options.eyeCatcher = WYD_EYE_PUTOPTS;
  options.version = 3;
  WYDSYNC sync{WYD_EYE_SYNC, 1, 0, syncType};
  if (!wydPutToStorageQueue(client, queue, &message, &options, &sync, nullptr)) Fail("put");
}

// A destructive get; false when the queue has no message.
bool Take(uint32_t queue, uint32_t syncType) {
  WYDMESSAGE message{};
  message.msg.eyeCatcher = WYD_EYE_MSG;
  message.msg.version = 3;
  message.msg.data.word0 = 1;  // the toolkit allocates the buffer
  WYDGETOPTS_3 options{};
  options.eyeCatcher = WYD_EYE_GETOPTS;
  options.version = 3;
  WYDSYNC sync{WYD_EYE_SYNC, 1, 0, syncType};
  if (!wydGetFromStorageQueue(client, queue, &message, &options, &sync, nullptr)) return false;
  wydFreeBuffer(client, &message);
  return true;
}

// Microseconds of one move from source to destination, in a unit of work
// with its commit or outside any.
double Move(uint32_t source, uint32_t destination, bool commit) {
  const uint32_t syncType = commit ? WYD_SYNC_LOCAL : WYD_SYNC_NONE;
  Put(source, WYD_SYNC_NONE);
  auto start = std::chrono::steady_clock::now();
  if (!Take(source, syncType)) Fail("get");
  Put(destination, syncType);
  if (commit) {
    WYDSYNC sync{WYD_EYE_SYNC, 1, 0, WYD_SYNC_LOCAL};
    if (!wydCommit(client, &sync)) Fail("commit");
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Committed messages in queues FILL.n of the default depth, in one
// transaction of the bench's own connection.
void Fill(const std::string& database, int messages) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) Fail("fill open");
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* queue = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO queues(name, depth) VALUES(?, ?)", -1, &queue,
                     nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO messages(queue, data, persistent) VALUES(?, ?, 1)", -1,
                     &insert, nullptr);
  for (int i = 0; i < messages; ++i) {
    const std::string name = "FILL." + std::to_string(i / kFillQueueDepth);
    if (i % kFillQueueDepth == 0) {
      sqlite3_bind_text(queue, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(queue, 2, kFillQueueDepth);
      sqlite3_step(queue);
      sqlite3_reset(queue);
    }
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("fill insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(queue);
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("fill commit");
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv,
                           "[messages in the full store, default 15000 [rounds, default 200 "
                           "[folder, default /tmp]]]",
                           "A unit of work in the toolkit stand-in's store, on an empty and on a "
                           "full store.");
  const int messages =
      static_cast<int>(arguments.Number("messages in the full store", 15000, 1, 100000000));
  const int rounds = static_cast<int>(arguments.Number("rounds", 200, 1, 10000000));
  const std::string base = arguments.Text("/tmp");
  arguments.End();
  const TempFolder temp(base, "uowcommit");
  if (temp.path().empty()) Fail("mkdtemp");
  const std::string& folder = temp.path();
  setenv("WYDDATADIR", folder.c_str(), 1);
  const std::string database = folder + "/toolkit.db";

  WYDAPPDEF_2 appdef{};
  appdef.eyeCatcher = WYD_EYE_APPDEF;
  appdef.version = 2;
  memcpy(appdef.name, "UOWBENCH", 8);
  if (!wydClientInitialize(&appdef, &client)) Fail("client");
  const uint32_t source = Open("BENCH.SOURCE", WYD_OO_INPUT | WYD_OO_OUTPUT);
  const uint32_t destination = Open("BENCH.DESTINATION", WYD_OO_INPUT | WYD_OO_OUTPUT);

  struct Row {
    const char* store;
    double megabytes;
    double plain;
    double committed;
  };
  std::vector<Row> rows;
  auto measure = [&](const char* store) {
    // The destination is emptied so that its depth never limits the rounds.
    while (Take(destination, WYD_SYNC_NONE)) {
    }
    // The two kinds take turns, so that both see the same disk.
    std::vector<double> plain, committed;
    for (int i = 0; i < rounds; ++i) {
      plain.push_back(Move(source, destination, false));
      committed.push_back(Move(source, destination, true));
    }
    struct stat st {};
    stat(database.c_str(), &st);
    rows.push_back({store, st.st_size / 1048576.0, Median(plain), Median(committed)});
  };
  measure("empty");
  Fill(database, messages);
  measure("full");

  printf("%-6s %9s %22s %22s %8s\n", "store", "MiB", "move, no unit (us)", "move + commit (us)",
         "ratio");
  for (const Row& row : rows)
    printf("%-6s %9.1f %22.0f %22.0f %8.2f\n", row.store, row.megabytes, row.plain, row.committed,
           row.committed / row.plain);
  printf("commit round full / empty store: %.2f\n", rows[1].committed / rows[0].committed);
  wydTerminate(&client);
  return 0;
}
