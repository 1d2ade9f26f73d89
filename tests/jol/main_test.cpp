// The main loop and its shutdown, identity, subnodes and exception frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/jol/control_protocol.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "tests/jol/jol_test_env.h"
#include "tests/jol/test_table.h"

namespace {

// Checks jolmain from startup to shutdown, then the identity, subnode and exception-frame calls,
// which need no loop. Loader is the startup hook: it records its thread and its calls in these
// globals and leaves a timer and a subnode behind, so that a test can see the shutdown remove
// them. MainLoop runs jolmain on a second thread and takes the appearance of the control socket as
// the sign that startup is done. Subnodes are shared by the whole process, so the test of them
// clears the list before and after.
std::thread::id loader_thread;
int loader_calls = 0;
QNRA_Timerspec* loader_timer = nullptr;

QNRA_Timerspec* Ignore(QNRA_Timerspec* spec) { return spec; }

int Loader() {
  loader_thread = std::this_thread::get_id();
  ++loader_calls;
  // Static, because the timer stays armed after Loader returns and is still referred to through
  // loader_timer.
  static QNRA_Timerspec timer{3600, 0, "Activity", Ignore, nullptr, nullptr};
  static const QNRA_Timeval period{3600, 0};
  loader_timer = &timer;
  EXPECT_EQ(QNRA_add_timer(&timer, &period), 0);
  UVO_Subnode_Register("Order0001:testhost:EB", "0000000000000000400000000000000000000000000",
                       "EB", "03.01.00");
  UVO_Subnode_SendRequest();
  return 0;
}

bool SocketExists() {
  struct stat info;
  return stat(jol::SocketPath(program_invocation_short_name).c_str(), &info) == 0;
}

// Runs jolmain with args on its own thread.
class MainLoop {
 public:
  // The thread uses this object's members through the captured pointer, and argv points into
  // args_, so the object must stay in place while the loop runs.
  explicit MainLoop(std::vector<std::string> args) : args_(std::move(args)) {
    result_ = std::async(std::launch::async, [this] {
      thread_ = std::this_thread::get_id();
      std::vector<char*> argv;
      for (std::string& arg : args_) argv.push_back(arg.data());
      return jolmain(static_cast<int>(argv.size()), argv.data());
    });
  }
  // Waits until the control socket exists.
  bool WaitServing() {
    for (int i = 0; i < 3000 && !SocketExists(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return SocketExists();
  }
  // Can be called once only, since get() empties the future.
  int Stop() {
    UVO_Shutdown(1);
    return result_.get();
  }
  // Read it only after WaitServing has returned true: the thread stores its id before it enters
  // jolmain.
  std::thread::id thread() const { return thread_; }

 private:
  std::vector<std::string> args_;
  std::thread::id thread_;
  // Declared last and so destroyed first: the future's destructor waits for the thread, which
  // still uses the members above.
  std::future<int> result_;
};

TEST(Main, LoaderRunsOnceOnTheCallingThreadAndShutdownEndsTheLoop) {
  ASSERT_EQ(UVO_RegisterAgentLoader(Loader), 0);
  // A null loader is refused and the earlier one stays in place, as the single call counted below
  // shows.
  EXPECT_EQ(UVO_RegisterAgentLoader(nullptr), JOL_BAD_ARGUMENT);
  loader_calls = 0;
  MainLoop loop({"zebapipe", "fast"});
  ASSERT_TRUE(loop.WaitServing());
  EXPECT_EQ(loader_calls, 1);
  EXPECT_EQ(loader_thread, loop.thread());
  // A second jolmain returns at once while the first is running.
  EXPECT_EQ(jolmain(0, nullptr), JOL_BUSY);
  ASSERT_EQ(jol::ListSubnodes().size(), 1u);
  EXPECT_EQ(loop.Stop(), 0);
  EXPECT_FALSE(SocketExists());
  EXPECT_EQ(QNRA_cancel_timer(loader_timer), JOL_NOT_FOUND);  // cancelled at shutdown
  EXPECT_TRUE(jol::ListSubnodes().empty());
}

TEST(Main, ShutdownRequestedBeforeTheLoopStillEndsIt) {
  ASSERT_EQ(UVO_RegisterAgentLoader(Loader), 0);
  loader_calls = 0;
  // The request is remembered until a loop starts. The loader still runs once before that loop
  // ends.
  UVO_Shutdown(1);
  UVO_Shutdown(1);
  std::vector<std::string> args{"zebadir", "other"};
  std::vector<char*> argv{args[0].data(), args[1].data()};
  EXPECT_EQ(jolmain(2, argv.data()), 0);
  EXPECT_EQ(loader_calls, 1);
  std::ifstream log(QNUVO_log_file());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Argument ignored: other"), std::string::npos) << text;
}

TEST(Main, ShutdownWithLiveRequestsDeletesTheirObjects) {
  // Declared before the loop, so that the manager outlives it even if an assertion leaves the test
  // early.
  TestManager manager;
  ASSERT_EQ(TableManager::RegisterWithManager(&manager), 0u);
  MainLoop loop({"zebapipe"});
  ASSERT_TRUE(loop.WaitServing());
  int plain, sampling;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &plain).ok());
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB", .interval = 1}, &sampling).ok());
  ASSERT_TRUE(jol::StartSampling(sampling).ok());
  EXPECT_EQ(TestState().live, 2);
  EXPECT_EQ(loop.Stop(), 0);
  EXPECT_EQ(TestState().live, 0);
  EXPECT_TRUE(jol::ListRequests().empty());
  EXPECT_EQ(jol::FindTable("TESTTAB"), &manager);  // the table stays registered
}

TEST(Identity, SettersAndHostNames) {
  EXPECT_STREQ(UVO_GetHostname(), "testhost.example");  // JOL_HOSTNAME
  ASSERT_EQ(UVO_SetProduct("EB", "03.01.00"), 0);
  ASSERT_EQ(UVO_SetCurrency(2, 10), 0);
  ASSERT_EQ(UVO_SetAffinity("0000000000000000800000000000000000000000000"), 0);
  ASSERT_EQ(UVO_SetSubsystemId("Vesk"), 0);
  // The part after the colon is the product until a node type is set; from then on it is the node
  // type.
  EXPECT_STREQ(UVO_GetOriginnode(), "testhost.example:EB");  // product without node type
  ASSERT_EQ(UVO_SetNodeType("NT"), 0);
  ASSERT_EQ(UVO_SetHostname("TESTHOST"), 0);
  EXPECT_STREQ(UVO_GetHostname(), "testhost.example");  // not changed by the setter
  EXPECT_STREQ(UVO_GetOriginnode(), "TESTHOST:NT");
  // 40 characters and a suffix are too long, so the origin node is cut to 32.
  ASSERT_EQ(UVO_SetHostname(std::string(40, 'H').c_str()), 0);
  EXPECT_EQ(strlen(UVO_GetOriginnode()), 32u);
  EXPECT_EQ(UVO_SetAffinity(nullptr), JOL_BAD_ARGUMENT);
  jol::Identity identity = jol::CurrentIdentity();
  EXPECT_EQ(identity.product, "EB");
  EXPECT_EQ(identity.version, "03.01.00");
  EXPECT_EQ(identity.currency_minor, 10);
  EXPECT_EQ(identity.subsystem_id, "Vesk");
}

TEST(Subnodes, ChangesTakeEffectWhenSent) {
  jol::ClearSubnodes();
  const char* affinity = "0000000000000000200000000000000000000000000";
  ASSERT_EQ(UVO_Subnode_Register("B0001:host:EB", affinity, "EB", "03.01.00"), 0);
  ASSERT_EQ(UVO_Subnode_Register("A0001:host:EB", affinity, "EB", "03.01.00"), 0);
  EXPECT_TRUE(jol::ListSubnodes().empty());
  ASSERT_EQ(UVO_Subnode_SendRequest(), 0);
  auto list = jol::ListSubnodes();
  ASSERT_EQ(list.size(), 2u);
  // B0001 was registered first but A0001 is listed first: the list is ordered by name.
  EXPECT_EQ(list[0].name, "A0001:host:EB");
  EXPECT_EQ(list[0].affinity, affinity);
  ASSERT_EQ(UVO_Subnode_Deregister("B0001:host:EB"), 0);
  ASSERT_EQ(UVO_Subnode_SendRequest(), 0);
  ASSERT_EQ(jol::ListSubnodes().size(), 1u);
  EXPECT_EQ(UVO_Subnode_Register(std::string(33, 'x').c_str(), affinity, "EB", "1"),
            JOL_BAD_ARGUMENT);
  EXPECT_EQ(UVO_Subnode_Register("", affinity, "EB", "1"), JOL_BAD_ARGUMENT);
  EXPECT_EQ(UVO_Subnode_Deregister(nullptr), JOL_BAD_ARGUMENT);
  jol::ClearSubnodes();
}

TEST(ExceptionFrame, ReportsWhatLeftTheBlock) {
  int reached = 0;
  EXPECT_EQ(EXF1_Thread([&] { reached = 1; }), 0);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(EXF1_Thread([] { EXF1__DropFrame(77); }), 77);
  // A dropped code of 0 would look like a normal end, so it is reported as an unknown fault.
  EXPECT_EQ(EXF1_Thread([] { EXF1__DropFrame(0); }), EXF1_FAULT_UNKNOWN);
  EXPECT_EQ(EXF1_Thread([] { throw std::runtime_error("x"); }), EXF1_FAULT_EXCEPTION);
  // bad_alloc is a std::exception too, so it has to be told apart before the general case.
  EXPECT_EQ(EXF1_Thread([] { throw std::bad_alloc(); }), EXF1_FAULT_NO_MEMORY);
  EXPECT_EQ(EXF1_Thread([] { throw 5; }), EXF1_FAULT_UNKNOWN);
  // Dropping a frame leaves only the innermost one: the inner block gives 5, and the outer block
  // goes on to give its own 6.
  int inner = -1;
  EXPECT_EQ(EXF1_Thread([&] {
              inner = EXF1_Thread([] { EXF1__DropFrame(5); });
              EXF1__DropFrame(6);
            }),
            6);
  EXPECT_EQ(inner, 5);
}

}  // namespace
