// The relay of a request whose header block has blanks after a
// Content-Length's digits: HTTP allows them, and the HTTP library refuses
// such a length (and answers the request twice). The gate takes the block
// from the connection and hands the daemon one end of a socket pair
// instead, which holds the block without those blanks; a thread copies
// what the peer sends after the block to the pair, and what the daemon
// answers back to the peer, until the daemon ends its side (it has
// answered, or it closes a connection cut at its deadline): then it closes
// the peer's connection too. A send that waits longer than the server's
// timeout ends the relay.
#ifndef ZEB_PLATFORM_HXV_HXV_RELAY_H_
#define ZEB_PLATFORM_HXV_HXV_RELAY_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The header block without the blanks after each Content-Length's value.
std::string HxvWithoutBlanksAfterLengths(std::string_view block);

// Takes the header block, its first blockLength bytes, from the connection
// fd (they have come), and starts the relay of the rest: returns the end
// of the pair that the daemon reads in the connection's place; the relay
// owns fd from then on. -1 when the relay cannot start: fd is the caller's
// to close, its block gone.
int HxvStartRelay(int fd, size_t blockLength, std::chrono::seconds timeout);

#endif  // ZEB_PLATFORM_HXV_HXV_RELAY_H_
