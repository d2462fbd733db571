// Closures of one character (see runs.h).
#include "runs.h"

#include <cstdint>
#include <cstring>

#include <string.h>  // memrchr

#include "bytecode.h"
#include "matcher.h"

namespace awk {

using namespace code;

namespace {

unsigned slot(const char *item, unsigned n) {
  const auto a = reinterpret_cast<std::uintptr_t>(item);
  return static_cast<unsigned>((a ^ (a >> 5)) % n);
}

// The first item of a chain that consumes or tests something ("e" does not).
Pos first_item(Pos at) {
  for (at = settle(at); at.seg && *at.p == kClose; at = settle(at)) ++at.p;
  return at;
}

}  // namespace

void Runs::begin() {
  if (++gen_ != 0) return;
  // The count wrapped: empty every entry for real.
  for (Run &r : runs_) r.gen = 0;
  for (Members &m : classes_) m.gen = 0;
  for (Record &r : records_) r.gen = 0;
  gen_ = 1;
}

const unsigned char *Runs::members(const char *item) {
  for (Members &m : classes_)
    if (m.item == item && m.gen == gen_) return m.takes;
  Members &m = classes_[next_class_++ % kClasses];
  m.gen = gen_;
  std::memset(m.takes, *item == kNotClass, sizeof m.takes);
  for (unsigned i = 0; i < count(item); ++i) m.takes[static_cast<unsigned char>(item[2 + i])] = *item == kClass;
  m.takes[0] = 0;
  m.item = item;
  return m.takes;
}

const char *Runs::run_end(MatchState &ms, const char *item, const char *s) {
  Run &r = runs_[slot(item, kRuns)];
  const bool known = r.item == item && r.gen == gen_;
  if (known && s >= r.from && s <= r.to) return r.to;
  // A scan that reaches the known run's start goes on from its end.
  const char *stop = known && s < r.from ? r.from : nullptr;
  const char *e = s;
  switch (*item) {
    case kChar:
      while (*e == item[1] && e != stop) ++e;
      break;
    case kAny:
      if (!ms.nul) ms.nul = s + std::strlen(s);  // the text's NUL, the same for every run
      e = ms.nul;
      break;
    default: {
      const unsigned char *takes = members(item);
      while (takes[static_cast<unsigned char>(*e)] && e != stop) ++e;
    }
  }
  if (stop && e == stop) e = r.to;
  r = Run{item, s, e, gen_};
  return e;
}

namespace runs {

bool single_char(const char *p) {
  const char *b = body(p);
  return (*b == kChar || *b == kAny || is_class(*b)) && next(b) == body_end(p);
}

// Tries the rest of the pattern after each repetition, from the last (at e)
// down to the first (at s + 1), skipping the places the record of this
// closure knows to fail.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest) {
  const char *item = body(at.p);
  const char *e = ms.scratch.runs.run_end(ms, item, s);
  if (e == s) return *at.p == kStar ? match(ms, s, rest) : nullptr;

  int state = -1;           // the closure's number, when its record is kept
  const char *low = e + 1;  // the rest failed at every place of [low, e]
  if (ms.tuning.memo) {
    const int chain = ms.scratch.memo.chain(at);
    if (chain >= 0) {
      state = 2 * chain + (ms.start_matters && ms.at_start ? 1 : 0);
      const Runs::Record &known = ms.scratch.runs.record(state);
      if (known.state == state && known.top == e) low = known.low;
    }
  }

  const char *hi = low - 1;
  const Pos first = first_item(rest);
  if (first.seg && *first.p == kChar) {
    // Only places holding the rest's first character can match.
    const char lit = first.p[1];
    while (hi > s) {
      const auto *q = static_cast<const char *>(::memrchr(s + 1, lit, static_cast<std::size_t>(hi - s)));
      if (!q) break;
      if (const char *r = match(ms, q, rest)) return r;
      if (ms.out_of_memory) return nullptr;
      hi = q - 1;
    }
  } else {
    for (const char *q = hi; q > s; --q) {
      if (const char *r = match(ms, q, rest)) return r;
      if (ms.out_of_memory) return nullptr;
    }
  }
  // Another closure may have taken the record's slot meanwhile: what is
  // known now is written whole.
  if (state >= 0) ms.scratch.runs.record(state) = Runs::Record{state, e, s + 1 < low ? s + 1 : low, ms.scratch.runs.generation()};
  return nullptr;
}

}  // namespace runs
}  // namespace awk
