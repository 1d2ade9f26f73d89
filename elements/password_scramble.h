// The position-dependent substitution that keeps the directory's bind
// password (veskpassword) scrambled. Alphabet and starting shift default to
// those of platform/wyd/wyd_scramble.h; the settings ZEBAPSCRAMBLE (the
// alphabet: distinct characters) and ZEBAPSCRAMBLEKEY (the shift) replace
// them where the directory was written with other values.
#ifndef ZEB_ELEMENTS_PASSWORD_SCRAMBLE_H_
#define ZEB_ELEMENTS_PASSWORD_SCRAMBLE_H_

// Scramble and descramble text in place with starting shift k0, over the
// configured alphabet; each returns text. Characters outside the alphabet
// pass unchanged.
char* _encipher(char* text, int k0);
char* _decipher(char* text, int k0);

// The configured starting shift.
int ScrambleShift();

#endif  // ZEB_ELEMENTS_PASSWORD_SCRAMBLE_H_
