// The wildcard matcher: the pattern cut into its parts between '*'s, each
// looked for in one pass over the value.
#include "diragent/dirlib/wildcard_match.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
// the value counts the runs of literals and of '?' that hold from it, and a
// start where all hold is a match; that costs, per character of the value,
// up to the number of runs, so a segment of many runs is found by
// correlation instead (wildcard_correlation.h), whose cost per character
// grows with the logarithm of its length only.
class Segment {
 public:
  void add(bool any, char ch) { tokens_.push_back({any, ch}); }
  size_t size() const { return tokens_.size(); }

  // Cuts the tokens into runs and chooses how to look for them; call once,
  // after the last add. Adds the steps taken to steps.
  void prepare(uint64_t& steps) {
    steps += tokens_.size();
    std::unordered_map<std::string, size_t> runOf;
    for (size_t k = 0; k < tokens_.size();) {
      size_t end = k;
      while (end < tokens_.size() && tokens_[end].any == tokens_[k].any) ++end;
      if (tokens_[k].any) {
        gaps_.push_back({end, end - k});
      } else {
        std::string text;
        for (size_t t = k; t < end; ++t) text += tokens_[t].ch;
        auto [found, added] = runOf.emplace(text, runs_.size());
        if (added) runs_.push_back(Run(std::move(text)));
        runs_[found->second].offsets.push_back(k);
      }
      ++checks_;
      k = end;
    }
    if (checks_ < 2) return;
    // Per character: a step of each run, one per place of a run that ends
    // there, one per run of '?'.
    size_t countingSteps = runs_.size() + gaps_.size();
    for (const Run& run : runs_) countingSteps += run.offsets.size();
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
    if (checks_ == 1 && gaps_.empty()) {  // one run of literals
      size_t matched = 0;
      for (size_t x = from; x < n; ++x) {
        ++steps;
        if (runs_[0].step(matched, Upper(value[x])) && accept(x + 1 - m)) return x + 1 - m;
      }
      return kNowhere;
    }
    // The checks that hold from each start whose last character is not yet
    // read, by start modulo a power of two; fewer than 2^32 per segment.
    size_t ring = 1;
    while (ring < m) ring *= 2;
    const size_t mask = ring - 1;
    std::vector<uint32_t> held(ring, 0);
    std::vector<size_t> matched(runs_.size(), 0);
    size_t nonBlank = 0;  // the characters up to x, from from on, that are no blank
    for (size_t x = from; x < n; ++x) {
      const char c = Upper(value[x]);
      nonBlank = value[x] == ' ' ? 0 : nonBlank + 1;
      steps += 1 + runs_.size() + gaps_.size();
      for (size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        if (!run.step(matched[r], c)) continue;
        steps += run.offsets.size();
        for (size_t offset : run.offsets) {
          if (x + 1 >= from + run.text.size() + offset) ++held[(x + 1 - run.text.size() - offset) & mask];
        }
      }
      for (const Gap& gap : gaps_) {
        if (nonBlank >= gap.length && x + 1 >= from + gap.end) ++held[(x + 1 - gap.end) & mask];
      }
      if (x + 1 >= from + m) {  // the start x + 1 - m is decided
        const size_t start = x + 1 - m;
        const bool matches = held[start & mask] == checks_;
        held[start & mask] = 0;
        if (matches && accept(start)) return start;
      }
    }
    return kNowhere;
  }

 private:
  struct Token {
    bool any;  // '?'
    char ch;
  };
  // A run of literals, with where it stands in the segment.
  struct Run {
    explicit Run(std::string literals) : text(std::move(literals)), failure(text.size(), 0) {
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
    std::vector<size_t> offsets;
  };
  // A run of '?' that ends at end.
  struct Gap {
    size_t end;
    size_t length;
  };

  std::vector<Token> tokens_;
  std::vector<Run> runs_;
  std::vector<Gap> gaps_;
  size_t checks_ = 0;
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
  std::vector<Segment> segments = Segments(pattern, taken);
  std::string_view text(value);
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
