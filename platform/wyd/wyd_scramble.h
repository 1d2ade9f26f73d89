// The fixed alphabet and starting shift of the platform's password
// scrambling: the directory keeps the access entry's veskpassword scrambled
// with them, and the agent descrambles it with the same two values. No
// character occurs twice in the alphabet, so descrambling inverts scrambling.
#ifndef ZEB_PLATFORM_WYD_WYD_SCRAMBLE_H_
#define ZEB_PLATFORM_WYD_WYD_SCRAMBLE_H_

// The printable ASCII characters from '!' to '~', in order.
inline constexpr char kWydScrambleAlphabet[] =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(sizeof(kWydScrambleAlphabet) - 1 == 94);

inline constexpr int kWydScrambleShift = 29;

#endif  // ZEB_PLATFORM_WYD_WYD_SCRAMBLE_H_
