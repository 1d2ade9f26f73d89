// The platform's 24-byte theme ids: their 48-digit hexadecimal text,
// comparison and trace.
#ifndef ZEB_FOUNDATION_BASE_ZEB_THEME_H_
#define ZEB_FOUNDATION_BASE_ZEB_THEME_H_

inline constexpr unsigned ZEB_THEME_ID_SIZE = 24;
inline constexpr unsigned ZEB_THEME_TEXT_WIDTH = 48;

// Writes the 48 upper-case hexadecimal digits of id, high nibble first,
// without a terminator.
void ConvertThemeId(char* out, const unsigned char* id);

// Reads 48 hexadecimal digits back into the 24 bytes of id. Returns 1, or 0
// when text holds anything else in its first 48 characters (id unchanged).
int RevertThemeId(unsigned char* id, const char* text);

// Flow trace "Theme Id: %s".
void PrintThemeId(const unsigned char* id);

// Byte-wise comparison of two theme ids: negative, 0 or positive as the first
// differing byte of a is lower or higher than b's. Traces both ids.
int CompareThemeId(const unsigned char* a, const unsigned char* b);

#endif  // ZEB_FOUNDATION_BASE_ZEB_THEME_H_
