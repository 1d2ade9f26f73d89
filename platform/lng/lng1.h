// The national-language service: translation of a text from one code page
// into another. Two code pages are known: 0xE008, UTF-8 (the in-flight
// documents), and 819, Latin-1 (the texts of the platform's records).
#ifndef ZEB_PLATFORM_LNG_LNG1_H_
#define ZEB_PLATFORM_LNG_LNG1_H_

inline constexpr int LNG1_CP_UTF8 = 0xE008;
inline constexpr int LNG1_CP_LATIN1 = 819;

// Values of the status word.
inline constexpr int LNG1_OK = 0;
inline constexpr int LNG1_E_CODEPAGE = 1;  // a code page is not known
inline constexpr int LNG1_E_INVALID = 2;   // the source is not valid in its code page
inline constexpr int LNG1_E_SPACE = 3;     // the result does not fit the target

// Translates sourceLength bytes of source, in sourceCp, into target, in
// targetCp, writing at most targetSize bytes and no terminator. Returns the
// number of bytes written, or -1 (status says why; status and reserved may
// be null; flags is reserved, 0). A UTF-8 source must be valid UTF-8 (no
// overlong forms, no surrogates); into Latin-1 every character above U+00FF
// becomes '?'. UTF-8 into UTF-8 checks the text and copies it.
int LNG1_TranslateString(int targetCp, char* target, int targetSize, int sourceCp,
                         const char* source, int sourceLength, int* status, int flags,
                         int* reserved);

#endif  // ZEB_PLATFORM_LNG_LNG1_H_
