// The end of the routers that the element list's shutdown does not reach:
// those of processes that are not linked to an element, because their link
// failed or because they registered while the agent was shutting down.
#ifndef ZEB_AGENT_ZEB_ROUTER_SWEEP_H_
#define ZEB_AGENT_ZEB_ROUTER_SWEEP_H_

class InitAnchor;

// Seconds that the sweep waits for the last router before it gives up with
// a report, so that shutdown never hangs.
inline constexpr int ZEB_ROUTER_SWEEP_SECONDS = 30;

// Once the wait threads have ended (no router starts any more): raises the
// terminate of every entry that a router still serves and waits until each
// such entry is free and its router has removed the entry's queue objects.
// anchor may be null.
void JoinRemainingRouters(InitAnchor* anchor);

#endif  // ZEB_AGENT_ZEB_ROUTER_SWEEP_H_
