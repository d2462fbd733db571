// The ends of a closure's repetitions (see repetitions.h).
#include "repetitions.h"

namespace awk {

bool Repetitions::push(const char *e) {
  Array<const char *> &ends = ms_.scratch.ends;
  if (held() >= ms_.tuning.repetitions_held) {
    if (!ms_.scratch.checkpoints.push(origin_)) return fail();
    origin_ = top();
    ends.shrink(base_);
  }
  return ends.push(e) || fail();
}

bool Repetitions::pop() {
  Array<const char *> &ends = ms_.scratch.ends;
  ends.shrink(ends.size() - 1);
  if (held() > 0 || ms_.scratch.checkpoints.size() == checkpoints_) return true;
  // The chunk below: its ends again, from its checkpoint up to origin_.
  Array<const char *> &checkpoints = ms_.scratch.checkpoints;
  const char *x = checkpoints.back();
  checkpoints.pop();
  const char *stop = origin_;  // the top again once the chunk is back
  origin_ = x;
  while (x < stop) {
    x = match_body(ms_, x, body_);
    if (!x || !ends.push(x)) return fail();  // only the heap can make the body fail now
  }
  return x == stop || fail();
}

// Numbered once, the first time it is asked for while the memory of
// results is on; "^" holds the same for the whole attempt.
int Repetitions::state() {
  if (state_ < 0 && ms_.remembering) state_ = ms_.state(at_);
  return state_;
}

bool Repetitions::known() {
  if (empty()) return false;
  key_ = ms_.recall(state(), top());
  return key_.known;
}

void Repetitions::learn(const char *result) {
  if (!empty()) ms_.learn(ms_.recall(state(), top()), result);
}

}  // namespace awk
