// The descriptors of a process that serves and sends with the HTTP library,
// in one budget, made once at the start from the soft limit (RLIMIT_NOFILE):
// the descriptors open then, and a number kept for what the process opens
// later besides (its logs, its IPC), come first. Of what is left, the
// client's exchanges and the server's places each take what they ask, at
// most a third; the server's waiting room, which holds the connections
// whose requests have not come whole (hxv_waiting_room.h), takes the rest,
// at most kHxvMostWaiting. So however many connections come, the server
// never takes the descriptors that the client and the rest of the process
// need: it holds no more than its places and its room.
//
// An exchange of the client holds kHxvExchangeDescriptors at once (its
// socket, its client's cancel event, the transfer's wake-up pair); a place
// of the server kHxvPlaceDescriptors (its socket, or, relayed, the socket,
// the pair's two ends: hxv_relay.h), for half as many again as the places
// (those cut and not yet closed: hxv_connection_table.h); the server
// kHxvServerDescriptors of its own (its listening socket, its wake-up
// event, the gate's set, the daemon's, a connection accepted before the
// one that gives way to it is closed).
#ifndef ZEB_PLATFORM_HXV_HXV_DESCRIPTOR_BUDGET_H_
#define ZEB_PLATFORM_HXV_HXV_DESCRIPTOR_BUDGET_H_

#include <sys/resource.h>

#include <cstdint>

inline constexpr uint32_t kHxvExchangeDescriptors = 4;
inline constexpr uint32_t kHxvPlaceDescriptors = 3;
inline constexpr uint32_t kHxvServerDescriptors = 6;
// The most connections a waiting room holds, whatever the limit.
inline constexpr uint32_t kHxvMostWaiting = 4096;
// What a server whose waiting room is not given (HXV1_limits_t) keeps for
// the process's other work, its client's exchanges among them.
inline constexpr uint32_t kHxvKeptByDefault = 32;

struct HxvDescriptorBudget {
  uint64_t limit = 0;      // the soft limit (RLIM_INFINITY: taken as 1 << 20)
  uint32_t open = 0;       // open when the budget was made
  uint32_t kept = 0;       // kept for the process's other work
  uint32_t exchanges = 0;  // the client's exchanges at once
  uint32_t places = 0;     // the server's places
  uint32_t waiting = 0;    // the connections of the server's waiting room, at least 1
  // Descriptors that the client's exchanges and the server take at most.
  uint64_t client() const { return uint64_t{exchanges} * kHxvExchangeDescriptors; }
  uint64_t server() const;
  // The soft limit at which every exchange and place asked for would fit
  // beside a room of kHxvMostWaiting.
  uint64_t wholeLimit(uint32_t exchangesAsked, uint32_t placesAsked) const;
};

// The budget at softLimit with open descriptors open, kept kept for the
// process's other work, for a client of exchangesAsked exchanges at once
// (0: none) and a server of placesAsked places (at least 1).
HxvDescriptorBudget HxvBudgetDescriptors(rlim_t softLimit, uint32_t open, uint32_t kept, uint32_t exchangesAsked,
                                         uint32_t placesAsked);

// The same from this process's soft limit and the descriptors it has open
// now.
HxvDescriptorBudget HxvBudgetThisProcess(uint32_t kept, uint32_t exchangesAsked, uint32_t placesAsked);

#endif  // ZEB_PLATFORM_HXV_HXV_DESCRIPTOR_BUDGET_H_
