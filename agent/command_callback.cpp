// EBCommandCallback: automation commands that the framework sends for
// product code "EB". The command text becomes an argument vector for the
// command handler; the element it concerns may come from the request
// instead of the text: the first subnode of a VQACTRMT request without a
// destination node, or the ORIGINNODE column of the request's row.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "agent/zeb_automation.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/automation.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/uvo_log.h"

ZEB_TRACE_UNIT("ZEB.agent.callback")

namespace {

// Entries of the argument vector: the program, at most 254 words and the
// terminating null, plus one for the element word the request may add.
constexpr int kVectorWords = 256;
// The product code and its blank, which the command text begins with.
constexpr size_t kProductPrefix = 3;
constexpr size_t kOriginNodeWidth = 32;

// The longest "-n" word: the option and a subnode name or column value.
constexpr size_t kElementWordSize = 2 + 256 + 1;

// Writes the "-n" word that the request adds into word, "" when it adds none.
void ElementWord(qnuvo* request, int row, char (&word)[kElementWordSize]) {
  word[0] = '\0';
  if (request == nullptr) return;
  const char* table = request->TableName();
  ZEB_FLOW("Table Name = %s", table != nullptr ? table : "");
  if (table != nullptr && strcmp(table, "VQACTRMT") == 0) {
    if (request->DestinationNode()[0] != '\0') return;
    request->ResetGetSubnode();
    const char* subnode = request->GetSubnode();
    if (subnode[0] != '\0') snprintf(word, sizeof word, "-n%s", subnode);
    return;
  }
  ColumnInfo column;
  const char* data = request->Data(row);
  if (data == nullptr || request->GetColumnInfoByName(&column, "ORIGINNODE") != 0) return;
  char node[kOriginNodeWidth + 1];
  const size_t width = column.size < kOriginNodeWidth ? column.size : kOriginNodeWidth;
  UVO_CopyUnpad(node, data + column.offset, static_cast<int>(width));
  snprintf(word, sizeof word, "-n%s", node);
}

long RunCommand(QnuvoAutomationCapsule* capsule) {
  const char* text = capsule->Command() != nullptr ? capsule->Command() : "";
  const size_t length = strlen(text);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (copy == nullptr) {
    ZEB_ERROR("EBCommandCallback", ZEBRC_CMD_INSUFFICIENT_RESOURCES, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_CMD_INSUFFICIENT_RESOURCES;
  }
  memcpy(copy.get(), text, length + 1);
  char element[kElementWordSize];
  ElementWord(capsule->Request(), capsule->DataRowNum(), element);
  char* words = copy.get() + (length < kProductPrefix ? length : kProductPrefix);
  char* argv[kVectorWords + 1];
  int argc = ConstructArgs(words, "zebapipe", argv, kVectorWords);
  // Last, so that it overrides a -n of the text.
  if (element[0] != '\0') {
    argv[argc++] = element;
    argv[argc] = nullptr;
  }
  return AgentCommandHandler(argc, argv);
}

}  // namespace

long EBCommandCallback(QnuvoAutomationCapsule* capsule) {
  ZEB_ENTRY("EBCommandCallback");
  ZEB_FLOW("Automation Command = %s", capsule->Command() != nullptr ? capsule->Command() : "");
  capsule->SetResults(RunCommand(capsule));
  qnuvo::FinishedAutomationCommand(capsule->Request(), capsule);
  return 0;
}
