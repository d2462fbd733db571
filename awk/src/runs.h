// Closures of one character (a body of "c", "." or a class): the speed-up
// beside the plain closure rule of match.cpp, which it must agree with.
//
// The body matches one character at a time, so its repetitions are the run
// of characters it takes from s, found by scanning; the repetitions are then
// given back by trying the rest of the pattern at each place from the run's
// end down to s + 1. What it keeps:
//
// - Runs: per closure item (a few, by address), the last run found. The
//   subject does not change during a search, so a run found once serves
//   every later start inside it, and a scan that reaches a known run jumps
//   to its end.
// - Give-back records: per closure (numbered by the memory of results) the
//   places of its last run where the rest was tried in vain; a later
//   give-back over the same run tries only the places below them. This is
//   the memory of results for these closures, held as one range per closure
//   instead of a bit per position; it is kept only where the memory of
//   results is on (Tuning::memo).
// - When the rest begins with a character, only the places that hold it are
//   tried (found with memrchr).
#pragma once

#include <cstddef>

#include "chain.h"

namespace awk {

struct MatchState;

class Runs {
 public:
  // A new text: forgets every run and record.
  void begin();

  // Where the run of characters the single-character item takes from s
  // ends (the first character it does not take, or the NUL).
  const char *run_end(MatchState &ms, const char *item, const char *s);

  // The places [low, top] where the rest after a closure failed, for the run
  // that ends at top; state is the closure's number (-1: none).
  struct Record {
    int state = -1;
    const char *top = nullptr, *low = nullptr;
    unsigned gen = 0;
  };
  unsigned generation() const { return gen_; }
  Record &record(int state) {
    Record &r = records_[static_cast<unsigned>(state) % kRecords];
    if (r.gen != gen_) r = Record{-1, nullptr, nullptr, gen_};
    return r;
  }

 private:
  struct Run {
    const char *item = nullptr, *from = nullptr, *to = nullptr;  // [from, to) taken, to not
    unsigned gen = 0;                                             // valid when it is gen_
  };
  struct Members {
    const char *item = nullptr;
    unsigned gen = 0;
    unsigned char takes[256];
  };
  const unsigned char *members(const char *item);

  static constexpr unsigned kRuns = 16, kRecords = 64, kClasses = 4;
  Run runs_[kRuns];
  Members classes_[kClasses];
  unsigned next_class_ = 0;
  Record records_[kRecords];
  unsigned gen_ = 1;  // entries of another generation are empty
};

namespace runs {

// True when the closure item at p ("*" or "+") has a body of one character.
bool single_char(const char *p);

// The closure at `at` matched at s with the rest of the pattern at rest: the
// same result as the plain rule.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest);

}  // namespace runs
}  // namespace awk
