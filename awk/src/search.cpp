// The search: the leftmost match of a program in a text, by trying each
// start position in turn (the rule), or by the strategy the analysis chose
// for the program's shape (program.h), which finds the same match without
// trying every position.
#include "search.h"

#include <cstring>

#include "bytecode.h"
#include "internal.h"
#include "scan.h"

namespace awk {
namespace {

Span at(const char *c, std::size_t len) { return Span{c, c + len}; }


}  // namespace

// The rule: an attempt of the matcher at each start position, leftmost first,
// never at the NUL. With the shortcuts on, only where the prefilter lets one
// through.
const char *first_start(const Program &p, const Tuning &t, const char *from, const char *start, Starts &starts) {
  if (!t.shortcuts) return *from != '\0' ? from : nullptr;
  if (p.pre.anchored && from != start) return nullptr;  // "^" holds only where the search began
  return starts.next(from);
}

Span general(MatchState &ms, const Program &p, const char *c, const char *start, Starts &starts) {
  ms.program = &p;
  const bool filtered = ms.tuning.shortcuts;
  while (c) {
    ms.attempt_at(c, c == start);
    if (const char *e = attempt(ms, c, p.code, p.size)) return Span{c, e};
    if (ms.out_of_memory || (filtered && p.pre.anchored) || *++c == '\0') break;
    if (filtered) c = starts.next(c);
  }
  return {};
}

namespace {}  // namespace

Span scan(const Program &p, const char *from, const char *&nul) {
  switch (p.usable ? p.strategy : Strategy::nothing) {
    case Strategy::nothing:
    case Strategy::general:
      return {};
    case Strategy::one_char: {
      const char *f = std::strchr(from, p.literal[0]);
      return f ? at(f, 1) : Span{};
    }
    case Strategy::literal: {
      const char *f = find_literal(from, nul, p);
      return f ? at(f, static_cast<std::size_t>(p.literal_len)) : Span{};
    }
    case Strategy::choice: {
      Starts starts(p.pre);
      for (const char *c = from; *c != '\0'; ++c) {
        c = starts.next(c);
        if (!c) break;
        const int len = longest_alternative(c, p);
        if (len >= 0) return at(c, static_cast<std::size_t>(len));
      }
      return {};
    }
    case Strategy::leading_run: {
      if (*from == '\0') return {};
      const char *e = from;
      while (p.takes[static_cast<unsigned char>(*e)]) ++e;
      return Span{from, e};
    }
    case Strategy::run: {
      const char *c = first_in(from, p.takes);
      if (*c == '\0') return {};
      const char *e = c + 1;
      while (p.takes[static_cast<unsigned char>(*e)]) ++e;
      return Span{c, e};
    }
    case Strategy::run_to_end: {
      if (!nul) nul = from + std::strlen(from);
      const char *e = nul;
      const char *c = e;
      while (c > from && p.takes[static_cast<unsigned char>(c[-1])]) --c;
      return c < e ? Span{c, e} : Span{};
    }
    case Strategy::one_byte: {
      const char *c = first_in(from, p.takes);
      return *c != '\0' ? at(c, 1) : Span{};
    }
  }
  return {};
}

Span search(MatchState &ms, const Program &p, const char *from, const char *start) {
  if (!needs_matcher(p, ms.tuning)) return scan(p, from, ms.nul);
  Starts starts(p.pre);
  const char *c = first_start(p, ms.tuning, from, start, starts);
  return c ? general(ms, p, c, start, starts) : Span{};
}

}  // namespace awk
