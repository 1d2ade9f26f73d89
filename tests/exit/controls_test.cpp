// The agent's trace controls as the platform fetches them, with their
// countdowns and time limits, and the numbering of theme tags, through a
// stand-in platform process.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "foundation/sysv/zeb_common_area.h"
#include "tests/exit/exit_support.h"
#include "testkit/stopped_process.h"

namespace {

using Controls = ExitTest;

// The semaphore set of the anchor lock of the area under prefix, opened as
// any process of the agent's group can; -1 when there is none.
int AnchorLockSet(const std::string& prefix) {
  const std::string path = "/tmp/" + prefix + "_veskuvo.shm";
  const key_t areaKey = ftok(path.c_str(), FixtureKeyFileId());
  void* area = shmat(shmget(areaKey, 0, 0), nullptr, SHM_RDONLY);
  if (area == reinterpret_cast<void*>(-1)) return -1;
  const key_t key = static_cast<const CommonArea*>(area)->anchor_lock.key.key;
  shmdt(area);
  return semget(key, 0, 0);
}

// The end-to-end and in-flight words of a status reply.
std::string Styles(ScriptedProcess& platform) {
  std::string reply = platform.Call("status");
  return Field(reply, "etestyle") + "/" + Field(reply, "inflight");
}

TEST_F(Controls, StatusCarriesTheReturnAddressAndTag) {
  StartAgent(30);
  agent_->Call("http http://10.1.2.3:1920;host:1921");
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  element.Call("initdtl perftype 0x80");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  EXPECT_EQ(element.Call("status"),
            "status 1 perftype=80 etestyle=0 inflight=0 tag=0.1 "
            "catcher=http://10.1.2.3:1920;host:1921");
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

// A process stopped anywhere in its control checks (a signal, a debugger,
// a frozen group) holds up no other process: while it stays stopped,
// another process's checks and a new registration answer. The busy process
// is stopped again and again, until it is caught holding the anchor lock or
// so often that checks that took the lock would have been caught.
TEST_F(Controls, AProcessStoppedInItsControlChecksHoldsUpNoOther) {
  StartAgent(30);
  ScriptedProcess& busy = StartPlatform("business", "QUOTES");
  ScriptedProcess& other = StartPlatform("business", "SMALLQ");
  ASSERT_EQ(busy.Call("initialize"), "initialize 1");
  ASSERT_EQ(other.Call("initialize"), "initialize 1");
  const int lock = AnchorLockSet(prefix_);
  ASSERT_GE(lock, 0);
  busy.Send("checks 1000000000");
  bool holding = false;
  for (int stop = 0; stop < 300 && !holding; ++stop) {
    if (stop > 0) kill(busy.Pid(), SIGCONT);
    ASSERT_TRUE(StopProcess(busy.Pid()));
    holding = semctl(lock, 0, GETVAL) == 1 && semctl(lock, 0, GETPID) == busy.Pid();
  }
  EXPECT_FALSE(holding);

  EXPECT_EQ(other.Call("checks 3"), "checks 1 1 terminate=0");
  ScriptedProcess& late = StartPlatform("business", "QUOTES");
  EXPECT_EQ(late.Call("initialize"), "initialize 1");
  EXPECT_EQ(late.Call("checkterm"), "checkterm 1 terminate=0");

  busy.Kill();
  busy.Wait();
  EXPECT_EQ(other.Call("terminate"), "terminate 1");
  EXPECT_EQ(late.Call("terminate"), "terminate 1");
}

TEST_F(Controls, CountedRequestsEndWithTheirLastMessage) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  agent_->Call("ete 0 2 3600 3 0 0");
  agent_->Call("inflight 0 16 3600 2 0");
  EXPECT_EQ(Styles(element), "2/10");
  EXPECT_EQ(Styles(element), "2/0");
  EXPECT_EQ(Styles(element), "0/0");
  EXPECT_EQ(Styles(element), "0/0");
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

TEST_F(Controls, TimedRequestsEndAtTheirSecond) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  agent_->Call("ete 0 2 3600 0 0 0");
  agent_->Call("inflight 0 16 3600 0 0");
  EXPECT_EQ(Styles(element), "2/10");
  EXPECT_EQ(Styles(element), "2/10");
  agent_->Call("ete 0 2 0 0 0 0");
  agent_->Call("inflight 0 16 -5 0 0");
  EXPECT_EQ(Styles(element), "0/0");
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

TEST_F(Controls, InitialStylesAndOpenRequests) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  element.Call("initdtl etestyle 0x101");
  element.Call("initdtl inflight 0x4");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  // The summary bit from the initial style; other bits of both words kept.
  EXPECT_EQ(Styles(element), "101/14");
  agent_->Call("ete 0 0 0 0 2 0");
  EXPECT_EQ(Styles(element), "102/14");
  EXPECT_EQ(element.Call("terminate"), "terminate 1");

  ScriptedProcess& client = StartPlatform("client", "ORDERCLIENT");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");
  EXPECT_EQ(Styles(client), "0/0");
  agent_->Call("ete 1 0 0 0 0 1");
  agent_->Call("inflight 1 0 0 0 3");
  EXPECT_EQ(Styles(client), "1/10");
  EXPECT_EQ(client.Call("terminate"), "terminate 1");
}

TEST_F(Controls, TagsAreNumberedPerProcess) {
  ScriptedProcess& client = StartPlatform("client", "ORDERCLIENT");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");
  EXPECT_EQ(client.Call("tag 1 0 0"), "tag 1 index=1 tag=1.0");
  EXPECT_EQ(client.Call("tag 1 0 0"), "tag 1 index=2 tag=1.0");
  EXPECT_EQ(client.Call("tag 2 0 1 1.0"), "tag 1 index=1 tag=1.1");
  EXPECT_EQ(client.Call("tag 3 0 1 1.1"), "tag 1 index=1 tag=1.1.2.0");
  EXPECT_EQ(client.Call("tag 13 2 1 1.1.2.0"), "tag 1 index=1 tag=1.1.2.0.CLOSETHEME.0");
  EXPECT_EQ(client.Call("tag 1 0 0"), "tag 1 index=3 tag=1.0");
  // An Index the process never gave out is numbered all the same; one past
  // the table is left as it came.
  EXPECT_EQ(client.Call("tag 2 0 9 1.0"), "tag 1 index=9 tag=1.1");
  EXPECT_EQ(client.Call("tag 2 0 11 1.0"), "tag 1 index=11 tag=1.0");
  EXPECT_EQ(client.Call("terminate"), "terminate 1");
  EXPECT_EQ(client.Call("tag 1 0 0"), "tag 1 index=0 tag=");
}

}  // namespace
