// The correlation of a pattern of literals and '?' with a text: arithmetic
// modulo 2^64 - 2^32 + 1, its transform, and the sums of a block of starts.
#include "diragent/dirlib/wildcard_correlation.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace wytds {

namespace {

// p = 2^64 - 2^32 + 1: p - 1 is a multiple of 2^32, so transforms of any
// size up to 2^32 exist, and 7 generates the multiplicative group.
constexpr uint64_t kPrime = 0xFFFFFFFF00000001ULL;
constexpr uint64_t kGenerator = 7;
constexpr uint64_t kLow32 = 0xFFFFFFFFULL;  // 2^64 = 2^32 - 1 modulo p

uint64_t Add(uint64_t a, uint64_t b) {
  uint64_t sum;
  const bool carry = __builtin_add_overflow(a, b, &sum);
  return carry || sum >= kPrime ? sum - kPrime : sum;
}

uint64_t Subtract(uint64_t a, uint64_t b) { return a >= b ? a - b : a - b + kPrime; }

// x = low + 2^64 (high32 + 2^32 top32) = low + high32 (2^32 - 1) - top32.
uint64_t Multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
  const uint64_t low = static_cast<uint64_t>(x), high = static_cast<uint64_t>(x >> 64);
  uint64_t t;
  if (__builtin_sub_overflow(low, high >> 32, &t)) t -= kLow32;
  uint64_t r;
  if (__builtin_add_overflow(t, (high & kLow32) * kLow32, &r)) r += kLow32;
  return r >= kPrime ? r - kPrime : r;
}

uint64_t Power(uint64_t base, uint64_t exponent) {
  uint64_t result = 1;
  for (; exponent; exponent >>= 1, base = Multiply(base, base)) {
    if (exponent & 1) result = Multiply(result, base);
  }
  return result;
}

// The powers 0 .. size/2 - 1 of a root of unity of order size.
std::vector<uint64_t> Roots(size_t size, bool inverse) {
  uint64_t root = Power(kGenerator, (kPrime - 1) / size);
  if (inverse) root = Power(root, kPrime - 2);
  std::vector<uint64_t> roots(size / 2);
  uint64_t power = 1;
  for (uint64_t& r : roots) {
    r = power;
    power = Multiply(power, root);
  }
  return roots;
}

// A pattern's vector reversed and transformed: values[m - 1 - j] = of(j).
template <typename Of>
std::vector<uint64_t> Reversed(size_t size, size_t m, Of of) {
  std::vector<uint64_t> values(size, 0);
  for (size_t j = 0; j < m; ++j) values[m - 1 - j] = of(j);
  return values;
}

}  // namespace

double WildcardCorrelation::BlockSteps(size_t size) {
  // Three transforms forward, one back, and a few passes over the block.
  return 4.0 * static_cast<double>(size / 2 * kButterflySteps) * std::countr_zero(size) +
         3.0 * static_cast<double>(size);
}

WildcardCorrelation::WildcardCorrelation(const std::vector<unsigned>& codes, uint64_t& steps)
    : length_(codes.size()), size_(std::bit_ceil(2 * codes.size())), starts_(BlockStarts(size_, length_)) {
  roots_ = Roots(size_, false);
  inverseRoots_ = Roots(size_, true);
  const uint64_t minusTwo = kPrime - 2;
  literals_ = Reversed(size_, length_, [&](size_t j) { return Multiply(minusTwo, codes[j]); });
  present_ = Reversed(size_, length_, [&](size_t j) -> uint64_t { return codes[j] != 0; });
  anys_ = Reversed(size_, length_, [&](size_t j) -> uint64_t { return codes[j] == 0; });
  uint64_t squares = 0;
  for (unsigned c : codes) squares = Add(squares, static_cast<uint64_t>(c) * c);
  constant_ = Multiply(squares, size_);  // the inverse transform leaves its sums times size_
  for (std::vector<uint64_t>* v : {&literals_, &present_, &anys_}) Forward(*v, steps);
}

double WildcardCorrelation::StepsPerCharacter(size_t length) {
  const size_t size = std::bit_ceil(2 * length);
  return BlockSteps(size) / static_cast<double>(BlockStarts(size, length));
}

// Radix-2 transforms without a reordering pass: the forward one takes its
// values in order and leaves them in bit-reversed order (decimation in
// frequency), the inverse one takes that order and gives the values back in
// order (decimation in time); the products between them do not care.
void WildcardCorrelation::Forward(std::vector<uint64_t>& values, uint64_t& steps) const {
  const size_t n = values.size();
  for (size_t half = n / 2; half >= 1; half /= 2) {
    const size_t stride = n / (2 * half);
    for (size_t block = 0; block < n; block += 2 * half) {
      for (size_t k = 0; k < half; ++k) {
        const uint64_t u = values[block + k], v = values[block + k + half];
        values[block + k] = Add(u, v);
        values[block + k + half] = Multiply(Subtract(u, v), roots_[k * stride]);
      }
    }
    steps += n / 2 * kButterflySteps;
  }
}

void WildcardCorrelation::Inverse(std::vector<uint64_t>& values, uint64_t& steps) const {
  const size_t n = values.size();
  for (size_t half = 1; half < n; half *= 2) {
    const size_t stride = n / (2 * half);
    for (size_t block = 0; block < n; block += 2 * half) {
      for (size_t k = 0; k < half; ++k) {
        const uint64_t u = values[block + k];
        const uint64_t v = Multiply(values[block + k + half], inverseRoots_[k * stride]);
        values[block + k] = Add(u, v);
        values[block + k + half] = Subtract(u, v);
      }
    }
    steps += n / 2 * kButterflySteps;
  }
}

// Sum(i) = sum of p^2 - 2 p t + t^2 over literals, plus blanks under '?'s:
// the three products of transforms, added, give the sums at i + m - 1.
void WildcardCorrelation::Sums(Work& work, uint64_t& steps) const {
  for (size_t k = 0; k < size_; ++k) work.squares[k] = work.codes[k] * work.codes[k];
  Forward(work.codes, steps);
  Forward(work.squares, steps);
  Forward(work.blanks, steps);
  for (size_t k = 0; k < size_; ++k) {
    work.codes[k] = Add(Add(Multiply(literals_[k], work.codes[k]), Multiply(present_[k], work.squares[k])),
                        Multiply(anys_[k], work.blanks[k]));
  }
  Inverse(work.codes, steps);
  steps += 2 * size_;
}

bool WildcardCorrelation::Matches(const Work& work, size_t i) const {
  return Add(constant_, work.codes[i + length_ - 1]) == 0;
}

}  // namespace wytds
