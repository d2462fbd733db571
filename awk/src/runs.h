// Closures of one character (a body of "c", "." or a set): the speed-up
// beside the plain closure rule of match.cpp, which it must agree with.
//
// Algorithm. The body matches one character at a time, so its repetitions
// are the run of characters it takes from s, found by scanning; the
// repetitions are then given back by trying the rest of the pattern at each
// place from the run's end down to s + 1. What it keeps:
//
// - Runs: per body instruction, the last run found. The subject does not
//   change during a search, so a run found once serves every later start
//   inside it, and a scan that reaches a known run jumps to its end.
// - Give-back records: per closure, numbered as the memory of results
//   numbers its chain (with whether "^" holds), the places of its last run
//   where the rest was tried in vain; a later give-back over the same run
//   tries only the places below them. This is the memory of results for
//   these closures, held as one range per closure instead of a bit per
//   position; it is kept (where Tuning::memo allows it) once the memory of
//   results is on, after a call's first Tuning::memo_after steps, and from
//   the start for a run of more than 32 characters, whose give-back is work
//   enough to pay for numbering the closure. A chain of such closures (a*a*a*b, .*.*x$) thus tries
//   each closure at each place once per search: linear in the subject.
// - When the rest begins with a character, only the places that hold it are
//   tried (found with memrchr).
//
// Limits: both tables are indexed by number, never by address, and grow as
// needed: no two closures share an entry, so the cost does not depend on
// where a pattern lies in memory. A closure whose chain the memory of
// results cannot number (more than Memo::kMaxChains chains) keeps no record.
//
// Tests: tests/awk/bounded_test.cpp (chains of closures, counted steps),
// tests/awk/differential_test.cpp and fuzz/fuzz_differential.cpp (against
// the general matcher and the reference transcription).
#pragma once

#include <cstddef>
#include <cstdint>

#include "chain.h"
#include "stacks.h"

namespace awk {

struct MatchState;

class Runs {
 public:
  Runs() {}
  // A new text: forgets every run and record, in constant time.
  void begin() {
    long_runs_ = 0;
    if (++gen_ == 0) {
      for (Run &r : first_) r.gen = 0;
      runs_.clear();
      records_.clear();
      gen_ = 1;
    }
  }

  // Where the run of characters the body of the single-character closure
  // at p takes from s ends (the first character it does not take, or the
  // end).
  const char *run_end(MatchState &ms, const Inst *p, const char *s);

  // The places [low, top] of the run that ends at top where the rest after
  // the closure numbered state failed.
  struct Record {
    const char *top, *low;
    unsigned gen;
  };
  const Record *record(int state) const {
    const auto i = static_cast<std::size_t>(state);
    return i < records_.size() && records_[i].gen == gen_ ? &records_[i] : nullptr;
  }
  void keep(int state, const char *top, const char *low);
  // Counts a long run given back in this text; true from the second on.
  bool long_again() { return ++long_runs_ > 1; }
  void release() {
    runs_.release();
    records_.release();
  }

 private:
  struct Run {
    const char *from, *to;  // [from, to) taken, to not
    unsigned gen;
  };
  Run *run_of(const Inst *p);  // the entry of the closure at p, or null
  static constexpr std::size_t kFirst = 8;
  Run first_[kFirst] = {};  // by the closure's number (Inst::run): the first few in place ...
  Array<Run> runs_;         // ... the rest on the heap
  Array<Record> records_;   // by state
  unsigned gen_ = 1;
  std::size_t long_runs_ = 0;  // long runs given back in this text
};

namespace runs {

// The closure at `at` matched at s with the rest of the pattern at rest: the
// same result as the plain rule.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest);

}  // namespace runs
}  // namespace awk
