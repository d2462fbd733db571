// Scanning the subject fast, without the matcher: the strategies for
// patterns of characters, and the prefilter of the general strategy. Each
// gives exactly the places the matcher would find, or would let through.
//
// A text runs up to end, or, where end is null, up to its NUL (a classic
// subject whose end has not been needed yet: finding it would cost a pass
// over the whole text, and a search that finds its match early never needs
// it). Programs that can match the byte 0 are only searched in texts whose
// end is known.
//
// Tests: as analyze.cpp's, which choose these scans; tests/awk/match_test.cpp
// (hundred-megabyte subjects, matches at the very end).
#pragma once

#include <cstring>

#include "program.h"

namespace awk {

// True at the end of a text that runs to end (null: to its NUL).
inline bool done(const char *c, const char *end) { return c == end || (!end && *c == '\0'); }

// The first c at or after from, or null.
inline const char *find_byte(const char *from, const char *end, char c) {
  if (end) return static_cast<const char *>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
  return c != '\0' ? std::strchr(from, c) : nullptr;
}

// The first byte at or after c that set holds, or the text's end. stops is
// set with the byte 0 added, so that a text that ends at its NUL is scanned
// with one test a byte.
inline const char *first_in(const char *c, const char *end, const ByteSet &set, const ByteSet &stops) {
  if (end) {
    // Four bytes a turn: one test each, and one of the end for all four.
    for (; end - c >= 4; c += 4) {
      if (set.has(static_cast<unsigned char>(c[0]))) return c;
      if (set.has(static_cast<unsigned char>(c[1]))) return c + 1;
      if (set.has(static_cast<unsigned char>(c[2]))) return c + 2;
      if (set.has(static_cast<unsigned char>(c[3]))) return c + 3;
    }
    while (c != end && !set.has(static_cast<unsigned char>(*c))) ++c;
  } else {
    // Four bytes a turn too: a byte is read only after the one before it
    // proved no stop, so none past the NUL.
    for (;; c += 4) {
      if (stops.has(static_cast<unsigned char>(c[0]))) return c;
      if (stops.has(static_cast<unsigned char>(c[1]))) return c + 1;
      if (stops.has(static_cast<unsigned char>(c[2]))) return c + 2;
      if (stops.has(static_cast<unsigned char>(c[3]))) return c + 3;
    }
  }
  return c;
}

// The first place of the literal of p (p.literal_len >= 2) at or after s, or
// null. end, when known, is the text's end; when the search has to find it,
// it is left there for the next search of the same text.
const char *find_literal(const char *s, const char *&end, const Program &p);

// The start positions a prefilter lets through, in order, for one search.
class Starts {
 public:
  Starts(const Prefilter &f, const char *end) : f_(f), end_(end) {}
  // The first place at or after c where a match can start; null when none
  // can, at c or anywhere after it.
  const char *next(const char *c) {
    if (done(c, end_)) return nullptr;
    if (f_.words && end_) {  // a match begins with one of the words
      c = f_.words->find(c, end_, nullptr);
      if (!c) return nullptr;
    } else if (f_.first >= 0) {
      for (;; ++c) {
        c = find_byte(c, end_, static_cast<char>(f_.first));
        if (!c) return nullptr;
        if (second_fits(c)) break;
      }
    } else if (f_.has_set) {
      c = next_in_set(c);
      if (!c) return nullptr;
    }
    return f_.required_count == 0 || all_required_after(c) ? c : nullptr;
  }
  // False when no match can start at c (a test of c alone: true may be
  // wrong, false never is).
  bool may_start_at(const char *c) const {
    if (done(c, end_)) return false;
    if (f_.first >= 0) return *c == static_cast<char>(f_.first) && second_fits(c);
    if (f_.has_set) return f_.set.has(static_cast<unsigned char>(*c)) && second_fits(c);
    return true;
  }

 private:
  // The first place at or after c whose byte is in the set and whose next
  // byte can be a second; null when none. Not inlined: the loop keeps its
  // registers in whatever function calls next.
  [[gnu::noinline]] const char *next_in_set(const char *c) const {
    for (;; ++c) {
      c = first_in(c, end_, f_.set, f_.stops);
      if (done(c, end_)) return nullptr;
      if (second_fits(c)) return c;
    }
  }

  // The byte after c (a byte of the text) can be a match's second. Without
  // a known end, the text goes on to its NUL, which no second byte is.
  bool second_fits(const char *c) const {
    return !f_.has_second || (c + 1 != end_ && f_.second.has(static_cast<unsigned char>(c[1])));
  }

  // Past the last place of a byte every match holds, nothing matches.
  bool all_required_after(const char *c) {
    for (int i = 0; i < f_.required_count; ++i) {
      if (required_at_[i] == nullptr || required_at_[i] < c) required_at_[i] = find_byte(c, end_, f_.required[i]);
      if (required_at_[i] == nullptr) return false;
    }
    return true;
  }

  const Prefilter &f_;
  const char *end_;
  const char *required_at_[4] = {};  // where each required byte next occurs
};

}  // namespace awk
