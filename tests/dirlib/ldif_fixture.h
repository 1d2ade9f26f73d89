// Test helpers for LDIF files: a temporary folder, file contents, and
// libldap's own LDIF parser as an independent reader of what we write.
#ifndef ZEB_TESTS_DIRLIB_LDIF_FIXTURE_H_
#define ZEB_TESTS_DIRLIB_LDIF_FIXTURE_H_

#include <gtest/gtest.h>
#include <ldap.h>
#include <ldif.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"

namespace wytds {

// A temporary folder for the files of one test, removed afterwards.
class LdifTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dirlib-ldif-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::string write(const char* name, const std::string& contents) const {
    std::string file = path(name);
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> result;
    std::istringstream text(contents(file));
    for (std::string line; std::getline(text, line);) result.push_back(line);
    return result;
  }

 private:
  std::filesystem::path dir_;
};

// The bytes of every value of the named attribute, text or binary.
inline std::vector<std::string> ValuesOf(DEntry* entry, const char* name) {
  std::vector<std::string> values;
  Attribute* a = entry ? entry->getAttribute(name) : nullptr;
  for (DListItem* v = a && a->getValues() ? a->getValues()->getHead() : nullptr; v; v = v->getNext()) {
    if (v->getType() == DT_STRING) {
      values.emplace_back(static_cast<const char*>(v->getValue()));
    } else if (v->getType() == DT_BINARY) {
      auto* b = static_cast<const Dbinary*>(v->getValue());
      values.emplace_back(static_cast<const char*>(b->data), static_cast<size_t>(b->length));
    }
  }
  return values;
}

// Owns an exception handed out by a connection; &x gives the out-parameter.
struct Exc {
  ~Exc() { delete x; }
  DException** operator&() {
    delete x;
    x = nullptr;
    return &x;
  }
  int code() const { return x ? x->getErrorCode() : 0; }
  std::string reason() const { return x && x->getInfoSMsg() ? x->getInfoSMsg() : ""; }
  DException* x = nullptr;
};

// One record as libldap reads it: the DN and every (name, value) in order.
struct LibldapRecord {
  std::string dn;
  std::vector<std::pair<std::string, std::string>> values;
};

inline std::vector<LibldapRecord> ReadWithLibldap(const std::string& file) {
  std::vector<LibldapRecord> records;
  LDIFFP* fp = ldif_open(file.c_str(), "r");
  EXPECT_NE(fp, nullptr);
  if (!fp) return records;
  unsigned long line = 0;
  char* buffer = nullptr;
  int size = 0;
  while (ldif_read_record(fp, &line, &buffer, &size) > 0) {
    berval text{std::strlen(buffer), buffer};
    LDIFRecord record{};
    int rc = ldap_parse_ldif_record(&text, line, &record, "test",
                                    LDIF_DEFAULT_ADD | LDIF_ENTRIES_ONLY | LDIF_NO_CONTROLS);
    EXPECT_EQ(rc, 0) << "libldap refused the record before line " << line;
    if (rc != 0) break;
    LibldapRecord r;
    r.dn.assign(record.lr_dn.bv_val, record.lr_dn.bv_len);
    for (LDAPMod** mod = record.lrop_mods; mod && *mod; ++mod) {
      for (berval** v = (*mod)->mod_bvalues; v && *v; ++v) {
        r.values.emplace_back((*mod)->mod_type, std::string((*v)->bv_val, (*v)->bv_len));
      }
    }
    records.push_back(std::move(r));
    ldap_ldif_record_done(&record);
  }
  ber_memfree(buffer);
  ldif_close(fp);
  return records;
}

}  // namespace wytds

#endif  // ZEB_TESTS_DIRLIB_LDIF_FIXTURE_H_
