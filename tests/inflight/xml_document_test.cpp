// The in-flight XML document: its exact text, every field written and read
// back, record versions, the reader's rules for missing, repeated, wrapped
// and malformed values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inflight/inflight_xml.h"
#include "tests/inflight/xml_test_support.h"

namespace {

// A record of version 4 with every field set, texts at their edges.
struct FullEvent {
  WYDINFLIGHT_4 record{};
  ExtraInflight context;
  // The block has its three routes before the constructor body runs, because the loop there only
  // writes through the pointers that Route() gives into it.
  std::vector<char> workflow = WorkflowBytes(3);

  FullEvent() {
    record.V = 4;
    // The sum is cut to a byte: i = 2 gives 0xFE and i = 3 gives 0x05. The ID so holds bytes above
    // 0x7F, which a signed char would spoil, as well as bytes whose first hex digit is 0.
    for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i) record.TI[i] = static_cast<unsigned char>(0xF0 + i * 7);
    record.ET = 23;
    record.I = 4294967295u;
    record.TS = 1700000000;
    record.TM = 999;
    record.ML = 0;
    record.MF = 12;
    SetText(record.S, "Order Client");                       // blank inside
    SetText(record.C, " <$$Client> & \"more\" ");             // entities, blanks at both ends
    SetText(record.Q, std::string(132, 'q'));                 // longest text
    // Set although the document does not carry it, so that the round trip can show the field
    // coming back as zeros.
    SetText(record.Catcher, "http://not.carried:1");
    SetText(record.Tag, "5.3.7.2");
    SetText(record.FN, "caf\xE9 \xA0\xFF");                   // Latin-1
    SetText(record.CN, "tab\there\nline\rreturn");            // TAB, LF, CR
    record.IS = 1;
    record.IM = 0;
    SetText(record.MN, std::string(132, '&'));                // longest escape
    SetText(record.CBS, "Quotes");
    SetText(record.CBF, "Flow");
    SetText(record.CON, "");
    SetText(context.node, "EXAMPLENODE");
    SetText(context.element, "ORDER CLIENT");
    context.env = 0x2010000;
    for (uint32_t i = 0; i < 3; ++i) {
      WYDWROUTE_4* route = Route(workflow, i);
      route->SCRRT = i + 1;
      SetText(route->SCRTQ, "queue " + std::to_string(i));
      SetText(route->SCRTE, "element<" + std::to_string(i) + ">");
      SetText(route->SCRTC, i == 2 ? "$$Client" : "comp");
      // Bit 31 is set: a writer that passed the value through a signed integer would put a minus
      // sign in the text, and the reader turns such a number into 0.
      route->SCRRF = 0x80000000u + i;
      route->SCRNV = 3;
      SetText(route->SCRTP, "819");
      SetText(route->SCRBS, "svc");
      SetText(route->SCRBF, std::string(132, 'f'));
      SetText(route->SCRON, "op");
    }
  }
};

// The text is compared byte for byte, indentation and line ends included. V is 1, yet FN, CN and
// CBS, which belong to later versions, are written too: the writer puts out these rows whatever
// the version and leaves the choice to the reader. Without a workflow block SCP is 0 and no SCN or
// route element follows.
TEST(InflightXml, TheDocumentIsWrittenLineByLineInTableOrder) {
  WYDINFLIGHT_4 record{};
  record.V = 1;
  record.ET = 2;
  record.TS = 10;
  record.TI[0] = 0xAB;
  // Only the two end bytes of the ID are set. They must appear as AB and 01 at the ends of the 48
  // digits, which pins the byte order, the upper case and the two digits written for a zero byte.
  record.TI[23] = 0x01;
  SetText(record.S, "a<b");
  ExtraInflight context;
  SetText(context.node, "N");
  const std::string expected =
      "<?xml version=\"1.0\" ?>\n<IF>\n"
      "  <V>1</V>\n  <SCP>0</SCP>\n  <ET>2</ET>\n  <I>0</I>\n  <TS>10</TS>\n  <TM>0</TM>\n"
      "  <ML>0</ML>\n  <MF>0</MF>\n"
      "  <TI>AB0000000000000000000000000000000000000000000001</TI>\n"
      "  <S>a&lt;b</S>\n  <C></C>\n  <Q></Q>\n  <Tag></Tag>\n  <FN></FN>\n  <NN>N</NN>\n"
      "  <E></E>\n  <CN></CN>\n  <IS>0</IS>\n  <IM>0</IM>\n  <MN></MN>\n  <ENV>0</ENV>\n"
      "  <CBS></CBS>\n  <CBF></CBF>\n  <CON></CON>\n</IF>\n";
  EXPECT_EQ(Encode(record, context), expected);
}

TEST(InflightXml, EveryFieldComesBackAsItWasWritten) {
  FullEvent event;
  const std::string document = Encode(event.record, event.context, &event.workflow);
  ASSERT_FALSE(document.empty());
  // TAB, LF and CR have to travel as character references, because an XML parser turns a raw
  // carriage return into a line feed and the text would not come back as it was.
  EXPECT_NE(document.find("<CN>tab&#9;here&#10;line&#13;return</CN>"), std::string::npos);
  // Each Latin-1 byte above 0x7F becomes two bytes of UTF-8: E9 turns into C3 A9, A0 into C2 A0
  // and FF into C3 BF.
  EXPECT_NE(document.find("<FN>caf\xC3\xA9 \xC2\xA0\xC3\xBF</FN>"), std::string::npos);
  // A route's index, counted from 0, is part of its element names, so the routes can lie side by
  // side without an element around each.
  EXPECT_NE(document.find("<SCRTQ2>queue 2</SCRTQ2>"), std::string::npos);

  Decoded got(document);
  ASSERT_EQ(got.rc, 1);
  WYDINFLIGHT_4 expected = event.record;
  memset(expected.Catcher, 0, sizeof expected.Catcher);  // the return address does not travel
  // Comparing the whole record also covers fields without a check of their own and the bytes
  // behind each text's terminator, where leftovers of the reader would show.
  EXPECT_EQ(memcmp(&got.record, &expected, sizeof expected), 0);
  EXPECT_EQ(Text(got.record.C), " <$$Client> & \"more\" ");
  EXPECT_EQ(Text(got.record.S), "Order Client");
  EXPECT_EQ(Text(got.context.node), "EXAMPLENODE");
  EXPECT_EQ(Text(got.context.element), "ORDER CLIENT");
  EXPECT_EQ(got.context.env, 0x2010000u);
  // Of the workflow header only version and count travel.
  std::vector<char> expectedFlow = event.workflow;
  ASSERT_EQ(got.workflow.size(), expectedFlow.size());
  EXPECT_EQ(got.workflow, expectedFlow);
}

// The same event is written five times with only V changed. Its document holds the rows of every
// version each time, so what is absent afterwards was passed over by the reader. Version 9 is read
// like version 4: a higher number than the reader knows is no error.
TEST(InflightXml, TheRecordVersionDecidesWhichElementsAreRead) {
  FullEvent event;
  struct Case {
    uint32_t version;
    bool formatName;  // row of version 2
    bool client;      // rows of version 3
    bool business;    // rows of version 4
    bool workflow;    // SCP needs version 4
  } cases[] = {{1, false, false, false, false},
               {2, true, false, false, false},
               {3, true, true, false, false},
               {4, true, true, true, true},
               {9, true, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    event.record.V = c.version;
    Decoded got(Encode(event.record, event.context, &event.workflow));
    ASSERT_EQ(got.rc, 1);
    EXPECT_EQ(got.record.V, c.version);
    EXPECT_EQ(got.record.ET, 23u);
    EXPECT_EQ(Text(got.record.Tag), "5.3.7.2");
    EXPECT_EQ(Text(got.record.FN).empty(), !c.formatName);
    EXPECT_EQ(Text(got.record.CN).empty(), !c.client);
    EXPECT_EQ(Text(got.context.node).empty(), !c.client);
    // The event's ENV is not 0, so a 0 here can only mean that the element was not read.
    EXPECT_EQ(got.context.env != 0, c.client);
    EXPECT_EQ(Text(got.record.CBS).empty(), !c.business);
    EXPECT_EQ(!got.workflow.empty(), c.workflow);
  }
  // Without V nothing is read, and the read still succeeds.
  Decoded none(Document("  <ET>5</ET>\n  <S>x</S>\n"));
  EXPECT_EQ(none.rc, 1);
  EXPECT_TRUE(none.RecordIsZero());
}

TEST(InflightXml, MissingRepeatedAndWrappedElements) {
  // Two routes counted, only route 0 present: the second stays zero.
  Decoded partial(Document(
      "<V>4</V><SCP>1</SCP><SCV>2</SCV><SCN>2</SCN><SCRRT0>7</SCRRT0><SCRTQ0>q</SCRTQ0>"
      "<SCRRT5>9</SCRRT5>"));
  ASSERT_EQ(partial.rc, 1);
  // SCN alone sets the size of the block, here a header and two routes. SCRRT5 names a route
  // beyond that count and is ignored; it neither enlarges the block nor fails the document.
  ASSERT_EQ(partial.workflow.size(), sizeof(WYDWFLOW_5) + 2 * sizeof(WYDWROUTE_4));
  EXPECT_EQ(Route(partial.workflow, 0)->SCRRT, 7u);
  EXPECT_EQ(Text(Route(partial.workflow, 0)->SCRTQ), "q");
  const WYDWROUTE_4 zero{};
  EXPECT_EQ(memcmp(Route(partial.workflow, 1), &zero, sizeof zero), 0);

  // A version-3 document carrying SCP and routes gives no block.
  EXPECT_TRUE(Decoded(Document("<V>3</V><SCP>1</SCP><SCN>1</SCN><SCRRT0>1</SCRRT0>")).workflow.empty());
  // SCP 0: no block whatever follows.
  EXPECT_TRUE(Decoded(Document("<V>4</V><SCP>0</SCP><SCN>1</SCN>")).workflow.empty());

  // The first of two equal elements counts.
  Decoded twice(Document("<V>4</V><S>first</S><S>second</S><ET>1</ET><ET>2</ET>"));
  EXPECT_EQ(Text(twice.record.S), "first");
  EXPECT_EQ(twice.record.ET, 1u);

  // IF found inside another element; of two, the first in document order.
  Decoded wrapped("<a><b><IF><V>1</V><S>inner</S></IF></b><IF><V>1</V><S>later</S></IF></a>");
  ASSERT_EQ(wrapped.rc, 1);
  EXPECT_EQ(Text(wrapped.record.S), "inner");
  // A grandchild named like a field is not a field.
  Decoded deeper(Document("<V>1</V><x><S>deep</S></x>"));
  EXPECT_EQ(Text(deeper.record.S), "");
}

// A number or an ID that breaks its rule leaves its field zero while the document still succeeds
// with rc 1. Numbers are digits only, without sign or blanks, and have to fit: 4294967295 is read,
// 4294967296 is not, and TM and IM end at 999. Texts differ, as one that is too long is cut, not
// dropped.
TEST(InflightXml, ValuesAreReadOnlyWhenWhole) {
  struct Case {
    const char* element;
    const char* value;
    uint32_t expected;
  } numbers[] = {
      {"ET", "12", 12},          {"ET", "4294967295", 4294967295u}, {"ET", "4294967296", 0},
      {"ET", "99999999999", 0},  {"ET", "-1", 0},                   {"ET", "+5", 0},
      {"ET", " 5", 0},           {"ET", "5 ", 0},                   {"ET", "0x10", 0},
      {"ET", "1e3", 0},          {"ET", "", 0},                     {"ET", "007", 7},
      {"TM", "999", 999},        {"TM", "1000", 0},                 {"IM", "1000", 0},
      {"IS", "4294967295", 4294967295u},
  };
  for (const Case& c : numbers) {
    SCOPED_TRACE(std::string(c.element) + "=" + c.value);
    std::string element = c.element;
    // The version must be high enough for every element in the table. One that the version leaves
    // out would read as 0, and the rows that expect 0 would then pass without testing the number
    // at all.
    Decoded got(Document("<V>3</V><" + element + ">" + c.value + "</" + element + ">"));
    ASSERT_EQ(got.rc, 1);
    // Whatever is not ET, TM or IM is looked up in IS, so a table row for another element needs a
    // branch here first.
    uint32_t value = element == "ET" ? got.record.ET
                     : element == "TM" ? got.record.TM
                     : element == "IM" ? got.record.IM
                                       : got.record.IS;
    EXPECT_EQ(value, c.expected);
  }

  // The 48 digits make 24 bytes and use both cases: byte 10 comes from "aa" and byte 16 from "AA".
  const std::string id48 = "00112233445566778899aabbccddeeffAABBCCDDEEFF0102";
  struct IdCase {
    std::string digits;
    bool read;
  } ids[] = {{id48, true}, {id48.substr(1), false}, {id48 + "3", false},
             {id48.substr(0, 47) + "g", false}, {' ' + id48.substr(1), false}};
  for (const IdCase& c : ids) {
    Decoded got(Document("<V>1</V><TI>" + c.digits + "</TI>"));
    ASSERT_EQ(got.rc, 1);
    // The bytes checked lie at the start, in the middle and at the end. A reader that dropped the
    // 49th digit and kept the rest would match them all and fail the case that expects no ID.
    EXPECT_EQ(got.record.TI[0] == 0x00 && got.record.TI[1] == 0x11 && got.record.TI[23] == 0x02 &&
                  got.record.TI[10] == 0xAA,
              c.read)
        << c.digits;
  }

  Decoded texts(Document("<V>1</V><S>" + std::string(200, 's') + "</S><C>  a  b  </C>"
                         "<Q>\xE2\x82\xAC caf\xC3\xA9</Q><Tag>x&amp;y&#9;</Tag>"));
  ASSERT_EQ(texts.rc, 1);
  EXPECT_EQ(Text(texts.record.S), std::string(132, 's'));
  // A text field has 133 bytes, so 132 of the 200 characters are kept and the last byte stays free
  // for the terminator.
  EXPECT_EQ(texts.record.S[132], '\0');
  EXPECT_EQ(Text(texts.record.C), "  a  b  ");
  // The fields hold Latin-1. The euro sign has no place in it and becomes a single question mark,
  // though it takes three bytes in UTF-8, while C3 A9 becomes the one byte E9.
  EXPECT_EQ(Text(texts.record.Q), "? caf\xE9");
  EXPECT_EQ(Text(texts.record.Tag), "x&y\t");
}

// XML 1.0 has no way to carry most control characters, not even as references, and the reader
// refuses a document that has one. The writer therefore puts a question mark in their place, which
// costs one character instead of the event.
TEST(InflightXml, TheWriterNeitherLosesAnEventNorOverreadsAField) {
  WYDINFLIGHT_4 record{};
  record.V = 1;
  SetText(record.S, "bell\x07 and \x1F");
  memset(record.C, 'c', sizeof record.C);  // no terminator in its 133 bytes
  ExtraInflight context;
  const std::string document = Encode(record, context);
  EXPECT_NE(document.find("<S>bell? and ?</S>"), std::string::npos);
  EXPECT_NE(document.find("<C>" + std::string(132, 'c') + "</C>"), std::string::npos);
  Decoded got(document);
  ASSERT_EQ(got.rc, 1);
  EXPECT_EQ(Text(got.record.S), "bell? and ?");
}

TEST(InflightXml, TheRouteLimitBoundsWriterAndReader) {
  const uint32_t limit = InflightRouteLimit();
  EXPECT_EQ(limit, 256u);
  WYDINFLIGHT_4 record{};
  record.V = 4;
  ExtraInflight context;
  std::vector<char> tooMany = WorkflowBytes(limit + 1);
  // Both outputs start with values that a failed call must not leave behind, so the checks below
  // prove that the writer resets them. The pointer is only compared and must not be followed.
  char* text = reinterpret_cast<char*>(1);
  int length = 7;
  EXPECT_EQ(Inflight2XML(&record, &context, Flow(tooMany), &text, &length), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);

  // The longest document at the limit is accepted and fits the limit exactly.
  std::vector<char> full = WorkflowBytes(limit);
  // An ampersand grows to the five characters of its entity, so each of these texts takes 132 * 5
  // = 660 characters. Catcher is left out because it is not written.
  for (char* field : {record.S, record.C, record.Q, record.Tag, record.FN, record.CN, record.MN,
                      record.CBS, record.CBF, record.CON, context.node, context.element})
    SetText(field, std::string(132, '&'));
  for (uint32_t i = 0; i < limit; ++i)
    for (char* field : {Route(full, i)->SCRTQ, Route(full, i)->SCRTE, Route(full, i)->SCRTC,
                        Route(full, i)->SCRTP, Route(full, i)->SCRBS, Route(full, i)->SCRBF,
                        Route(full, i)->SCRON})
      SetText(field, std::string(132, '&'));
  for (uint32_t* number : {&record.V, &record.ET, &record.I, &record.TS, &record.ML, &record.MF,
                           &record.IS, &context.env})
    *number = 4294967295u;
  // V was in the list above and is set back to 4, the lowest version at which the workflow block
  // is read.
  record.V = 4;
  for (uint32_t i = 0; i < limit; ++i)
    Route(full, i)->SCRRT = Route(full, i)->SCRRF = Route(full, i)->SCRNV = 4294967295u;
  const std::string longest = Encode(record, context, &full);
  ASSERT_FALSE(longest.empty());
  // The two checks hold the limit from both sides: the largest document must fit, and the limit
  // may exceed it by no more than 64 bytes. A new element or a longer field therefore has to be
  // matched in the limit.
  EXPECT_LE(longest.size(), InflightDocumentLimit());
  // Only the version, the flag, the route count and the milliseconds are short.
  EXPECT_GE(longest.size() + 64, InflightDocumentLimit());
  Decoded got(longest);
  EXPECT_EQ(got.rc, 1);
  EXPECT_EQ(got.workflow.size(), sizeof(WYDWFLOW_5) + limit * sizeof(WYDWROUTE_4));
}

}  // namespace
