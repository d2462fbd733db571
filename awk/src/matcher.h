// The matcher's interface: the search state every step takes, and the step
// that matches a chain of pattern pieces at a subject position.
#pragma once

#include <cstddef>
#include <cstring>

#include "chain.h"
#include "live.h"
#include "memo.h"
#include "program.h"
#include "runs.h"
#include "stacks.h"

namespace awk {

// When the map of where a match can begin (live.h) is made: never; once a
// search of a text has proved hard (see MatchState::hard); at the first
// check, whatever the search (for tests).
enum class Live : unsigned char { off, when_hard, eager };

// How a search may go. The defaults are the library's; tests and fuzzers
// turn the speed-ups off to compare them with the plain rules.
struct Tuning {
  bool shortcuts = true;  // the analysis's strategies and prefilters, the single-character closures
  bool memo = true;       // the memory of results (and the give-back records)
  std::size_t memo_after = std::size_t{1} << 12;    // steps of a call before results are remembered
  std::size_t memo_budget = std::size_t{32} << 20;  // bytes the remembered results may take
  std::size_t repetitions_held = 4096;              // ends of a closure's repetitions held at a time (at least 1)
  Live live = Live::when_hard;                      // the map of where a match can begin (with the shortcuts)
  std::size_t live_after = std::size_t{1} << 12;    // steps of a text before it is thought of
};

// The matcher's storage, kept from call to call so that hot loops do not
// allocate. One per thread of searches: the classic interface has one, each
// call or iterator of a compiled-pattern object its own.
struct Scratch {
  // Provided, so that making one (even as Scratch()) fills none of its
  // tables: they are valid only as far as they are written.
  Scratch() {}
  SegStack segs;                    // chains built by alternations
  Array<const char *> ends;         // ends of the repetitions of the closures under way
  Array<const char *> checkpoints;  // ... and the first end of every chunk let go
  Memo memo;
  Runs runs;
  LiveStarts live;
  void release();  // gives back every byte
};

// Where this thread's stack ends, once looked up (stacks.cpp).
struct ThreadStack {
  bool known = false;
  const char *floor = nullptr;  // null: not known
};
ThreadStack find_stack();
inline thread_local ThreadStack thread_stack;  // constant-initialised: read without a guard

// The state of one search, or of the searches of one gsub, split or walk
// over one text: passed to every step.
struct MatchState {
  // The floor is looked up before any member is set, so that the stores of
  // begin() can take the place of the initialisers'.
  MatchState(Scratch &scratch, const Tuning &tuning, const char *floor = stack_limit())
      : scratch(scratch), tuning(tuning), stack_floor(floor) {}

  Scratch &scratch;
  const Tuning &tuning;

  // The text: set by begin.
  const Program *program = nullptr;  // the pattern
  const char *base = nullptr;        // where the text starts; positions count from here
  const char *end = nullptr;         // where it ends; null: at its NUL, not found yet
  bool start_matters = false;        // the pattern holds "^": results depend on at_start

  // The whole program as a chain of one piece, kept for the text so that the
  // number the memory of results gives it is found once.
  Seg whole{nullptr, nullptr, nullptr, 0};

  // The attempt under way: set by attempt_at.
  const char *floor = nullptr;  // where it began; no later attempt begins before
  bool at_start = false;        // it began where the search did: "^" holds

  std::size_t steps = 0;       // steps taken since begin
  std::size_t scanned = 0;     // bytes the single-character closures scanned since begin
  bool remembering = false;    // results are remembered (after tuning.memo_after steps)
  bool out_of_memory = false;  // a step ran out of heap: the search has failed
  bool scratch_ready = false;  // the scratch has forgotten any other text

  // The map of where a match can begin (live.h), for this text: not to be
  // made; to be thought of at the checks; asked for, by stopping the
  // attempt under way as running out of memory does (the search then calls
  // resume); made (scratch.live).
  enum class LiveMap : unsigned char { off, pending, wanted, made };
  LiveMap live = LiveMap::off;

  // The recursion follows the pattern: a pattern nested deep enough to
  // exhaust the thread's stack fails its search as running out of memory
  // does, before the stack runs out. Below this address it does (null: no
  // bound known).
  const char *const stack_floor;
  bool stack_left() {
    const char here = 0;
    if (&here >= stack_floor) return true;
    out_of_memory = true;
    return false;
  }
  // The lowest address this thread's recursion may reach, with room to
  // spare for the deepest calls between two checks; worked out once per
  // thread (stacks.cpp), then read without a guard.
  static const char *stack_limit() {
    if (!thread_stack.known) thread_stack = find_stack();
    return thread_stack.floor;
  }

  // A new text [text, text_end) of the pattern p; text_end null: the text
  // ends at its NUL. What the scratch knows of another text is forgotten by
  // ready(), which the matcher's first attempt calls: the strategies that
  // need no matcher never pay for it.
  void begin(const Program &p, const char *text, const char *text_end) {
    program = &p;
    whole = Seg{p.inst, p.inst + p.size, nullptr, 0};
    base = floor = text;
    end = text_end;
    start_matters = p.has_begin;
    steps = scanned = 0;
    remembering = out_of_memory = scratch_ready = false;
    attempts = attempt_began = 0;
    live = tuning.live != Live::off && tuning.shortcuts && !p.pre.anchored ? LiveMap::pending : LiveMap::off;
    check_at = tuning.memo && tuning.memo_after < kNever ? tuning.memo_after + 1 : kNever;
    live_check = tuning.live_after > 0 ? tuning.live_after : 1;
    if (live == LiveMap::pending && live_check < check_at) check_at = live_check;
  }
  void ready() {
    if (!scratch_ready) forget();
  }
  void attempt_at(const char *c, bool starts_search) {
    floor = c;
    at_start = starts_search;
    ++attempts;
    attempt_began = steps;
  }
  // After an attempt stopped for the map: makes it (or gives it up), and
  // has the next attempt start from a scratch that forgot what the stopped
  // one learnt, which may be wrong.
  void resume();

  // True at the end of the text. A text whose end is not known yet ends at
  // its NUL, which none of its characters is.
  bool at_end(const char *s) const { return s == end || (!end && *s == '\0'); }
  // The end of the text, found once (from s, a place in the text, when it
  // is not known yet).
  const char *text_end(const char *s) {
    if (!end) end = s + std::strlen(s);
    return end;
  }
  const char *text_end() { return text_end(base); }

  // ---- Hooks of the memory of results and of the map ----------------------------
  void step() {
    if (++steps >= check_at) checkpoint();
  }
  Memo::Recall recall(Pos at, const char *s) {
    return remembering ? scratch.memo.recall(at, s, start_matters && at_start) : Memo::Recall{};
  }
  // The state of the step at `at` in the attempt under way (-1 while
  // nothing is remembered), and its result at s.
  int state(Pos at) { return remembering ? scratch.memo.state(at, start_matters && at_start) : -1; }
  Memo::Recall recall(int state, const char *s) { return state >= 0 ? scratch.memo.recall(state, s) : Memo::Recall{}; }
  void learn(const Memo::Recall &key, const char *e) {
    if (key.state >= 0 && !out_of_memory) scratch.memo.learn(key, e, floor);
  }

 private:
  static constexpr std::size_t kNever = ~std::size_t{0};
  std::size_t check_at = kNever;                // steps at which checkpoint is next called
  std::size_t live_check = kNever;              // ... to think of the map
  std::size_t attempts = 0, attempt_began = 0;  // attempts since begin; the steps taken when this one began
  void checkpoint();
  bool hard();
  void forget();
};

// The end of the match of the chain from at against the subject at s, or
// null when it does not match (or the heap ran out: ms.out_of_memory).
const char *match(MatchState &ms, const char *s, Pos at);

// A closure's body as its repetitions are matched: a chain of one piece,
// or, for a body of strings (Body::kStringsBody), the strings, the longest
// of which that matches is the body's match.
struct Repeated {
  Pos chain;
  const Words *words = nullptr;
};
inline const char *match_body(MatchState &ms, const char *x, const Repeated &body) {
  if (!body.words) return match(ms, x, body.chain);
  ms.step();
  const long n = body.words->longest_at(x, ms.end);
  return n < 0 ? nullptr : x + n;
}

// One attempt of the whole program at s.
const char *attempt(MatchState &ms, const char *s);

}  // namespace awk
