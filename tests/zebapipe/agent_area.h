// The running agent's shared area and its application table, attached by a
// test as any process of the agent's group attaches them: through the
// area's key file, and the table's key that the area names; and platform
// processes registered with the agent, seen through its routers' trace.
#ifndef ZEB_TESTS_ZEBAPIPE_AGENT_AREA_H_
#define ZEB_TESTS_ZEBAPIPE_AGENT_AREA_H_

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/sysv/zeb_common_area.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

// The path of the agent's key file of suffix (".shm", ".sem.alive",
// ".sem.args") in the sandbox.
inline std::string AgentKeyFile(const ZebapipeSandbox& sandbox, const std::string& suffix) {
  return "/tmp/" + sandbox.prefix() + "_veskuvo" + suffix;
}

// The key that the agent's key file of suffix gives; -1 without the file.
inline key_t AgentKey(const ZebapipeSandbox& sandbox, const std::string& suffix) {
  return ftok(AgentKeyFile(sandbox, suffix).c_str(), sandbox.KeyFileId());
}

// The area of the running agent; null when it cannot be attached.
inline CommonArea* AttachArea(const ZebapipeSandbox& sandbox) {
  void* area = shmat(shmget(AgentKey(sandbox, ".shm"), 0, 0), nullptr, 0);
  return area != reinterpret_cast<void*>(-1) ? static_cast<CommonArea*>(area) : nullptr;
}

// Its application table, attached the same way.
inline ApplicationEntry* AttachTable(const CommonArea* area) {
  void* table = shmat(shmget(area->entry_shm_info.key.key, 0, 0), nullptr, 0);
  return table != reinterpret_cast<void*>(-1) ? static_cast<ApplicationEntry*>(table) : nullptr;
}

// What the routers hand to their cache threads appears in the router trace.
inline constexpr char kRouterTrace[] = "ZEB.agent.router";
inline constexpr char kHandedOver[] = "Cache data type = ";
// The router's line after each batch, once the batch's records count as
// handed over (an agent killed from then on has not taken them with it).
inline constexpr char kBatchHandedOver[] = "Records handed over = ";

// The records that the agent's batches have handed over, as their last
// trace lines count them.
inline uint64_t RecordsHandedOver(const std::string& output) {
  uint64_t handed = 0;
  for (size_t at = output.find(kBatchHandedOver); at != std::string::npos;
       at = output.find(kBatchHandedOver, at + 1))
    handed += strtoull(output.c_str() + at + strlen(kBatchHandedOver), nullptr, 10);
  return handed;
}

// Waits until the agent's batches have handed records records over.
inline bool WaitUntilHandedOver(ZebapipeSandbox& sandbox, pid_t agent, uint64_t records) {
  return ZebapipeSandbox::WaitFor([&] { return RecordsHandedOver(sandbox.Output(agent)) >= records; });
}

// Ends a process the way the platform does.
inline void EndProcess(PlatformProcess* platform) {
  EXPECT_EQ(platform->Call("terminate"), "terminate 1");
  EXPECT_EQ(platform->Call("exit"), "");
  EXPECT_EQ(platform->Wait(), 0);
}

// Starts the agent with the trace of what its routers hand over; its pid,
// or -1 (a failure reported).
inline pid_t StartTracedAgent(ZebapipeSandbox& sandbox) {
  sandbox.Set("FEP_TRACE", kRouterTrace);
  const pid_t agent = sandbox.StartServingAgent();
  EXPECT_GT(agent, 0) << sandbox.FrameworkLog();
  return agent;
}

// A process of element registered with the agent, one record of it handed
// over and counted so (an agent killed from then on has not taken it with
// it); null (a failure reported) when that did not come about.
inline PlatformProcess* StartRegistered(ZebapipeSandbox& sandbox, pid_t agent,
                                        const char* element) {
  PlatformProcess* platform = sandbox.StartPlatform("business", element);
  EXPECT_NE(platform, nullptr) << element;
  if (platform == nullptr) return nullptr;
  EXPECT_EQ(platform->Call("initialize"), "initialize 1");
  const uint64_t before = RecordsHandedOver(sandbox.Output(agent));
  EXPECT_EQ(platform->Call("perf 1"), "perf 1");
  const bool handed = WaitUntilHandedOver(sandbox, agent, before + 1);
  EXPECT_TRUE(handed) << sandbox.Output(agent);
  return handed ? platform : nullptr;
}

#endif  // ZEB_TESTS_ZEBAPIPE_AGENT_AREA_H_
