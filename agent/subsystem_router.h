// SubsystemRouter: the router of one platform subsystem entry.
//
// Platform subsystems are served by the subsystem anchors, which arrive with
// their own issue. Until then this stand-in refuses every subsystem
// registration: it returns the entry to the free list at once, so that the
// table never fills with entries that nobody serves, and the subsystem
// process's wait for the agent ends after its time limit.
#ifndef ZEB_AGENT_SUBSYSTEM_ROUTER_H_
#define ZEB_AGENT_SUBSYSTEM_ROUTER_H_

// index: a newly allocated u32 holding the entry index, freed here.
void* SubsystemRouter(void* index);

#endif  // ZEB_AGENT_SUBSYSTEM_ROUTER_H_
