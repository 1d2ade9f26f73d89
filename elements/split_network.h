// The parts of a process's network name: its input queue name, made of four
// parts joined by "@" in the order low, high, subnet, transport.
#ifndef ZEB_ELEMENTS_SPLIT_NETWORK_H_
#define ZEB_ELEMENTS_SPLIT_NETWORK_H_

// Transport codes of the network name's last part.
inline constexpr long ZEB_TRANSPORT_MQSERIES = 1;  // "mqseries"
inline constexpr long ZEB_TRANSPORT_MSMQ = 2;      // "msmq"
inline constexpr long ZEB_TRANSPORT_TIB_BEA = 3;   // "tib" or "bea"
inline constexpr long ZEB_TRANSPORT_UNKNOWN = 99;

// Splits network (a blank-padded or NUL-terminated field of at most 132
// characters) into the blank-padded fields high, low and subnet of the given
// widths (no terminator) and the transport code. A missing part is
// "Unknown" and makes the transport 99; the transport word is compared
// without regard to case. A null field with width 0 receives nothing.
void SplitNetwork(const char* network, char* high, long highWidth, char* low, long lowWidth,
                  char* subnet, long subnetWidth, long& transport);

#endif  // ZEB_ELEMENTS_SPLIT_NETWORK_H_
