// The ends of a closure's repetitions, for the closure rule of match.cpp:
// x1 = B(x0), x2 = B(x1), ... (B the body's match), pushed on the way
// forward and handed back from the top down, with what the memory of
// results knows of the closure from each of them.
//
// Limits: at most a chunk of ends (Tuning::repetitions_held, 4096) are held
// at a time. When more come, the end the current chunk started from is kept
// as a checkpoint and the chunk starts afresh; on the way back, a chunk that
// was let go is found again by matching the body forward from its checkpoint
// once more (the body's match from a position is always the same). So a
// closure over a run of n repetitions holds at most a chunk of ends and
// n / chunk checkpoints, and matches its body at most twice per repetition.
//
// Tests: tests/awk/bounded_test.cpp (LongRunsGrowNeitherTheStackNorTheEndsHeld,
// and the differential runs with a chunk of 1 to 3).
#pragma once

#include <cstddef>

#include "matcher.h"

namespace awk {

class Repetitions {
 public:
  // The repetitions of the closure at `at` from x0, with the body matched
  // as body says.
  Repetitions(MatchState &ms, Pos at, const char *x0, const Repeated &body)
      : ms_(ms),
        at_(at),
        body_(body),
        base_(ms.scratch.ends.size()),
        checkpoints_(ms.scratch.checkpoints.size()),
        origin_(x0) {}
  ~Repetitions() {
    ms_.scratch.ends.shrink(base_);
    ms_.scratch.checkpoints.shrink(checkpoints_);
  }
  Repetitions(const Repetitions &) = delete;
  Repetitions &operator=(const Repetitions &) = delete;

  // The last end, x0 when there is none.
  const char *top() const { return held() ? ms_.scratch.ends[ms_.scratch.ends.size() - 1] : origin_; }
  bool empty() const { return !held() && ms_.scratch.checkpoints.size() == checkpoints_; }

  // Adds an end; false when the heap ran out.
  bool push(const char *e);
  // Drops the last end; false when the heap ran out while finding the ends
  // of a chunk again.
  bool pop();

  // ---- The memory of results, at the top --------------------------------------------
  // Whether the closure's result from the top is remembered (never asked at
  // x0, whose result the step itself looks up), and then what it is.
  bool known();
  const char *known_end() const { return key_.end; }
  // Remembers the closure's result from the top (not at x0).
  void learn(const char *result);

 private:
  std::size_t held() const { return ms_.scratch.ends.size() - base_; }
  bool fail() {
    ms_.out_of_memory = true;
    return false;
  }

  MatchState &ms_;
  const Pos at_;
  const Repeated &body_;
  const std::size_t base_, checkpoints_;
  const char *origin_;  // the end the held chunk starts from
  Memo::Recall key_;    // the last look-up of known()
  int state_ = -1;      // the closure's state, once numbered
  int state();
};

}  // namespace awk
