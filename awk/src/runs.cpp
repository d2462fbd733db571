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

unsigned record_slot(const char *item, int tail, unsigned n) {
  const auto a = reinterpret_cast<std::uintptr_t>(item);
  return static_cast<unsigned>((a ^ (a >> 5)) % n) ^ (static_cast<unsigned>(tail + 1) % n);
}

// The first item of a chain that consumes or tests something ("e" does not).
Pos first_item(Pos at) {
  for (at = settle(at); at.seg && *at.p == kClose; at = settle(at)) ++at.p;
  return at;
}

}  // namespace

const Runs::Record *Runs::record(const Record &key) const {
  const unsigned i = record_slot(key.item, key.tail, kRecords);
  return (records_known_ >> i & 1) && records_[i].same_closure(key) ? &records_[i] : nullptr;
}

void Runs::keep(const Record &r) {
  const unsigned i = record_slot(r.item, r.tail, kRecords);
  records_[i] = r;
  records_known_ |= std::uint64_t{1} << i;
}

const unsigned char *Runs::members(const MatchState &ms, const char *item) {
  if (item == last_class_) return last_takes_;  // the same item of the same text: the same class
  if (ms.program)
    if (const unsigned char *takes = ms.program->members_of(item)) return takes;  // worked out with the program
  last_class_ = item;
  const std::size_t size = item_size(item);
  for (unsigned i = 0; i < kClasses; ++i)
    if ((classes_known_ >> i & 1) && std::memcmp(classes_[i].item, item, size) == 0)
      return last_takes_ = classes_[i].takes;
  const unsigned i = next_class_++ % kClasses;
  Members &m = classes_[i];
  std::memset(m.takes, *item == kNotClass, sizeof m.takes);
  for (unsigned k = 0; k < count(item); ++k) m.takes[static_cast<unsigned char>(item[2 + k])] = *item == kClass;
  m.takes[0] = 0;
  std::memcpy(m.item, item, size);
  classes_known_ |= 1u << i;
  return last_takes_ = m.takes;
}

const char *Runs::scan(MatchState &ms, const char *item, const char *s) {
  const unsigned i = slot(item);
  Run &r = runs_[i];
  const bool known = (runs_known_ >> i & 1) && r.item == item;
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
      const unsigned char *takes = members(ms, item);
      while (takes[static_cast<unsigned char>(*e)] && e != stop) ++e;
    }
  }
  if (stop && e == stop) e = r.to;
  r = Run{item, s, e};
  runs_known_ |= 1u << i;
  return e;
}

namespace runs {

// Tries the rest of the pattern after each repetition, from the last (at e)
// down to the first (at s + 1), skipping the places the record of this
// closure knows to fail.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest) {
  const char *item = body(at.p);
  const char *e = ms.scratch.runs.run_end(ms, item, s);
  if (e == s) return *at.p == kStar ? match(ms, s, rest) : nullptr;

  const char *low = e + 1;  // the rest failed at every place of [low, e]
  Runs::Record key{at.p, at.seg->end, -1, ms.start_matters && ms.at_start, e, nullptr};
  bool kept = ms.tuning.memo;
  if (kept && at.seg->next) {  // the closure's chain goes on in other pieces: they need a number
    key.tail = ms.scratch.memo.chain(Pos{at.seg->next, at.seg->next->p});
    kept = key.tail >= 0;
  }
  if (kept) {
    const Runs::Record *known = ms.scratch.runs.record(key);
    if (known && known->top == e) low = known->low;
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
  if (kept) {
    key.low = s + 1 < low ? s + 1 : low;
    ms.scratch.runs.keep(key);
  }
  return nullptr;
}

}  // namespace runs
}  // namespace awk
