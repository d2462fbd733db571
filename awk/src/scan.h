// Scanning the subject fast, without the matcher: the strategies for
// patterns of characters, and the prefilter of the general strategy. Each
// gives exactly the places the matcher would find, or would let through.
#pragma once

#include <cstring>

#include "program.h"

namespace awk {

// The first place of the literal of p (p.literal_len >= 2) at or after s, or
// null. nul, when known, is the subject's NUL; when the search has to find
// it, it is left there for the next search of the same text.
const char *find_literal(const char *s, const char *&nul, const Program &p);

// The first byte at or after c that table holds, or the NUL.
inline const char *first_in(const char *c, const unsigned char *table) {
  while (*c != '\0' && !table[static_cast<unsigned char>(*c)]) ++c;
  return c;
}

// The longest of p's alternatives that matches at c, or -1.
inline int longest_alternative(const char *c, const Program &p) {
  int best = -1;
  for (int k = 0; k < p.alternatives; ++k) {
    const char *a = p.literal + p.alt_at[k];
    int i = 0;
    while (i < p.alt_len[k] && c[i] == a[i]) ++i;  // a holds no NUL: stops at the end
    if (i == p.alt_len[k] && i > best) best = i;
  }
  return best;
}

// The start positions a prefilter lets through, in order, for one search.
class Starts {
 public:
  explicit Starts(const Prefilter &f) : f_(f) {}
  // The first place at or after c where a match can start; null when none
  // can, at c or anywhere after it.
  const char *next(const char *c) {
    for (; *c != '\0'; ++c) {
      if (f_.first >= 0) {
        c = std::strchr(c, f_.first);
        if (!c) return nullptr;
      } else if (f_.has_set) {
        c = first_in(c, f_.set);
        if (*c == '\0') return nullptr;
      }
      if (f_.has_second && !f_.second[static_cast<unsigned char>(c[1])]) continue;
      return f_.required_count == 0 || all_required_after(c) ? c : nullptr;
    }
    return nullptr;
  }

 private:
  // Past the last place of a byte every match holds, nothing matches.
  bool all_required_after(const char *c) {
    for (int i = 0; i < f_.required_count; ++i) {
      if (required_at_[i] == nullptr || required_at_[i] < c) required_at_[i] = std::strchr(c, f_.required[i]);
      if (required_at_[i] == nullptr) return false;
    }
    return true;
  }

  const Prefilter &f_;
  const char *required_at_[4] = {};  // where each required byte next occurs
};

}  // namespace awk
