// Where a pattern of literal characters and '?' (any one character but a
// blank) matches a text, found by correlation, in O((n + m) log m) time for a
// text of n characters and a pattern of m, whatever the pattern.
#ifndef ZEB_DIRAGENT_DIRLIB_WILDCARD_CORRELATION_H_
#define ZEB_DIRAGENT_DIRLIB_WILDCARD_CORRELATION_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wytds {

// For a start i, the sum over the pattern's literals p of (p - text[i + j])^2,
// plus the number of blanks under its '?', is zero exactly where the pattern
// matches. The sums of a block of starts are one convolution of the pattern
// with the text, taken by a number-theoretic transform modulo the prime
// 2^64 - 2^32 + 1, above any sum, so that the test for zero is exact.
class WildcardCorrelation {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // codes[j]: 0 for '?', otherwise the character that must stand at j, as
  // CharacterCode gives it; at least one code. Adds the steps of the
  // pattern's transforms to steps. Its arrays take about 60 bytes per
  // character of the transform's size, which is 2 to 4 times the pattern's.
  WildcardCorrelation(const std::vector<unsigned>& codes, uint64_t& steps);

  // The steps that a butterfly of a transform counts for: a product modulo
  // the prime on arrays larger than a cache takes as long as about eight
  // steps of the counting matcher (a count kept), so that steps measure
  // time and a choice between the two goes by time (measured 5-7 ns a
  // butterfly against 0.7-1.2 ns a step).
  static constexpr uint64_t kButterflySteps = 8;

  // The code of a character: its byte plus 1, so that 0 stays free.
  static unsigned CharacterCode(char c) { return static_cast<unsigned char>(c) + 1u; }

  // The steps of a pass over a text, per character of the text, for a
  // pattern of length characters: the transforms of its blocks and the test
  // of each start.
  static double StepsPerCharacter(size_t length);

  // The first start at or after from where the pattern matches text, the
  // text's characters folded by fold, and accept(start) holds; kNone when
  // none does. Adds the steps taken to steps.
  template <typename Fold, typename Accept>
  size_t Find(std::string_view text, size_t from, Fold fold, Accept accept, uint64_t& steps) const {
    const size_t m = length_;
    if (from > text.size() || text.size() - from < m) return kNone;
    const size_t last = text.size() - m;  // the last start
    Work work(size_);
    for (size_t block = from; block <= last; block += starts_) {
      for (size_t k = 0; k < size_; ++k) {
        const size_t at = block + k;
        work.codes[k] = at < text.size() ? CharacterCode(fold(text[at])) : 0;
        work.blanks[k] = at < text.size() && text[at] == ' ';
      }
      Sums(work, steps);
      const size_t count = std::min(starts_, last - block + 1);
      for (size_t i = 0; i < count; ++i) {
        if (Matches(work, i) && accept(block + i)) return block + i;
      }
      steps += count;
    }
    return kNone;
  }

 private:
  // The arrays of one block, reused from block to block.
  struct Work {
    explicit Work(size_t size) : codes(size), squares(size), blanks(size) {}
    std::vector<uint64_t> codes, squares, blanks;
  };

  // Takes the codes and blanks of a block and leaves in work.codes the sums
  // of its starts, less the constant part and times the size.
  void Sums(Work& work, uint64_t& steps) const;
  // Whether the pattern matches at start i of the block whose sums work holds.
  bool Matches(const Work& work, size_t i) const;
  void Forward(std::vector<uint64_t>& values, uint64_t& steps) const;
  void Inverse(std::vector<uint64_t>& values, uint64_t& steps) const;

  // The steps of one block of size, and the starts that it decides for a
  // pattern of length.
  static double BlockSteps(size_t size);
  static size_t BlockStarts(size_t size, size_t length) { return size - length + 1; }

  size_t length_;  // m
  size_t size_;    // the transform's size: the power of two at or above 2m
  size_t starts_;  // starts decided per block: BlockStarts(size_, m)
  // The pattern's transforms (reversed): of -2 p at literals, of 1 at
  // literals, of 1 at '?'; the constant sum of p^2 times size_.
  std::vector<uint64_t> literals_, present_, anys_;
  uint64_t constant_;
  std::vector<uint64_t> roots_, inverseRoots_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_WILDCARD_CORRELATION_H_
