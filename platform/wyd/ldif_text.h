// LDIF content text (RFC 2849, entries only) to records and back, through
// libldap's ldif_parse_line2 and ldif_put_wrap, so that values that are not
// safe as text travel in base64.
#ifndef ZEB_PLATFORM_WYD_LDIF_TEXT_H_
#define ZEB_PLATFORM_WYD_LDIF_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/wyd/dir_failure.h"
#include "platform/wyd/dir_record.h"

struct LdifRecord {
  DirRecord record;
  unsigned long line;  // line of its "dn:"
};

// Parses text read from source (named in error texts). A failure names the
// line: retCode WYDDIR_RC_SYNTAX and the line number as the reason. Change
// records and values given by URL are refused.
bool ldifParse(std::string_view text, const std::string& source, std::vector<LdifRecord>* out,
               DirFailure* failure);

// The records as LDIF content text, in order.
std::string ldifFormat(const std::vector<const DirRecord*>& records);

#endif  // ZEB_PLATFORM_WYD_LDIF_TEXT_H_
