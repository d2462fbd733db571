// The search over start positions (search.cpp), and the search state of the
// classic interface.
#pragma once

#include <cstddef>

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
// matcher (nothing for the general one). nul, when known, is the text's NUL;
// a strategy that has to find it leaves it there.
Span scan(const Program &p, const char *from, const char *&nul);

// The general strategy in two steps, so that a caller can leave its search
// state unmade when the prefilter rules out every start. first_start: the
// first start at or after from that can begin a match (every one without
// the shortcuts), or null; general: the leftmost match from the start c on,
// which first_start gave, with the same starts.
const char *first_start(const Program &p, const Tuning &t, const char *from, const char *start, Starts &starts);
Span general(MatchState &ms, const Program &p, const char *c, const char *start, Starts &starts);

// The leftmost match of p in the text from `from` on, which ms.begin has
// set up. start is where the search began: an attempt there, and only
// there, sees "^" hold. Nothing found when the heap runs out, which
// ms.out_of_memory then says.
Span search(MatchState &ms, const Program &p, const char *from, const char *start);

// The classic interface's search state: one set per process, as its globals
// are. Never destroyed, so that a call from a static object's destructor at
// exit still finds it.
Scratch &classic_scratch();
Tuning &classic_tuning();

}  // namespace awk
