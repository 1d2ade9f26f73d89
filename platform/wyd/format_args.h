// The toolkit's formatting of trace arguments.
#ifndef ZEB_PLATFORM_WYD_FORMAT_ARGS_H_
#define ZEB_PLATFORM_WYD_FORMAT_ARGS_H_

// Formats the values as printf does into a new text for one trace line.
// Returns null when memory runs short. The caller frees the text with
// wydFreeFormatMem.
char* wydFormatArgs(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Frees a text made by wydFormatArgs; null is allowed.
void wydFreeFormatMem(char* text);

#endif  // ZEB_PLATFORM_WYD_FORMAT_ARGS_H_
