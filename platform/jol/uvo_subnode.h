// The framework's registry of subnodes: the managed parts of an agent that
// requests can name. Registrations and deregistrations take effect when the
// agent sends them with UVO_Subnode_SendRequest.
#ifndef ZEB_PLATFORM_JOL_UVO_SUBNODE_H_
#define ZEB_PLATFORM_JOL_UVO_SUBNODE_H_

#include <string>
#include <vector>

// Queues the registration of subnode name (1 to 32 characters) with its
// affinity (at most 64), product (8) and version (16). Registering a
// registered name replaces its details. Returns 0 or JOL_BAD_ARGUMENT.
int UVO_Subnode_Register(const char* name, const char* affinity,
                         const char* product, const char* version);

// Queues the removal of subnode name. Returns 0 or JOL_BAD_ARGUMENT.
int UVO_Subnode_Deregister(const char* name);

// Applies the queued registrations and removals in their order. Returns 0.
int UVO_Subnode_SendRequest();

namespace jol {

struct SubnodeInfo {
  std::string name, affinity, product, version;
};

// The registered subnodes in name order.
std::vector<SubnodeInfo> ListSubnodes();

// Forgets every subnode, sent or queued; used at shutdown.
void ClearSubnodes();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_UVO_SUBNODE_H_
