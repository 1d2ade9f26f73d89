// Normalisation of audit records: byte order, character set, block versions
// and the refusal of records that are not what they claim, without a read
// beyond the record's bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "auditlog/zebu_ebcdic.h"
#include "auditlog/zebu_translator.h"
#include "testkit/audit_records.h"

namespace {

using auditfix::Bytes;
using auditfix::Charset;
using auditfix::Order;
using auditfix::Spec;

// Runs the translator on an exact-size copy of record.
int Translate(Bytes* record, zebuTranslator* translator = nullptr) {
  // A test that wants to read offset() afterwards passes its own translator; the others get a
  // fresh one for the call.
  zebuTranslator local;
  zebuTranslator& t = translator ? *translator : local;
  // With no spare bytes behind the record, a read past its end leaves the vector's elements, where
  // a memory checker can see it.
  Bytes exact(*record);
  t.doAuditRecord(exact.data(), exact.size());
  *record = exact;
  return t.state();
}

// The base for the PUT cases with a workflow. Two routes of version 5 take 812 + 944 * 2 = 2700
// bytes by logWorkflowLength.
Spec ClientPut() {
  Spec s;
  s.put = true;
  s.elementType = 3;
  s.action = 3;
  s.workflowVersion = 5;
  s.routes = 2;
  return s;
}

// One input and the state expected for it: 1 when the blocks are all of the current versions, 0
// when the record is accepted but the record or one of its blocks is of an older version. Byte
// order, character set and a reversed type word do not lower the state.
struct NormalCase {
  const char* name;
  Spec spec;
  Order order;
  Charset charset;
  int state;
};

// Takes the spec by value, so the base stays as it was. The change is a plain function pointer, so
// a lambda given here cannot capture anything.
Spec With(Spec s, void (*change)(Spec&)) {
  change(s);
  return s;
}

TEST(Translator, NormalisesEveryWriterToTheHostForm) {
  const NormalCase cases[] = {
      {"host order, ASCII", Spec{}, Order::Host, Charset::Ascii, 1},
      {"reversed GET", Spec{}, Order::Reversed, Charset::Ascii, 1},
      {"reversed client PUT with workflow", ClientPut(), Order::Reversed, Charset::Ascii, 1},
      {"EBCDIC GET", With({}, [](Spec& s) { s.ccsid = 1; }), Order::Host, Charset::Ebcdic, 1},
      {"EBCDIC reversed client PUT", With(ClientPut(), [](Spec& s) { s.ccsid = 1; }), Order::Reversed,
       Charset::Ebcdic, 1},
      {"EBCDIC texts, ASCII eye-catchers", With({}, [](Spec& s) { s.ccsid = 1; }), Order::Reversed,
       Charset::EbcdicTexts, 1},
      {"type word stored reversed", With({}, [](Spec& s) { s.typeReversed = true; }), Order::Host,
       Charset::Ascii, 1},
      {"PUT of a server with a zero service block",
       With({}, [](Spec& s) { s.put = true; s.service = false; }), Order::Reversed, Charset::Ascii, 1},
      {"descriptor version 2 in its slot", With({}, [](Spec& s) { s.msgVersion = 2; }), Order::Reversed,
       Charset::Ascii, 0},
      {"application definition version 1 in its slot", With({}, [](Spec& s) { s.appDefVersion = 1; }),
       Order::Host, Charset::Ascii, 0},
      {"put options version 2 before the service", With(ClientPut(), [](Spec& s) { s.optsVersion = 2; }),
       Order::Reversed, Charset::Ascii, 0},
      {"workflow version 3", With(ClientPut(), [](Spec& s) { s.workflowVersion = 3; }), Order::Reversed,
       Charset::Ascii, 0},
      {"version 1, packed blocks", With(ClientPut(), [](Spec& s) {
         s.version = 1; s.appDefVersion = 1; s.msgVersion = 1; s.optsVersion = 1; s.workflowVersion = 1;
         s.ccsid = 1;
       }), Order::Reversed, Charset::Ebcdic, 0},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record = auditfix::Build(c.spec).render(c.order, c.charset);
    // The expected record comes from the same spec with only the character set and type word put
    // right. The block versions stay, so an older block must come out in its own version and
    // length, not upgraded.
    Spec hostSpec = c.spec;
    hostSpec.ccsid = 0;
    hostSpec.typeReversed = false;
    EXPECT_EQ(Translate(&record), c.state);
    Bytes expected = auditfix::Build(hostSpec).render();
    ASSERT_EQ(record.size(), expected.size());
    for (size_t i = 0; i < record.size(); ++i)
      ASSERT_EQ(int(record[i]), int(expected[i])) << "at " << i;
  }
}

// offset() counts from the start of the detail, without the 36-byte header. The first record ends
// at 1344 + 24 + 376 = 1744, although its options are of an older version, because they still fill
// the whole slot.
TEST(Translator, WalksOlderBlocksToTheirSlots) {
  zebuTranslator t;
  Spec s;
  s.optsVersion = 2;  // get options of version 2 in the full 376-byte slot
  Bytes record = auditfix::Render(s, Order::Reversed);
  EXPECT_EQ(Translate(&record, &t), 0);
  EXPECT_EQ(t.offset(), 1744u);

  // In a version 1 record the blocks are packed, so the walk ends at 1256 instead of the 1892 of a
  // full PUT detail. Using the same translator again also shows that the offset starts anew with
  // each record.
  s = ClientPut();
  s.version = 1;
  s.msgVersion = 2;
  s.workflowVersion = 0;
  record = auditfix::Render(s);
  EXPECT_EQ(Translate(&record, &t), 0);
  EXPECT_EQ(t.offset(), 412u + 8 + 4 + 268 + 16 + 24 + 380 + 144);
}

// Built from the real structs rather than by the record builder, so that a layout mistake in the
// builder cannot hide here. A current record in host order must come back without a changed byte.
TEST(Translator, RecordsAsTheWritersLayThemOutAreCurrent) {
  LOGHDR hdr{LOG_TYPE_PUT, LOG_VERSION, 0, 0, LOG_ELEMENT_CLIENT, 1, LOG_PUT_DTL_SIZE, 0, 0};
  LOGPUTDTL detail{};
  detail.common.appDef = {WYD_EYE_APPDEF, 2, "ORDERS", 0, 1, "", ""};
  detail.common.msg.eyeCatcher = WYD_EYE_MSG;
  detail.common.msg.version = 3;
  detail.common.sync = {WYD_EYE_SYNC, 1, 0, 2};
  detail.putOpts.eyeCatcher = WYD_EYE_PUTOPTS;
  detail.putOpts.version = 3;
  detail.service = {WYD_EYE_SERVICE, 1, "BILLING", 0};
  Bytes record(sizeof hdr + sizeof detail);
  memcpy(record.data(), &hdr, sizeof hdr);
  memcpy(record.data() + sizeof hdr, &detail, sizeof detail);
  Bytes written = record;
  EXPECT_EQ(Translate(&record), 1);
  EXPECT_EQ(record, written);
}

// Overwrites one word and leaves the record's size alone, so the claim and the bytes disagree in
// just that place. The offset counts from the header's start; fields of the detail need 36 added.
Bytes Patched(const Spec& spec, size_t offset, uint32_t value, Order order = Order::Host) {
  Bytes record = auditfix::Render(spec, order);
  auditfix::SetWord(&record, offset, value);
  return record;
}

TEST(Translator, RefusesRecordsThatAreNotWhatTheyClaim) {
  Spec workflow = ClientPut();
  // The workflow follows the 36-byte header and the 1892-byte PUT detail. Its first word is the
  // version, at routesAt - 4, and the route count comes next, at 1932. A count of 1000 would need
  // 812 + 944 * 1000 = 944812 bytes, far more than the record holds.
  const size_t routesAt = 36 + 1892 + 4;
  const Bytes whole = auditfix::Render({});
  struct Refused {
    const char* name;
    Bytes record;
  } cases[] = {
      {"version 3", Patched({}, 4, 3)},
      {"version 3, other order", Patched({}, 4, 0x03000000)},
      {"CCSID 2", Patched({}, 12, 2)},
      {"unknown type", Patched({}, 0, 0x20585958)},
      {"wrong eye-catcher", Patched({}, 36 + 424, 0x45424D58)},
      {"descriptor version 4", Patched({}, 36 + 428, 4)},
      {"sync version 2", Patched({}, 36 + 1332, 2)},
      {"detail shorter than its blocks", Patched({}, 24, 1000)},
      {"data beyond the bytes present", Patched({}, 28, 16)},
      {"record above the largest", Patched({}, 32, 0x7FFFFFF0)},
      {"too many routes", Patched(workflow, routesAt, 1000)},
      {"route count wrapping the length", Patched(workflow, routesAt, 0xFFFFFFFF)},
      {"workflow version 6", Patched(workflow, routesAt - 4, 6)},
      {"a tail too short for a workflow", auditfix::Render(With({}, [](Spec& s) { s.extraDetail = 4; }))},
      {"header only", Bytes(whole.begin(), whole.begin() + 36)},
      {"shorter than a header", Bytes(20, 0)},
  };
  // Not const, because Translate writes the result back into the case's record.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Translate(&c.record), -1);
  }
}

// doLogHdr gets no detail, so state 0 in the second case comes from the header's version alone.
TEST(Translator, NormalisesAHeaderAlone) {
  struct HeaderCase {
    Spec spec;
    Order order;
    int state;
  } cases[] = {
      {Spec{}, Order::Reversed, 1},
      {With({}, [](Spec& s) { s.version = 1; s.appDefVersion = 1; }), Order::Reversed, 0},
      {With({}, [](Spec& s) { s.ccsid = 1; s.typeReversed = true; }), Order::Host, 1},
      {With({}, [](Spec& s) { s.version = 3; }), Order::Host, -1},
  };
  for (const HeaderCase& c : cases) {
    Bytes record = auditfix::Render(c.spec, c.order);
    LOGHDR hdr;
    memcpy(&hdr, record.data(), sizeof hdr);
    zebuTranslator t;
    t.doLogHdr(&hdr);
    EXPECT_EQ(t.state(), c.state);
    EXPECT_EQ(t.flags(), 0u);
    // A refused header has length 0, and its other fields are not looked at.
    if (c.state < 0) {
      EXPECT_EQ(t.getLogHdrLen(&hdr), 0);
      continue;
    }
    EXPECT_EQ(t.getLogHdrLen(&hdr), 36);
    EXPECT_EQ(hdr.type, LOG_TYPE_GET);
    // Holds only if the length fields were put into host order too, since the sum must match the
    // bytes rendered.
    EXPECT_EQ(logRecordLength(hdr), record.size());
  }
  // The header is current in all but its data length: 36 + 1744 + 0x7FFFFFFF is 2147485427, which
  // no longer fits a signed 32-bit integer.
  LOGHDR huge{LOG_TYPE_GET, 2, 0, 0, 1, 1, 1744, 0x7FFFFFFF, 0};
  zebuTranslator t;
  t.doLogHdr(&huge);
  EXPECT_EQ(t.state(), -1);
}

TEST(Translator, EbcdicTableAndDirections) {
  const std::pair<unsigned char, unsigned char> spots[] = {
      {0x40, 0x20}, {0xC1, 0x41}, {0xE9, 0x5A}, {0x81, 0x61}, {0xA9, 0x7A}, {0xF0, 0x30}, {0xF9, 0x39},
      {0x4A, 0xA2}, {0x5B, 0x24}, {0x9F, 0xFC}, {0xBF, 0xAD}, {0xFF, 0xFF}, {0x04, 0x00}, {0xCA, 0x00},
      {0x07, 0x7F}, {0x25, 0x0A}};
  for (auto [ebcdic, ascii] : spots) EXPECT_EQ(etoatbl[ebcdic], ascii) << int(ebcdic);

  unsigned char text[] = {0xC8, 0x89, 0x40, 0xF1};
  // The last argument selects what is done: 2 is refused with 0, 0 succeeds and leaves the bytes
  // alone, 1 translates them in place. The order matters, as the comparison after the first two
  // calls needs the text still in EBCDIC.
  EXPECT_EQ(doChar(text, 4, 2), 0u);
  EXPECT_EQ(doChar(text, 4, 0), 1u);
  EXPECT_EQ(0, memcmp(text, "\xC8\x89\x40\xF1", 4));
  EXPECT_EQ(doChar(text, 4, 1), 1u);
  EXPECT_EQ(0, memcmp(text, "Hi 1", 4));
}

// The theme id is a text of the detail: an EBCDIC record's comes out in
// ASCII with the record's CCSID 0, its unmapped bytes as 0.
TEST(Translator, TheThemeIdOfAnEbcdicRecordIsTranslated) {
  for (bool put : {false, true}) {
    Spec s;
    s.put = put;
    s.ccsid = 1;
    Bytes record = auditfix::Render(s);
    // The sync block starts at 1328 in the detail and takes 16 bytes, so the theme id follows at
    // 1344 in GET and PUT alike.
    const size_t theme = 36 + 1344;
    const unsigned char ebcdic[] = {0xC1, 0xC2, 0xC3, 0x40, 0xF1, 0x04};
    std::memcpy(record.data() + theme, ebcdic, sizeof ebcdic);
    EXPECT_EQ(Translate(&record), 1) << put;
    EXPECT_EQ(auditfix::WordAt(record, 12), 0u);
    // memcmp over six bytes, not a string comparison, so that the 0 made from the unmapped 0x04 is
    // checked as well.
    EXPECT_EQ(0, std::memcmp(record.data() + theme, "ABC 1\0", 6)) << put;
  }
}

}  // namespace
