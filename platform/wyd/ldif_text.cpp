// LDIF parsing with exact line numbers, and LDIF writing.
#include "platform/wyd/ldif_text.h"

#include <lber.h>
#include <ldap.h>
#include <ldif.h>

#include "platform/wyd/wyd_dir.h"

namespace {

// One unfolded line and the file line it starts on.
struct LogicalLine {
  unsigned long line;
  std::string text;
};

// The file's lines split into records at empty lines, each record unfolded
// into logical lines with comments dropped.
struct Splitter {
  // Holds no empty record, so parseRecord can take lines[0] without a check.
  std::vector<std::vector<LogicalLine>> records;
  unsigned long badContinuation = 0;  // line of a continuation with nothing to continue

  void split(std::string_view text) {
    std::vector<LogicalLine> current;
    bool inComment = false;
    unsigned long number = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline ends at the text's end, and start then lies past it, which
      // ends the loop.
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Removed before the test for an empty line, so that a bare CRLF also separates records.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
      ++number;
      if (line.empty()) {
        if (!current.empty()) records.push_back(std::move(current));
        // A moved-from vector has no promised content, so it is emptied explicitly.
        current.clear();
        inComment = false;
      } else if (line[0] == ' ') {
        // A folded comment is dropped with all its continuation lines.
        if (inComment) continue;
        if (current.empty()) {
          // Only the first such line is kept. Splitting goes on, and ldifParse reports it
          // afterwards.
          if (badContinuation == 0) badContinuation = number;
          continue;
        }
        // Just the one folding space goes; further spaces belong to the value.
        current.back().text.append(line.substr(1));
      } else if (line[0] == '#') {
        inComment = true;
      } else {
        inComment = false;
        current.push_back(LogicalLine{number, std::string(line)});
      }
    }
    if (!current.empty()) records.push_back(std::move(current));
  }
};

class Parser {
 public:
  Parser(const std::string& source, DirFailure* failure) : source_(source), failure_(failure) {}

  // Returns false so that callers can report and leave in one statement.
  bool fail(unsigned long line, const std::string& what) {
    failure_->retCode = WYDDIR_RC_SYNTAX;
    failure_->reason = static_cast<uint32_t>(line);
    failure_->text = source_ + ": line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Splits one logical line into attribute and value.
  bool parseLine(const LogicalLine& line, std::string* type, std::string* value) {
    size_t colon = line.text.find(':');
    if (colon == std::string::npos) return fail(line.line, "expected \"attribute: value\"");
    // Refused before the library sees the line, since ldif_parse_line2 would fetch the URL itself.
    if (line.text.compare(colon, 2, ":<") == 0) {
      return fail(line.line, "values given by URL are not supported");
    }
    // ldif_parse_line2 edits its input, and name and data may point into it, so the copy must live
    // until both are assigned below.
    std::string copy = line.text;
    berval name{};
    berval data{};
    int freeValue = 0;
    if (ldif_parse_line2(copy.data(), &name, &data, &freeValue) != 0) {
      return fail(line.line, "malformed line (bad base64 value?)");
    }
    type->assign(name.bv_val, name.bv_len);
    value->assign(data.bv_val != nullptr ? data.bv_val : "", data.bv_len);
    if (freeValue) ber_memfree(data.bv_val);
    if (!dirValidAttributeName(*type)) {
      return fail(line.line, "bad attribute name \"" + *type + "\"");
    }
    return true;
  }

  // Only the first record may open with a version line. In "version: 1", "dn: cn=a", "cn: a", at
  // moves to 1 and the entry starts there.
  bool parseRecord(const std::vector<LogicalLine>& lines, bool first,
                   std::vector<LdifRecord>* out) {
    size_t at = 0;
    std::string type;
    std::string value;
    if (first) {
      if (!parseLine(lines[0], &type, &value)) return false;
      if (dirEqualNoCase(type, "version")) {
        if (value != "1") return fail(lines[0].line, "unsupported LDIF version " + value);
        at = 1;
      }
    }
    // A version line followed by an empty line forms a record of its own and yields no entry.
    // ldifFormat writes it that way.
    if (at == lines.size()) return true;
    if (!parseLine(lines[at], &type, &value)) return false;
    if (!dirEqualNoCase(type, "dn")) return fail(lines[at].line, "expected \"dn:\"");
    LdifRecord record{DirRecord{value, {}}, lines[at].line};
    for (++at; at < lines.size(); ++at) {
      if (!parseLine(lines[at], &type, &value)) return false;
      if (dirEqualNoCase(type, "changetype") || dirEqualNoCase(type, "control")) {
        return fail(lines[at].line, "change records are not supported");
      }
      if (dirEqualNoCase(type, "dn")) return fail(lines[at].line, "a second \"dn:\" in one entry");
      // Lines of one attribute need not be adjacent: later values join the attribute found. The
      // pointer is looked up for each line, as push_back may move the attributes.
      DirAttribute* attribute = record.record.find(type);
      if (attribute == nullptr) {
        record.record.attributes.push_back(DirAttribute{type, {}});
        attribute = &record.record.attributes.back();
      }
      // Repeated values are kept, in file order.
      attribute->values.push_back(value);
    }
    out->push_back(std::move(record));
    return true;
  }

 private:
  const std::string& source_;
  DirFailure* failure_;
};

// The library picks plain text or base64 and ends the line itself. The string it returns is ours
// to free.
void put(std::string* out, const char* type, const std::string& value) {
  char* line = ldif_put_wrap(LDIF_PUT_VALUE, type, value.data(), value.size(), 0);
  if (line == nullptr) throw std::bad_alloc();
  out->append(line);
  ber_memfree(line);
}

}  // namespace

bool ldifParse(std::string_view text, const std::string& source, std::vector<LdifRecord>* out,
               DirFailure* failure) {
  Splitter splitter;
  splitter.split(text);
  Parser parser(source, failure);
  // Checked before any record is parsed, so this error is reported even when an earlier line is
  // malformed.
  if (splitter.badContinuation != 0) {
    return parser.fail(splitter.badContinuation, "continuation line with no line to continue");
  }
  // Collected apart and moved at the end, so *out stays untouched on failure.
  std::vector<LdifRecord> records;
  for (size_t i = 0; i < splitter.records.size(); ++i) {
    if (!parser.parseRecord(splitter.records[i], i == 0, &records)) return false;
  }
  *out = std::move(records);
  return true;
}

// One entry gives "version: 1", an empty line, "dn: cn=a", "cn: a". With no records only the
// version line remains, and an attribute without values writes nothing.
std::string ldifFormat(const std::vector<const DirRecord*>& records) {
  std::string out = "version: 1\n";
  for (const DirRecord* record : records) {
    out += '\n';
    put(&out, "dn", record->dn);
    for (const DirAttribute& attribute : record->attributes) {
      for (const std::string& value : attribute.values) put(&out, attribute.name.c_str(), value);
    }
  }
  return out;
}
