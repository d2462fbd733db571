// The engine's working storage: the blocks of the chains' pieces, and
// making the search state ready for a new text.
#include "stacks.h"

#include <pthread.h>

#include "internal.h"
#include "matcher.h"

namespace awk {

Seg *SegStack::push_on_heap() {
  const std::size_t b = (top_ - kInline) / kBlock;
  if (b == nblocks_) {
    if (nblocks_ == cap_) {
      const std::size_t cap = cap_ ? cap_ * 2 : 8;
      auto *t = static_cast<Seg **>(mem::grow(blocks_, cap * sizeof(Seg *)));
      if (!t) return nullptr;
      blocks_ = t;
      cap_ = cap;
    }
    auto *blk = static_cast<Seg *>(mem::alloc(kBlock * sizeof(Seg)));
    if (!blk) return nullptr;
    blocks_[nblocks_++] = blk;
  }
  Seg *s = &blocks_[b][(top_ - kInline) % kBlock];
  ++top_;
  return s;
}

void SegStack::release() {
  for (std::size_t i = 0; i < nblocks_; ++i) mem::release(blocks_[i]);
  mem::release(blocks_);
  blocks_ = nullptr;
  nblocks_ = cap_ = top_ = 0;
}

void Scratch::release() {
  segs.release();
  ends.release();
  checkpoints.release();
  memo.release();
  runs.release();
  live.release();
}

ThreadStack find_stack() {
  // The stack's lowest address, above its guard, with room for the calls
  // between two checks and what they call.
  ThreadStack st{true, nullptr};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return st;
  void *addr = nullptr;
  std::size_t size = 0, guard = 0;
  const bool known = pthread_attr_getstack(&attr, &addr, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
  pthread_attr_destroy(&attr);
  if (!known || !addr) return st;
  const std::size_t spare = 16384 < size / 2 ? 16384 : size / 2;
  st.floor = static_cast<const char *>(addr) + guard + spare;
  return st;
}

// The checks every step makes once check_at is reached: the memory of
// results switches on after tuning.memo_after steps, and from
// tuning.live_after steps on, at checks further and further apart, the map
// is asked for once the text's search proves hard.
void MatchState::checkpoint() {
  std::size_t next = kNever;
  if (tuning.memo && !remembering && tuning.memo_after < kNever) {
    if (steps > tuning.memo_after) {
      remembering = true;
    } else {
      next = tuning.memo_after + 1;
    }
  }
  if (live == LiveMap::pending) {
    if (steps >= live_check && !out_of_memory && (tuning.live == Live::eager || hard())) {
      live = LiveMap::wanted;
      out_of_memory = true;  // ends the attempt, which resume then forgets
    } else {
      if (steps >= live_check) live_check = steps + (steps / 2 > tuning.live_after ? steps / 2 : tuning.live_after) + 1;
      if (live_check < next) next = live_check;
    }
  }
  check_at = next;
}

// Hard: the work spent on this text is worth a pass over the rest of it
// (a pass costs about what a step costs per 16 bytes), and the matcher, not
// the number of places it is tried at, is what costs: the attempt under way
// has taken a step per 64 bytes of the rest, or all the attempts have, at
// 64 or more each; or the single-character closures have scanned the whole
// text four times over (a scan or two of it is a search's ordinary work;
// scanning it again and again is not).
bool MatchState::hard() {
  const auto left = static_cast<std::size_t>(text_end() - floor);
  const std::size_t in_attempt = steps - attempt_began;
  return in_attempt >= left / 64 || (steps >= left / 64 && steps >= 64 * attempts) ||
         scanned / 4 >= static_cast<std::size_t>(end - base);
}

void MatchState::resume() {
  out_of_memory = false;
  scratch_ready = false;
  live = scratch.live.build(*program, floor, text_end()) ? LiveMap::made : LiveMap::off;
}

void MatchState::forget() {
  scratch_ready = true;
  whole.id = 0;  // numbered again by the memory of this text
  scratch.segs.back_to(0);
  scratch.ends.shrink(0);
  scratch.checkpoints.shrink(0);
  scratch.memo.begin(base, tuning.memo_budget);
  scratch.runs.begin();
}

}  // namespace awk
