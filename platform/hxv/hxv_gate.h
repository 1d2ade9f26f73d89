// The gate of an HTTP server: the thread in HXV1_Listen accepts every
// connection itself, closes at once one of a peer that the peer test
// refuses, and holds the others in its waiting room (hxv_waiting_room.h)
// until their requests have come: it reads each header block as it comes
// without taking it from the socket, answers 400 to one that two readers
// could take apart differently (hxv_header_check.h) and 431 to one over
// kHxvLongestHeaderBlock bytes or HxvHeaderCheck::kMostHeaders header
// lines, waits for the body when the receive buffer holds it whole, and
// hands the others to the daemon as they find a place
// (hxv_connection_table.h), which reads them from their first byte (through
// a relay, hxv_relay.h, when a Content-Length has blanks after its digits).
// It also closes the connections whose request has not come whole by its
// deadline.
#ifndef ZEB_PLATFORM_HXV_HXV_GATE_H_
#define ZEB_PLATFORM_HXV_HXV_GATE_H_

#include "platform/hxv/hxv_server_state.h"

// Keeps the gate of server, whose daemon runs, until the server is
// deleted; then closes the connections that it still held. False at once
// when the gate cannot start (no descriptor or memory for its set).
bool HxvKeepGate(HxvServer& server);

#endif  // ZEB_PLATFORM_HXV_HXV_GATE_H_
