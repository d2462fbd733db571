// The classic interface's searches: re_match and match, and the matcher's
// steps as the classic interface names them (match_term, match_or,
// match_0_1, match_closure, match_ccl, skip_term). These are where RSTART,
// RLENGTH and _s_end are set, once, as each call returns.
#include <cstring>

#include "bytecode.h"
#include "internal.h"
#include "search.h"

namespace awk {

const char *_s_end = nullptr;

Scratch &classic_scratch() {
  // Never destroyed (see search.h).
  union Kept {
    Scratch scratch;
    Kept() : scratch() {}
    ~Kept() {}
  };
  static Kept kept;
  return kept.scratch;
}

Tuning &classic_tuning() {
  static Tuning tuning;
  return tuning;
}

void remember_after(std::size_t steps) { classic_tuning().memo_after = steps; }

void release_match_scratch() { classic_scratch().release(); }

void release_scratch() {
  release_caches();
  release_match_scratch();
  release_subst_scratch();
}

namespace {

bool search_out_of_memory = false;  // the last search gave up for want of memory

const char *report(const char *s, Span m) {
  if (!m) {
    _s_end = nullptr;
    RSTART = RLENGTH = 0;
    return nullptr;
  }
  RSTART = static_cast<int>(m.at - s);
  RLENGTH = static_cast<int>(m.length());
  _s_end = m.end;
  return m.at;
}

}  // namespace

bool search_ran_out_of_memory() { return search_out_of_memory; }

Span classic_search(const Program &p, const char *s, const char *nul) {
  search_out_of_memory = false;
  if (!needs_matcher(p, classic_tuning())) return scan(p, s, nul);
  Starts starts(p.pre);
  const char *c = first_start(p, classic_tuning(), s, s, starts);
  if (!c) return {};  // no start can begin a match: the matcher is not needed
  MatchState ms(classic_scratch(), classic_tuning());
  ms.begin(s, p.has_begin, nul);
  const Span m = general(ms, p, c, s, starts);
  search_out_of_memory = ms.out_of_memory;
  return m;
}

const char *re_match(const char *s, const char *pat) { return report(s, classic_search(*analyzed(pat), s)); }

char *re_match(char *s, const char *pat) { return const_cast<char *>(re_match(static_cast<const char *>(s), pat)); }

const char *match(const char *s, const char *re) {
  const Program *p = compile_cached(re);
  return p ? report(s, classic_search(*p, s)) : nullptr;
}

char *match(char *s, const char *re) { return const_cast<char *>(match(static_cast<const char *>(s), re)); }

bool well_formed(const char *pat) { return code::items_fit(pat, pat + std::strlen(pat)); }

// ---- The steps on NUL-terminated patterns ---------------------------------------

namespace {

// One step at s, of the chain of one piece that is pat, from the item at
// from; _s_end is where it ended (s when it failed).
template <class Step>
bool step_on(int inx, const char *s, const char *pat, Step step) {
  if (!well_formed(pat)) return false;
  MatchState ms(classic_scratch(), classic_tuning());
  ms.begin(s, code::holds(pat, pat + std::strlen(pat), code::kBegin));
  ms.attempt_at(s, inx == 0);
  ms.ready();
  const Seg whole{pat, pat + std::strlen(pat), nullptr, 0};
  const char *e = step(ms, whole);
  _s_end = e ? e : s;
  return e != nullptr;
}

}  // namespace

bool match_term(int inx, const char *s, const char *pat) {
  return step_on(inx, s, pat, [&](MatchState &ms, const Seg &whole) { return match(ms, s, Pos{&whole, pat}); });
}

bool match_or(int inx, const char *s, const char *pat) { return *pat == code::kOr && match_term(inx, s, pat); }

bool match_0_1(int inx, const char *s, const char *pat) { return *pat == code::kOptional && match_term(inx, s, pat); }

bool match_closure(int inx, const char *s, const char *pat, const char *clopat) {
  if (!code::is_repeat(*pat) || !well_formed(clopat)) return false;
  return step_on(inx, s, pat, [&](MatchState &ms, const Seg &whole) {
    const Seg body{clopat, clopat + std::strlen(clopat), nullptr, 0};
    return repeat(ms, s, Pos{&whole, pat}, Pos{&body, clopat});
  });
}

bool match_ccl(int c, const char *pat) { return code::class_takes(pat, static_cast<char>(c)); }

const char *skip_term(const char *pat) {
  const char *end = pat + std::strlen(pat);
  if (!well_formed(pat)) return end;
  return code::skip_alternative(pat, end);
}

}  // namespace awk
