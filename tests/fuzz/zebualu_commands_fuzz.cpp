// Fuzz target of the audit-log utility's command language: the input is a
// command script, read and checked whole as zebualu reads it from standard
// input. Each of its lines is also read as a WHERE clause, and a clause
// that is taken judges a GET and a client's PUT record. Every script and
// clause is taken or refused with its messages, without a fault.
#include <stdio.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "auditlog/zebu_buffer.h"
#include "auditlog/zebu_log.h"
#include "testkit/audit_records.h"
#include "utility/zebu_config.h"
#include "utility/zebu_reader.h"

namespace {

// Normalised records of the tests' fixtures.
const std::vector<auditfix::Bytes>& Records() {
  static const std::vector<auditfix::Bytes> records = [] {
    auditfix::Spec put;
    put.put = true;
    put.elementType = 3;
    put.action = 3;
    put.workflowVersion = 5;
    put.routes = 2;
    std::vector<auditfix::Bytes> made;
    for (const auditfix::Spec& spec : {auditfix::Spec{}, put}) {
      zebuBuffer buffer;
      const auditfix::Bytes raw = auditfix::Render(spec);
      buffer.set(raw.data(), raw.size());
      made.emplace_back(buffer.data(), buffer.data() + buffer.length());
    }
    return made;
  }();
  return records;
}

void ReadScript(const uint8_t* data, size_t size) {
  FILE* script = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (script == nullptr) return;
  {
    Commands commands(script);
    commands.loadCommandsFromFile(1);
  }
  fclose(script);
}

void ReadWhereClauses(const uint8_t* data, size_t size) {
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string line; std::getline(lines, line);) {
    CSingleCommand command;
    CFilter filter;
    if (command.processWhereClause(filter, line.c_str()) != 1) continue;
    for (const auditfix::Bytes& record : Records()) filter.evaluate(record.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zebuConfiguration* configuration = [] {
    auto* made = new zebuConfiguration;
    CAuditLog::m_pCfg = made;
    return made;
  }();
  (void)configuration;
  ReadScript(data, size);
  ReadWhereClauses(data, size);
  return 0;
}
