// Hostile in-flight documents: each is refused, gives no record and no
// workflow block, and stays within the reader's limits.
#include <gtest/gtest.h>

#include <string>

#include "tests/inflight/xml_test_support.h"

namespace {

std::string Repeat(const std::string& text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// A fault of the document as a whole gives rc 0 and no data, unlike a bad number or ID, which
// costs only its own field. In the entity case each level is ten times the one before, so 10
// characters in a become 10,000,000 in g.
TEST(InflightXmlHostile, RefusedWithoutARecord) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE IF [\n<!ENTITY a \"aaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n]>\n"
      "<IF><V>1</V><S>&g;</S></IF>\n";
  // Some cases lie just past a limit. Seven outer elements with IF and V inside make a depth of 9,
  // where six make 8 and are accepted; 257 routes are one more than the 256 allowed.
  struct Case {
    const char* name;
    // A std::string, not a char pointer, because one document contains a NUL byte and would end
    // there.
    std::string document;
  } cases[] = {
      {"billion laughs", laughs},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE IF [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
       "<IF><V>1</V><S>&x;</S></IF>\n"},
      {"external DTD", "<!DOCTYPE IF SYSTEM \"file:///etc/passwd\"><IF><V>1</V></IF>"},
      {"bare DOCTYPE", "<!DOCTYPE IF><IF><V>1</V></IF>"},
      {"depth 10,000", Repeat("<a>", 10000) + "<IF><V>1</V></IF>" + Repeat("</a>", 10000)},
      {"depth 9", Repeat("<a>", 7) + "<IF><V>1</V></IF>" + Repeat("</a>", 7)},
      {"a 1 MiB text", Document("<V>1</V><S>" + std::string(1 << 20, 's') + "</S>")},
      {"100,000 siblings", Document("<V>1</V>" + Repeat("<x/>", 100000))},
      {"SCN 2^32-1", Document("<V>4</V><SCP>1</SCP><SCN>4294967295</SCN>")},
      {"SCN over the limit", Document("<V>4</V><SCP>1</SCP><SCN>257</SCN>")},
      {"invalid UTF-8", Document("<V>1</V><S>caf\xE9</S>")},
      {"an overlong form", Document("<V>1</V><S>\xC0\xBC</S>")},
      {"a NUL byte", Document(std::string("<V>1</V><S>a\0b</S>", 19))},
      {"a control character", Document("<V>1</V><S>&#1;</S>")},
      {"not well-formed", Document("<V>1</V><S>open")},
      {"no IF", "<?xml version=\"1.0\" ?>\n<XF><V>1</V></XF>\n"},
      {"empty", ""},
      {"over the document limit", std::string(InflightDocumentLimit() + 1, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded got(c.document);
    EXPECT_EQ(got.rc, 0);
    // In several cases a complete V comes before the fault, so a reader that filled the record
    // while parsing and then gave up would be caught here.
    EXPECT_TRUE(got.RecordIsZero());
    EXPECT_TRUE(got.workflow.empty());
  }
  // The limits leave room for what a sound document needs.
  EXPECT_EQ(Decoded(Repeat("<a>", 6) + "<IF><V>1</V></IF>" + Repeat("</a>", 6)).rc, 1);
  // The limit on a text in the document is separate from the field's size: 4095 characters pass,
  // though the field keeps only 132 of them, and one more refuses the whole document.
  EXPECT_EQ(Decoded(Document("<V>1</V><S>" + std::string(4095, 's') + "</S>")).rc, 1);
  EXPECT_EQ(Decoded(Document("<V>1</V><S>" + std::string(4096, 's') + "</S>")).rc, 0);
}

}  // namespace
