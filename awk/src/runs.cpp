// Closures of one character (see runs.h).
#include "runs.h"

#include <cstring>

#include <string.h>  // memrchr

#include "matcher.h"

namespace awk {

Runs::Run *Runs::run_of(const Inst *p) {
  if (p->run == 0) return nullptr;
  const std::size_t i = p->run - 1u;
  if (i < kFirst) return &first_[i];
  const std::size_t k = i - kFirst;
  if (k >= runs_.size()) {
    const std::size_t was = runs_.size();
    if (!runs_.extend(k + 1 - was)) return nullptr;  // no room: the run is scanned each time
    for (std::size_t j = was; j <= k; ++j) runs_[j].gen = 0;
  }
  return &runs_[k];
}

const char *Runs::run_end(MatchState &ms, const Inst *p, const char *s) {
  Run *r = run_of(p);
  if (r) {
    if (r->gen != gen_) *r = Run{nullptr, nullptr, gen_};
    if (r->from && s >= r->from && s <= r->to) return r->to;
  }
  // A scan that reaches the known run's start goes on from its end.
  const char *stop = r && r->from && s < r->from ? r->from : nullptr;
  const Inst *item = p + 1;
  const char *e = s;
  const char *end = ms.end;
  switch (item->op) {
    case Op::kChar: {
      const char c = static_cast<char>(item->c);
      while (e != end && e != stop && *e == c) ++e;  // c is not the NUL of a text that ends at it
      break;
    }
    case Op::kAny:
      e = ms.text_end(s);  // the same for every run, found once
      if (r) {
        r->from = s;
        r->to = e;
      }
      return e;
    default: {
      const ByteSet &set = ms.program->sets[item->n];
      while (e != end && e != stop && set.has(static_cast<unsigned char>(*e))) ++e;
    }
  }
  ms.scanned += static_cast<std::size_t>(e - s);
  if (stop && e == stop) e = r->to;
  if (r) {
    r->from = s;
    r->to = e;
  }
  return e;
}

void Runs::keep(int state, const char *top, const char *low) {
  const auto i = static_cast<std::size_t>(state);
  if (i >= records_.size()) {
    const std::size_t was = records_.size();
    if (!records_.extend(i + 1 - was)) return;  // no room: nothing kept, nothing wrong
    for (std::size_t k = was; k <= i; ++k) records_[k].gen = 0;
  }
  records_[i] = Record{top, low, gen_};
}

namespace runs {

namespace {
constexpr std::ptrdiff_t kLongRun = 32;  // repetitions past which a give-back is kept from the start
}  // namespace

namespace {

// The first instruction of a chain that consumes or tests something ("e"
// does not).
Pos first_item(Pos at) {
  for (at = settle(at); at.seg && at.p->op == Op::kClose; at = settle(at)) ++at.p;
  return at;
}

}  // namespace

// Tries the rest of the pattern after each repetition, from the last (at e)
// down to the first (at s + 1), skipping the places the record of this
// closure knows to fail.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest) {
  const char *e = ms.scratch.runs.run_end(ms, at.p, s);
  if (e == s) return at.p->op == Op::kStar ? match(ms, s, rest) : nullptr;

  const char *low = e + 1;  // the rest failed at every place of [low, e]
  // The closure's number: worth its look-up once searches are long enough to
  // remember, or the run long enough that giving it back is work, from the
  // second such give-back of the text on (the first, often the text's only
  // one, leaves no record).
  int state = -1;
  if (ms.tuning.memo && (ms.remembering || (e - s > kLongRun && ms.scratch.runs.long_again()))) {
    const int c = ms.scratch.memo.chain(at);
    if (c >= 0) state = 2 * c + (ms.start_matters && ms.at_start ? 1 : 0);
  }
  if (state >= 0)
    if (const Runs::Record *known = ms.scratch.runs.record(state); known && known->top == e) low = known->low;

  const char *hi = low - 1;
  const Pos first = first_item(rest);
  if (first.seg && first.p->op == Op::kChar) {
    // Only places holding the rest's first character can match.
    const char lit = static_cast<char>(first.p->c);
    while (hi > s) {
      const auto *q = static_cast<const char *>(::memrchr(s + 1, lit, static_cast<std::size_t>(hi - s)));
      ms.scanned += static_cast<std::size_t>(hi - (q ? q : s));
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
  if (state >= 0) ms.scratch.runs.keep(state, e, s + 1 < low ? s + 1 : low);
  return nullptr;
}

}  // namespace runs
}  // namespace awk
