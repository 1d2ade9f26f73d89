// What every log unit shares: its fields, the header check and the
// normalise-upgrade-filter steps of the readers.
#include "auditlog/zebu_unit.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "auditlog/zebu_messages.h"

CFilter* CLogUnit::m_poFilter = nullptr;

void zebuCheckFailed(const char* text) {
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s\n", text);
  abort();
}

CLogUnit::CLogUnit() = default;
CLogUnit::~CLogUnit() = default;

uint32_t CLogUnit::recordLength(const unsigned char* rawHeader) const {
  LOGHDR hdr;
  memcpy(&hdr, rawHeader, sizeof hdr);
  zebuTranslator translator;
  translator.doLogHdr(&hdr);
  const bool known = hdr.version == LOG_VERSION_1 || hdr.version == LOG_VERSION;
  const bool typed = hdr.type == LOG_TYPE_GET || hdr.type == LOG_TYPE_PUT;
  if (translator.state() != -1) return static_cast<uint32_t>(logRecordLength(hdr));
  if (known && typed && logRecordLength(hdr) > LOG_RECORD_MAX)
    displayMsg(2027);
  else if (known && !typed)
    displayMsg(2034, name());
  else
    displayMsg(2017, name());
  return 0;
}

CLogUnit::Verdict CLogUnit::normaliseAndSelect(unsigned long filter) {
  m_oBuffer.doTranslation();
  const int state = m_oBuffer.translator().state();
  // A record that cannot be read, or an older one that cannot be brought to
  // the current layout, is a bad record: never passed on as it stands.
  if (state == -1 || (state == 0 && !m_oBuffer.doUpgrade())) {
    displayMsg(2017, name());
    return Verdict::kBad;
  }
  if (filter == 0 || m_poFilter == nullptr || m_poFilter->evaluate(m_oBuffer.data()) == 1)
    return Verdict::kSelected;
  return Verdict::kSkipped;
}

unsigned long CLogUnit::setBoundedName(const char* name, size_t limit) {
  const size_t length = name != nullptr ? strlen(name) : 0;
  if (length > limit) {
    displayMsg(2014, "setName", strerror(ENAMETOOLONG));
    m_pszName.clear();
    return 0;
  }
  m_pszName.assign(name != nullptr ? name : "", length);
  return 1;
}

unsigned char* CLogUnit::returnRecord() {
  m_ulRecLen = static_cast<uint32_t>(m_oBuffer.length());
  return m_oBuffer.data();
}
