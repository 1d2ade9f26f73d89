// wydFormatArgs and wydFreeFormatMem.
#include "platform/wyd/format_args.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// vasprintf allocates the text with malloc, so wydFreeFormatMem uses free; after a failure only n
// is meaningful, not text.
char* wydFormatArgs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  return n < 0 ? nullptr : text;
}

void wydFreeFormatMem(char* text) { free(text); }
