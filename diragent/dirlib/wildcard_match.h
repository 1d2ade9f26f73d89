// The word-oriented wildcard matcher behind the "=" of a search filter.
#ifndef ZEB_DIRAGENT_DIRLIB_WILDCARD_MATCH_H_
#define ZEB_DIRAGENT_DIRLIB_WILDCARD_MATCH_H_

#include <cstdint>

namespace wytds {

// 1 when value matches pattern, 0 otherwise. Letters compare without regard
// to case; '*' stands for any characters, '?' for one, '\' makes the next
// character literal. The pattern must cover a run of the value that starts at
// the start of a blank-separated word and ends at the end of one (so it may
// span words); '*' finds its continuation anywhere further on. The time is
// linear in the lengths of value and pattern when no part between '*'s
// mixes literals and '?'; a part that does costs, per character of the
// value, the lesser of its number of checks and the logarithm of its
// length: O((n + m) log m) at worst. A check is a run of literals or of '?'
// at its place, or the places of one run that repeat at one step: a part
// that repeats a unit costs about the runs of its unit, so that its time
// grows with n, while one whose runs stand at irregular places costs up to
// its number of runs. A pattern whose parts cover more characters than the
// value holds is refused in one pass over both, before it is prepared.
int match(const char* value, const char* pattern);

// The same, adding to *steps the elementary steps it took (characters read,
// counts kept, butterflies of transforms, each of these counted as the
// steps its time is worth), so that tests see how its time grows with the
// value and the pattern.
int match(const char* value, const char* pattern, std::uint64_t* steps);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_WILDCARD_MATCH_H_
