// Records, contexts and workflow blocks for the in-flight XML tests, and a
// reader that keeps what XML2Inflight gives.
#ifndef ZEB_TESTS_INFLIGHT_XML_TEST_SUPPORT_H_
#define ZEB_TESTS_INFLIGHT_XML_TEST_SUPPORT_H_

#include <cstring>
#include <string>
#include <vector>

#include "inflight/extra_inflight.h"
#include "inflight/inflight_xml.h"
#include "platform/wyd/wyd_records.h"

inline void SetText(char* field, const std::string& text) {
  memset(field, 0, WYD_TEXT_SIZE);
  memcpy(field, text.data(), text.size() < WYD_TEXT_SIZE ? text.size() : WYD_TEXT_SIZE);
}

inline std::string Text(const char* field) { return std::string(field, strnlen(field, WYD_TEXT_SIZE)); }

// A workflow block of count routes, as bytes.
inline std::vector<char> WorkflowBytes(uint32_t count) {
  std::vector<char> bytes(sizeof(WYDWFLOW_5) + count * sizeof(WYDWROUTE_4), 0);
  WYDWFLOW_5 header{};
  header.SCV = 2;
  header.SCN = count;
  memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

inline WYDWFLOW_5* Flow(std::vector<char>& bytes) { return reinterpret_cast<WYDWFLOW_5*>(bytes.data()); }

inline WYDWROUTE_4* Route(std::vector<char>& bytes, uint32_t i) {
  return reinterpret_cast<WYDWROUTE_4*>(bytes.data() + sizeof(WYDWFLOW_5) + i * sizeof(WYDWROUTE_4));
}

// What XML2Inflight gave for one document.
struct Decoded {
  int rc = -1;
  WYDINFLIGHT_4 record;
  ExtraInflight context;
  std::vector<char> workflow;  // empty when none

  explicit Decoded(const std::string& document) {
    memset(&record, 0x5A, sizeof record);
    WYDWFLOW_5* flow = nullptr;
    rc = XML2Inflight(document.data(), static_cast<int>(document.size()), &record, &context, flow);
    if (flow != nullptr) {
      const char* bytes = reinterpret_cast<const char*>(flow);
      workflow.assign(bytes, bytes + sizeof(WYDWFLOW_5) + flow->SCN * sizeof(WYDWROUTE_4));
      FreeWorkflow(flow);
    }
  }

  bool RecordIsZero() const {
    static const WYDINFLIGHT_4 zero{};
    return memcmp(&record, &zero, sizeof zero) == 0;
  }
};

// The document of a record, its context and workflow (empty for none).
inline std::string Encode(WYDINFLIGHT_4& record, ExtraInflight& context,
                          std::vector<char>* workflow = nullptr) {
  char* text = nullptr;
  int length = 0;
  if (Inflight2XML(&record, &context, workflow != nullptr ? Flow(*workflow) : nullptr, &text,
                   &length) != 1)
    return "";
  std::string document(text, static_cast<size_t>(length));
  delete[] text;
  return document;
}

// A document of the given lines between <IF> and </IF>.
inline std::string Document(const std::string& lines) {
  return "<?xml version=\"1.0\" ?>\n<IF>\n" + lines + "</IF>\n";
}

#endif  // ZEB_TESTS_INFLIGHT_XML_TEST_SUPPORT_H_
