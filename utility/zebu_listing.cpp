// The record listing: one audit record in readable form, and the column
// printer that the listing and the commands' banner lines share.
#include <ctype.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>

#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_names.h"
#include "utility/zebu_command.h"

namespace {

// The line width that the listing gives to justify for a text that starts a line; texts that
// continue a line are given rest() instead.
constexpr unsigned char kLine = 79;

struct Abbreviation {
  uint32_t token;
  const char* text;
};
constexpr Abbreviation kAbbreviations[] = {
    {TOKEN_PRINT, "PRNT"}, {TOKEN_COMPRESS, "COMP"}, {TOKEN_REPLAY, "RPLA"},
    {TOKEN_COPY, "COPY"},  {TOKEN_TRANSFER, "XFER"},
};

// A command without an entry in the table, such as DELETE, gets an empty text, so the result can
// go straight to %s.
const char* AbbreviationOf(uint32_t token) {
  for (const Abbreviation& a : kAbbreviations)
    if (a.token == token) return a.text;
  return "";
}

// The value's name, or the value itself where the table has no name.
std::string NameOf(const NameTable& names, uint32_t value) {
  // The table yields null for a value it does not know, and the number then stands in for the
  // name: an unknown 7 is listed as "7".
  const char* name = names[value];
  return name ? name : std::to_string(value);
}

// A word's four characters, as the big-endian integer spells them.
std::string WordChars(uint32_t word) {
  // Shifting from the high byte down makes the result independent of the machine's byte order:
  // 0x41424344 gives "ABCD". A byte that cannot be printed becomes a dot, so the text always has
  // four characters.
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(word >> shift);
    chars += isprint(c) ? static_cast<char>(c) : '.';
  }
  return chars;
}

// A fixed-width text up to its NUL, never beyond the field.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// A 132-character name and the character printed behind it: up to its
// first NUL (at most 131 characters) and a blank when the field holds a
// blank or a NUL; otherwise the whole field.
std::pair<std::string, char> NameAndTrail(const char* field) {
  if (memchr(field, ' ', WYD_NAME_SIZE) || memchr(field, '\0', WYD_NAME_SIZE))
    return {std::string(field, strnlen(field, WYD_NAME_SIZE - 1)), ' '};
  return {std::string(field, WYD_NAME_SIZE - 1), field[WYD_NAME_SIZE - 1]};
}

// Day Mon dd hh:mm:ss.mmm yyyy, in local time.
std::string TimestampText(const WYDTIMESTAMP& stamp) {
  time_t seconds = stamp.seconds;
  struct tm tm;
  // A time that cannot be converted gives an empty text, and the broken-down fields are not
  // touched.
  if (localtime_r(&seconds, &tm) == nullptr) return "";
  char text[64];
  snprintf(text, sizeof text, "%s %s%3d %02d:%02d:%02d.%03u %04d", aszDow[tm.tm_wday],
           aszMon[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, stamp.milliseconds,
           tm.tm_year + 1900);
  return text;
}

// Two hex digits per byte with a blank after every fourth one, so 01 02 03 04 05 begins "01020304
// 05".
std::string ThemeText(const unsigned char* theme) {
  std::string text;
  char hex[3];
  for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i) {
    snprintf(hex, sizeof hex, "%02X", theme[i]);
    text += hex;
    if (i % 4 == 3) text += ' ';
  }
  return text;
}

}  // namespace

// Prints one piece of a listing line and keeps m_sColumn, the column reached, for the pieces that
// follow. A newline at the front or the end of the text steers the layout: at the front it starts
// a new line before the indent, at the end it closes the line. The formatted text is cut at 255
// characters. A piece that fits within width is printed whole; a longer one is broken once.
short CSingleCommand::justify(FILE* stream, unsigned char width, int indent, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const int length = static_cast<int>(strlen(text));
  const int total = indent + length;

  // The comparison takes in the indent and any newline in the text. With width 79 and indent 6, a
  // text of up to 73 characters goes out unbroken.
  if (total <= width) {
    const short before = m_sColumn;
    const bool startsLine = length > 0 && text[0] == '\n';
    const bool endsLine = length > 0 && text[length - 1] == '\n';
    int field = total;
    m_sColumn = static_cast<short>(m_sColumn + total);
    if (endsLine) {
      // A piece that closes a line already begun is pushed to the right edge: the field is one
      // wider than width because the newline takes up a place in it. A piece that opens the line,
      // with before at 0, keeps its plain indent.
      if (!startsLine && before != 0) field = width + 1;
      // The 1 is taken back by the decrement in the branch for texts that start a line, so both
      // kinds of closed line end at column 0.
      m_sColumn = startsLine ? 1 : 0;
    }
    if (startsLine) {
      // The newline is printed ahead of the field, since padding in front of it would land on the
      // old line. The rest is one character shorter, hence field - 1, and keeps its indent.
      fprintf(stream, "\n%*s", field - 1, text + 1);
      --m_sColumn;
    } else {
      fprintf(stream, "%*s", field, text);
    }
    return m_sColumn;
  }

  // Wrap once: at the last blank whose column is within the room, failing
  // that the last '.', failing that the last '/'; never at the first
  // character.
  int limit = std::min(length - 1, static_cast<int>(width) - indent);
  // 0 means that no break was found, which is why the search stops before position 0. With width
  // 79 and indent 6, a text of 100 characters is searched from position 73 downwards. A blank
  // anywhere in that range wins over a later dot or slash.
  int cut = 0;
  for (char breaker : {' ', '.', '/'}) {
    for (int pos = limit; pos > 0 && cut == 0; --pos)
      if (text[pos] == breaker) cut = pos;
    if (cut != 0) break;
  }
  if (cut != 0)
    fprintf(stream, "%*s%.*s\n%*s%s", indent, "", cut, text, indent + 3, "", text + cut + 1);
  else
    fprintf(stream, "%*s\n%*s%s", indent, "", indent + 3, "", text);
  m_sColumn = 0;
  return m_sColumn;
}

// Leaves the line open, so the caller goes on with rest() and closes it with the version.
void CSingleCommand::printSignature(FILE* stream, uint32_t signature, int indent) {
  justify(stream, kLine, indent, "%-*s%X ('%s')", 11, "Signature:", signature, WordChars(signature).c_str());
}

// The hex bytes go to the stream directly and are not counted in m_sColumn. With closeLine false
// the characters' line stays open, and the next text must begin with a newline.
void CSingleCommand::printBytes(FILE* stream, const char* label, const unsigned char* bytes, bool closeLine) {
  // The six blanks behind the newline are the indent of the hex bytes, which do not pass through
  // justify.
  justify(stream, kLine, 6, "%s:\n%*s", label, 6, " ");
  std::string text;
  for (size_t i = 0; i < WYD_ID_SIZE; ++i) {
    fprintf(stream, "%02X ", bytes[i]);
    text += isprint(bytes[i]) ? static_cast<char>(bytes[i]) : ' ';
  }
  if (closeLine)
    justify(stream, kLine, 6, "\n('%s')\n", text.c_str());
  else
    justify(stream, kLine, 6, "\n('%s')", text.c_str());
}

void CSingleCommand::printAppDef(FILE* stream, const WYDAPPDEF_2& appDef) {
  justify(stream, kLine, 3, "APPDEF:\n");
  printSignature(stream, appDef.eyeCatcher, 6);
  justify(stream, rest(), 0, "Version: %u\n", appDef.version);
  auto [name, trail] = NameAndTrail(appDef.name);
  justify(stream, kLine, 6, "%-*s%s%c\n", 11, "Name:", name.c_str(), trail);
  justify(stream, kLine, 6, "%-*s0x%X\n", 11, "Options:", appDef.options);
}

void CSingleCommand::printSync(FILE* stream, const WYDSYNC& sync) {
  // The leading newline closes the line that the caller's last identifier or profile left open.
  justify(stream, kLine, 3, "\nSYNC:\n");
  printSignature(stream, sync.eyeCatcher, 6);
  justify(stream, rest(), 6, "Version: %u", sync.version);
  if (const char* name = aszSyncTypes[sync.type])
    justify(stream, rest(), 6, "Type: %u ('%s')\n", sync.type, name);
  else
    justify(stream, rest(), 6, "Type: default\n");
}

// The argument available is the number of bytes the detail header holds beyond its fixed part.
// Fewer than a workflow head needs print nothing, so the head is never copied from beyond them.
void CSingleCommand::printWFlow(FILE* stream, const unsigned char* workflow, size_t available) {
  if (available < LOG_WORKFLOW_HEAD) return;
  WYDWFLOW_5 head;
  memcpy(&head, workflow, sizeof head);
  justify(stream, kLine, 3, "WORKFLOW:\n");
  justify(stream, kLine, 6, "%-*s%u", 17, "Version:", head.SCV);
  justify(stream, rest(), 6, "NumRoutes: %u\n", head.SCN);
  if (head.SCN == 0) return;
  justify(stream, kLine, 6, "SVC:\n");
  justify(stream, kLine, 9, "%-*s0x%X\n", 14, "Options:", head.Options);
  // The text fields need not end in a NUL, so they pass through FieldText, which stops at the
  // field's width.
  justify(stream, kLine, 9, "%-*s%s\n", 14, "Service:", FieldText(head.Service, WYD_TEXT_SIZE).c_str());
  justify(stream, kLine, 9, "%-*s%s\n", 14, "CurComponent:",
          FieldText(head.CurComponent, WYD_TEXT_SIZE).c_str());
  if (head.AuditName[0] != '\0')
    justify(stream, kLine, 9, "%-*s%s\n", 14, "AuditName:", FieldText(head.AuditName, WYD_TEXT_SIZE).c_str());
  // The route count comes from the record and may exceed what it holds, so the loop is also
  // bounded by the whole routes that fit. If the head says 5 and the bytes hold 3, NumRoutes shows
  // 5 and three routes are listed.
  const size_t fitting = (available - LOG_WORKFLOW_HEAD) / LOG_WORKFLOW_ROUTE;
  for (size_t i = 0; i < head.SCN && i < fitting; ++i) {
    WYDWROUTE_4 route;
    // Routes lie back to back in a byte buffer at offsets that need not suit the structure's
    // alignment, so each is copied out before its fields are read.
    memcpy(&route, workflow + LOG_WORKFLOW_HEAD + i * LOG_WORKFLOW_ROUTE, sizeof route);
    justify(stream, kLine, 6, "ROUTE %d:\n", static_cast<int>(i + 1));
    justify(stream, kLine, 9, "%-*s%u ('%s')", 14, "Type:", route.SCRRT, NameOf(aszElTypes, route.SCRRT).c_str());
    justify(stream, rest(), 9, "%-*s0x%X\n", 14, "Flags:", route.SCRRF);
    justify(stream, kLine, 9, "%-*s%s\n", 14, "TargetQ:", FieldText(route.SCRTQ, WYD_TEXT_SIZE).c_str());
    if (route.SCRTE[0] != '\0')
      justify(stream, kLine, 9, "%-*s%s\n", 14, "TargetBE:", FieldText(route.SCRTE, WYD_TEXT_SIZE).c_str());
    if (route.SCRTC[0] != '\0')
      justify(stream, kLine, 9, "%-*s%s\n", 14, "TargetBC:", FieldText(route.SCRTC, WYD_TEXT_SIZE).c_str());
  }
}

// The title must bring its own newline, because the column heads follow on a new line. A length of
// 0 prints the heads alone.
void CSingleCommand::printDump(FILE* stream, const char* title, const unsigned char* bytes,
                               unsigned long length) {
  justify(stream, kLine, 6, "%s", title);
  justify(stream, kLine, 6, "------");
  justify(stream, rest(), 2, "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --");
  justify(stream, rest(), 0, "----------------\n");
  for (unsigned long offset = 0; offset < length; offset += 16) {
    // The last row may be short: 20 bytes give one row of 16 and one of 4, so nothing behind the
    // data is read.
    const unsigned long count = std::min(16ul, length - offset);
    fprintf(stream, "%*s%06lX ", 6, " ", offset);
    std::string text;
    for (unsigned long i = 0; i < count; ++i) {
      unsigned char c = bytes[offset + i];
      fprintf(stream, " %02X", c);
      text += isprint(c) ? static_cast<char>(c) : '.';
    }
    // The padding replaces the missing bytes at three columns each and adds one blank, so the text
    // column lines up: 1 column for a full row, (16 - 4) * 3 + 1 = 37 for a row of 4 bytes.
    fprintf(stream, "  %*c%s\n", static_cast<int>((16 - count) * 3 + 1), ' ', text.c_str());
  }
}

// The data pointer leads to the user bytes, with the tag bytes straight behind them. The lengths
// are the caller's and may be smaller than those in the message header.
unsigned long CSingleCommand::printMsg(FILE* stream, const WYDMSG_3& msg, const unsigned char* data,
                                       unsigned long userLength, unsigned long tagLength) {
  justify(stream, kLine, 3, "MSG:\n");
  printSignature(stream, msg.eyeCatcher, 6);
  justify(stream, rest(), 6, "Version: %u\n", msg.version);
  justify(stream, kLine, 6, "Type:      %X ('%s')\n", msg.type, NameOf(aszMsgTypes, msg.type).c_str());
  justify(stream, kLine, 6, "%-*s%d", 11, "Priority:", msg.priority);
  if (const char* name = aszPers[msg.persistence])
    justify(stream, rest(), 6, "Persistence: %u ('%s')\n", msg.persistence, name);
  else
    justify(stream, rest(), 6, "Persistence: default\n");
  // For these three values the name is taken from the message itself; for others it comes from the
  // table, or is the number when the table has none.
  std::string format = msg.format == 0x10000 || msg.format == 0xFFFFFFFF || msg.format == 0xFFFFFFFE
                           ? FieldText(msg.formatName, WYD_NAME_SIZE)
                           : NameOf(aszFmts, msg.format);
  justify(stream, kLine, 6, "%-*s%u ('%s')", 11, "Format:", msg.format, format.c_str());
  justify(stream, rest(), 6, "Feedback: %u", msg.feedback);
  justify(stream, rest(), 6, "Expiry: %d\n", msg.expiry);
  justify(stream, kLine, 6, "%-*s%d", 11, "CodePage:", msg.codePage);
  justify(stream, rest(), 6, "Encoding: %u\n", msg.encoding);
  printBytes(stream, "MsgId", msg.msgId, true);
  printBytes(stream, "CorrelId", msg.correlId, true);
  if (userLength == 0) {
    justify(stream, kLine, 3, "*** No user data. ***\n");
    return 1;
  }
  printDump(stream, "User Data:\n", data, userLength);
  if (tagLength == 0)
    justify(stream, kLine, 6, "*** No tag data. ***\n");
  else
    printDump(stream, "Tag Data:\n", data + userLength, tagLength);
  return 1;
}

// Goes from the record header through the fixed detail to the optional workflow copy and the data,
// each found by the sizes in the header. The position values are only printed. The record itself
// is not changed; its parts are copied into local structures first.
unsigned long CSingleCommand::printLogRecord(FILE* stream, const unsigned char* record, const CLsn& lsn,
                                             unsigned long rba, unsigned long lun) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  const bool put = hdr.type == LOG_TYPE_PUT;
  const size_t base = put ? LOG_PUT_DTL_SIZE : LOG_GET_DTL_SIZE;
  // This check comes before anything behind the header is read: the type decides the layout, and a
  // detail header shorter than that layout would have later copies take data bytes for fields.
  if ((!put && hdr.type != LOG_TYPE_GET) || hdr.ulSizeDtlHdr < base) {
    displayMsg(2017);
    return 0;
  }
  const unsigned char* detail = record + sizeof(LOGHDR);
  LOGDTLCOMMON common;
  memcpy(&common, detail, sizeof common);
  const uint32_t size = static_cast<uint32_t>(logRecordLength(hdr));
  const bool replay = (hdr.action & LOG_ACTION_REPLAY) != 0;
  // The unsigned copy is for comparing: a count of 0xFFFFFFFF is listed as -1 but compares as the
  // largest value, so it never counts as smaller than the data.
  const uint32_t auditBytes = static_cast<uint32_t>(common.auditBytes);

  justify(stream, kLine, 0, "\n%s %s) LSN: %08X:%08X", AbbreviationOf(m_ulToken), put ? "PUT" : "GET",
          lsn.high(), lsn.low());
  justify(stream, rest(), 6, "RBA: %08lX", rba);
  justify(stream, rest(), 0, "Log Unit Number: %04lu\n", lun);
  justify(stream, kLine, 3, "Timestamp: %s\n", TimestampText(common.time).c_str());
  justify(stream, kLine, 3, "%-*s%X ('%s')", 11, "Type:", hdr.type, WordChars(hdr.type).c_str());
  justify(stream, rest(), 3, "Version: %u\n", hdr.version);
  // The encoding is listed in hex for a PUT and in decimal for a GET.
  if (put)
    justify(stream, kLine, 3, "%-*s%X", 11, "Encoding:", hdr.encoding);
  else
    justify(stream, kLine, 3, "%-*s%u", 11, "Encoding:", hdr.encoding);
  justify(stream, rest(), 0, "CCSID: %u ('%s')\n", hdr.ccsid, NameOf(aszCCSIDs, hdr.ccsid).c_str());
  justify(stream, kLine, 3, "%-*s0x%X (%d)", 11, "Size:", size, static_cast<int>(size));
  justify(stream, rest(), 0, "Action: %u ('%s')\n", hdr.action, NameOf(aszAudActs, hdr.action).c_str());
  const std::string elementType = NameOf(aszElTypes, hdr.elementType);
  if (put) {
    justify(stream, kLine, 3, "%-*s%d ('%s')", 11, "ElementType:", static_cast<int>(hdr.elementType),
            elementType.c_str());
    // A record still meant for replay keeps its full data, so its cut to the audited count is yet
    // to come. With 100 audit bytes, 500 data bytes and the replay action set, "(deferred)"
    // follows the count.
    justify(stream, rest(), 3, "AuditBytes: %d%s\n", common.auditBytes,
            replay && auditBytes < common.msg.dataLength ? "(deferred)" : "");
  } else {
    justify(stream, kLine, 3, "%-*s%u ('%s')", 11, "ElementType:", hdr.elementType, elementType.c_str());
    justify(stream, rest(), 3, "AuditBytes: %d\n", common.auditBytes);
  }
  // A summary ends here, with the header lines only.
  if (m_ulReportLevel == REPORT_SUMMARY) return 1;

  printAppDef(stream, common.appDef);
  // The service part is read only for a PUT with the client element type.
  if (put && hdr.elementType == LOG_ELEMENT_CLIENT) {
    WYDSERVICE_1 service;
    memcpy(&service, detail + LOG_DTL_SERVICE, sizeof service);
    justify(stream, kLine, 3, "SVC:\n");
    printSignature(stream, service.eyeCatcher, 6);
    justify(stream, rest(), 0, "Version: %u\n", service.version);
    auto [name, trail] = NameAndTrail(service.name);
    justify(stream, kLine, 6, "%-*s%s%c\n", 11, "Name:", name.c_str(), trail);
    justify(stream, kLine, 6, "%-*s0x%X\n", 11, "Options:", service.word140);
  }

  // Get and put options differ only in where their fields lie.
  const unsigned char* options = detail + LOG_DTL_OPTS;
  WYDGETOPTS_3 get;
  WYDPUTOPTS_3 putOpts;
  // Both structures are filled from the same bytes, and only the one that fits the record's type
  // is used for identifiers and profiles. The signature, version and options lie at the same place
  // in both, so get serves for either.
  memcpy(&get, options, sizeof get);
  memcpy(&putOpts, options, sizeof putOpts);
  justify(stream, kLine, 3, put ? "PUTOPTS:\n" : "GETOPTS:\n");
  printSignature(stream, get.eyeCatcher, 6);
  justify(stream, rest(), 6, "Version: %u\n", get.version);
  justify(stream, kLine, 6, "%-*s0x%X\n", 11, "Options:", get.options);
  printBytes(stream, "MsgId", put ? putOpts.msgId : get.msgId, true);
  // The line is left open because the profile lines and the SYNC heading that can follow each
  // begin with a newline.
  printBytes(stream, "CorrelId", put ? putOpts.correlId : get.correlId, false);
  for (auto [label, profile] : {std::pair{"APIProfile:", put ? putOpts.apiProfile : get.apiProfile},
                                std::pair{"ErrorProfile:", put ? putOpts.errorProfile : get.errorProfile}}) {
    // An empty profile leaves out its line altogether.
    if (profile[0] == '\0') continue;
    auto [name, trail] = NameAndTrail(profile);
    justify(stream, kLine, 6, "\n%-*s%s%c", 17, label, name.c_str(), trail);
  }

  printSync(stream, common.sync);
  justify(stream, kLine, 3, "%-*s%s\n", 11, "ThemeId:", ThemeText(common.themeId).c_str());
  // Whatever the detail header holds beyond its fixed size is the workflow copy. A PUT that
  // COMPRESS has cut is back at LOG_PUT_DTL_SIZE and lists none.
  if (hdr.ulSizeDtlHdr > base) printWFlow(stream, detail + base, hdr.ulSizeDtlHdr - base);

  unsigned long userLength = hdr.ulSizeUserMsg;
  unsigned long tagLength = hdr.ulSizeTagMsg;
  if (!replay && uint64_t{userLength} + tagLength >= auditBytes) {
    if (userLength <= auditBytes) {
      tagLength = userLength + tagLength - auditBytes;
    } else {
      // When the audited count ends within the user data, the tag bytes behind it drop out too: 10
      // audit bytes of 30 user bytes list 10 and no tag data.
      userLength = auditBytes;
      tagLength = 0;
    }
  }
  // The data starts behind the whole detail header, workflow copy included, so the offset is the
  // header's own size and not base.
  printMsg(stream, common.msg, detail + hdr.ulSizeDtlHdr, userLength, tagLength);
  return 1;
}
