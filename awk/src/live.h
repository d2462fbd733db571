// Where a match can begin: a map of the start positions of a text from
// which the pattern, read as a plain regular expression, matches at all,
// found by one backward pass of an automaton built as the pass needs it. A
// speed-up beside the search's rule (search.cpp): the search tries the
// matcher only where the map lets it, once a search has proved hard.
//
// Why it is sound. Every match the matcher finds follows one path through
// the pattern's items (its rules only choose among paths: how many
// repetitions, which alternative), so where no path matches, the matcher
// finds nothing. "^" holds only where the search began, which the search
// tries whatever the map says; everywhere else it fails, here too. "$"
// holds at the text's end.
//
// Algorithm. The program becomes an automaton with one state per
// instruction (Thompson's construction on the program's own layout: a
// closure's body loops back to the closure, an alternative runs on into
// what follows the alternation, "e" takes nothing), one more per "+" for
// its loop, and one for the end of the pattern. Let K(p) be the set of
// character-taking states v such that v takes the byte at p and, from the
// state after v, the end of the pattern can be reached at p + 1 or later.
// K(p) depends only on the byte at p and K(p + 1), so one pass from the
// end of the text down to where the map begins computes it, as a
// deterministic automaton whose states are such sets, made the first time
// the pass meets them and cached with their transitions (as lazy DFAs do).
// A match can begin at p exactly when the pattern's entry reaches a state
// of K(p) through states that take nothing.
//
// Limits. A pattern with more than kMaxTaking character-taking states, or
// one that matches the empty string (every position begins a match), gets
// no map. The automaton's cache holds at most kCacheBytes; when full it is
// emptied and the pass goes on from its current set. If that happens too
// often for the bytes read (the automaton would be too large for the
// text), the pass stops and lets every position below it through. The map
// is a bit per position, from where it begins to the text's end: a pass
// costs a table look-up per byte.
//
// Tests: tests/awk/live_test.cpp (the map against a plain search at every
// position, for every kind of item; giving up; the search's use of it),
// the differential tests and fuzz/fuzz_differential.cpp (every search with
// the map made at its first step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "program.h"
#include "stacks.h"

namespace awk {

class LiveStarts {
 public:
  LiveStarts() = default;
  LiveStarts(const LiveStarts &) = delete;
  LiveStarts &operator=(const LiveStarts &) = delete;

  // Makes the map of [lo, end) for p. False when p gets none (see above, or
  // the heap ran out): then any position may begin a match.
  bool build(const Program &p, const char *lo, const char *end);

  // The first position at or after c where a match can begin (c itself
  // when it lies below the map), or null when none can.
  const char *next(const char *c) const {
    if (c < lo_) return c;
    std::size_t i = static_cast<std::size_t>(c - lo_);
    if (i >= n_) return nullptr;
    std::size_t w = i >> 6;
    std::uint64_t bits = map_[w] & (~std::uint64_t{0} << (i & 63));
    const std::size_t words = (n_ + 63) >> 6;
    while (bits == 0) {
      if (++w == words) return nullptr;
      bits = map_[w];
    }
    const std::size_t at = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
    return at < n_ ? lo_ + at : nullptr;
  }

  // What the last pass did: the automaton's states made, times its cache
  // was emptied, and whether it gave up (letting the rest through).
  struct Stats {
    std::size_t states = 0, flushes = 0;
    bool gave_up = false;
  };
  const Stats &stats() const { return stats_; }

  void release();  // gives back every byte

  static constexpr std::size_t kMaxTaking = 4096;
  static constexpr std::size_t kCacheBytes = std::size_t{4} << 20;

 private:
  const char *lo_ = nullptr;
  std::size_t n_ = 0;
  Array<std::uint64_t> map_;
  Stats stats_;
};

}  // namespace awk
