// Storage queues between real processes: order, browsing and removal under
// the cursor, waits, the kinds of queue, names, and a full disk.
#include <signal.h>

#include <set>
#include <thread>

#include "tests/support/store_lock.h"
#include "tests/wydqueue/wyd_fixture.h"

namespace {

using StorageQueue = WydTest;

// One handle with these options can browse, get and put, so the tests can mix those calls on
// handle 1.
constexpr int kInput = WYD_OO_INPUT | WYD_OO_BROWSE | WYD_OO_OUTPUT;

TEST_F(StorageQueue, BrowseLeavesMessagesAndTheCursorRemovesOne) {
  ASSERT_EQ(Admin({"queue", "create", "LOG"}), 0);
  LineProcess& client = ClientWithQueue("LOG", kInput);
  for (const char* text : {"a", "b", "c"})
    ASSERT_EQ(client.Call(std::string("put 1 ") + text + " none"), "put 1 reason=0");
  // Each browse moves the handle's cursor one message on and leaves the message stored, so a stays
  // behind when b is returned.
  EXPECT_EQ(client.Call("get 1 browse none"), "get 1 reason=0 data=a");
  EXPECT_EQ(client.Call("get 1 browse none"), "get 1 reason=0 data=b");
  // The cursor get takes b, the message last browsed, and not a, the oldest one.
  EXPECT_EQ(client.Call("get 1 cursor none"), "get 1 reason=0 data=b");
  // The message under the cursor is gone now, so a second cursor get fails with reason 20 instead
  // of taking a neighbour.
  EXPECT_EQ(client.Call("get 1 cursor none"), "get 0 reason=20 data=");
  // Removing b does not reset the cursor: the next browse goes on to c rather than back to a.
  EXPECT_EQ(client.Call("get 1 browse none"), "get 1 reason=0 data=c");
  EXPECT_EQ(client.Call("get 1 browse none"), "get 0 reason=20 data=");
  EXPECT_EQ(Depth("LOG"), "2");
  // A second handle browses from the start.
  LineProcess& other = ClientWithQueue("LOG", kInput);
  EXPECT_EQ(other.Call("get 1 browse none"), "get 1 reason=0 data=a");
  // A plain get ignores the cursor and takes the oldest message left. With b already removed, the
  // two gets return a and then c.
  EXPECT_EQ(other.Call("get 1 get none"), "get 1 reason=0 data=a");
  EXPECT_EQ(other.Call("get 1 get none"), "get 1 reason=0 data=c");
}

TEST_F(StorageQueue, WaitsEndOnArrivalOrTimeOut) {
  ASSERT_EQ(Admin({"queue", "create", "WAIT"}), 0);
  LineProcess& getter = ClientWithQueue("WAIT", kInput);
  LineProcess& putter = ClientWithQueue("WAIT", kInput);
  // A wait that runs out gives the same reason 20 as a get without a wait on an empty queue.
  EXPECT_EQ(getter.Call("get 1 get none 50"), "get 0 reason=20 data=");
  // Send does not read the reply, which leaves the test free to drive the putter. Call would block
  // here, because the reply comes only after the put below.
  getter.Send("get 1 get none -1");
  EXPECT_EQ(putter.Call("put 1 late none"), "put 1 reason=0");
  EXPECT_EQ(getter.Reply(), "get 1 reason=0 data=late");
  // A put in a unit of work ends the wait only once committed.
  getter.Send("get 1 browse none 60000");
  EXPECT_EQ(putter.Call("put 1 held local"), "put 1 reason=0");
  EXPECT_EQ(putter.Call("commit"), "commit 1 reason=0");
  // The browse was given a long but finite wait, so a missed arrival would show up as a wrong
  // reply here and not as a hang.
  EXPECT_EQ(getter.Reply(), "get 1 reason=0 data=held");
}

// A store that another program holds is waited for a bounded time
// (WYD_BUSY_WAIT), then the call fails with reason 43, whether the client
// had its store open already or opens it under the lock; once the lock goes
// the calls go through again.
TEST_F(StorageQueue, ABusyStoreFailsTheCallAfterABoundedWait) {
  // This has to be set before the first process starts, since the children get their settings at
  // their start.
  settings_["WYD_BUSY_WAIT"] = "200";
  ASSERT_EQ(Admin({"queue", "create", "HELD"}), 0);
  LineProcess& open = ClientWithQueue("HELD", kInput);
  LineProcess& late = Client();
  // This client registers before the lock is taken but opens no queue yet, so its first open falls
  // under the lock. The other client already has its queue open.
  EXPECT_EQ(late.Call("client LATE").substr(0, 8), "client 1");
  {
    // The braces set how long the lock lasts: it is released at the end of the block, before the
    // calls that must succeed again.
    StoreLock lock(folder_ / "toolkit.db", StoreLock::kWriteTransaction);
    EXPECT_EQ(open.Call("put 1 x none"), "put 0 reason=43");
    EXPECT_EQ(open.Call("get 1 get none"), "get 0 reason=43 data=");
    // Only the first 16 characters are compared, which is just the result and the reason without
    // the handle and name that follow.
    EXPECT_EQ(late.Call("open HELD 7").substr(0, 16), "open 0 reason=43");
    EXPECT_NE(Admin({"queue", "depth", "HELD"}), 0);
  }
  EXPECT_EQ(open.Call("put 1 x none"), "put 1 reason=0");
  EXPECT_EQ(late.Call("open HELD 7").substr(0, 6), "open 1");
  // The message put by one process is read by the other, so both work on the store again after
  // their failures.
  EXPECT_EQ(late.Call("get 1 get none"), "get 1 reason=0 data=x");
}

// A program that holds the store in exclusive locking mode keeps every
// other one out, readers too: opening the store fails the same way.
TEST_F(StorageQueue, AStoreHeldExclusivelyFailsTheOpenAfterABoundedWait) {
  settings_["WYD_BUSY_WAIT"] = "200";
  ASSERT_EQ(Admin({"queue", "create", "HELD"}), 0);
  LineProcess& late = Client();
  EXPECT_EQ(late.Call("client LATE").substr(0, 8), "client 1");
  {
    // The queue is created before this point because the admin tool is locked out as well, as the
    // depth call below shows.
    StoreLock lock(folder_ / "toolkit.db", StoreLock::kExclusiveMode);
    EXPECT_EQ(late.Call("open HELD 7").substr(0, 16), "open 0 reason=43");
    EXPECT_NE(Admin({"queue", "depth", "HELD"}), 0);
  }
  EXPECT_EQ(late.Call("open HELD 7").substr(0, 6), "open 1");
}

TEST_F(StorageQueue, KindsOfQueue) {
  // The number is the most messages the queue holds. The third put in the table below runs into
  // it.
  ASSERT_EQ(Admin({"queue", "create", "SMALL", "depth", "2"}), 0);
  ASSERT_EQ(Admin({"queue", "create", "FAR", "remote"}), 0);
  LineProcess& client = Client();
  ASSERT_EQ(client.Call("client KINDS").substr(0, 8), "client 1");
  struct Case {
    const char* command;
    const char* reply;
  };
  // The rows run in order in one process and build on each other. The put of two is still
  // uncommitted but counts towards the depth of 2, so three fails with 31. Failed opens use up no
  // handle number: after SMALL as 1, FAR becomes 2 despite two refusals, and MADE becomes 3.
  // Handle 2 was opened with option 1, which allows no get, hence reason 8, while 9 was never
  // handed out, hence 7. MADE can be deleted while handle 3 is open, and the put through that
  // handle then reports 66 like a missing queue.
  const Case cases[] = {
      {"open SMALL 1", "open 1 reason=0 q=1 name=SMALL"},
      {"put 1 one none", "put 1 reason=0"},
      {"put 1 two local", "put 1 reason=0"},
      {"put 1 three none", "put 0 reason=31"},
      {"open FAR 2", "open 0 reason=13 q=0 name=FAR"},
      {"open FAR 4", "open 0 reason=13 q=0 name=FAR"},
      {"open FAR 1", "open 1 reason=0 q=2 name=FAR"},
      {"open NOWHERE 65", "open 0 reason=66 q=0 name=NOWHERE"},
      {"open NOWHERE 1 NOMODEL", "open 0 reason=66 q=0 name=NOWHERE"},
      {"delete NOWHERE", "delete 0 reason=66"},
      {"open MADE 7 ZEBUPERMMODEL", "open 1 reason=0 q=3 name=MADE"},
      {"open ZEBUPERMMODEL 1", "open 0 reason=8 q=0 name=ZEBUPERMMODEL"},
      {"get 2 get none", "get 0 reason=8 data="},
      {"get 9 get none", "get 0 reason=7 data="},
      {"delete MADE", "delete 1 reason=0"},
      {"put 3 gone none", "put 0 reason=66"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.Call(c.command), c.reply) << c.command;
}

TEST_F(StorageQueue, TemporaryQueuesGoAtCloseOrWithTheirOwner) {
  LineProcess& owner = Client();
  ASSERT_EQ(owner.Call("client OWNER").substr(0, 8), "client 1");
  // The dash leaves the choice of name to the toolkit, so the test has to take it from the reply
  // before it can ask for the depth.
  std::string opened = owner.Call("open - 35 ZEBUTEMPMODEL");
  ASSERT_EQ(opened.substr(0, 6), "open 1") << opened;
  std::string name = ReplyValue(opened, "name");
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(owner.Call("put 1 x none"), "put 1 reason=0");
  EXPECT_EQ(Depth(name), "1");
  EXPECT_EQ(owner.Call("close 1"), "close 1 reason=0");
  // The depth call fails because the close removed the queue, even though it still held a message.
  EXPECT_NE(Admin({"queue", "depth", name}), 0);

  opened = owner.Call("open SCRATCH 35 ZEBUTEMPMODEL");
  ASSERT_EQ(opened.substr(0, 6), "open 1") << opened;
  // The owner is ended without a close command. Waiting for it makes sure that it is gone before
  // the admin tool looks for the queue.
  owner.Kill();
  owner.Wait();
  EXPECT_NE(Admin({"queue", "depth", "SCRATCH"}), 0) << adminOutput_;
}

TEST_F(StorageQueue, NamesMustBePrintableAndFitTheField) {
  LineProcess& client = Client();
  ASSERT_EQ(client.Call("client NAMES").substr(0, 8), "client 1");
  // 132 characters is the longest name accepted. The same name with one more Q is refused further
  // down.
  const std::string longest(132, 'Q');
  EXPECT_EQ(client.Call("open " + longest + " 7").substr(0, 6), "open 1");
  // Names that would reach SQL as text are only ever bound parameters.
  EXPECT_EQ(client.Call("open x');DROP_TABLE_messages;-- 7").substr(0, 6), "open 1");
  // Creating another queue shows that the store still works after the name with SQL in it.
  EXPECT_EQ(Admin({"queue", "create", "Q2"}), 0) << adminOutput_;
  // The literal is split because a hex escape takes in every hex digit that follows, and B, A and
  // D are all hex digits.
  EXPECT_EQ(client.Call("open \x01" "BAD 7"), "open 0 reason=6 q=0 name=\x01" "BAD");
  EXPECT_NE(Admin({"queue", "create", longest + "Q"}), 0);
  EXPECT_NE(Admin({"queue", "create", "bad\tname"}), 0);
  EXPECT_NE(Admin({"queue", "create", ""}), 0);
}

TEST_F(StorageQueue, GetsReturnWholeMessages) {
  ASSERT_EQ(Admin({"queue", "create", "WHOLE"}), 0);
  LineProcess& client = ClientWithQueue("WHOLE", kInput);
  EXPECT_EQ(client.Call("put 1 0123456789 none"), "put 1 reason=0");
  // A buffer of 4 is too small for the 10 bytes. The call fails but reports the length needed and
  // leaves the message queued, so the next call with exactly 10 gets it.
  EXPECT_EQ(client.Call("small 1 4"), "small 0 reason=30 length=10");
  EXPECT_EQ(client.Call("small 1 10"), "small 1 reason=0 length=10");
}

// Concurrent putters and getters: nothing lost, nothing twice, and each
// putter's messages in the order it put them.
TEST_F(StorageQueue, ConcurrentPuttersAndGetters) {
  ASSERT_EQ(Admin({"queue", "create", "BUSY"}), 0);
  constexpr int kPutters = 3, kGetters = 3, kEach = 150;
  std::vector<LineProcess*> putters, getters;
  // Keeping pointers while more clients are added is sound because the fixture holds each process
  // through a unique_ptr, so growing its list does not move them.
  for (int i = 0; i < kPutters; ++i) putters.push_back(&ClientWithQueue("BUSY", kInput));
  for (int i = 0; i < kGetters; ++i) getters.push_back(&ClientWithQueue("BUSY", kInput));
  // All putters are started with Send before any reply is read, so that they run at the same time
  // as each other and the first drain.
  for (int i = 0; i < kPutters; ++i)
    putters[i]->Send("putn 1 p" + std::to_string(i) + " " + std::to_string(kEach) + " none");
  std::vector<std::vector<std::string>> got(kGetters);
  // The first round competes with the putters. The later rounds pick up what was put after a
  // getter had already finished draining.
  for (int round = 0; round < 4; ++round) {
    for (int g = 0; g < kGetters; ++g) getters[g]->Send("drain 1");
    for (int g = 0; g < kGetters; ++g) {
      for (std::string line = getters[g]->ReadLine(); line.rfind("drain", 0) != 0;
           line = getters[g]->ReadLine())
        got[g].push_back(line.substr(4));
    }
    // Each putter sends one reply, so it is read in one round only. After that every message is in
    // the queue.
    if (round == 0) {
      for (LineProcess* putter : putters) EXPECT_EQ(putter->Reply(), "putn 1 reason=0");
    }
  }
  std::set<std::string> all;
  size_t total = 0;
  for (int g = 0; g < kGetters; ++g) {
    // Order can be checked only within what one getter received, so each getter starts afresh.
    // Starting at -1 lets index 0 pass the strict comparison.
    std::vector<int> last(kPutters, -1);
    for (const std::string& text : got[g]) {
      all.insert(text);
      ++total;
      // The text is p, the putter's digit, one separator and the index, so the index starts at
      // position 3. One digit is enough for three putters.
      int putter = text[1] - '0';
      int index = std::stoi(text.substr(3));
      EXPECT_GT(index, last[putter]) << text;
      last[putter] = index;
    }
  }
  // 3 putters with 150 messages each make 450. The total alone could hide one message lost and
  // another received twice, but then the set would hold only 449.
  EXPECT_EQ(total, size_t{kPutters * kEach});
  EXPECT_EQ(all.size(), total);
}

// A full disk: the put fails with a reason and leaves nothing behind; later
// puts within the limit are whole.
TEST_F(StorageQueue, FullDiskStoresNothingHalfWay) {
  ASSERT_EQ(Admin({"queue", "create", "FULL"}), 0);
  LineProcess& client = ClientWithQueue("FULL", kInput);
  ASSERT_EQ(client.Call("put 1 before none"), "put 1 reason=0");
  // The limit is set after the first message is stored and through the client's own command, so
  // the admin tool can still read the store later.
  ASSERT_EQ(client.Call("filesize 1"), "filesize");
  const std::string big(200000, 'x');
  EXPECT_EQ(client.Call("put 1 " + big + " none"), "put 0 reason=42");
  // The client is ended before the dump, so the dump shows what a separate process finds in the
  // store afterwards.
  client.CloseInput();
  client.Wait();
  EXPECT_EQ(Admin({"queue", "dump", "FULL"}), 0) << adminOutput_;
  // The hex is the six bytes of "before". No part of the 200000-byte message appears.
  EXPECT_EQ(adminOutput_, "message 6 1 6265666f7265\n");
}

}  // namespace
