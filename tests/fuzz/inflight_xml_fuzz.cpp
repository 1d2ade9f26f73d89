// Fuzz target of the in-flight XML reader. Any input must be read or
// refused without a fault; a refused input leaves no record and no block;
// what was read, written again and read back, is read exactly the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inflight/extra_inflight.h"
#include "inflight/inflight_xml.h"

namespace {

struct Read {
  int rc;
  WYDINFLIGHT_4 record;
  ExtraInflight context;
  WYDWFLOW_5* workflow = nullptr;

  Read(const char* text, size_t length) {
    context.SetReceived({0, 0});
    rc = XML2Inflight(text, static_cast<int>(length), &record, &context, workflow);
  }
  ~Read() { FreeWorkflow(workflow); }

  size_t WorkflowBytes() const {
    return workflow == nullptr ? 0 : sizeof(WYDWFLOW_5) + workflow->SCN * sizeof(WYDWROUTE_4);
  }
};

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "in-flight XML: %s\n", what);
  abort();
}

bool SameContext(const ExtraInflight& a, const ExtraInflight& b) {
  return a.env == b.env && memcmp(a.node, b.node, sizeof a.node) == 0 &&
         memcmp(a.element, b.element, sizeof a.element) == 0;
}

}  // namespace

// The foundation's report hook: the reader reports only internal faults, so
// a report fails the input.
void zebError(void*, unsigned long retCode, unsigned long, unsigned long, unsigned long,
              unsigned long, unsigned long line, const char* function, const char*, const char*,
              const char* detail) {
  fprintf(stderr, "report %lu (%s) in %s line %lu\n", retCode, detail, function, line);
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  Read first(reinterpret_cast<const char*>(data), size);
  if (first.rc != 1) {
    static const WYDINFLIGHT_4 zero{};
    if (first.workflow != nullptr || memcmp(&first.record, &zero, sizeof zero) != 0)
      Broken("a refused document left a record");
    return 0;
  }
  char* text = nullptr;
  int length = 0;
  if (Inflight2XML(&first.record, &first.context, first.workflow, &text, &length) != 1)
    Broken("a document that was read cannot be written");
  Read second(text, static_cast<size_t>(length));
  delete[] text;
  if (second.rc != 1) Broken("a written document cannot be read");
  if (memcmp(&first.record, &second.record, sizeof first.record) != 0)
    Broken("the record changed on its way through the writer");
  if (!SameContext(first.context, second.context))
    Broken("the context changed on its way through the writer");
  if (first.WorkflowBytes() != second.WorkflowBytes() ||
      (first.workflow != nullptr &&
       memcmp(first.workflow, second.workflow, first.WorkflowBytes()) != 0))
    Broken("the workflow block changed on its way through the writer");
  return 0;
}
