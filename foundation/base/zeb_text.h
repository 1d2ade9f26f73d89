// Blank-padded fixed-width fields, argument vectors and platform names.
// A field of width n holds its text left-justified and blank-padded to n
// characters, without a terminator; longer texts are cut to n.
#ifndef ZEB_FOUNDATION_BASE_ZEB_TEXT_H_
#define ZEB_FOUNDATION_BASE_ZEB_TEXT_H_

// Copies text (up to its first NUL, at most textMax characters) into the
// field of width characters and pads it with blanks. Writes exactly width
// characters and no terminator.
void CopyAndPad(char* field, const char* text, unsigned long width,
                unsigned long textMax);

// Continues the field's value with text: the value ends at the first blank or
// NUL within width (width when there is none); text is copied and padded into
// the rest of the field.
void ConcatAndPad(char* field, const char* text, unsigned long width,
                  unsigned long textMax);

// Replaces every underscore by a blank, up to the first NUL or max characters.
void ConvertScoreToBlank(char* text, unsigned long max);

// Copies the name of a platform environment code ("Unix HP", ...; "Unknown"
// for an unlisted code) into a blank-padded field of width characters.
void EnvToString(unsigned long code, char* field, unsigned long width);

// Splits text in place at blanks into argv: argv[0] = name, then one entry
// per word (runs of blanks give no empty words; no quoting), then a null
// entry. capacity is the number of entries of argv: at most capacity - 2
// words are taken and the rest of the text is ignored. Returns the number of
// entries before the null one (0 when capacity is below 2: then argv[0] is
// null if capacity is 1).
int ConstructArgs(char* text, const char* name, char** argv, int capacity);

#endif  // ZEB_FOUNDATION_BASE_ZEB_TEXT_H_
