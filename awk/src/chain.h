// A pattern under match, as the matcher holds it: a chain of byte ranges
// (Seg), each a run of whole items of a compiled pattern.
//
// The alternation rule builds new patterns out of pieces of the one it is
// in ("the bytes before p1, then the bytes from p2 on"). Rather than copying
// bytes, every derived pattern is a new chain over the same bytes; a closure's
// body is a chain of one piece, matched on its own.
#pragma once

#include <cstddef>

namespace awk {

struct Seg {
  const char *p;    // first byte of the piece
  const char *end;  // one past its last byte
  const Seg *next;  // the piece that follows, or null at the end
  // The chain from p on as the memory of results numbers it, kept once
  // known: its number plus one; -1 when it has none; 0 when not yet asked
  // (so that a Seg made from three values has 0 here).
  mutable int id;
};

// A place in a chain: the next item is at p, inside seg (null: the end).
struct Pos {
  const Seg *seg;
  const char *p;
};

// Moves over exhausted pieces.
inline Pos settle(Pos at) {
  while (at.seg && at.p >= at.seg->end) {
    at.seg = at.seg->next;
    if (at.seg) at.p = at.seg->p;
  }
  return at;
}

// The pieces alternations build, in blocks that never move, used as a stack:
// an alternation takes what it needs and gives it back on return.
class SegStack {
 public:
  SegStack() = default;
  SegStack(const SegStack &) = delete;
  SegStack &operator=(const SegStack &) = delete;
  ~SegStack() {
    if (blocks_) release();
  }

  std::size_t mark() const { return top_; }
  void back_to(std::size_t mark) { top_ = mark; }
  Seg *push() { return top_ < kInline ? &inline_[top_++] : push_on_heap(); }  // null when the heap is exhausted
  void release();

 private:
  Seg *push_on_heap();
  // The first pieces in the object itself (most patterns need no more), the
  // rest in blocks on the heap.
  static constexpr std::size_t kInline = 32, kBlock = 256;
  Seg inline_[kInline];
  Seg **blocks_ = nullptr;
  std::size_t nblocks_ = 0, cap_ = 0, top_ = 0;
};

}  // namespace awk
