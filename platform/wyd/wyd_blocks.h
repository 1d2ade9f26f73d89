// The platform's message blocks as fixed byte images: application definition,
// message descriptor with its buffer descriptors, sync block, get and put
// options and service block. Integers are 32-bit words in host byte order;
// each block begins with its eye-catcher (four characters as a big-endian
// integer value) and its block version. A pointer slot is a 4-byte word that
// a stored block carries as 0; the real pointer travels beside the block.
// The structures are those of the current block versions; the lengths of the
// older versions, which are prefixes of the current layout, are given beside.
#ifndef ZEB_PLATFORM_WYD_WYD_BLOCKS_H_
#define ZEB_PLATFORM_WYD_WYD_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_types.h"

// The u32 value of a four-character eye-catcher ("EBMD" is 0x45424D44).
constexpr uint32_t wydEyeCatcher(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

inline constexpr uint32_t WYD_EYE_APPDEF = wydEyeCatcher("EBAD");
inline constexpr uint32_t WYD_EYE_MSG = wydEyeCatcher("EBMD");
inline constexpr uint32_t WYD_EYE_SYNC = wydEyeCatcher("EBSY");
inline constexpr uint32_t WYD_EYE_GETOPTS = wydEyeCatcher("EBGO");
inline constexpr uint32_t WYD_EYE_PUTOPTS = wydEyeCatcher("EBPO");
inline constexpr uint32_t WYD_EYE_SERVICE = wydEyeCatcher("EBSV");
static_assert(WYD_EYE_MSG == 0x45424D44);

inline constexpr size_t WYD_NAME_SIZE = 132;
inline constexpr size_t WYD_ID_SIZE = 24;

// Buffer descriptor, 12 bytes: a word, the buffer's length, the pointer slot.
struct WYDBUFFER {
  uint32_t word0;
  uint32_t length;
  uint32_t pointer;  // slot, 0 in stored blocks
};
static_assert(sizeof(WYDBUFFER) == 12);
static_assert(offsetof(WYDBUFFER, length) == 4);
static_assert(offsetof(WYDBUFFER, pointer) == 8);

// Application definition "EBAD": version 1 is 148 bytes, version 2 412.
struct WYDAPPDEF_2 {
  uint32_t eyeCatcher;
  uint32_t version;
  char name[WYD_NAME_SIZE];
  uint32_t cleared;  // written as 0
  uint32_t options;
  char text148[WYD_NAME_SIZE];  // version 2
  char text280[WYD_NAME_SIZE];  // version 2
};
inline constexpr size_t WYDAPPDEF_1_SIZE = 148;
static_assert(sizeof(WYDAPPDEF_2) == 412);
static_assert(offsetof(WYDAPPDEF_2, version) == 4);
static_assert(offsetof(WYDAPPDEF_2, name) == 8);
static_assert(offsetof(WYDAPPDEF_2, cleared) == 140);
static_assert(offsetof(WYDAPPDEF_2, options) == 144);
static_assert(offsetof(WYDAPPDEF_2, text148) == WYDAPPDEF_1_SIZE);
static_assert(offsetof(WYDAPPDEF_2, text280) == 280);

// Message descriptor "EBMD": version 1 is 124 bytes, version 2 268, version 3
// 904. Message types, persistence and formats as the record listing names them.
struct WYDMSG_3 {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t type;         // 0 datagram, 1 request, 2 reply, 3 reply/notify
  int32_t priority;
  uint32_t persistence;  // 0, 1, or 0xFFFFFFFE for the platform default
  uint32_t format;       // 1..8; 0x10000, -1, -2: named by formatName
  uint32_t feedback;
  int32_t expiry;
  int32_t codePage;
  uint32_t encoding;
  unsigned char msgId[WYD_ID_SIZE];
  unsigned char correlId[WYD_ID_SIZE];
  uint32_t word88;
  uint32_t dataLength;
  WYDBUFFER data;  // its pointer slot is the data pointer (+104)
  uint32_t tagLength;
  WYDBUFFER tag;   // its pointer slot is the tag pointer (+120)
  uint32_t word124;         // version 2
  WYDTIMESTAMP time;        // version 2
  char formatName[WYD_NAME_SIZE];  // version 2
  char text268[500];        // version 3
  unsigned char binary768;  // version 3
  char text769[WYD_NAME_SIZE];  // version 3
  unsigned char tail[3];
};
inline constexpr size_t WYDMSG_1_SIZE = 124;
inline constexpr size_t WYDMSG_2_SIZE = 268;
inline constexpr uint32_t WYD_PERSISTENCE_DEFAULT = 0xFFFFFFFE;
static_assert(sizeof(WYDMSG_3) == 904);
static_assert(offsetof(WYDMSG_3, type) == 8);
static_assert(offsetof(WYDMSG_3, priority) == 12);
static_assert(offsetof(WYDMSG_3, persistence) == 16);
static_assert(offsetof(WYDMSG_3, format) == 20);
static_assert(offsetof(WYDMSG_3, feedback) == 24);
static_assert(offsetof(WYDMSG_3, expiry) == 28);
static_assert(offsetof(WYDMSG_3, codePage) == 32);
static_assert(offsetof(WYDMSG_3, encoding) == 36);
static_assert(offsetof(WYDMSG_3, msgId) == 40);
static_assert(offsetof(WYDMSG_3, correlId) == 64);
static_assert(offsetof(WYDMSG_3, word88) == 88);
static_assert(offsetof(WYDMSG_3, dataLength) == 92);
static_assert(offsetof(WYDMSG_3, data) == 96);
static_assert(offsetof(WYDMSG_3, data) + offsetof(WYDBUFFER, pointer) == 104);
static_assert(offsetof(WYDMSG_3, tagLength) == 108);
static_assert(offsetof(WYDMSG_3, tag) == 112);
static_assert(offsetof(WYDMSG_3, tag) + offsetof(WYDBUFFER, pointer) == 120);
static_assert(offsetof(WYDMSG_3, word124) == WYDMSG_1_SIZE);
static_assert(offsetof(WYDMSG_3, time) == 128);
static_assert(offsetof(WYDMSG_3, formatName) == 136);
static_assert(offsetof(WYDMSG_3, text268) == WYDMSG_2_SIZE);
static_assert(offsetof(WYDMSG_3, binary768) == 768);
static_assert(offsetof(WYDMSG_3, text769) == 769);
static_assert(offsetof(WYDMSG_3, tail) == 901);

// Sync block "EBSY", version 1 only.
struct WYDSYNC {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t cleared;  // written as 0
  uint32_t type;     // 0 none, 1 local, 2 global, 0xFFFFFFFE the default
};
inline constexpr uint32_t WYD_SYNC_DEFAULT = 0xFFFFFFFE;
static_assert(sizeof(WYDSYNC) == 16);
static_assert(offsetof(WYDSYNC, cleared) == 8);
static_assert(offsetof(WYDSYNC, type) == 12);

// Get options "EBGO": version 1 is 72 bytes, version 2 352, version 3 376.
struct WYDGETOPTS_3 {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t options;
  uint32_t word12;
  uint32_t cleared;  // written as 0
  unsigned char msgId[WYD_ID_SIZE];
  unsigned char correlId[WYD_ID_SIZE];
  uint32_t word68;
  uint32_t word72;  // version 2 from here
  uint32_t word76;
  uint32_t word80;
  uint32_t word84;
  char apiProfile[WYD_NAME_SIZE];
  char errorProfile[WYD_NAME_SIZE];
  uint32_t word352;  // version 3 from here
  unsigned char binary356[8];
  uint32_t word364;
  uint32_t word368;
  uint32_t word372;
};
inline constexpr size_t WYDGETOPTS_1_SIZE = 72;
inline constexpr size_t WYDGETOPTS_2_SIZE = 352;
static_assert(sizeof(WYDGETOPTS_3) == 376);
static_assert(offsetof(WYDGETOPTS_3, options) == 8);
static_assert(offsetof(WYDGETOPTS_3, word12) == 12);
static_assert(offsetof(WYDGETOPTS_3, cleared) == 16);
static_assert(offsetof(WYDGETOPTS_3, msgId) == 20);
static_assert(offsetof(WYDGETOPTS_3, correlId) == 44);
static_assert(offsetof(WYDGETOPTS_3, word68) == 68);
static_assert(offsetof(WYDGETOPTS_3, word72) == WYDGETOPTS_1_SIZE);
static_assert(offsetof(WYDGETOPTS_3, word84) == 84);
static_assert(offsetof(WYDGETOPTS_3, apiProfile) == 88);
static_assert(offsetof(WYDGETOPTS_3, errorProfile) == 220);
static_assert(offsetof(WYDGETOPTS_3, word352) == WYDGETOPTS_2_SIZE);
static_assert(offsetof(WYDGETOPTS_3, binary356) == 356);
static_assert(offsetof(WYDGETOPTS_3, word364) == 364);
static_assert(offsetof(WYDGETOPTS_3, word372) == 372);

// Put options "EBPO": version 1 is 64 bytes, version 2 344, version 3 380.
struct WYDPUTOPTS_3 {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t options;
  uint32_t cleared;  // written as 0
  unsigned char msgId[WYD_ID_SIZE];
  unsigned char correlId[WYD_ID_SIZE];
  uint32_t word64;  // version 2 from here
  uint32_t word68;
  uint32_t word72;
  uint32_t word76;
  char apiProfile[WYD_NAME_SIZE];
  char errorProfile[WYD_NAME_SIZE];
  uint32_t word344;  // version 3 from here
  WYDBUFFER buffer348;
  unsigned char binary360[8];
  uint32_t word368;
  uint32_t word372;
  uint32_t word376;
};
inline constexpr size_t WYDPUTOPTS_1_SIZE = 64;
inline constexpr size_t WYDPUTOPTS_2_SIZE = 344;
static_assert(sizeof(WYDPUTOPTS_3) == 380);
static_assert(offsetof(WYDPUTOPTS_3, options) == 8);
static_assert(offsetof(WYDPUTOPTS_3, cleared) == 12);
static_assert(offsetof(WYDPUTOPTS_3, msgId) == 16);
static_assert(offsetof(WYDPUTOPTS_3, correlId) == 40);
static_assert(offsetof(WYDPUTOPTS_3, word64) == WYDPUTOPTS_1_SIZE);
static_assert(offsetof(WYDPUTOPTS_3, word76) == 76);
static_assert(offsetof(WYDPUTOPTS_3, apiProfile) == 80);
static_assert(offsetof(WYDPUTOPTS_3, errorProfile) == 212);
static_assert(offsetof(WYDPUTOPTS_3, word344) == WYDPUTOPTS_2_SIZE);
static_assert(offsetof(WYDPUTOPTS_3, buffer348) == 348);
static_assert(offsetof(WYDPUTOPTS_3, binary360) == 360);
static_assert(offsetof(WYDPUTOPTS_3, word368) == 368);
static_assert(offsetof(WYDPUTOPTS_3, word376) == 376);

// Service block "EBSV", version 1 only.
struct WYDSERVICE_1 {
  uint32_t eyeCatcher;
  uint32_t version;
  char name[WYD_NAME_SIZE];
  uint32_t word140;
};
static_assert(sizeof(WYDSERVICE_1) == 144);
static_assert(offsetof(WYDSERVICE_1, name) == 8);
static_assert(offsetof(WYDSERVICE_1, word140) == 140);

#endif  // ZEB_PLATFORM_WYD_WYD_BLOCKS_H_
