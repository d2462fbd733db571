// The search over start positions (search.cpp), and the search state of a
// run of searches over one text (Search), which both faces use.
#pragma once

#include <cstddef>
#include <optional>

#include "heap.h"
#include "matcher.h"
#include "program.h"
#include "scan.h"

namespace awk {

// A match: [at, end); at is null when there is none.
struct Span {
  const char *at = nullptr;
  const char *end = nullptr;
  explicit operator bool() const { return at != nullptr; }
  std::size_t length() const { return static_cast<std::size_t>(end - at); }
};

// True when p is searched with the matcher (the general strategy, or every
// strategy when the tuning turns the shortcuts off).
inline bool needs_matcher(const Program &p, const Tuning &t) {
  return p.usable && (!t.shortcuts || p.strategy == Strategy::general);
}

// The leftmost match of p from `from` on, for a strategy that needs no
// matcher (nothing for the general one). end, when known, is the text's
// end; a strategy that has to find it leaves it there.
Span scan(const Program &p, const char *from, const char *&end);

// The matcher's work in this thread, added up as each search ends: the
// steps taken, and the bytes the single-character closures scanned. Tests
// count it to see a cost's growth without timing anything.
struct Work {
  std::size_t steps = 0, scanned = 0;
};
inline thread_local Work thread_work;  // constant-initialised: read without a guard
inline Work work_done() { return thread_work; }
inline void count_work(std::size_t steps, std::size_t scanned) {
  thread_work.steps += steps;
  thread_work.scanned += scanned;
}

// The searches of one call, or of one walk over the matches, in one text
// [text, end) (end null: the text ends at its NUL, found when needed):
// what the matcher learns in one search serves the next. The matcher's
// state is made only when a search needs the matcher, on the scratch given
// (null: on one of its own).
class Search {
 public:
  Search(const Program &p, const char *text, const char *end, Scratch *scratch, const Tuning &tuning)
      : p_(p), text_(text), end_(end), scratch_(scratch), tuning_(tuning), matcher_(needs_matcher(p, tuning)) {}
  Search(const Search &) = delete;
  Search &operator=(const Search &) = delete;
  ~Search() {
    if (ms_) count_work(ms_->steps, ms_->scanned);
  }

  // The leftmost match at or after from, in a search that began at start
  // ("^" holds there only). Nothing, and failed(), when the heap ran out.
  Span find(const char *from, const char *start) {
    if (!matcher_) return scan(p_, from, end_);
    // The prefilter's first place is found here, so that a search that
    // finds none never makes the matcher's state.
    if (ms_ && ms_->end) end_ = ms_->end;  // the matcher may have found it
    if (done(from, end_)) return {};
    Starts starts(p_.pre, end_);
    const char *c = from;
    if (tuning_.shortcuts) {
      if (p_.pre.anchored) {  // "^" holds only where the search began
        if (from != start || !starts.may_start_at(from)) return {};
      } else if (!(c = starts.next(from))) {
        return {};
      }
    }
    return find_by_matcher(c, start, starts);
  }
  bool failed() const { return ms_ && ms_->out_of_memory; }

  const Program &program() const { return p_; }
  const char *text() const { return text_; }
  // The text's end, found once.
  const char *end() {
    if (!end_) end_ = text_ + std::strlen(text_);
    return end_;
  }
  // True at the end of the text.
  bool at_end(const char *c) const { return done(c, end_); }

  // Peak bytes of the memory of results in this search (0 when unused).
  std::size_t memo_peak() const { return ms_ ? ms_->scratch.memo.peak_bytes() : 0; }

 private:
  // From c, the first place the prefilter lets through (from itself
  // without the shortcuts).
  Span find_by_matcher(const char *c, const char *start, Starts &starts);

  const Program &p_;
  const char *text_;
  const char *end_;
  Scratch *scratch_;
  const Tuning &tuning_;
  bool matcher_;
  std::optional<Scratch> own_;
  std::optional<MatchState> ms_;
};

// The classic interface's search state: one set per process, as its globals
// are. Never destroyed, so that a call from a static object's destructor at
// exit still finds it. Inline, so that a call pays only for the guard.
inline Scratch &classic_scratch() {
  static Kept<Scratch> kept;
  return kept.value;
}
inline Tuning &classic_tuning() {
  static Tuning tuning;  // constant: no guard
  return tuning;
}

}  // namespace awk
