// What a running server tells beyond the HXV1_ calls, so that a test can
// wait for the state it needs before it goes on.
#ifndef ZEB_PLATFORM_HXV_HXV_SERVER_PROBE_H_
#define ZEB_PLATFORM_HXV_HXV_SERVER_PROBE_H_

#include <cstdint>

#include "platform/hxv/hxv1.h"

// Sets *held to the requests whose headers the server has read and that are
// not yet completed: answered, refused or cut off.
int HxvQueryRequestsHeld(HXV1_server_t server, uint32_t* held);

// Sets *peeked and *checked to the bytes of header blocks that the server's
// gate has peeked at and checked, since the server was made.
int HxvQueryHeaderBytes(HXV1_server_t server, uint64_t* peeked, uint64_t* checked);

#endif  // ZEB_PLATFORM_HXV_HXV_SERVER_PROBE_H_
