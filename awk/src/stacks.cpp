// The engine's working storage: the blocks of the chains' pieces, and
// making the search state ready for a new text.
#include "stacks.h"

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
}

void MatchState::forget() {
  scratch_ready = true;
  scratch.segs.back_to(0);
  scratch.ends.shrink(0);
  scratch.checkpoints.shrink(0);
  scratch.memo.begin(base, tuning.memo_budget);
  scratch.runs.begin();
}

}  // namespace awk
