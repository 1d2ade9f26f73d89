// The network-endpoint library: the host's interfaces as protocol
// sequences, and conversions between addresses, address texts and host
// names. IPv4 only.
//
// Settings (environment):
//   NVO_INTERFACES  comma-separated interface names; when set, only their
//                   addresses are enumerated (for example "lo")
//   NVO_NAMES       "off": no name is looked up; NVO1_AddressToName fails and
//                   NVO1_StringToAddress takes numeric addresses only
#ifndef ZEB_PLATFORM_NVO_NVO1_H_
#define ZEB_PLATFORM_NVO_NVO1_H_

#include <cstddef>
#include <cstdint>

// Protocol sequence of TCP over IPv4; also the family word of its
// addresses. Bit 0x10 of a family word marks TCP/IP.
inline constexpr uint16_t NVO1_PROTSEQ_TCPIP = 18;
inline constexpr uint16_t NVO1_FAMILY_TCPIP_BIT = 0x10;

// Results.
inline constexpr int NVO1_OK = 0;
inline constexpr int NVO1_E_PARAMETER = 0x1de00001;  // bad argument or buffer too small
inline constexpr int NVO1_E_SYSTEM = 0x1de00002;     // the system call failed
inline constexpr int NVO1_E_UNKNOWN = 0x1de00003;    // no such interface or address
inline constexpr int NVO1_E_NO_NAME = 0x1de00004;    // the address has no name (or names are off)
inline constexpr int NVO1_E_NO_MATCH = 0x1de00012;   // NVO1_AddressCompare: different

// An endpoint address: family word, port and IPv4 address in network order.
struct NVO1_ADDRESS {
  uint16_t family;
  uint16_t port;
  uint32_t ipv4;
  unsigned char zero[8];
};
static_assert(sizeof(NVO1_ADDRESS) == 16);
static_assert(offsetof(NVO1_ADDRESS, port) == 2);
static_assert(offsetof(NVO1_ADDRESS, ipv4) == 4);

// The description of one protocol sequence of an interface, 276 bytes.
struct NVO1_PROTSEQ_INFO {
  uint16_t protseq;
  uint16_t reserved1;
  uint32_t interfaceIndex;  // the system's index of the interface
  uint32_t reserved2;
  uint32_t addressLength;   // bytes of address used
  unsigned char address[256];  // an NVO1_ADDRESS for TCP/IP
  uint32_t reserved3;
};
static_assert(sizeof(NVO1_PROTSEQ_INFO) == 276);
static_assert(offsetof(NVO1_PROTSEQ_INFO, addressLength) == 12);
static_assert(offsetof(NVO1_PROTSEQ_INFO, address) == 16);

// Lists the IPv4 addresses of the host's interfaces that are up (only those
// of the named interfaces when NVO_INTERFACES is set): at most *count
// identifiers go to ids, and *count becomes the number written. The
// identifiers stay valid until the next call.
int NVO1_EnumInterfaces(uint32_t* count, uint16_t* ids);

// Describes an identifier of the last enumeration into info (size bytes, at
// least 276).
int NVO1_QueryProtseq(uint16_t id, void* info, uint32_t size);

// Resolves host (length bytes, IPv4 only) for protocol sequence 18 into
// address; *addressLength gives its room on entry and its length on return.
int NVO1_StringToAddress(uint16_t protseq, const char* host, uint32_t length, uint32_t flags,
                         void* address, uint32_t* addressLength);

// Writes "tcp#" and the dotted address into text: at most *size characters
// and a terminator (text holds *size + 1 bytes); *size becomes the length
// written and *endpoint the address's port.
int NVO1_AddressToString(const void* address, uint32_t length, char* text, uint32_t* size,
                         uint16_t* endpoint);

// Writes "tcp:" and the address's host name (looked up, a name required) in
// the same way.
int NVO1_AddressToName(const void* address, uint32_t length, char* name, uint32_t* size,
                       uint16_t* endpoint);

// Compares two addresses; mode 2 compares the hosts only, any other mode
// hosts and ports. NVO1_OK when equal, NVO1_E_NO_MATCH when not.
int NVO1_AddressCompare(const void* a, uint32_t aLength, const void* b, uint32_t bLength,
                        uint32_t mode);

#endif  // ZEB_PLATFORM_NVO_NVO1_H_
