// LDIF lines and records: reading, folding, base64 and the refusals, and a
// write/read round trip checked by libldap's own parser.
#include "diragent/dirlib/ldif_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diragent/dirlib/base64.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/ldif_writer.h"
#include "tests/dirlib/ldif_fixture.h"

namespace wytds {
namespace {

using Lines = std::vector<std::string>;

// Checks LDIF reading and writing through real files in the temporary folder of the base fixture.
// Text goes to a file and through LdifReader, which the helpers drain into entries, logical lines
// or an error; entries go through write_ldif_entry and come back through the same reader and, as a
// second opinion, through libldap. Each helper opens its own stream, lends it to the reader or
// writer and closes it itself. The file names are fixed, so a second call of the same writing
// helper replaces the file of the first, and a test must take the contents before it writes again.
class Ldif : public LdifTest {
 protected:
  // Every entry of the file; an error fails the test.
  std::vector<std::unique_ptr<DEntry>> readAll(const std::string& file) {
    std::vector<std::unique_ptr<DEntry>> entries;
    FILE* f = std::fopen(file.c_str(), "r");
    EXPECT_NE(f, nullptr);
    LdifReader reader(f);
    while (std::unique_ptr<DEntry> e = reader.readEntry()) entries.push_back(std::move(e));
    // readEntry gives null at the end of the file and on an error alike, so only error() tells a
    // complete read from one cut short. The message is built only when the check fails, where
    // error() is not null.
    EXPECT_EQ(reader.error(), nullptr) << reader.error() << " at line " << reader.lineNumber();
    std::fclose(f);
    return entries;
  }

  // The error met reading the file, null when none.
  const char* readError(const std::string& text) {
    FILE* f = std::fopen(write("bad.ldif", text).c_str(), "r");
    LdifReader reader(f);
    // Entries met before the error are dropped at once; the loop ends at the first null, whichever
    // of the two reasons it has.
    while (reader.readEntry()) {
    }
    std::fclose(f);
    // The callers compare this text after the reader is destroyed, so error() has to point to
    // storage that the reader does not own.
    return reader.error();
  }

  Lines logicalLines(const std::string& text) {
    FILE* f = std::fopen(write("lines.ldif", text).c_str(), "r");
    LdifReader reader(f);
    Lines result;
    // An empty line in the file comes back as an empty string with a true result, so the loop runs
    // on past it.
    for (std::string line; reader.readline(line);) result.push_back(line);
    std::fclose(f);
    return result;
  }

  std::string writeEntries(const std::vector<DEntry*>& entries) {
    std::string file = path("out.ldif");
    FILE* f = std::fopen(file.c_str(), "w");
    for (DEntry* e : entries) {
      DException* x = nullptr;
      EXPECT_TRUE(write_ldif_entry(f, e, &x));
      // x starts as null for each entry, so this also shows that a successful write hands out no
      // exception the test would have to delete.
      EXPECT_EQ(x, nullptr);
    }
    std::fclose(f);
    return file;
  }
};

// Entries read into an arena are those read onto the heap, with canonical
// DNs; heap parts added to them later are released with them, and the arena
// keeps its own memory until it goes (the sanitizers check both).
TEST_F(Ldif, EntriesReadIntoAnArenaMatchThoseReadOntoTheHeap) {
  const std::string big(300 * 1024, 'v');  // beyond the arena's blocks
  // The first entry brings together a folded value, cn under two spellings, base64 that holds a
  // NUL byte (AAEC is 00 01 02) and a value of 300 KiB.
  const std::string file = write("arena.ldif",
                                 "version: 1\n\n"
                                 "dn: CN = a , O = x\ncn: a\nCN: A2\nsn: with a\n  folded line\n"
                                 "photo:: AAEC\ndescription: " + big + "\n\n"
                                 "dn: o=x\nobjectclass: organization\n");
  std::vector<std::unique_ptr<DEntry>> heap = readAll(file);
  ASSERT_EQ(heap.size(), 2u);
  {
    // Declared before the reader and the entries, so the arena is destroyed after both; the
    // entries point into its memory.
    EntryArena arena;
    LdifNames names;
    FILE* f = std::fopen(file.c_str(), "r");
    LdifReader reader(f, &names, &arena);
    std::vector<std::unique_ptr<DEntry>> placed;
    while (std::unique_ptr<DEntry> e = reader.readEntry()) placed.push_back(std::move(e));
    std::fclose(f);
    ASSERT_EQ(reader.error(), nullptr);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_STREQ(placed[0]->getDN(), "CN=a,O=x");
    for (size_t k = 0; k < heap.size(); ++k) {
      // Without an arena the reader keeps the DN as the file spells it, so it is normalized here
      // first; otherwise the two files would differ in the blanks of the DN.
      heap[k]->setDN(dn_normalize(heap[k]->getDN()).release());
      // Both calls write the same out.ldif. Since C++17 one argument is evaluated completely
      // before the other is begun, so each contents() reads the file its own call wrote.
      EXPECT_EQ(contents(writeEntries({heap[k].get()})), contents(writeEntries({placed[k].get()}))) << k;
    }
    Attribute* cn = placed[0]->getAttribute("cn");
    ASSERT_NE(cn, nullptr);
    // The names cn and CN count as one attribute, which therefore holds both a and A2.
    EXPECT_EQ(cn->size(), 2);
    EXPECT_TRUE(cn->removeValue("a"));
    cn->addDuplicate("heap value");
    cn->setName(strcopy("commonName"));
    // The free function is set after the new name, so it is not yet in force while the arena's old
    // name is being replaced. The DN below follows the same order.
    cn->setFreeName(check_free);
    placed[0]->addAttribute(new Attribute(strcopy("mail"), check_free));
    placed[0]->getAttribute("mail")->addDuplicate("a@x");
    placed[0]->setDN(strcopy("cn=b,o=x"));
    placed[0]->setFreeDN(check_free);
    placed[1]->setValues(std::make_unique<AttributeSet>());
    // The entries go while the arena is still alive: the heap parts must be released here, and
    // nothing that lies in the arena may be passed to free.
    placed.clear();
  }
}

TEST_F(Ldif, PhysicalLines) {
  // This getline works on physical lines: it strips LF or CRLF, keeps the empty line, and returns
  // the last line although no line end follows it. It does no unfolding.
  FILE* f = std::fopen(write("p.ldif", "a\r\nb\n\n" + std::string(3000, 'x') + "\nlast").c_str(), "r");
  Lines lines;
  for (std::string line; getline(f, line);) lines.push_back(line);
  std::fclose(f);
  EXPECT_EQ(lines, (Lines{"a", "b", "", std::string(3000, 'x'), "last"}));
}

TEST_F(Ldif, LogicalLines) {
  // One leading blank or tab marks a continuation and is removed; what follows is kept, so the tab
  // line adds " ef" with its blank. A line of a single blank is not an empty continuation but
  // reads as an empty line. Trailing blanks are dropped, and ++EOF++ is ordinary text.
  EXPECT_EQ(logicalLines("dn: cn=a\ncn: ab\n cd\n\t ef\n \nsn: x  \n++EOF++\n"),
            (Lines{"dn: cn=a", "cn: abcd ef", "", "sn: x", "++EOF++"}));
  EXPECT_EQ(logicalLines(" \n"), (Lines{""}));
  // An empty file has no lines at all, not one empty line.
  EXPECT_EQ(logicalLines(""), Lines{});
  EXPECT_EQ(logicalLines("\n\nx"), (Lines{"", "", "x"}));
  EXPECT_EQ(logicalLines("a\r\n bc\r\n"), (Lines{"abc"}));
}

// Lines of many lengths cross the blocks the file is read in: folded at
// varying points, some ended by CRLF, and every 700th longer than a block, so
// that the buffer grows and goes back.
TEST_F(Ldif, LogicalLinesAcrossReadBlocks) {
  std::string text;
  Lines expected;
  for (size_t i = 0; text.size() < (3 << 20); ++i) {
    const size_t length = i % 700 == 699 ? 300 * 1024 + i : i % 397 + 1;
    const std::string line =
        std::string("n").append(std::to_string(i)).append(": ").append(length, static_cast<char>('a' + i % 26));
    expected.push_back(line);
    const char* end = i % 5 == 0 ? "\r\n" : "\n";
    // The first piece leaves i % 60 characters for the continuations. A line no longer than that
    // stays in one piece, since the unsigned subtraction would otherwise give zero or wrap around.
    const size_t first = line.size() > i % 60 ? line.size() - i % 60 : line.size();
    for (size_t at = 0, piece = first; at < line.size(); at += piece, piece = i % 90 + 1) {
      text.append(at == 0 ? "" : " ").append(line, at, piece).append(end);
    }
  }
  EXPECT_EQ(logicalLines(text), expected);
}

TEST_F(Ldif, Base64Decoding) {
  const struct {
    const char* text;
    bool valid;
    // A std::string with an explicit length, as decoded data may hold a NUL: AP/+ is the sextets
    // 0, 15, 63 and 62, which make the bytes 00 ff fe.
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9vYmFy", true, "foobar"},
      {"AP/+", true, std::string("\0\xff\xfe", 3)},
      {"Zg=", false, ""},        // not a whole group
      {"Z===", false, ""},       // one sextet is no byte
      {"====", false, ""},
      {"Zg=a", false, ""},       // padding before data
      {"Zg==Zg==", false, ""},   // padding in a group that is not the last
      {"Zm9v YmFy", false, ""},  // a blank inside
      {"Zm\x80v", false, ""},
  };
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_EQ(base64_decode(c.text, bytes), c.valid) << c.text;
    // What a refused input leaves in the output string is not checked, so callers must not rely on
    // it.
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST_F(Ldif, FoldingAtTheLineWidth) {
  std::string dn = "cn=" + std::string(97, 'd');
  std::string value;
  for (int i = 0; i < 200; ++i) value += static_cast<char>('a' + i % 26);
  DEntry entry(dn.c_str());
  entry.addAttribute(new Attribute("description", value.c_str()));
  std::string file = writeEntries({&entry});
  Lines lines = this->lines(file);
  // Two lines for the DN, three for the value and the empty line that ends the entry.
  ASSERT_EQ(lines.size(), 6u);
  // The DN has 100 characters. "dn: " and the first 76 fill 80 columns, and the other 24 go to the
  // continuation line.
  EXPECT_EQ(lines[0], "dn: " + dn.substr(0, 76));
  EXPECT_EQ(lines[1], " " + dn.substr(76));
  EXPECT_EQ(lines[2], "description: " + value.substr(0, 66));
  // The blank that marks the continuation counts toward the width, which leaves 79 characters.
  // With the 66 before them 145 are written, and 55 remain for the last line.
  EXPECT_EQ(lines[3], " " + value.substr(66, 79));
  EXPECT_EQ(lines[4], " " + value.substr(145));
  EXPECT_EQ(lines[5], "");
  auto read = readAll(file);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]->getDN(), dn);
  EXPECT_EQ(ValuesOf(read[0].get(), "description"), (Lines{value}));
  auto records = ReadWithLibldap(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dn, dn);
  EXPECT_EQ(records[0].values[0].second, value);
}

// Where the name ends on the line's last column, the separator goes to a
// continuation line; no line is ever a single blank.
TEST_F(Ldif, FoldingNeverLeavesALoneBlank) {
  std::vector<std::unique_ptr<DEntry>> entries;
  std::vector<std::string> names;
  // The lengths move the fold across the separator. Counting 80 columns, a name of 78 leaves room
  // for the colon and the blank, 79 for the colon alone, 80 for neither, and 81 or 82 must be
  // folded within the name.
  for (int length = 74; length <= 82; ++length) names.push_back('a' + std::string(length - 1, 'b'));
  for (const std::string& name : names) {
    for (const char* value : {"", "v", "vw", "vwx"}) {
      auto e = std::make_unique<DEntry>("cn=x");
      e->addAttribute(new Attribute(name.c_str(), value));
      // A second attribute shows that the folded one neither ends the entry early nor swallows the
      // line after it.
      e->addAttribute(new Attribute("sn", "after"));
      entries.push_back(std::move(e));
    }
  }
  std::vector<DEntry*> raw;
  for (auto& e : entries) raw.push_back(e.get());
  std::string file = writeEntries(raw);
  for (const std::string& line : lines(file)) {
    // The reader takes such a line for an empty one, which ends the entry, so sn would be cut off
    // from it.
    EXPECT_NE(line, " ");
    EXPECT_LE(line.size(), 80u);
  }
  auto read = readAll(file);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const char* name = entries[i]->getFirstAttribute()->getName();
    EXPECT_EQ(ValuesOf(read[i].get(), name), ValuesOf(entries[i].get(), name)) << name;
    EXPECT_EQ(ValuesOf(read[i].get(), "sn"), (Lines{"after"}));
  }
  EXPECT_EQ(ReadWithLibldap(file).size(), entries.size());
}

TEST_F(Ldif, ReadsTheFileForms) {
  std::string file = write("forms.ldif",
                           "version: 1\r\n"
                           "# a comment\r\n"
                           "\r\n"
                           "DN:   cn=a, o=x  \r\n"
                           "cn:   foo  \r\n"
                           "# inside: not a value\r\n"
                           "#  folded\r\n"
                           "  comment: neither\r\n"
                           "description: long\r\n"
                           "  line\r\n"
                           "no colon here\r\n"
                           "cn:: Zm9v\r\n"
                           "mail::YUBi\r\n"
                           "bin:: AGE=\r\n"
                           "empty:\r\n"
                           "\r\n"
                           "\r\n"
                           "dn:: Y249YixvPXg=\n"
                           "cn: b\n"
                           "dn: cn=c,o=x\n"
                           "cn: last");
  auto entries = readAll(file);
  // The version line, the comment and the runs of empty lines make no entries of their own.
  ASSERT_EQ(entries.size(), 2u);
  DEntry* a = entries[0].get();
  EXPECT_STREQ(a->getDN(), "cn=a, o=x");
  EXPECT_EQ(ValuesOf(a, "cn"), (Lines{"foo", "foo"}));
  // Only the first of the two blanks marks the fold; the second belongs to the value.
  EXPECT_EQ(ValuesOf(a, "description"), (Lines{"long line"}));
  EXPECT_EQ(ValuesOf(a, "mail"), (Lines{"a@b"}));
  EXPECT_EQ(ValuesOf(a, "bin"), (Lines{std::string("\0a", 2)}));
  // The decoded bytes 00 61 contain a NUL, which a C string could not carry, so the value is
  // stored as binary.
  EXPECT_EQ(a->getAttribute("bin")->getValues()->getHead()->getType(), DT_BINARY);
  EXPECT_EQ(ValuesOf(a, "empty"), (Lines{""}));
  EXPECT_EQ(a->getAttribute("# inside"), nullptr);
  // The five are cn, description, mail, bin and empty. The line without a colon is skipped without
  // an error, and a comment takes its continuation line with it.
  EXPECT_EQ(a->size(), 5);
  // Entries must be separated by an empty line.
  DEntry* b = entries[1].get();
  EXPECT_STREQ(b->getDN(), "cn=b,o=x");
  // With no empty line before it, a second dn line is just another attribute of the open entry.
  EXPECT_EQ(ValuesOf(b, "dn"), (Lines{"cn=c,o=x"}));
  EXPECT_EQ(ValuesOf(b, "cn"), (Lines{"b", "last"}));
}

TEST_F(Ldif, RefusesWhatItMustNotLoad) {
  // Covers names matched in any case (ChangeType), a base64 group that is not whole (Zm9), and
  // Y24AYQ==, which decodes to "cn", a NUL and "a". A NUL is accepted in an attribute value but
  // not in a DN.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"dn: cn=a\nchangetype: delete\n", "LDIF change records are not supported"},
      {"dn: cn=a\ncn: a\nChangeType: add\n", "LDIF change records are not supported"},
      {"dn: cn=a\njpegPhoto:< file:///etc/passwd\n", "LDIF URL values are not supported"},
      {"dn:< file:///etc/passwd\n", "LDIF URL values are not supported"},
      {"dn: cn=a\ncn:: Zm9\n", "Invalid base64 value in LDIF file"},
      {"dn: cn=a\ncn:: Zm9v!\n", "Invalid base64 value in LDIF file"},
      {"dn:: Y24AYQ==\n", "Invalid DN in LDIF file"},
      // Names the writer would refuse.
      {"dn: cn=a\n: no name\n", "Invalid attribute name in LDIF file"},
      {"dn: cn=a\nc\rn: a\n", "Invalid attribute name in LDIF file"},
      {"dn: cn=a\nc\x01n: a\n", "Invalid attribute name in LDIF file"},
      {"dn: cn=a\nc\x7fn: a\n", "Invalid attribute name in LDIF file"},
  };
  for (const auto& c : cases) {
    const char* error = readError(c.text);
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_STREQ(error, c.error) << c.text;
  }
  // The counterpart: a plain record of the same shape leaves the error null.
  EXPECT_EQ(readError("dn: cn=a\ncn: a\n"), nullptr);
}

TEST_F(Ldif, RoundTripOfAwkwardValues) {
  const std::vector<std::string> awkward = {
      "plain",
      " leading blank",
      "\tleading tab",
      ":colon first",
      "<angle first",
      "trailing blank ",
      "\vvertical tab first",
      "form feed last\f",
      "\fform feed first",
      "vertical tab last\v",
      "",
      "#hash first",
      std::string("nul\0inside", 10),
      "line\nfeed",
      "carriage\rreturn",
      "caf\xc3\xa9",
      "dn: cn=not,an=entry",
      std::string(300, 'L') + " end",
      "inner  blanks\tand tab",
      "-",
  };
  DEntry entry(" cn=caf\xc3\xa9,o=x");
  auto* values = new Attribute("description");
  for (const std::string& v : awkward) {
    // The const char* overload would stop at the NUL, so such a value goes in as bytes with a
    // length.
    if (v.find('\0') == std::string::npos) {
      values->addDuplicate(v.c_str());
    } else {
      Dbinary b{static_cast<std::int32_t>(v.size()), const_cast<char*>(v.data()), nullptr};
      // b is gone at the end of this block and the entry is written later, so the attribute has to
      // hold a copy.
      values->addDuplicate(&b);
    }
  }
  entry.addAttribute(values);
  auto* other = new Attribute("other", 42);
  other->addValue(static_cast<const char*>(nullptr));  // no value: left out, the rest still written
  Dbinary bytes{3, const_cast<char*>("abc"), nullptr};
  other->addValue(&bytes);
  entry.addAttribute(other);

  std::string file = writeEntries({&entry});
  for (const std::string& line : lines(file)) {
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The cast matters where char is signed: a byte above 127 would be negative there and pass the
    // comparison.
    for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 128);
  }
  // Binary values are written as base64 even when the bytes are plain text; YWJj is abc.
  EXPECT_NE(contents(file).find("other:: YWJj\n"), std::string::npos);

  auto read = readAll(file);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_STREQ(read[0]->getDN(), " cn=caf\xc3\xa9,o=x");
  EXPECT_EQ(ValuesOf(read[0].get(), "description"), awkward);
  EXPECT_EQ(ValuesOf(read[0].get(), "other"), (Lines{"42", "abc"}));

  auto records = ReadWithLibldap(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dn, " cn=caf\xc3\xa9,o=x");
  std::vector<std::string> seen;
  for (const auto& [name, value] : records[0].values) {
    if (name == "description") seen.push_back(value);
  }
  EXPECT_EQ(seen, awkward);
}

TEST_F(Ldif, RefusesNamesThatCannotBeWritten) {
  for (const char* name : {"bad:name", "", " lead", "\tlead", "#x", "line\nfeed", "changetype"}) {
    DEntry entry("cn=a");
    // A valid attribute comes first on purpose: a writer that checked each name only on reaching
    // it would already have written the DN and cn, and the file would not be empty below.
    entry.addAttribute(new Attribute("cn", "a"));
    entry.addAttribute(new Attribute(name, "x"));
    std::string file = path("names.ldif");
    FILE* f = std::fopen(file.c_str(), "w");
    DException* x = nullptr;
    EXPECT_FALSE(write_ldif_entry(f, &entry, &x)) << name;
    std::fclose(f);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getErrorCode(), 606);
    EXPECT_STREQ(x->getInfoSMsg(), "ERROR: invalid attribute name");
    delete x;
    EXPECT_EQ(contents(file), "") << name;
  }
}

TEST_F(Ldif, ReportsAFailedWrite) {
  std::string file = write("ro.ldif", "");
  // The stream is open for reading only, so stdio refuses the write and the writer has to notice
  // it.
  FILE* f = std::fopen(file.c_str(), "r");
  DEntry entry("cn=a");
  DException* x = nullptr;
  EXPECT_FALSE(write_ldif_entry(f, &entry, &x));
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->getInfoSMsg(), "ERROR: can not write LDIF flat file");
  delete x;
}

TEST_F(Ldif, PutlineContinuesTheColumn) {
  std::string file = path("put.txt");
  FILE* f = std::fopen(file.c_str(), "w");
  int column = 78;
  // Two characters fill columns 79 and 80. The line end and the blank bring the column to 1, and
  // "cd" brings it to 3, where the next call goes on.
  putline(f, "abcd", column);
  EXPECT_EQ(column, 3);
  putline(f, "", column);
  EXPECT_EQ(column, 3);
  column = 80;
  putline(f, "", column);  // nothing to write: no fold
  EXPECT_EQ(column, 80);
  std::fclose(f);
  EXPECT_EQ(contents(file), "ab\n cd");
}

}  // namespace
}  // namespace wytds
