// Normalisation of audit records of either byte order, character set and
// record version (see zebu_translator.h).
#include "auditlog/zebu_translator.h"

#include "auditlog/zebu_blocks.h"
#include "auditlog/zebu_bytes.h"
#include "auditlog/zebu_ebcdic.h"
#include "auditfile/audit_record_walk.h"

namespace {

// The rows describe the layout header's details exactly.
constexpr uint32_t RowsLength(const DETAILS* rows, size_t count) {
  uint32_t length = 0;
  for (size_t i = 0; i < count; ++i) length += rows[i].length;
  return length;
}
static_assert(RowsLength(DPutTable, 8) == LOG_PUT_DTL_SIZE);
static_assert(RowsLength(DGetTable, 7) == LOG_GET_DTL_SIZE);
// The lengths of the first n rows add up to the offset of row n: 412 + 8 + 4 puts the message
// block at 424, and its 904 bytes put the sync block at 1328. A table row changed without its
// constant stops the build.
static_assert(RowsLength(DGetTable, 3) == LOG_DTL_MSG && RowsLength(DGetTable, 4) == LOG_DTL_SYNC);
static_assert(RowsLength(DGetTable, 6) == LOG_DTL_OPTS && RowsLength(DPutTable, 7) == LOG_DTL_SERVICE);

struct Context {
  bool swap;
  unsigned long direction;  // the record's CCSID
};

// True when word holds expected as ASCII in either byte order, or, in an
// EBCDIC record, as EBCDIC characters in either byte order.
bool MatchWord(uint32_t word, uint32_t expected, bool ebcdic) {
  if (word == expected || SwapWord(word) == expected) return true;
  if (!ebcdic) return false;
  // Translates a copy, because a word that does not match must stay as it was: doDtl also probes
  // places that may lie inside another block.
  unsigned char bytes[4];
  StoreWord(bytes, word);
  doChar(bytes, sizeof bytes, 1);
  uint32_t ascii = LoadWord(bytes);
  return ascii == expected || SwapWord(ascii) == expected;
}

uint32_t ReadWord(const unsigned char* p, const Context& ctx) {
  uint32_t word = LoadWord(p);
  return ctx.swap ? SwapWord(word) : word;
}

void NormaliseFields(std::span<const BlockField> fields, uint32_t version, unsigned char* p,
                     const Context& ctx) {
  for (const BlockField& field : fields) {
    // A field newer than the block's version is not in this block, and its offset may fall into
    // the bytes that follow.
    if (field.since > version) continue;
    unsigned char* at = p + field.offset;
    if (field.kind == FieldKind::Word && ctx.swap) StoreWord(at, SwapWord(LoadWord(at)));
    if (field.kind == FieldKind::Text) doChar(at, field.length, ctx.direction);
  }
}

// Normalises one block at p with available bytes behind it: -1 not this
// block or an unknown version, 0 an older version, 1 the current one. Gives
// the block's version and its own length.
int NormaliseBlock(const BlockType& type, unsigned char* p, size_t available, const Context& ctx,
                   uint32_t* version, uint32_t* length) {
  *version = type.current;
  if (type.eyeCatcher != 0) {
    if (available < 8) return -1;
    uint32_t eye = LoadWord(p);
    // An absent block still takes the room of a current one. It counts as current, so it asks for
    // no upgrade, and its bytes stay untouched.
    if (type.mayBeAbsent && eye == 0) {
      *length = type.length(type.current);
      return available < *length ? -1 : 1;
    }
    if (!MatchWord(eye, type.eyeCatcher, ctx.direction == 1)) return -1;
    *version = ReadWord(p + 4, ctx);
    // A length of 0 marks a version that the block type does not know.
    if (type.length(*version) == 0) return -1;
    StoreWord(p, type.eyeCatcher);
    StoreWord(p + 4, *version);
  }
  *length = type.length(*version);
  if (available < *length) return -1;
  NormaliseFields(type.fields, *version, p, ctx);
  return *version == type.current ? 1 : 0;
}

}  // namespace

int zebuTranslator::normaliseHeader(unsigned char* raw) {
  LOGHDR hdr;
  if (!logHeaderOf(raw, &hdr)) return -1;
  // Must come before the copy back, which overwrites the raw version. A version 2 written in the
  // other byte order reads as 0x02000000 here, differs from the normalised 2 and sets SWAP for the
  // walk of the detail.
  if (LoadWord(raw + offsetof(LOGHDR, version)) != hdr.version) flags_ |= SWAP;
  if (hdr.ccsid != LOG_CCSID_ASCII) flags_ |= TRANSLATE;
  std::memcpy(raw, &hdr, sizeof hdr);
  return static_cast<int>(hdr.version);
}

void zebuTranslator::doLogHdr(LOGHDR* hdr) {
  flags_ = 0;
  int version = normaliseHeader(reinterpret_cast<unsigned char*>(hdr));
  flags_ = 0;
  if (version < 0)
    state_ = -1;
  else
    state_ = version == static_cast<int>(LOG_VERSION) ? 1 : 0;
}

int zebuTranslator::getLogHdrLen(const LOGHDR* hdr) const {
  return hdr->version == LOG_VERSION_1 || hdr->version == LOG_VERSION ? sizeof(LOGHDR) : 0;
}

void zebuTranslator::doAuditRecord(unsigned char* record, size_t present) {
  flags_ = 0;
  offset_ = 0;
  layout_ = DetailLayout{};
  // Unreadable until the whole walk succeeds, so each early return leaves -1. The record may be
  // partly normalised by then.
  state_ = -1;
  if (present < sizeof(LOGHDR) || normaliseHeader(record) < 0) return;
  LOGHDR hdr;
  std::memcpy(&hdr, record, sizeof hdr);
  uint64_t length = logRecordLength(hdr);
  if (length > present) return;

  unsigned char* detail = record + sizeof(LOGHDR);
  int result = hdr.type == LOG_TYPE_PUT ? doDtl(hdr, detail, DPutTable, 8)
                                        : doDtl(hdr, detail, DGetTable, 7);
  if (result < 0) return;
  bool old = result == 0;
  // Whatever the declared detail size holds beyond the rows must be a workflow copy; if it does
  // not read as one, the whole record is refused.
  if (hdr.ulSizeDtlHdr > offset_) {
    int workflow = doWorkFlow(detail + offset_, hdr.ulSizeDtlHdr - offset_);
    if (workflow < 0) return;
    old = old || workflow == 0;
  }
  // Changed last, when the texts are in ASCII; a record refused midway keeps the CCSID it came
  // with.
  if (hdr.ccsid != LOG_CCSID_ASCII) StoreWord(record + offsetof(LOGHDR, ccsid), LOG_CCSID_ASCII);
  state_ = old ? 0 : 1;
}

int zebuTranslator::doDtl(const LOGHDR& hdr, unsigned char* detail, const DETAILS* table,
                          size_t rows) {
  const Context ctx{(flags_ & SWAP) != 0, hdr.ccsid};
  const size_t limit = hdr.ulSizeDtlHdr;
  const bool clientPut = hdr.type == LOG_TYPE_PUT && hdr.elementType == LOG_ELEMENT_CLIENT;
  bool old = false;
  size_t offset = 0;
  layout_.rows = table;
  layout_.count = rows;
  for (size_t i = 0; i < rows; ++i) {
    const DETAILS& row = table[i];
    DetailStep& step = layout_.steps[i];
    step = DetailStep{static_cast<uint32_t>(offset), 0, 0, 1, false};
    unsigned char* p = detail + offset;
    // Cannot wrap below zero: each row is checked against available before offset moves past it.
    const size_t available = limit - offset;
    uint32_t length = 0;
    if (row.kind == DETAIL_WORD) {
      length = 4;
      if (available < length) return -1;
      if (ctx.swap) StoreWord(p, SwapWord(LoadWord(p)));
    } else if (row.kind == DETAIL_TEXT) {
      length = row.textLength;
      if (available < length) return -1;
      doChar(p, length, ctx.direction);
    } else if (row.kind == DETAIL_BLOCK) {
      const BlockType& type = *blockType(row.block);
      // Only a client's PUT has its service block checked and normalised; in other PUT records the
      // row just takes the current length.
      if (row.block == BLOCK_SERVICE && !clientPut) {
        length = type.length(type.current);
        step.passedOver = true;
      } else {
        step.check = NormaliseBlock(type, p, available, ctx, &step.version, &length);
        if (step.check < 0) return -1;
        old = old || step.check == 0;
        if (hdr.version == LOG_VERSION) {
          // Version 2 records hold every block in its full slot.
          length = row.length;
        } else {
          // This is the last GET row, so no eye-catcher can tell its slot, and what it leaves goes
          // to doWorkFlow. With exactly 24 bytes behind a version 2 block, the row takes its full
          // 376 bytes instead of the block's own length.
          if (row.block == BLOCK_GETOPTS && step.version == 2 &&
              offset + length + 24 == limit)
            length = row.length;
          if (row.nextEye != 0) {
            auto follows = [&](size_t at) {
              return at + 4 <= available && MatchWord(LoadWord(p + at), row.nextEye, ctx.direction == 1);
            };
            // A version 1 record may hold the next block directly behind this one or behind its
            // full slot. For the message row the sync eye-catcher is sought at p + length, then at
            // p + 904. If neither place has it, the block's own length stands and the next row's
            // check decides.
            if (!follows(length) && follows(row.reserved)) length = row.reserved;
          }
        }
      }
      // Checked again because length may have grown to the slot, or was never compared for a
      // service block passed over.
      if (available < length) return -1;
    }
    step.length = length;
    offset += length;
  }
  offset_ = static_cast<uint32_t>(offset);
  return old ? 0 : 1;
}

int zebuTranslator::doWorkFlow(unsigned char* block, size_t available) {
  const Context ctx{(flags_ & SWAP) != 0, (flags_ & TRANSLATE) ? 1ul : 0ul};
  if (available < 8) return -1;
  uint32_t version = ReadWord(block, ctx);
  // Keeps version within the sizes table before it serves as an index.
  if (version < 1 || version > LOG_WORKFLOW_VERSION) return -1;
  uint32_t routes = ReadWord(block + 4, ctx);
  // The route count comes from the record, so the length it implies must fit before the loop below
  // writes to any route.
  if (logWorkflowLength(version, routes) > available) return -1;
  StoreWord(block, version);
  StoreWord(block + 4, routes);
  const LogWorkflowVersion& sizes = LOG_WORKFLOW_VERSIONS[version];
  NormaliseFields(workflowHeadFields(), version, block, ctx);
  for (uint32_t i = 0; i < routes; ++i)
    NormaliseFields(workflowRouteFields(), version, block + sizes.head + size_t{i} * sizes.route, ctx);
  layout_.hasWorkflow = true;
  layout_.workflowOffset = offset_;
  layout_.workflowVersion = version;
  layout_.workflowRoutes = routes;
  return version == LOG_WORKFLOW_VERSION ? 1 : 0;
}
