// Values the directory client reads: the proxy table's format and the
// bind password's scrambling.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elements/http_proxy.h"
#include "elements/password_scramble.h"
#include "platform/wyd/wyd_scramble.h"

namespace {

// One table slot copied into types that compare with ==. A number of -1 marks an empty slot.
struct Slot {
  int number;
  std::string mask;
  std::string host;
  int port;
};

// Takes the values by copy because the parser is handed writable char pointers. The pointers stay
// valid since the strings are not touched again until the table is read. The list gets a closing
// null as well as the count, and unique_ptr releases the table with delete[].
std::vector<Slot> Parse(std::vector<std::string> values) {
  std::vector<char*> pointers;
  for (std::string& value : values) pointers.push_back(value.data());
  pointers.push_back(nullptr);
  std::unique_ptr<HttpProxy[]> table(ParseHttpProxies(pointers.data(), static_cast<int>(values.size())));
  std::vector<Slot> slots;
  for (size_t i = 0; i < values.size(); ++i) {
    const HttpProxy& p = table[i];
    // Only the number counts for an empty slot. The other fields are replaced by fixed blanks, so
    // the result equals kEmpty whatever the parser left in them.
    if (p.Number == -1) {
      slots.push_back(Slot{-1, "", "", 0});
      continue;
    }
    slots.push_back(Slot{p.Number,
                         std::to_string(p.mask[0]) + "." + std::to_string(p.mask[1]) + "." +
                             std::to_string(p.mask[2]) + "." + std::to_string(p.mask[3]),
                         p.host, p.port});
  }
  return slots;
}

struct ProxyCase {
  const char* name;
  std::vector<std::string> values;
  std::vector<Slot> expected;
};

const Slot kEmpty{-1, "", "", 0};

TEST(ProxyTable, ValuesFillTheSlotsTheyName) {
  // The table is read with one slot per value, so each expected list is as long as its value list.
  // With two values the valid indexes are 0 and 1, which puts "5;" out of range and leaves slot 0
  // empty because no value named it.
  const ProxyCase cases[] = {
      {"order does not matter",
       {"1;255.255.255.0 hostB:80", "0;10.0.0.0  hostA:8080"},
       {{0, "10.0.0.0", "hostA", 8080}, {1, "255.255.255.0", "hostB", 80}}},
      {"leading blanks", {"  0;1.2.3.4 h:1"}, {{0, "1.2.3.4", "h", 1}}},
      {"one slot named twice is lost", {"0;1.1.1.1 a:1", "0;2.2.2.2 b:2"}, {kEmpty, kEmpty}},
      {"index out of range changes nothing", {"5;1.1.1.1 a:1", "1;2.2.2.2 b:2"},
       {kEmpty, {1, "2.2.2.2", "b", 2}}},
      {"no ';' empties slot 0", {"1;2.2.2.2 b:2", "garbage"}, {kEmpty, {1, "2.2.2.2", "b", 2}}},
      {"three octets", {"0;255.255.0 h:1"}, {kEmpty}},
      {"octet 256", {"0;255.255.0.256 h:1"}, {kEmpty}},
      {"no ':'", {"0;1.1.1.1 h"}, {kEmpty}},
      {"empty host", {"0;1.1.1.1 :80"}, {kEmpty}},
      {"port 70000", {"0;1.1.1.1 h:70000"}, {kEmpty}},
      {"host longer than its field", {"0;1.1.1.1 " + std::string(200, 'h') + ":80"}, {kEmpty}},
  };
  for (const ProxyCase& c : cases) {
    std::vector<Slot> got = Parse(c.values);
    // Stops here on a length mismatch, as the loop below indexes both vectors by the size of one.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].number, c.expected[i].number) << c.name << " slot " << i;
      EXPECT_EQ(got[i].mask, c.expected[i].mask) << c.name << " slot " << i;
      EXPECT_EQ(got[i].host, c.expected[i].host) << c.name << " slot " << i;
      EXPECT_EQ(got[i].port, c.expected[i].port) << c.name << " slot " << i;
    }
  }
}

TEST(PasswordScramble, DescramblingInvertsScramblingAndLeavesOtherCharacters) {
  for (std::string text : {std::string("zebexample1"), std::string("p@ss word\tmit Umlaut \xc3\xa4"),
                           std::string(300, '~'), std::string()}) {
    std::string scrambled = text;
    // Works in place and is given no length, so the text must end in a null, which data()
    // supplies.
    _encipher(scrambled.data(), ScrambleShift());
    // The empty text is exempt, as it has nothing that could change.
    if (text.find_first_of("abcdefghijklmnopqrstuvwxyz~") != std::string::npos) {
      EXPECT_NE(scrambled, text);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      if (std::strchr(kWydScrambleAlphabet, text[i]) == nullptr) {
        EXPECT_EQ(scrambled[i], text[i]);
      }
    }
    _decipher(scrambled.data(), ScrambleShift());
    EXPECT_EQ(scrambled, text);
  }
  // The example directory's administrator password, as stored there.
  char stored[] = "9#\"\"9{/+/}S";
  // The array is writable because descrambling overwrites it. The constant shift ties the check to
  // a fixed stored form, which a round trip alone could not pin down.
  EXPECT_STREQ(_decipher(stored, kWydScrambleShift), "zebexample1");
}

}  // namespace
