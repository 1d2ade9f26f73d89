// Writing and reading the in-flight XML document.
#include "inflight/inflight_xml.h"

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/base/zeb_trace.h"
#include "inflight/xml_fields.h"
#include "inflight/xml_string.h"
#include "inflight/xml_tree.h"
#include "platform/lng/lng1.h"
#include "platform/settings/settings.h"

// Converts an in-flight record with its context and workflow block to an XML document and back.
// The route limit from the settings governs both directions: the writer refuses a larger route
// count, and the reader derives its document size and element budget from it. Reading checks the
// size, then the encoding, then parses into a ZebTree, and takes fields out only when all of that
// succeeded. Errors raised during building or parsing gather in the tree, which is queried
// afterwards. Both conversions return 1 on success and 0 on refusal.
ZEB_TRACE_UNIT("ZEB.inflight.xml")

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" ?>\n";
constexpr char kOpen[] = "<IF>\n";
constexpr char kClose[] = "</IF>\n";
constexpr uint32_t kNestingLimit = 8;
// Elements beyond a full document's (wrappers, repeated elements).
constexpr uint32_t kSpareElements = 64;
// How much of a refused document the trace shows.
constexpr size_t kDumpLimit = 1024;

// Traces the refused document, at most its first kDumpLimit bytes.
void DumpRefused(const char* text, int length) {
  if (!ZEB_DUMPING() || text == nullptr || length <= 0) return;
  size_t shown = static_cast<size_t>(length) < kDumpLimit ? static_cast<size_t>(length) : kDumpLimit;
  TRC1_Dump(zebTraceUnit, __LINE__, "XML Data", text, shown);
}

void XMLCALL RefuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // The handler has no return value to stop expat with, so the refusal is kept in the tree, where
  // XML2Inflight finds it after the parse.
  static_cast<ZebTree*>(userData)->setError("A DOCTYPE is not accepted.");
}

// expat's parser for tree, refusing every DOCTYPE at its start.
XML_Parser MakeParser(ZebTree* tree) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return nullptr;
  XML_SetUserData(parser, tree);
  XML_SetElementHandler(parser, zebStartElement, zebEndElement);
  XML_SetCharacterDataHandler(parser, zebElementData);
  XML_SetStartDoctypeDeclHandler(parser, RefuseDoctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  return parser;
}

}  // namespace

uint32_t InflightRouteLimit() {
  // Read once, at the first call; a later change of the setting has no effect on this process.
  static const auto limit = static_cast<uint32_t>(SettingNumber("ZEBAPROUTES"));
  return limit;
}

size_t InflightDocumentLimit() {
  static const size_t limit = [] {
    uint32_t routes = InflightRouteLimit();
    size_t length = sizeof kDeclaration - 1 + sizeof kOpen - 1 + sizeof kClose - 1;
    // Fields before ZEB_ROW_FIRST_ROUTE count once, the others once for each permitted route, each
    // at its longest line.
    for (size_t i = 0; i < ZEB_ROW_FIRST_ROUTE; ++i) length += zebLongestLine(&g_zebFields[i], 0);
    for (uint32_t route = 0; route < routes; ++route)
      for (size_t i = ZEB_ROW_FIRST_ROUTE; i < ZEB_FIELD_ROWS; ++i)
        length += zebLongestLine(&g_zebFields[i], route);
    return length;
  }();
  return limit;
}

int Inflight2XML(WYDINFLIGHT_4* record, ExtraInflight* context, WYDWFLOW_5* workflow,
                 char** text, int* length) {
  ZEB_ENTRY("Inflight2XML");
  *text = nullptr;
  *length = 0;
  // Checked before any text is built, since more routes could make a document longer than the
  // reader accepts.
  if (workflow != nullptr && workflow->SCN > InflightRouteLimit()) {
    ZEB_FLOW("Route count %u over the limit %u", workflow->SCN, InflightRouteLimit());
    return 0;
  }
  ZebTree tree;
  ZebString document(&tree);
  document += kDeclaration;
  document += kOpen;
  zebSetFields(&document, nullptr, record, context, workflow);
  document += kClose;
  // The appends above are not checked one by one; the string shares this tree, so one test after
  // the closing tag covers them.
  if (tree.inError()) {
    ZEB_FLOW("%s", tree.error());
    return 0;
  }
  // The caller receives this array and must release it with delete[]. The extra byte holds the
  // terminator, which the returned length leaves out.
  char* copy = new (std::nothrow) char[document.size() + 1];
  if (copy == nullptr) {
    ZEB_FLOW("Out of memory");
    return 0;
  }
  memcpy(copy, document.cStr(), document.size() + 1);
  *text = copy;
  *length = static_cast<int>(document.size());
  return 1;
}

int XML2Inflight(const char* text, int length, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5*& workflow) {
  ZEB_ENTRY("XML2Inflight");
  // Both outputs are cleared before the first check, so an early refusal leaves a null workflow
  // and a zeroed record.
  workflow = nullptr;
  memset(record, 0, sizeof *record);
  if (text == nullptr || length < 0 || static_cast<size_t>(length) > InflightDocumentLimit()) {
    ZEB_FLOW("Document of %d bytes over the limit %zu", length, InflightDocumentLimit());
    DumpRefused(text, length);
    return 0;
  }
  // UTF-8 into UTF-8 never grows: the translation checks the text.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (buffer == nullptr) {
    ZEB_FLOW("Out of memory");
    return 0;
  }
  int word = 0;
  int translated = LNG1_TranslateString(LNG1_CP_UTF8, buffer.get(), length + 1, LNG1_CP_UTF8,
                                        text, length, &word, 0, &word);
  if (translated == -1) {
    ZEB_FLOW("LNG1_TranlateString function failed");
    DumpRefused(text, length);
    return 0;
  }

  ZebTree tree;
  // The budget covers every field row, a set of route rows for each permitted route, and the spare
  // elements.
  tree.setLimits(kNestingLimit, kSpareElements + static_cast<uint32_t>(ZEB_FIELD_ROWS) +
                                    (ZEB_FIELD_ROWS - ZEB_ROW_FIRST_ROUTE) * InflightRouteLimit());
  XML_Parser parser = MakeParser(&tree);
  if (parser == nullptr) {
    ZEB_FLOW("Out of memory");
    return 0;
  }
  // The last argument marks the buffer as the whole document, so a truncated one fails here.
  bool parsed = XML_Parse(parser, buffer.get(), translated, 1) == XML_STATUS_OK;
  if (!parsed) {
    ZEB_FLOW("'%s' at line %d.", XML_ErrorString(XML_GetErrorCode(parser)),
             static_cast<int>(XML_GetCurrentLineNumber(parser)));
  }
  XML_ParserFree(parser);
  buffer.reset();
  // The tree is asked before the parse result, because a document refused by a handler can still
  // be well-formed to expat. A memory shortage is no fault of the document, so it is not dumped
  // then.
  if (tree.inError()) {
    ZEB_FLOW("%s", tree.error());
    if (tree.noMemoryError() == 0) DumpRefused(text, length);
    return 0;
  }
  if (!parsed) {
    DumpRefused(text, length);
    return 0;
  }
  ZebElement* ifElement = zebFindElement(tree.root(), "IF");
  if (ifElement == nullptr) {
    ZEB_FLOW("No 'IF' element found.");
    DumpRefused(text, length);
    return 0;
  }
  if (zebGetFields(ifElement, nullptr, record, context, workflow, InflightRouteLimit()) == 0) {
    // Fields read before the failure may already be in the record, so it is zeroed again.
    memset(record, 0, sizeof *record);
    DumpRefused(text, length);
    return 0;
  }
  return 1;
}

void FreeWorkflow(WYDWFLOW_5*& workflow) {
  // The block is released as a char array, so it must have been allocated as one. Null is
  // harmless, and resetting the caller's pointer makes a second call do nothing.
  delete[] reinterpret_cast<char*>(workflow);
  workflow = nullptr;
}
