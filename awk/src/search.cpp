// The search: the leftmost match of a program in a text, by trying each
// start position in turn (the rule), or by the strategy the analysis chose
// for the program's shape (program.h), which finds the same match without
// trying every position. Beside the rule, once a text's search proves hard,
// the map of where a match can begin (live.h) passes over the places where
// none can.
#include "search.h"

#include <cstring>

#include "internal.h"
#include "scan.h"

namespace awk {
namespace {

Span at(const char *c, std::size_t len) { return Span{c, c + len}; }

// The rule: an attempt of the matcher at each start position, leftmost
// first, never at the end. With the shortcuts on, only where the prefilter
// lets one through, and, once the map of where a match can begin is made
// (live.h), where it does too ("^" holds where the search began, which the
// map does not know of).
Span general(MatchState &ms, const char *c, const char *start, Starts &starts) {
  const Program &p = *ms.program;
  const bool filtered = ms.tuning.shortcuts;
  while (c) {
    if (ms.live == MatchState::LiveMap::made && (c != start || !p.has_begin)) {
      const char *live = ms.scratch.live.next(c);
      if (live != c) {
        if (!live) break;
        c = filtered ? starts.next(live) : live;
        continue;
      }
    }
    ms.attempt_at(c, c == start);
    const char *e = attempt(ms, c);
    if (ms.live == MatchState::LiveMap::wanted) {  // stopped for the map: c again, with it
      ms.resume();
      continue;
    }
    if (e) return Span{c, e};
    if (ms.out_of_memory || (filtered && p.pre.anchored)) break;
    ++c;
    if (filtered) {
      c = starts.next(c);  // null at the end
    } else if (ms.at_end(c)) {
      break;
    }
  }
  return {};
}

}  // namespace

namespace {

// One function per strategy, so that the dispatch below is a jump and a
// short scan pays only for its own registers.
[[gnu::noinline]] Span scan_one_char(const Program &p, const char *from, const char *&end) {
  const char *f = find_byte(from, end, p.literal[0]);
  return f ? at(f, 1) : Span{};
}

[[gnu::noinline]] Span scan_literal(const Program &p, const char *from, const char *&end) {
  const char *f = find_literal(from, end, p);
  return f ? at(f, static_cast<std::size_t>(p.literal_len)) : Span{};
}

[[gnu::noinline]] Span scan_choice(const Program &p, const char *from, const char *&end) {
  // A few strings are compared in place where a byte that starts one
  // stands; more go through the automaton, where the end is known.
  if (end && p.words.few == 0) {
    std::size_t len = 0;
    const char *f = p.words.set.find(from, end, &len);
    return f ? at(f, len) : Span{};
  }
  Starts starts(p.pre, end);
  for (const char *c = from; (c = starts.next(c)) != nullptr; ++c) {
    const long len = p.words.longest_at(c, end);
    if (len >= 0) return at(c, static_cast<std::size_t>(len));
  }
  return {};
}

[[gnu::noinline]] Span scan_leading_run(const Program &p, const char *from, const char *&end) {
  if (done(from, end)) return {};
  const char *e = from;
  while (!done(e, end) && p.takes.has(static_cast<unsigned char>(*e))) ++e;
  return Span{from, e};
}

[[gnu::noinline]] Span scan_run(const Program &p, const char *from, const char *&end) {
  const char *c = first_in(from, end, p.takes, p.takes_stops);
  if (done(c, end)) return {};
  const char *e = c + 1;
  while (!done(e, end) && p.takes.has(static_cast<unsigned char>(*e))) ++e;
  return Span{c, e};
}

[[gnu::noinline]] Span scan_run_to_end(const Program &p, const char *from, const char *&end) {
  if (!end) end = from + std::strlen(from);
  const char *c = end;
  while (c > from && p.takes.has(static_cast<unsigned char>(c[-1]))) --c;
  return c < end ? Span{c, end} : Span{};
}

[[gnu::noinline]] Span scan_one_byte(const Program &p, const char *from, const char *&end) {
  const char *c = first_in(from, end, p.takes, p.takes_stops);
  return !done(c, end) ? at(c, 1) : Span{};
}

}  // namespace

Span scan(const Program &p, const char *from, const char *&end) {
  switch (p.usable ? p.strategy : Strategy::nothing) {
    case Strategy::nothing:
    case Strategy::general:
      return {};
    case Strategy::one_char:
      return scan_one_char(p, from, end);
    case Strategy::literal:
      return scan_literal(p, from, end);
    case Strategy::choice:
      return scan_choice(p, from, end);
    case Strategy::leading_run:
      return scan_leading_run(p, from, end);
    case Strategy::run:
      return scan_run(p, from, end);
    case Strategy::run_to_end:
      return scan_run_to_end(p, from, end);
    case Strategy::one_byte:
      return scan_one_byte(p, from, end);
  }
  return {};
}

Span Search::find_by_matcher(const char *c, const char *start, Starts &starts) {
  if (!ms_) {
    Scratch *s = scratch_ ? scratch_ : &own_.emplace();
    ms_.emplace(*s, tuning_);
    ms_->begin(p_, text_, end_);
  }
  if (!ms_->end) ms_->end = end_;
  const Span m = general(*ms_, c, start, starts);
  if (ms_->end) end_ = ms_->end;
  return m;
}

}  // namespace awk
