// The matcher: a backtracking match of a program (program.h) from one
// subject position, by the library's matching rules.
//
// The plain statement of the rules is the reference transcription in
// tests/awk/oracle.cpp: recursion once per repetition, scratch copies of
// pattern pieces. This file is the same rules, step for step, with changes
// of form that keep its cost from growing with the subject or the pattern:
// the pattern under match is a chain of pieces of the program instead of
// copies (chain.h); a closure walks its repetitions in a loop instead of
// recursing once per repetition; an alternation tries its alternatives in a
// loop, and finds where each ends from the program's tables instead of
// walking the items.
//
// Every step takes the search state (MatchState), a subject position s and a
// place in the pattern, and returns where the match of the pattern from that
// place ends, or null when it does not match:
//
//   match        the items one after another; characters, ".", "^", "$",
//                sets and "e" are matched in place, the last three below
//                take over the rest of the pattern
//   repeat       "*" and "+": the body on its own, greedily repeated, then
//                the rest after the last repetition, the one before, ...,
//                down to one repetition
//   optional     "?": the body followed by the rest, else the rest alone
//   alternation  "|": the first alternative followed by what follows the
//                alternation, and the pattern from the second alternative
//                on; the match that ends further wins
//
// Speed-ups live beside these rules and are reached through named hooks,
// one place per branching step: the memory of results (memo.h: ms.recall
// and ms.learn in take_over, and for each repetition through Repetitions),
// the single-character closures (runs.h, in closure), the closures and
// choices whose pieces are strings (their strings compared in place:
// body.words in closure, string_alternation in take_over), the chunked ends
// of repetitions (repetitions.h). The search over start positions, and what it
// knows of a pattern in advance, is search.cpp.
//
// Limits: the recursion follows the pattern, never the subject: every
// nested call works on a strictly shorter chain, so the depth is bounded by
// the pattern's nesting of closures and groups; a pattern nested deeper
// than the thread's stack holds fails its search as running out of memory
// does (MatchState::stack_left), never the process.
#include "bytecode.h"
#include "internal.h"
#include "matcher.h"
#include "repetitions.h"

namespace awk {
namespace {

// The instruction after the one at p (a closure's body whole).
inline const Inst *after(const Inst *p) {
  return p + 1 + (p->op == Op::kStar || p->op == Op::kPlus || p->op == Op::kOptional ? p->n : 0);
}

// ---- Walking chains ---------------------------------------------------------------

// skip_term on a chain: walks from at with a level of d ("|" opens one more
// level, "e" closes one) and stops just after the item that closes the
// last, or at the end. Within a piece the walk is read off the program's
// tables (program.h); it leaves a piece only at its end, with the level the
// tables give there.
Pos skip(const Program &prog, Pos at, int d = 1) {
  for (;;) {
    at = settle(at);
    if (!at.seg) return at;
    const Inst *base = prog.inst;
    const Inst *end = at.seg->end;
    const Inst *q = at.p;
    while (d > 0) {
      const Inst *s = base + q->skip;
      if (s > end) break;
      q = s;
      --d;
    }
    if (d == 0) return Pos{at.seg, q};
    d += q->walk - end->walk;
    at = Pos{at.seg->next, at.seg->next ? at.seg->next->p : nullptr};
  }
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

// The first item of the chain from at that is not "e" (which matches
// nothing).
Pos past_closes(Pos at) {
  for (at = settle(at); at.seg && at.p->op == Op::kClose; at = settle(at)) ++at.p;
  return at;
}

// The match that ends further, of two that may have failed.
inline const char *further(const char *a, const char *b) {
  if (a && b) return a > b ? a : b;
  return a ? a : b;
}

// ---- The steps --------------------------------------------------------------------

const char *repeat(MatchState &ms, const char *s, Pos at, const Repeated &body);

// A "*" or "+" item at `at`: the body is matched on its own (it never runs on
// into what follows it), a chain of one piece; a body of one character, or
// of strings, through its speed-up.
const char *closure(MatchState &ms, const char *s, Pos at) {
  const Pos rest{at.seg, after(at.p)};
  if (ms.tuning.shortcuts && at.p->c == kOneChar) return runs::closure(ms, s, at, rest);
  const Seg chain{at.p + 1, rest.p, nullptr, 0};
  Repeated body{Pos{&chain, chain.p}};
  if (ms.tuning.shortcuts && at.p->c == kStringsBody) body.words = &ms.program->bodies[at.p->run - 1];
  return repeat(ms, s, at, body);
}

// By the rule, with B(x) the body's match from x, R(x) the rest's and C(x)
// the closure's:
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
const char *repeat(MatchState &ms, const char *s, Pos at, const Repeated &body) {
  const Pos rest{at.seg, after(at.p)};
  Repetitions x(ms, at, s, body);
  const char *result = nullptr;  // C(top)
  bool rest_tried = false;       // ... which R(top) is already part of
  for (;;) {
    if (x.known()) {
      result = x.known_end();  // which may not have needed R(top): the step down tries it
      break;
    }
    const char *top = x.top();
    const char *e = match_body(ms, top, body);
    if (ms.out_of_memory) return nullptr;
    if (!e || e == top) {
      rest_tried = e || at.p->op == Op::kStar;  // else C(top) fails without the rest
      if (rest_tried) result = match(ms, top, rest);
      x.learn(result);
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
    x.learn(result);  // C(s) itself is learnt by take_over
  }
  return result;
}

// A "?" item: the body followed directly by the rest of the pattern (the body
// runs on into it), else the rest alone.
const char *optional(MatchState &ms, const char *s, Pos at) {
  if (const char *e = match(ms, s, Pos{at.seg, at.p + 1})) return e;
  return match(ms, s, Pos{at.seg, after(at.p)});
}

// An alternation item at `at`. Let p1 be where skip_term stops from just
// after the "|", and p2 where it stops from p1: the first try is the items
// before p1 followed by the items from p2 on, the second the pattern from p1
// on (the other alternatives, running on into the rest). A group's own "e"
// counts as an alternative's end, which is how an alternative holding a
// group splits at that group's end. The second is not tried when the first
// ends at the end of the subject, as nothing can end further.
//
// The second try is itself an alternation when more than one alternative
// remains: that one is this loop's next turn rather than a call, so that k
// alternatives cost no deeper a stack than two.
const char *alternation(MatchState &ms, const char *s, Pos at) {
  const Program &prog = *ms.program;
  const char *best = nullptr;
  for (;;) {
    const Pos q{at.seg, at.p + 1};
    const Pos p1 = skip(prog, q);
    const Pos p2 = skip(prog, p1);

    const std::size_t mark = ms.scratch.segs.mark();
    const Pos work = join(ms, q, p1, p2);
    const char *t1 = ms.out_of_memory ? nullptr : match(ms, s, work);
    ms.scratch.segs.back_to(mark);
    if (ms.out_of_memory) return nullptr;
    best = further(best, t1);
    if (t1 && ms.at_end(t1)) return best;

    const Pos second = past_closes(p1);
    if (second.seg && second.p->op == Op::kOr) {
      at = second;
      continue;
    }
    const char *t2 = match(ms, s, p1);
    if (ms.out_of_memory) return nullptr;
    return further(best, t2);
  }
}

// A "|" item whose alternatives are strings (kStringsChoice): the rule of
// alternation() with only the alternatives whose string matches at s tried
// with the rest, the others known to fail without it. A long list of strings
// is checked for any match at s first, then goes by the rule.
const char *string_alternation(MatchState &ms, const char *s, Pos at) {
  const Words &w = ms.program->bodies[at.p->run - 1];
  if (ms.program->inst + at.p->n > at.seg->end) return alternation(ms, s, at);  // not whole in this piece: by the rule
  // The rest, where the pattern may run out: then a string's end is the match's.
  const Pos rest = settle(Pos{at.seg, ms.program->inst + at.p->n});
  if (w.few == 0) return w.longest_at(s, ms.end) < 0 ? nullptr : alternation(ms, s, at);
  const char *best = nullptr;
  w.each_few_at(s, ms.end, [&](std::size_t n) {
    const char *e = rest.seg ? match(ms, s + n, rest) : s + n;
    best = further(best, e);
    return !ms.out_of_memory && !(best && ms.at_end(best));
  });
  return ms.out_of_memory ? nullptr : best;
}

// True when the chain after the branching item at `at` holds no other
// branching item: its match costs at most a walk over the chain, whatever
// the subject, so there is nothing to gain in remembering it.
bool last_branching(const Program &prog, Pos at) {
  const Inst *base = prog.inst;
  if (base + prog.next_branch[at.p + 1 - base] < at.seg->end) return false;
  for (const Seg *s = at.seg->next; s; s = s->next)
    if (base + prog.next_branch[s->p - base] < s->end) return false;
  return true;
}

// The steps that take over the rest of the pattern, through the memory of
// results.
const char *take_over(MatchState &ms, const char *s, Pos at) {
  if (!ms.stack_left()) return nullptr;
  const Memo::Recall known = ms.remembering && !last_branching(*ms.program, at) ? ms.recall(at, s) : Memo::Recall{};
  if (known.known) return known.end;
  const char *e = nullptr;
  switch (at.p->op) {
    case Op::kStar:
    case Op::kPlus:
      e = closure(ms, s, at);
      break;
    case Op::kOptional:
      e = optional(ms, s, at);
      break;
    default:
      e = ms.tuning.shortcuts && at.p->c == kStringsChoice ? string_alternation(ms, s, at) : alternation(ms, s, at);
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
  const char *const end = ms.end;
  for (;;) {
    const Inst *p = at.p;
    switch (p->op) {
      case Op::kChar:
        if (s == end || *s != static_cast<char>(p->c)) return nullptr;
        ++s;
        break;
      case Op::kAny:
        if (ms.at_end(s)) return nullptr;
        ++s;
        break;
      case Op::kBegin:
        if (!ms.at_start) return nullptr;
        break;
      case Op::kEnd:
        if (!ms.at_end(s)) return nullptr;
        break;
      case Op::kSet:
        if (s == end || !ms.program->sets[p->n].has(static_cast<unsigned char>(*s))) return nullptr;
        ++s;
        break;
      case Op::kClose:
        break;
      default:
        return take_over(ms, s, at);
    }
    at.p = p + 1;
    at = settle(at);
    if (!at.seg) return s;
  }
}

const char *attempt(MatchState &ms, const char *s) {
  ms.ready();
  return match(ms, s, Pos{&ms.whole, ms.whole.p});
}

}  // namespace awk
