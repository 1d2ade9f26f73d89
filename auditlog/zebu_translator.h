// Normalisation of audit records: integers into this host's byte order,
// texts into ASCII, CCSID 0. The translator walks the header, the detail
// block by block and a workflow copy, checks every block's eye-catcher and
// version, and says whether the record holds blocks of older versions that
// the record buffer must upgrade.
#ifndef ZEB_AUDITLOG_ZEBU_TRANSLATOR_H_
#define ZEB_AUDITLOG_ZEBU_TRANSLATOR_H_

#include <cstddef>
#include <cstdint>

#include "auditfile/audit_record.h"
#include "auditlog/zebu_blocks.h"

// One row of a detail description: {kind, block id, text length, length,
// next eye-catcher, reserved length}. Kinds: 2 a u32, 3 a text (the theme
// id), 7 a block; other kinds are passed over.
struct DETAILS {
  uint32_t kind;
  uint32_t block;
  uint32_t textLength;
  uint32_t length;        // bytes of the row in a current detail
  uint32_t nextEye;       // eye-catcher that must follow the block, or 0
  uint32_t reserved;      // slot length to take when it does not follow directly
};
inline constexpr uint32_t DETAIL_WORD = 2;
inline constexpr uint32_t DETAIL_TEXT = 3;
inline constexpr uint32_t DETAIL_BLOCK = 7;

// The PUT and the GET detail.
inline constexpr DETAILS DPutTable[8] = {
    {DETAIL_BLOCK, BLOCK_APPDEF, 0, 412, 0, 0},
    {DETAIL_BLOCK, BLOCK_TIMESTAMP, 0, 8, 0, 0},
    {DETAIL_WORD, 0, 4, 4, 0, 0},
    {DETAIL_BLOCK, BLOCK_MSG, 0, 904, WYD_EYE_SYNC, 904},
    {DETAIL_BLOCK, BLOCK_SYNC, 0, 16, 0, 0},
    {DETAIL_TEXT, 0, 24, 24, 0, 0},
    {DETAIL_BLOCK, BLOCK_PUTOPTS, 0, 380, WYD_EYE_SERVICE, 380},
    {DETAIL_BLOCK, BLOCK_SERVICE, 0, 144, 0, 0},
};

inline constexpr DETAILS DGetTable[7] = {
    {DETAIL_BLOCK, BLOCK_APPDEF, 0, 412, 0, 0},
    {DETAIL_BLOCK, BLOCK_TIMESTAMP, 0, 8, 0, 0},
    {DETAIL_WORD, 0, 4, 4, 0, 0},
    {DETAIL_BLOCK, BLOCK_MSG, 0, 904, WYD_EYE_SYNC, 904},
    {DETAIL_BLOCK, BLOCK_SYNC, 0, 16, 0, 0},
    {DETAIL_TEXT, 0, 24, 24, 0, 0},
    {DETAIL_BLOCK, BLOCK_GETOPTS, 0, 376, 0, 0},
};


// Where the last detail walk found each row, for the upgrade.
struct DetailStep {
  uint32_t offset;   // in the old detail
  uint32_t length;   // bytes the row took there
  uint32_t version;  // block version (kind 7)
  int check;         // -1 unknown, 0 older, 1 current (kind 7); 1 otherwise
  bool passedOver;   // a service block left as it is (not a client's PUT)
};

struct DetailLayout {
  const DETAILS* rows = nullptr;
  size_t count = 0;
  DetailStep steps[8] = {};
  bool hasWorkflow = false;
  uint32_t workflowOffset = 0;  // in the old detail
  uint32_t workflowVersion = 0;
  uint32_t workflowRoutes = 0;
};

class zebuTranslator {
 public:
  static constexpr uint32_t SWAP = 1;       // flags: swap integers
  static constexpr uint32_t TRANSLATE = 2;  // flags: translate texts

  // Normalises a whole record of present bytes in place and sets the state.
  // A record that declares more bytes than are present, or more than the
  // largest record, is not a readable record (state -1).
  void doAuditRecord(unsigned char* record, size_t present);

  // Normalises a header alone (a copy of a record's first 36 bytes): state
  // -1, 0 or 1 for an unreadable header, version 1 or version 2.
  void doLogHdr(LOGHDR* hdr);

  // 36 for a normalised header of version 1 or 2, else 0.
  int getLogHdrLen(const LOGHDR* hdr) const;

  int state() const { return state_; }
  uint32_t flags() const { return flags_; }
  // Bytes of the detail consumed by the last walk.
  uint32_t offset() const { return offset_; }
  const DetailLayout& layout() const { return layout_; }

 private:
  int normaliseHeader(unsigned char* hdr);
  int doDtl(const LOGHDR& hdr, unsigned char* detail, const DETAILS* table, size_t rows);
  int doWorkFlow(unsigned char* block, size_t available);

  uint32_t flags_ = 0;
  int state_ = 1;
  uint32_t offset_ = 0;
  DetailLayout layout_;
};

#endif  // ZEB_AUDITLOG_ZEBU_TRANSLATOR_H_
