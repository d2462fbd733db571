// Scanning the subject fast, without the matcher: the strategies for
// patterns of characters, and the prefilter of the general strategy. Each
// gives exactly the places the matcher would find, or would let through.
#pragma once

#include "program.h"

namespace awk {

// The first place of the literal of p (p.literal_len >= 2) at or after s, or
// null. nul, when known, is the subject's NUL.
const char *find_literal(const char *s, const char *nul, const Program &p);

// The first byte at or after c that table holds, or the NUL.
const char *first_in(const char *c, const unsigned char *table);

// The longest of p's alternatives that matches at c, or -1.
int longest_alternative(const char *c, const Program &p);

// The start positions a prefilter lets through, in order, for one search.
class Starts {
 public:
  explicit Starts(const Prefilter &f) : f_(f) {}
  // The first place at or after c where a match can start; null when none
  // can, at c or anywhere after it.
  const char *next(const char *c);

 private:
  const Prefilter &f_;
  const char *required_at_[4] = {};  // where each required byte next occurs
};

}  // namespace awk
