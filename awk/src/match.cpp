// The matcher: a backtracking match of the compiled byte code (bytecode.h)
// from one subject position, by the library's matching rules.
//
// The plain statement of the rules is the reference transcription in
// tests/awk/oracle.cpp: recursion once per repetition, scratch copies of
// pattern pieces. This file is the same rules, step for step, with two
// changes of form that keep its cost from growing with the subject: the
// pattern under match is a chain of pieces of the compiled pattern instead
// of copies (chain.h), and a closure walks its repetitions in a loop instead
// of recursing once per repetition.
//
// Every step takes the search state (MatchState), a subject position s and a
// place in the pattern, and returns where the match of the pattern from that
// place ends, or null when it does not match:
//
//   match        the items one after another; "c", ".", "^", "$", classes
//                and "e" are matched in place, the last three below take
//                over the rest of the pattern
//   closure      "*" and "+": the body on its own, greedily repeated, then
//                the rest after the last repetition, the one before, ...,
//                down to one repetition
//   optional     "?": the body followed by the rest, else the rest alone
//   alternation  "|": the first alternative followed by what follows the
//                alternation, and the pattern from the second alternative
//                on; the match that ends further wins
//
// Speed-ups live beside these rules and are reached through named hooks:
// the memory of results (memo.h: ms.recall and ms.learn around the steps
// that take over), and single-character closures (runs.h). The search over
// start positions, and what it knows of a pattern in advance, is search.cpp.
//
// Limits: the recursion follows the pattern, never the subject: every
// nested call works on a strictly shorter chain, so the depth is bounded by
// the pattern's length (at most PATSIZE items). The ends of a closure's
// repetitions are held a chunk at a time (Tuning::repetitions_held, 4096),
// with the first end of every chunk let go kept beside them, so that a
// closure over a long run holds few of them (see Repetitions).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytecode.h"
#include "internal.h"
#include "matcher.h"

namespace awk {
namespace {

using namespace code;

[[noreturn]] void cant_happen() {
  std::fputs("In match_term:  can't happen", stderr);
  std::exit(1);
}

// ---- Walking chains ---------------------------------------------------------------

// skip_term on a chain: walks one alternative ("|" opens one more level, "e"
// closes one) and stops just after the item that closes the level it
// started in, or at the end.
Pos skip(Pos at) {
  int depth = 1;
  for (at = settle(at); at.seg; at = settle(at)) {
    const char op = *at.p;
    at.p = next(at.p);
    if (op == kOr) {
      ++depth;
    } else if (op == kClose && --depth == 0) {
      return at;
    }
  }
  return at;
}

// The chain "the pieces from q up to p1, then the chain from p2 on", built
// on the scratch's stack of pieces. Null seg and ms.out_of_memory when the
// heap ran out; a null seg alone is the empty chain.
Pos join(MatchState &ms, Pos q, Pos p1, Pos p2) {
  SegStack &segs = ms.scratch.segs;
  p2 = settle(p2);
  Seg *tail = nullptr;
  if (p2.seg) {
    tail = segs.push();
    if (!tail) {
      ms.out_of_memory = true;
      return Pos{nullptr, nullptr};
    }
    *tail = Seg{p2.p, p2.seg->end, p2.seg->next, 0};
  }
  Seg *head = nullptr, *last = nullptr;
  for (const Seg *s = q.seg; s; s = s->next) {
    Seg *n = segs.push();
    if (!n) {
      ms.out_of_memory = true;
      return Pos{nullptr, nullptr};
    }
    *n = Seg{s == q.seg ? q.p : s->p, s == p1.seg ? p1.p : s->end, tail, 0};
    if (last) {
      last->next = n;
    } else {
      head = n;
    }
    last = n;
    if (s == p1.seg) break;
  }
  if (!head) return Pos{tail, tail ? tail->p : nullptr};
  return Pos{head, head->p};
}

// ---- The ends of a closure's repetitions -----------------------------------------

// The ends x1, x2, ... of the repetitions of one closure from x0, pushed on
// the way forward and handed back from the top down. At most a chunk of
// them (Tuning::repetitions_held) are held at a time: when more come, the
// end the current chunk started from is kept as a checkpoint and the chunk
// starts afresh; on the way back, a chunk that was let go is found again by
// matching the body forward from its checkpoint once more (the body's match
// from a position is always the same). So a closure over a run of n
// repetitions holds at most a chunk of ends and n / chunk checkpoints, and
// matches its body at most twice per repetition.
class Repetitions {
 public:
  Repetitions(MatchState &ms, const char *x0, Pos body)
      : ms_(ms), body_(body), base_(ms.scratch.ends.size()), checkpoints_(ms.scratch.checkpoints.size()), origin_(x0) {}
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
  bool push(const char *e) {
    PlaceStack &ends = ms_.scratch.ends;
    if (held() >= ms_.tuning.repetitions_held) {
      if (!ms_.scratch.checkpoints.push(origin_)) return fail();
      origin_ = top();
      ends.shrink(base_);
    }
    return ends.push(e) || fail();
  }

  // Drops the last end; false when the heap ran out while finding the ends
  // of a chunk again.
  bool pop() {
    PlaceStack &ends = ms_.scratch.ends;
    ends.shrink(ends.size() - 1);
    if (held() > 0 || ms_.scratch.checkpoints.size() == checkpoints_) return true;
    // The chunk below: its ends again, from its checkpoint up to origin_.
    const char *x = ms_.scratch.checkpoints[ms_.scratch.checkpoints.size() - 1];
    ms_.scratch.checkpoints.shrink(ms_.scratch.checkpoints.size() - 1);
    const char *stop = origin_;  // the top again once the chunk is back
    origin_ = x;
    while (x < stop) {
      x = match(ms_, x, body_);
      if (!x || !ends.push(x)) return fail();  // only the heap can make the body fail now
    }
    return x == stop || fail();
  }

 private:
  std::size_t held() const { return ms_.scratch.ends.size() - base_; }
  bool fail() {
    ms_.out_of_memory = true;
    return false;
  }

  MatchState &ms_;
  const Pos body_;
  const std::size_t base_, checkpoints_;
  const char *origin_;  // the end the held chunk starts from
};

// ---- The steps --------------------------------------------------------------------

const char *take_over(MatchState &ms, const char *s, Pos at);

// A "*" or "+" item at `at`: the body is matched on its own (it never runs on
// into what follows it). By the rule, with B(x) the body's match from x,
// R(x) the rest's and C(x) the closure's:
//
//   C(x) = "*" ? R(x) : fail      when B(x) fails
//   C(x) = R(x)                   when B(x) = x (a repetition that consumed
//                                 nothing is not repeated)
//   C(x) = C(B(x)) ?: R(B(x))     otherwise
//
// So repetitions are taken greedily and given back one at a time, down to
// one; "*" takes none only where its body cannot match at all. Walked as a
// loop: forward from s through x1 = B(s), x2 = B(x1), ... to the first x
// where one of the first two lines applies (or where C(x) is remembered),
// then back down, C(x_j) from C(x_j+1), learning each on the way.
const char *closure(MatchState &ms, const char *s, Pos at) {
  const Seg body_seg{body(at.p), body_end(at.p), nullptr, 0};
  const Pos rest{at.seg, body_end(at.p)};
  if (ms.tuning.shortcuts && runs::single_char(at.p)) return runs::closure(ms, s, at, rest);
  return repeat(ms, s, at, Pos{&body_seg, body_seg.p});
}

}  // namespace

const char *repeat(MatchState &ms, const char *s, Pos at, Pos body) {
  const Pos rest{at.seg, body_end(at.p)};

  Repetitions x(ms, s, body);
  const char *result = nullptr;  // C(top)
  bool rest_tried = false;       // ... which R(top) is already part of
  for (;;) {
    const char *top = x.top();
    if (!x.empty()) {
      const Memo::Recall known = ms.recall(at, top);
      if (known.known) {
        result = known.end;  // which may not have needed R(top): the step down tries it
        break;
      }
    }
    const char *e = match(ms, top, body);
    if (ms.out_of_memory) return nullptr;
    if (!e || e == top) {
      rest_tried = e || *at.p == kStar;  // else C(top) fails without the rest
      if (rest_tried) result = match(ms, top, rest);
      if (!x.empty()) ms.learn(ms.recall(at, top), result);
      break;
    }
    if (!x.push(e)) return nullptr;
  }
  // Back down: C(x_j) = C(x_j+1) ?: R(x_j+1).
  while (!x.empty()) {
    const char *above = x.top();
    if (!x.pop()) return nullptr;
    if (!result && !rest_tried) result = match(ms, above, rest);
    rest_tried = false;
    if (ms.out_of_memory) return nullptr;
    if (!x.empty()) ms.learn(ms.recall(at, x.top()), result);  // C(s) is learnt by take_over
  }
  return result;
}

namespace {

// A "?" item: the body followed directly by the rest of the pattern (the body
// runs on into it), else the rest alone.
const char *optional(MatchState &ms, const char *s, Pos at) {
  if (const char *e = match(ms, s, Pos{at.seg, body(at.p)})) return e;
  return match(ms, s, Pos{at.seg, body_end(at.p)});
}

// An alternation item at `at`. Let p1 be where skip_term stops from just
// after the "|", and p2 where it stops from p1: the first try is the bytes
// before p1 followed by the bytes from p2 on, the second the pattern from p1
// on (the other alternatives, running on into the rest). A group's own "e"
// counts as an alternative's end, which is how an alternative holding a
// group splits at that group's end. The second is not tried when the first
// ends at the end of the subject, as nothing can end further.
const char *alternation(MatchState &ms, const char *s, Pos at) {
  const Pos q{at.seg, at.p + 1};
  const Pos p1 = skip(q);
  const Pos p2 = skip(p1);

  const std::size_t mark = ms.scratch.segs.mark();
  const Pos work = join(ms, q, p1, p2);
  const char *t1 = ms.out_of_memory ? nullptr : match(ms, s, work);
  ms.scratch.segs.back_to(mark);

  const char *t2 = nullptr;
  if (!t1 || *t1 != '\0') t2 = match(ms, s, p1);
  if (ms.out_of_memory) return nullptr;
  if (t1 && t2) return t1 > t2 ? t1 : t2;
  return t1 ? t1 : t2;
}

// The steps that take over the rest of the pattern, through the memory of
// results.
const char *take_over(MatchState &ms, const char *s, Pos at) {
  const Memo::Recall known = ms.recall(at, s);
  if (known.known) return known.end;
  const char *e = nullptr;
  switch (*at.p) {
    case kStar:
    case kPlus:
      e = closure(ms, s, at);
      break;
    case kOptional:
      e = optional(ms, s, at);
      break;
    default:
      e = alternation(ms, s, at);
      break;
  }
  ms.learn(known, e);
  return e;
}

}  // namespace

// The items one after another. An empty pattern fails at once; a pattern
// that runs out matches, up to where the subject has been read.
const char *match(MatchState &ms, const char *s, Pos at) {
  ms.step();
  at = settle(at);
  if (!at.seg || ms.out_of_memory) return nullptr;
  for (;;) {
    const char *p = at.p;
    switch (*p) {
      case kChar:
        if (*s != p[1]) return nullptr;
        ++s;
        break;
      case kAny:
        if (*s == '\0') return nullptr;
        ++s;
        break;
      case kBegin:
        if (!ms.at_start) return nullptr;
        break;
      case kEnd:
        if (*s != '\0') return nullptr;
        break;
      case kClass:
      case kNotClass:
        if (*s == '\0' || !class_takes(p, *s)) return nullptr;
        ++s;
        break;
      case kClose:
        break;
      case kStar:
      case kPlus:
      case kOptional:
      case kOr:
        return take_over(ms, s, at);
      default:
        cant_happen();
    }
    at.p = next(p);
    at = settle(at);
    if (!at.seg) return s;
  }
}

const char *attempt(MatchState &ms, const char *s, const char *code, std::size_t size) {
  ms.ready();
  const Seg whole{code, code + size, nullptr, 0};
  return match(ms, s, Pos{&whole, code});
}

// ---- Storage ----------------------------------------------------------------------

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

bool PlaceStack::push(const char *p) {
  if (n_ == cap_) {
    const std::size_t cap = cap_ ? cap_ * 2 : 256;
    auto *t = static_cast<const char **>(mem::grow(v_, cap * sizeof(const char *)));
    if (!t) return false;
    v_ = t;
    cap_ = cap;
  }
  v_[n_++] = p;
  return true;
}

void PlaceStack::release() {
  mem::release(v_);
  v_ = nullptr;
  n_ = cap_ = 0;
}

void Scratch::release() {
  segs.release();
  ends.release();
  checkpoints.release();
  memo.release();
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
