// Audit records for tests, built from the record's layout tables with the
// tests' own offsets and lengths (independent of the product's headers). A
// record is a list of typed items, so that it can be rendered as a writer of
// either byte order and either character set stores it.
#ifndef ZEB_TESTKIT_AUDIT_RECORDS_H_
#define ZEB_TESTKIT_AUDIT_RECORDS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace auditfix {

using Bytes = std::vector<unsigned char>;

// ASCII to EBCDIC for the characters that fixture texts use.
inline unsigned char ToEbcdic(unsigned char c) {
  static const std::map<unsigned char, unsigned char> table = [] {
    std::map<unsigned char, unsigned char> t{{' ', 0x40}, {'.', 0x4B}, {'$', 0x5B}, {'/', 0x61},
                                             {'_', 0x6D}, {':', 0x7A}, {'-', 0x60}};
    const char* rows[] = {"ABCDEFGHI", "JKLMNOPQR", "STUVWXYZ", "abcdefghi", "jklmnopqr", "stuvwxyz",
                          "0123456789"};
    const unsigned char firsts[] = {0xC1, 0xD1, 0xE2, 0x81, 0x91, 0xA2, 0xF0};
    for (int r = 0; r < 7; ++r)
      for (int i = 0; rows[r][i]; ++i) t[static_cast<unsigned char>(rows[r][i])] = firsts[r] + i;
    return t;
  }();
  if (c == 0) return 0;
  auto it = table.find(c);
  return it == table.end() ? 0x6F : it->second;  // '?' for characters the fixtures do not use
}

enum class Order { Host, Reversed };
// Ebcdic: texts, the type word and eye-catchers in EBCDIC; EbcdicTexts:
// texts in EBCDIC, the type word and eye-catchers in ASCII.
enum class Charset { Ascii, Ebcdic, EbcdicTexts };

class Record {
 public:
  enum class Kind { Word, Chars, Text, Binary };

  Record& word(uint32_t value) { return add(Kind::Word, WordBytes(value)); }
  // Four characters stored as a 32-bit integer (eye-catchers, the type word).
  Record& chars(const char* four, bool reversed = false) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(four[i]);
    items_.push_back({Kind::Chars, WordBytes(value), reversed});
    return *this;
  }
  Record& text(size_t width, const std::string& value) {
    Bytes bytes(width, 0);
    memcpy(bytes.data(), value.data(), std::min(width, value.size()));
    return add(Kind::Text, bytes);
  }
  Record& binary(const Bytes& bytes) { return add(Kind::Binary, bytes); }
  Record& zeros(size_t n) { return add(Kind::Binary, Bytes(n, 0)); }
  Record& append(const Record& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    return *this;
  }
  // Pads with zero bytes to length (a block's slot).
  Record& padTo(size_t length) {
    size_t now = size();
    return now < length ? zeros(length - now) : *this;
  }

  size_t size() const {
    size_t n = 0;
    for (const Item& item : items_) n += item.bytes.size();
    return n;
  }

  // The bytes as a writer of that byte order and character set stores them.
  Bytes render(Order order = Order::Host, Charset charset = Charset::Ascii) const {
    Bytes out;
    for (const Item& item : items_) {
      Bytes bytes = item.bytes;
      // Chars hold the integer's bytes in host order: each is translated.
      bool ebcdic = charset == Charset::Ebcdic || (charset == Charset::EbcdicTexts && item.kind == Kind::Text);
      if (ebcdic && (item.kind == Kind::Chars || item.kind == Kind::Text))
        for (unsigned char& c : bytes) c = ToEbcdic(c);
      bool reverse = (item.kind == Kind::Word || item.kind == Kind::Chars) &&
                     ((order == Order::Reversed) != item.reversed);
      if (reverse) std::reverse(bytes.begin(), bytes.end());
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }

 private:
  struct Item {
    Kind kind;
    Bytes bytes;
    bool reversed = false;
  };
  static Bytes WordBytes(uint32_t value) {
    Bytes bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
  }
  Record& add(Kind kind, Bytes bytes) {
    items_.push_back({kind, std::move(bytes)});
    return *this;
  }
  std::vector<Item> items_;
};

// Every value of a fixture record. Values of fields that a block version
// lacks are not written.
struct Spec {
  bool put = false;
  uint32_t version = 2;  // record version: 2 full slots, 1 packed blocks
  uint32_t encoding = 0x111;
  uint32_t ccsid = 0;
  uint32_t elementType = 1;
  uint32_t action = 1;
  bool typeReversed = false;
  uint32_t extraDetail = 0;  // bytes added to the declared detail length

  uint32_t appDefVersion = 2;
  std::string appName = "PAYROLL";
  uint32_t appOptions = 0x1234;
  std::string appText148 = "APPTEXT148";
  std::string appText280 = "APPTEXT280";

  uint32_t seconds = 984651630;  // 2001-03-15 10:20:30 UTC
  uint32_t milliseconds = 123;
  int32_t auditBytes = -1;

  uint32_t msgVersion = 3;
  uint32_t msgType = 1;
  int32_t priority = 5;
  uint32_t persistence = 1;
  uint32_t format = 2;
  uint32_t feedback = 0x11223344;
  int32_t expiry = -1;
  int32_t codePage = 850;
  uint32_t msgEncoding = 0x0102;
  std::string msgId = "MSGID0000001";
  std::string correlId = "CORREL01";
  uint32_t word88 = 7;
  int64_t dataLength = -1;  // the descriptor's data length; -1: data's size
  int64_t tagLength = -1;
  uint32_t bufferWord = 1;   // first word of each buffer descriptor
  int64_t bufferLength = -1; // second word of each; -1: the length itself
  uint32_t word124 = 0x55;
  uint32_t msgSeconds = 984651000;
  uint32_t msgMilliseconds = 9;
  std::string formatName = "FMTNAME";
  std::string text268 = "TEXT268";
  unsigned char binary768 = 0xAB;
  std::string text769 = "TEXT769";

  uint32_t syncType = 1;
  std::string theme = "THEMEID-0123456789ABCDEF";  // a text of 24 characters

  uint32_t optsVersion = 3;  // get or put options
  uint32_t options = 0x40000005;
  uint32_t optsWord12 = 0x0C;  // get options +12
  std::string optsMsgId = "OPTMSGID";
  std::string optsCorrelId = "OPTCORREL";
  uint32_t optsWord68 = 0x68;  // get options +68
  uint32_t optsWords2[4] = {0x72, 0x76, 0x80, 0x84};  // version 2 words
  std::string apiProfile = "APIPROFILE";
  std::string errorProfile = "ERRPROFILE";
  uint32_t optsWords3[4] = {0x344, 0x364, 0x368, 0x372};  // version 3 words
  Bytes optsBinary = Bytes{1, 2, 3, 4, 5, 6, 7, 8};

  bool service = true;  // PUT: an "EBSV" block; false: 144 zero bytes
  std::string serviceName = "BILLING";
  uint32_t serviceWord = 0x140;

  uint32_t workflowVersion = 0;  // 0: no workflow copy
  uint32_t routes = 0;
  uint32_t routeType = 1;

  std::string data = "user data bytes";
  std::string tag = "TAG";
};

inline Record TimePair(uint32_t seconds, uint32_t milliseconds) {
  return Record().word(seconds).word(milliseconds);
}

inline Record AppDef(const Spec& s) {
  Record r;
  r.chars("EBAD").word(s.appDefVersion).text(132, s.appName).word(0).word(s.appOptions);
  if (s.appDefVersion >= 2) r.text(132, s.appText148).text(132, s.appText280);
  return r;
}

inline Record BufferDescriptor(const Spec& s, uint32_t length) {
  return Record().word(s.bufferWord).word(s.bufferLength < 0 ? length : uint32_t(s.bufferLength)).word(0);
}

inline Record Msg(const Spec& s) {
  uint32_t dataLength = s.dataLength < 0 ? uint32_t(s.data.size()) : uint32_t(s.dataLength);
  uint32_t tagLength = s.tagLength < 0 ? uint32_t(s.tag.size()) : uint32_t(s.tagLength);
  Record r;
  r.chars("EBMD").word(s.msgVersion).word(s.msgType).word(uint32_t(s.priority)).word(s.persistence);
  r.word(s.format).word(s.feedback).word(uint32_t(s.expiry)).word(uint32_t(s.codePage)).word(s.msgEncoding);
  r.text(24, s.msgId).text(24, s.correlId).word(s.word88);
  r.word(dataLength).append(BufferDescriptor(s, dataLength));
  r.word(tagLength).append(BufferDescriptor(s, tagLength));
  if (s.msgVersion >= 2) r.word(s.word124).append(TimePair(s.msgSeconds, s.msgMilliseconds)).text(132, s.formatName);
  if (s.msgVersion >= 3) r.text(500, s.text268).binary({s.binary768}).text(132, s.text769).zeros(3);
  return r;
}

inline Record Sync(const Spec& s) { return Record().chars("EBSY").word(1).word(0).word(s.syncType); }

inline Record GetOpts(const Spec& s) {
  Record r;
  r.chars("EBGO").word(s.optsVersion).word(s.options).word(s.optsWord12).word(0);
  r.text(24, s.optsMsgId).text(24, s.optsCorrelId).word(s.optsWord68);
  if (s.optsVersion >= 2) {
    for (uint32_t w : s.optsWords2) r.word(w);
    r.text(132, s.apiProfile).text(132, s.errorProfile);
  }
  if (s.optsVersion >= 3)
    r.word(s.optsWords3[0]).binary(s.optsBinary).word(s.optsWords3[1]).word(s.optsWords3[2]).word(s.optsWords3[3]);
  return r;
}

inline Record PutOpts(const Spec& s) {
  Record r;
  r.chars("EBPO").word(s.optsVersion).word(s.options).word(0).text(24, s.optsMsgId).text(24, s.optsCorrelId);
  if (s.optsVersion >= 2) {
    for (uint32_t w : s.optsWords2) r.word(w);
    r.text(132, s.apiProfile).text(132, s.errorProfile);
  }
  if (s.optsVersion >= 3) {
    r.word(s.optsWords3[0]).word(9).word(10).word(0).binary(s.optsBinary);
    r.word(s.optsWords3[1]).word(s.optsWords3[2]).word(s.optsWords3[3]);
  }
  return r;
}

inline Record Service(const Spec& s) {
  if (!s.service) return Record().zeros(144);
  return Record().chars("EBSV").word(1).text(132, s.serviceName).word(s.serviceWord);
}

// Head and route sizes of the workflow versions 1 to 5.
inline size_t WorkflowHead(uint32_t version) { return version == 1 ? 148 : version < 5 ? 412 : 812; }
inline size_t WorkflowRoute(uint32_t version) {
  static const size_t sizes[] = {0, 404, 404, 408, 548, 944};
  return sizes[version];
}

inline Record Workflow(const Spec& s) {
  const uint32_t v = s.workflowVersion;
  Record r;
  r.word(v).word(s.routes).word(0xF10).text(133, "SERVICE.A");
  if (v >= 2) r.text(133, "COMPONENT").text(133, "AUDITNAME");
  if (v == 5) r.text(133, "HEADTEXT411").text(133, "HEADTEXT544").text(133, "HEADTEXT677");
  r.padTo(WorkflowHead(v));
  for (uint32_t i = 0; i < s.routes; ++i) {
    Record route;
    route.word(s.routeType + i).text(133, "QUEUE" + std::to_string(i)).text(133, "ELEMENT" + std::to_string(i));
    route.text(133, "CLIENT" + std::to_string(i)).zeros(1);
    if (v >= 3) route.word(0x400 + i);
    if (v >= 4) route.word(0x408 + i).text(133, "ROUTETEXT412");
    if (v == 5) route.text(133, "ROUTETEXT545").text(133, "ROUTETEXT678").text(133, "ROUTETEXT811");
    r.append(route.padTo(WorkflowRoute(v)));
  }
  return r;
}

// The detail of spec: blocks in full slots (version 2) or packed (version 1),
// then the workflow copy.
inline Record Detail(const Spec& s) {
  const bool full = s.version == 2;
  auto slot = [&](Record block, size_t length) { return full ? block.padTo(length) : block; };
  Record d;
  d.append(slot(AppDef(s), 412)).append(TimePair(s.seconds, s.milliseconds)).word(uint32_t(s.auditBytes));
  d.append(slot(Msg(s), 904)).append(Sync(s)).text(24, s.theme);
  if (s.put)
    d.append(slot(PutOpts(s), 380)).append(Service(s));
  else
    d.append(slot(GetOpts(s), 376));
  if (s.workflowVersion != 0) d.append(Workflow(s));
  return d;
}

inline Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Record Build(const Spec& s) {
  Record detail = Detail(s);
  Record r;
  r.chars(s.put ? " PUT" : " GET", s.typeReversed).word(s.version).word(s.encoding).word(s.ccsid);
  r.word(s.elementType).word(s.action).word(uint32_t(detail.size()) + s.extraDetail);
  r.word(uint32_t(s.data.size())).word(uint32_t(s.tag.size()));
  r.append(detail).zeros(s.extraDetail).binary(AsBytes(s.data)).binary(AsBytes(s.tag));
  return r;
}

inline Bytes Render(const Spec& s, Order order = Order::Host) {
  return Build(s).render(order, s.ccsid == 1 ? Charset::Ebcdic : Charset::Ascii);
}

// 32-bit words of a rendered record in host order.
inline uint32_t WordAt(const Bytes& bytes, size_t offset) {
  uint32_t value;
  memcpy(&value, bytes.data() + offset, 4);
  return value;
}
inline void SetWord(Bytes* bytes, size_t offset, uint32_t value) { memcpy(bytes->data() + offset, &value, 4); }

}  // namespace auditfix

#endif  // ZEB_TESTKIT_AUDIT_RECORDS_H_
