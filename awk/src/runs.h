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
#include <cstdint>

#include "bytecode.h"
#include "chain.h"

namespace awk {

struct MatchState;

class Runs {
 public:
  // A new text: forgets every run and record. (The members of classes are
  // kept: they depend on the class's bytes alone, which are compared.)
  void begin() {
    runs_known_ = records_known_ = 0;
    last_class_ = nullptr;
  }

  // Where the run of characters the single-character item takes from s
  // ends (the first character it does not take, or the NUL).
  const char *run_end(MatchState &ms, const char *item, const char *s) {
    const unsigned i = slot(item);
    const Run &r = runs_[i];
    if ((runs_known_ >> i & 1) && r.item == item && s >= r.from && s <= r.to) return r.to;
    return scan(ms, item, s);
  }

  // The places [low, top] where the rest after a closure failed, for the run
  // that ends at top. The closure is named by its chain: the item, the end of
  // its piece, the number of the chain after that piece (-1: none), and
  // whether "^" holds.
  struct Record {
    const char *item, *end;
    int tail;
    bool start;
    const char *top, *low;
    bool same_closure(const Record &o) const {
      return item == o.item && end == o.end && tail == o.tail && start == o.start;
    }
  };
  // The record kept for the closure of key, if any.
  const Record *record(const Record &key) const;
  void keep(const Record &r);

 private:
  struct Run {
    const char *item, *from, *to;  // [from, to) taken, to not
  };
  struct Members {
    char item[2 + 255];  // the class's bytes
    unsigned char takes[256];
  };
  const unsigned char *members(const MatchState &ms, const char *item);
  const char *scan(MatchState &ms, const char *item, const char *s);
  static unsigned slot(const char *item) {
    const auto a = reinterpret_cast<std::uintptr_t>(item);
    return static_cast<unsigned>((a ^ (a >> 5)) % kRuns);
  }

  // The entries are valid where their bit is set: a Runs costs nothing to
  // make or to empty.
  static constexpr unsigned kRuns = 16, kRecords = 64, kClasses = 4;
  Run runs_[kRuns];
  Members classes_[kClasses];
  Record records_[kRecords];
  std::uint32_t runs_known_ = 0, classes_known_ = 0;
  std::uint64_t records_known_ = 0;
  unsigned next_class_ = 0;
  const char *last_class_ = nullptr;           // the class item members() last answered for this text ...
  const unsigned char *last_takes_ = nullptr;  // ... and its table
};

namespace runs {

// True when the closure item at p ("*" or "+") has a body of one character.
inline bool single_char(const char *p) {
  const char *b = code::body(p);
  return (*b == code::kChar || *b == code::kAny || code::is_class(*b)) && code::next(b) == code::body_end(p);
}

// The closure at `at` matched at s with the rest of the pattern at rest: the
// same result as the plain rule.
const char *closure(MatchState &ms, const char *s, Pos at, Pos rest);

}  // namespace runs
}  // namespace awk
