// The wildcard matcher: the pattern cut into its parts between '*'s, each
// looked for in one pass over the value.
#include "diragent/dirlib/wildcard_match.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diragent/dirlib/wildcard_correlation.h"

namespace wytds {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr size_t kNowhere = static_cast<size_t>(-1);

// One part of a pattern between '*'s: literal characters (upper case) and
// '?', which stands for any one character but a blank. find() looks for it
// in one pass over the value, whatever its length. A run of literals is
// followed with its failure table, so that no character of the value is
// compared twice over. When the segment is more than one run, each start in
// the value counts the checks that hold from it, and a start where all hold
// is a match. A check is a run of literals or of '?' at its place in the
// segment, or the places of one run that repeat at a fixed step, which hold
// together where the run ends at each: a segment that repeats a unit costs,
// per character of the value, about the runs of its unit. A segment whose
// checks are still many (runs at irregular places) is found by correlation
// instead (wildcard_correlation.h) when that costs less: its cost per
// character grows with the logarithm of its length only.
class Segment {
 public:
  void add(bool any, char ch) { tokens_.push_back({any, ch}); }
  size_t size() const { return tokens_.size(); }

  // Cuts the tokens into runs, groups their places into checks and chooses
  // how to look for them; call once, after the last add. Adds the steps
  // taken to steps.
  void prepare(uint64_t& steps) {
    steps += tokens_.size();
    if (tokens_.empty()) return;
    // Kinds by their text, or for runs of '?' by their length.
    std::map<std::pair<size_t, std::string>, size_t> kindOf;
    size_t runs = 0;
    for (size_t k = 0; k < tokens_.size(); ++runs) {
      size_t end = k;
      while (end < tokens_.size() && tokens_[end].any == tokens_[k].any) ++end;
      std::string text;
      if (!tokens_[k].any) {
        for (size_t t = k; t < end; ++t) text += tokens_[t].ch;
      }
      auto [found, added] = kindOf.emplace(std::make_pair(tokens_[k].any ? end - k : 0, text), kinds_.size());
      if (added) kinds_.push_back(Kind(std::move(text), end - k));
      kinds_[found->second].ends.push_back(end);
      k = end;
    }
    if (runs == 1 && !tokens_[0].any) return;  // one run of literals: followed alone
    std::vector<char> present(tokens_.size() + 1, 0);
    for (Kind& kind : kinds_) group(kind, present, steps);
    // A run of '?' without a stride is checked place by place; the runs of
    // literals without a stride come first among the kinds, so that each
    // sort has a loop of its own.
    for (const Kind& kind : kinds_) {
      if (!kind.any || kind.stride != 0) continue;
      for (const Check& check : kind.checks) gaps_.push_back({check.end, kind.length});
    }
    std::erase_if(kinds_, [](const Kind& kind) { return kind.any && kind.stride == 0; });
    plainLiterals_ = static_cast<size_t>(
        std::stable_partition(kinds_.begin(), kinds_.end(), [](const Kind& kind) { return kind.stride == 0; }) -
        kinds_.begin());
    if (runs < 2) return;
    // Per character: one for the character, one per kind and run of '?',
    // one per check of a kind that ends there.
    const size_t countingSteps = 1 + kinds_.size() + checks_;
    if (WildcardCorrelation::StepsPerCharacter(tokens_.size()) >= static_cast<double>(countingSteps)) return;
    for (const Token& t : tokens_) codes_.push_back(t.any ? 0 : WildcardCorrelation::CharacterCode(t.ch));
  }

  // The first start at or after from where the segment matches value and
  // accept(start) holds; kNowhere when there is none.
  // Adds the steps taken to steps.
  template <typename Accept>
  size_t find(std::string_view value, size_t from, Accept accept, uint64_t& steps) const {
    const size_t n = value.size(), m = size();
    if (m == 0) {
      for (size_t at = from; at <= n; ++at) {
        ++steps;
        if (accept(at)) return at;
      }
      return kNowhere;
    }
    if (from > n || n - from < m) return kNowhere;
    if (!codes_.empty()) {
      const WildcardCorrelation correlation(codes_, steps);
      return correlation.Find(value, from, Upper, accept, steps);
    }
    if (checks_ == 0) {  // one run of literals
      size_t matched = 0;
      for (size_t x = from; x < n; ++x) {
        ++steps;
        if (kinds_[0].step(matched, Upper(value[x])) && accept(x + 1 - m)) return x + 1 - m;
      }
      return kNowhere;
    }
    // The checks that hold from each start whose last character is not yet
    // read, by start modulo a power of two; fewer than 2^32 per segment.
    size_t ring = 1;
    while (ring < m) ring *= 2;
    const size_t mask = ring - 1;
    std::vector<uint32_t> held(ring, 0);
    std::vector<size_t> matched(kinds_.size(), 0);
    // Of each kind with a stride, for each of the last stride characters:
    // at how many characters in a row, stride apart, up to that one, the
    // kind ends (at most its longest check).
    std::vector<uint32_t> streaks(streakSlots_, 0);
    std::vector<size_t> slot(kinds_.size(), 0);
    size_t nonBlank = 0;  // the characters up to x, from from on, that are no blank
    uint64_t taken = 0;   // steps, added to steps on the way out
    for (size_t x = from; x < n; ++x) {
      const char c = Upper(value[x]);
      nonBlank = value[x] == ' ' ? 0 : nonBlank + 1;
      taken += 1 + kinds_.size() + gaps_.size();
      size_t k = 0;
      for (; k < plainLiterals_; ++k) {
        const Kind& kind = kinds_[k];
        if (!kind.step(matched[k], c)) continue;
        taken += kind.checks.size();
        for (const Check& check : kind.checks) {
          if (x + 1 >= from + check.end) ++held[(x + 1 - check.end) & mask];
        }
      }
      for (const Gap& gap : gaps_) {
        if (nonBlank >= gap.length && x + 1 >= from + gap.end) ++held[(x + 1 - gap.end) & mask];
      }
      for (; k < kinds_.size(); ++k) {
        const Kind& kind = kinds_[k];
        const bool ends = kind.any ? nonBlank >= kind.length : kind.step(matched[k], c);
        uint32_t& last = streaks[kind.firstSlot + slot[k]];
        const uint32_t streak = ends ? std::min(last + 1, kind.longest) : 0;
        last = streak;
        if (++slot[k] == kind.stride) slot[k] = 0;
        if (!ends) continue;
        taken += kind.checks.size();
        for (const Check& check : kind.checks) {
          if (streak >= check.count && x + 1 >= from + check.end) ++held[(x + 1 - check.end) & mask];
        }
      }
      if (x + 1 >= from + m) {  // the start x + 1 - m is decided
        const size_t start = x + 1 - m;
        const bool matches = held[start & mask] == checks_;
        held[start & mask] = 0;
        if (matches && accept(start)) {
          steps += taken;
          return start;
        }
      }
    }
    steps += taken;
    return kNowhere;
  }

 private:
  struct Token {
    bool any;  // '?'
    char ch;
  };
  // Places of a kind that end at end - (count - 1) stride, ..., end: they
  // hold together.
  struct Check {
    size_t end;
    uint32_t count;
  };
  // A run of literals (text), or of length '?' (text empty), with where it
  // ends in the segment and the checks that its places make.
  struct Kind {
    Kind(std::string literals, size_t runLength)
        : text(std::move(literals)), failure(text.size(), 0), any(text.empty()), length(runLength) {
      for (size_t k = 1, border = 0; k < text.size(); ++k) {
        while (border > 0 && text[k] != text[border]) border = failure[border - 1];
        if (text[k] == text[border]) ++border;
        failure[k] = border;
      }
    }
    // Takes the value's next character c, matched holding how much of text
    // ends at the one before; true when all of text ends at c.
    bool step(size_t& matched, char c) const {
      while (matched > 0 && text[matched] != c) matched = failure[matched - 1];
      if (text[matched] == c) ++matched;
      if (matched < text.size()) return false;
      matched = failure[matched - 1];
      return true;
    }

    std::string text;
    std::vector<size_t> failure;  // failure[k]: the longest proper border of text[0..k]
    bool any;  // a run of '?'
    size_t length;
    std::vector<size_t> ends;  // ascending
    std::vector<Check> checks;
    size_t stride = 0;      // the step of its repeated places; 0: each place is a check
    size_t firstSlot = 0;   // its stride slots among the streaks
    uint32_t longest = 1;   // the most places of one check
  };

  // The step at which most of ends (ascending) follow one another, among the
  // distances from the first to the next eight; 0 when fewer than two would
  // join another. Adds the steps taken to steps.
  static size_t RepeatStep(const std::vector<size_t>& ends, uint64_t& steps) {
    size_t best = 0, bestPairs = 1;
    for (size_t j = 1; j < ends.size() && j <= 8; ++j) {
      const size_t stride = ends[j] - ends[0];
      size_t pairs = 0;
      for (size_t a = 0, b = 0; a < ends.size(); ++a) {
        while (b < ends.size() && ends[b] < ends[a] + stride) ++b;
        if (b < ends.size() && ends[b] == ends[a] + stride) ++pairs;
      }
      steps += ends.size();
      if (pairs > bestPairs) {
        best = stride;
        bestPairs = pairs;
      }
    }
    return best;
  }

  // Makes the checks of kind: its places joined at the step they repeat at,
  // while the streaks of all kinds take at most twice the segment's length.
  // present (one per place in the segment, all 0) is left as it was given.
  void group(Kind& kind, std::vector<char>& present, uint64_t& steps) {
    const size_t stride = RepeatStep(kind.ends, steps);
    if (stride != 0 && streakSlots_ + stride <= 2 * tokens_.size()) {
      kind.stride = stride;
      kind.firstSlot = streakSlots_;
      streakSlots_ += stride;
    }
    for (size_t end : kind.ends) present[end] = 1;
    for (size_t end : kind.ends) {
      if (present[end] != 1) continue;
      Check check{end, 1};
      present[end] = 2;
      while (kind.stride != 0 && check.end + kind.stride < present.size() &&
             present[check.end + kind.stride] == 1) {
        check.end += kind.stride;
        present[check.end] = 2;
        ++check.count;
      }
      kind.longest = std::max(kind.longest, check.count);
      kind.checks.push_back(check);
    }
    for (size_t end : kind.ends) present[end] = 0;
    steps += 2 * kind.ends.size();
    checks_ += kind.checks.size();
  }

  std::vector<Token> tokens_;
  std::vector<Kind> kinds_;
  size_t checks_ = 0;  // 0 for one run of literals
  // A run of '?' that ends at end, checked alone.
  struct Gap {
    size_t end;
    size_t length;
  };
  std::vector<Gap> gaps_;
  size_t plainLiterals_ = 0;  // kinds_ up to here have no stride
  size_t streakSlots_ = 0;
  // The codes of the tokens when a correlation finds the segment for less
  // than counting costs; empty otherwise.
  std::vector<unsigned> codes_;
};

std::vector<Segment> Segments(const char* pattern, uint64_t& steps) {
  std::vector<Segment> segments(1);
  for (const char* p = pattern; *p; ++p) {
    if (*p == '\\' && p[1]) {
      segments.back().add(false, Upper(*++p));
    } else if (*p == '*') {
      segments.emplace_back();
    } else {
      segments.back().add(*p == '?', Upper(*p));
    }
  }
  for (Segment& segment : segments) segment.prepare(steps);
  return segments;
}

// The characters of the value that the pattern's parts cover, one for each
// literal and '?': a value shorter than that matches nowhere. Adds the steps
// taken to steps.
size_t Covered(const char* pattern, uint64_t& steps) {
  size_t covered = 0;
  const char* p = pattern;
  for (; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      ++covered;
    } else {
      covered += *p != '*';
    }
  }
  steps += static_cast<size_t>(p - pattern);
  return covered;
}

bool IsWordStart(std::string_view value, size_t at) { return at == 0 || value[at - 1] == ' '; }
bool IsWordEnd(std::string_view value, size_t at) { return at == value.size() || value[at] == ' '; }

}  // namespace

int match(const char* value, const char* pattern) {
  uint64_t steps = 0;
  return match(value, pattern, &steps);
}

// Glob matching of a run of the value from a word start to a word end. Each
// segment but the last is placed at its leftmost possible position, which
// leaves the most room for the rest, and each is looked for in one pass from
// there on: the segments between '*'s take turns along the value.
int match(const char* value, const char* pattern, uint64_t* steps) {
  if (!value || !pattern) return 0;
  uint64_t& taken = *steps;
  std::string_view text(value);
  taken += text.size();
  // The parts are prepared only for a value that can hold them.
  if (Covered(pattern, taken) > text.size()) return 0;
  std::vector<Segment> segments = Segments(pattern, taken);
  const Segment& first = segments.front();
  if (segments.size() == 1) {
    auto wholeWords = [&](size_t at) { return IsWordStart(text, at) && IsWordEnd(text, at + first.size()); };
    return first.find(text, 0, wholeWords, taken) != kNowhere;
  }
  size_t at = first.find(text, 0, [&](size_t start) { return IsWordStart(text, start); }, taken);
  if (at == kNowhere) return 0;
  at += first.size();
  for (size_t s = 1; s + 1 < segments.size(); ++s) {
    at = segments[s].find(text, at, [](size_t) { return true; }, taken);
    if (at == kNowhere) return 0;
    at += segments[s].size();
  }
  const Segment& last = segments.back();
  return last.find(text, at, [&](size_t start) { return IsWordEnd(text, start + last.size()); }, taken) !=
         kNowhere;
}

}  // namespace wytds
