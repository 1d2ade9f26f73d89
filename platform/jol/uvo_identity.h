// The agent's identity as the framework knows it: product, currency, affinity,
// subsystem, node type and host names. Texts longer than their field are cut:
// product 8, version 16, affinity 64, subsystem id 64, node type 16, host
// name 255 characters.
#ifndef ZEB_PLATFORM_JOL_UVO_IDENTITY_H_
#define ZEB_PLATFORM_JOL_UVO_IDENTITY_H_

#include <string>

// Each setter returns 0, or JOL_BAD_ARGUMENT for a null text.
int UVO_SetProduct(const char* code, const char* version);
int UVO_SetCurrency(int major, int minor);
int UVO_SetAffinity(const char* affinity);
int UVO_SetSubsystemId(const char* id);
int UVO_SetNodeType(const char* type);

// This host's name: the JOL_HOSTNAME setting when set, else the system's host
// name; empty when neither is known. Not changed by UVO_SetHostname.
const char* UVO_GetHostname();

// The host name under which the agent reports (its origin node's host part).
int UVO_SetHostname(const char* name);

// This agent's origin node name: the host name set with UVO_SetHostname (else
// UVO_GetHostname), ":" and the node type (else the product code, else
// "UVO"), at most 32 characters.
const char* UVO_GetOriginnode();

namespace jol {

struct Identity {
  std::string product, version, affinity, subsystem_id, node_type, hostname;
  int currency_major = 0, currency_minor = 0;
};

// A copy of what the setters stored.
Identity CurrentIdentity();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_UVO_IDENTITY_H_
