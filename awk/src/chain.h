// A pattern under match, as the matcher holds it: a chain of pieces (Seg),
// each a range of whole instructions of a program (program.h).
//
// The alternation rule builds new patterns out of pieces of the one it is
// in ("the items before p1, then the items from p2 on"). Rather than copying
// items, every derived pattern is a new chain over the same instructions; a
// closure's body is a chain of one piece, matched on its own.
#pragma once

namespace awk {

struct Inst;

struct Seg {
  const Inst *p;    // first instruction of the piece
  const Inst *end;  // one past its last
  const Seg *next;  // the piece that follows, or null at the end
  // The chain from p on as the memory of results numbers it, kept once
  // known: its number plus one; -1 when it has none; 0 when not yet asked
  // (so that a Seg made from three values has 0 here).
  mutable int id;
};

// A place in a chain: the next instruction is at p, inside seg (null: the end).
struct Pos {
  const Seg *seg;
  const Inst *p;
};

// Moves over exhausted pieces.
inline Pos settle(Pos at) {
  while (at.seg && at.p >= at.seg->end) {
    at.seg = at.seg->next;
    if (at.seg) at.p = at.seg->p;
  }
  return at;
}

}  // namespace awk
