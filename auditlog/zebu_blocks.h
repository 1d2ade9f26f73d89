// Field tables of the platform blocks inside an audit record, one table per
// block with the version that introduced each field. The tables drive the
// byte-order swap, the text translation and the upgrade to the current block
// versions; the record layout header fixes every offset they name.
#ifndef ZEB_AUDITLOG_ZEBU_BLOCKS_H_
#define ZEB_AUDITLOG_ZEBU_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <span>

enum class FieldKind : uint8_t {
  Word,     // u32 or i32: swapped
  Text,     // character array: translated
  Binary,   // left as it is
  Cleared,  // pointer slot or word written as 0: left as it is, 0 after an upgrade
};

struct BlockField {
  uint16_t offset;
  uint16_t length;
  FieldKind kind;
  uint8_t since;     // first block version that has the field
  bool onlyIfSet;    // an upgrade takes the text only when it is not empty
};

// Block ids of the detail walk.
enum BlockId : uint32_t {
  BLOCK_APPDEF = 1,
  BLOCK_TIMESTAMP = 2,
  BLOCK_MSG = 3,
  BLOCK_SYNC = 5,
  BLOCK_PUTOPTS = 6,
  BLOCK_GETOPTS = 7,
  BLOCK_SERVICE = 8,
};

struct BlockType {
  BlockId id;
  uint32_t eyeCatcher;      // 0: no eye-catcher or version; always current
  uint32_t current;         // current block version
  uint16_t lengths[4];      // the block's own length by version (index 1..3); 0 unknown
  bool mayBeAbsent;         // an all-zero eye-catcher stands for "no block"
  std::span<const BlockField> fields;  // eye-catcher and version not included

  constexpr uint32_t length(uint32_t version) const { return version < 4 ? lengths[version] : 0; }
};

// The type of a block id, or null.
const BlockType* blockType(uint32_t id);

// Fields of the workflow head and of one route, by the workflow version
// (1..5) that introduced them.
std::span<const BlockField> workflowHeadFields();
std::span<const BlockField> workflowRouteFields();

#endif  // ZEB_AUDITLOG_ZEBU_BLOCKS_H_
