// The matcher: a backtracking search over the compiled byte code.
//
// re_match tries each start position in turn; match_term walks the items of
// a pattern from one position. Three items take over the rest of the
// pattern: a closure ("*", "+") repeats its body greedily and then gives the
// repetitions back one at a time, down to one; "?" tries the body followed by
// the rest, then the rest alone; "|" tries the first alternative followed by
// what follows the whole alternation, then the remaining alternatives, and
// keeps the match that ends further.
//
// The alternation rule builds new patterns out of pieces of the old one ("the
// bytes before p1, then the bytes from p2 on"). Rather than copying bytes,
// a pattern under match is a chain of byte ranges (Seg), each a piece of a
// compiled pattern, and every derived pattern is a new chain over the same
// bytes. A closure's body is a chain of its own: it is matched on its own,
// never running on into what follows it.
//
// Recursion follows the pattern, never the subject: each nested call works
// on a strictly shorter chain, so the depth is bounded by the pattern's
// length (at most PATSIZE). Closures iterate over their repetitions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string.h>  // memrchr

#include "internal.h"

namespace awk {

const char *_s_end = nullptr;

namespace {

// ---- Chains of pattern pieces ------------------------------------------------

struct Seg {
  const char *p;    // first byte of the piece
  const char *end;  // one past its last byte
  const Seg *next;  // the piece that follows, or null at the end
};

// A place in a chain: the next item is at p, inside seg (null: the end).
struct Pos {
  const Seg *seg;
  const char *p;
};

// Moves over exhausted pieces.
Pos settle(Pos at) {
  while (at.seg && at.p >= at.seg->end) {
    at.seg = at.seg->next;
    if (at.seg) at.p = at.seg->p;
  }
  return at;
}

unsigned count(const char *item) { return static_cast<unsigned char>(item[1]); }

// Bytes taken by the item at p.
unsigned item_size(const char *p) {
  switch (*p) {
    case 'c':
      return 2;
    case '[':
    case ']':
    case '*':
    case '+':
    case '?':
      return 2 + count(p);
    default:
      return 1;
  }
}

// Walks one alternative: "|" opens one more level, "e" closes one; stops
// just after the item that closes the level it started in, or at the end.
Pos skip(Pos at) {
  int depth = 1;
  for (at = settle(at); at.seg; at = settle(at)) {
    char op = *at.p;
    at.p += item_size(at.p);
    if (op == '|') {
      ++depth;
    } else if (op == 'e' && --depth == 0) {
      return at;
    }
  }
  return at;
}

bool in_class(char c, const char *item) {
  bool found = std::memchr(item + 2, c, count(item)) != nullptr;
  return item[0] == '[' ? found : !found;
}

[[noreturn]] void cant_happen() {
  std::fputs("In match_term:  can't happen", stderr);
  std::exit(1);
}

// ---- Scratch storage, reused from search to search -------------------------

// Chain pieces built by alternations, in blocks that never move, used as a
// stack: an alternation takes what it needs and gives it back on return.
class SegStack {
 public:
  void clear() {
    for (std::size_t i = 0; i < nblocks_; ++i) mem::release(blocks_[i]);
    mem::release(blocks_);
    blocks_ = nullptr;
    nblocks_ = cap_ = top_ = 0;
  }
  std::size_t mark() const { return top_; }
  void release(std::size_t m) { top_ = m; }
  Seg *push() {
    std::size_t b = top_ / kBlock;
    if (b == nblocks_) {
      if (nblocks_ == cap_) {
        std::size_t cap = cap_ ? cap_ * 2 : 8;
        auto *t = static_cast<Seg **>(mem::grow(blocks_, cap * sizeof(Seg *)));
        if (!t) return nullptr;
        blocks_ = t;
        cap_ = cap;
      }
      auto *blk = static_cast<Seg *>(mem::alloc(kBlock * sizeof(Seg)));
      if (!blk) return nullptr;
      blocks_[nblocks_++] = blk;
    }
    Seg *s = &blocks_[b][top_ % kBlock];
    ++top_;
    return s;
  }

 private:
  static constexpr std::size_t kBlock = 256;
  Seg **blocks_ = nullptr;
  std::size_t nblocks_ = 0, cap_ = 0, top_ = 0;
};

// Ends of the repetitions of closures whose body can vary in width.
class PosStack {
 public:
  void clear() {
    mem::release(v_);
    v_ = nullptr;
    n_ = cap_ = 0;
  }
  std::size_t size() const { return n_; }
  const char *at(std::size_t i) const { return v_[i]; }
  void shrink(std::size_t n) { n_ = n; }
  bool push(const char *p) {
    if (n_ == cap_) {
      std::size_t cap = cap_ ? cap_ * 2 : 256;
      auto *t = static_cast<const char **>(mem::grow(v_, cap * sizeof(const char *)));
      if (!t) return false;
      v_ = t;
      cap_ = cap;
    }
    v_[n_++] = p;
    return true;
  }

 private:
  const char **v_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

// What matching a one-piece pattern (a chain of a single Seg) at a subject
// position gave, remembered for the rest of the search. The matcher is a pure
// function of the pattern, the position and whether the attempt began at
// offset 0, so a remembered result is the result. This turns patterns that
// would backtrack exponentially (chains of alternatives or optional items
// that can match the same text) or with a high power of the subject's length
// (closures following closures) into polynomial work. It is switched on only
// once a search has taken many steps, and it stops growing at a fixed size,
// beyond which it is emptied and filled again.
class Memo {
 public:
  struct Key {
    const char *p, *end, *s;
    bool start;
  };
  bool find(const Key &k, bool &ok, const char *&result) const {
    if (!table_) return false;
    for (std::size_t i = slot(k);; i = (i + 1) & (cap_ - 1)) {
      const Entry &e = table_[i];
      if (e.gen != gen_) return false;
      if (e.p == k.p && e.s == k.s && e.end == k.end && e.start == k.start) {
        ok = e.ok;
        result = e.result;
        return true;
      }
    }
  }
  void store(const Key &k, bool ok, const char *result) {
    if ((used_ + 1) * 4 > cap_ * 3 && !grow()) {
      // Full at its largest: start afresh rather than stop remembering, or
      // the attempts still to come would backtrack without it. What is
      // forgotten is worked out again, once more.
      if (!table_) return;
      reset();
    }
    std::size_t i = slot(k);
    while (table_[i].gen == gen_) i = (i + 1) & (cap_ - 1);
    table_[i] = Entry{k.p, k.end, k.s, result, gen_, k.start, ok};
    ++used_;
  }
  // Forgets everything (a new subject).
  void reset() {
    used_ = 0;
    if (++gen_ == 0) {  // the generation counter wrapped: clear for real
      for (std::size_t i = 0; i < cap_; ++i) table_[i].gen = 0;
      gen_ = 1;
    }
  }
  void release() {
    mem::release(table_);
    table_ = nullptr;
    cap_ = used_ = 0;
  }

 private:
  struct Entry {
    const char *p, *end, *s, *result;
    std::uint32_t gen;
    bool start, ok;
  };
  static constexpr std::size_t kFirst = 1 << 12, kMost = 1 << 20;

  std::size_t slot(const Key &k) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.p) * 0x9E3779B97F4A7C15ULL;
    h ^= reinterpret_cast<std::uintptr_t>(k.s) * 0xC2B2AE3D27D4EB4FULL;
    h ^= reinterpret_cast<std::uintptr_t>(k.end) * 0x165667B19E3779F9ULL + k.start;
    return static_cast<std::size_t>(h ^ (h >> 29)) & (cap_ - 1);
  }
  bool grow() {
    std::size_t cap = cap_ ? cap_ * 2 : kFirst;
    if (cap > kMost) return false;
    auto *t = static_cast<Entry *>(mem::alloc(cap * sizeof(Entry)));
    if (!t) return false;  // remembering is an optimisation: go on without it
    for (std::size_t i = 0; i < cap; ++i) t[i].gen = 0;
    Entry *old = table_;
    std::size_t old_cap = cap_;
    table_ = t;
    cap_ = cap;
    used_ = 0;
    std::uint32_t gen = gen_;
    gen_ = 1;
    for (std::size_t i = 0; i < old_cap; ++i)
      if (old[i].gen == gen) store(Key{old[i].p, old[i].end, old[i].s, old[i].start}, old[i].ok, old[i].result);
    mem::release(old);
    return true;
  }

  Entry *table_ = nullptr;
  std::size_t cap_ = 0, used_ = 0;
  std::uint32_t gen_ = 1;
};

struct Search {
  std::ptrdiff_t inx = 0;  // offset where the current attempt began
  bool out_of_memory = false;
  SegStack segs;
  PosStack ends;

  // Steps taken in this search, and whether results are now remembered.
  std::size_t steps = 0;
  bool remembering = false;
  Memo memo;

  // The last run of a single-character closure body: every character of
  // [run_from, run_to) matches run_item, the one at run_to does not.
  const char *run_item = nullptr, *run_from = nullptr, *run_to = nullptr;
  // The last give-back over a run in vain: the rest failed at every place
  // of [gb_low, gb_top] (attempts at offset 0 or not, as gb_start says).
  const char *gb_rest = nullptr, *gb_rest_end = nullptr, *gb_top = nullptr, *gb_low = nullptr;
  bool gb_start = false;
  // Membership of the last class used as a closure body, by byte; the
  // class's bytes are kept too, as its place may hold another later.
  const char *class_item = nullptr;
  char class_copy[2 + 255] = {};
  unsigned char class_has[256] = {};
};
Search m;

std::size_t remember_after_steps = 1 << 12;  // steps before results are remembered

// ---- The steps ------------------------------------------------------------

bool term(const char *s, Pos at);

bool single_char_item(const Seg &body) {
  char op = *body.p;
  return (op == 'c' || op == '.' || op == '[' || op == ']') && body.p + item_size(body.p) == body.end;
}

// The first item of a chain that consumes or tests something ("e" does not).
Pos first_item(Pos at) {
  for (at = settle(at); at.seg && *at.p == 'e'; at = settle(at)) ++at.p;
  return at;
}

// Tries the rest of the pattern after each repetition end x[j], j from k
// down to 1, where x[j] = s + j: the body took one character each time.
//
// Closures inside one run give back over the same places: a later attempt
// starting one character further tries the rest at e, e - 1, ... again. The
// rest fails or succeeds at a place whatever led there, so the places tried
// in vain are remembered (the lowest of them, for the last run and rest),
// and a give-back that covers them tries only the places below.
bool give_back_chars(const char *s, const char *e, Pos rest) {
  rest = settle(rest);
  const bool known = rest.seg && !rest.seg->next;  // a one-piece rest: its bytes name it
  const char *low = e + 1;                         // [low, e] failed before
  if (known && m.gb_rest == rest.p && m.gb_rest_end == rest.seg->end && m.gb_top == e && m.gb_start == (m.inx == 0))
    low = m.gb_low;

  const char *hi = low - 1;
  Pos first = first_item(rest);
  if (first.seg && *first.p == 'c') {
    // The rest starts with a literal: only places holding it can match.
    char lit = first.p[1];
    while (hi > s) {
      auto *q = static_cast<const char *>(::memrchr(s + 1, lit, hi - s));
      if (!q) break;
      if (term(q, rest)) return true;
      if (m.out_of_memory) return false;
      hi = q - 1;
    }
  } else {
    for (const char *q = hi; q > s; --q) {
      if (term(q, rest)) return true;
      if (m.out_of_memory) return false;
    }
  }
  if (known) {
    m.gb_rest = rest.p;
    m.gb_rest_end = rest.seg->end;
    m.gb_top = e;
    m.gb_start = m.inx == 0;
    m.gb_low = s + 1 < low ? s + 1 : low;
  }
  return false;
}

// Where a run of characters matching the single-character item starting at
// s ends. The subject does not change during a search, so a run found once
// serves every later start inside it.
const char *run_end(const char *item, const char *s) {
  if (item == m.run_item && s >= m.run_from && s <= m.run_to) return m.run_to;
  const char *e = s;
  switch (*item) {
    case 'c':
      while (*e == item[1]) ++e;
      break;
    case '.':
      e += std::strlen(e);
      break;
    default: {
      const std::size_t size = 2 + count(item);
      if (item != m.class_item || std::memcmp(item, m.class_copy, size) != 0) {
        std::memcpy(m.class_copy, item, size);
        std::memset(m.class_has, item[0] == ']', sizeof m.class_has);
        for (unsigned i = 0; i < count(item); ++i)
          m.class_has[static_cast<unsigned char>(item[2 + i])] = item[0] == '[';
        m.class_has[0] = 0;
        m.class_item = item;
      }
      while (m.class_has[static_cast<unsigned char>(*e)]) ++e;
    }
  }
  m.run_item = item;
  m.run_from = s;
  m.run_to = e;
  return e;
}

bool closure(char op, const char *s, const Seg &body, Pos rest) {
  if (single_char_item(body)) {
    const char *e = run_end(body.p, s);
    if (e == s) return op == '*' ? term(s, rest) : false;
    return give_back_chars(s, e, rest);
  }

  const Pos b{&body, body.p};
  const std::size_t base = m.ends.size();
  const char *x = s;
  bool empty = false;
  while (term(x, b)) {
    if (_s_end == x) {  // a repetition that consumed nothing is not repeated
      empty = true;
      break;
    }
    x = _s_end;
    if (!m.ends.push(x)) m.out_of_memory = true;
    if (m.out_of_memory) break;
  }
  bool ok = false;
  if (m.out_of_memory) {
    ok = false;
  } else if (m.ends.size() == base) {
    ok = (empty || op == '*') && term(s, rest);
  } else {
    for (std::size_t j = m.ends.size(); j > base && !ok && !m.out_of_memory; --j) ok = term(m.ends.at(j - 1), rest);
  }
  m.ends.shrink(base);
  return ok && !m.out_of_memory;
}

// A "?" item: the body followed by the rest, else the rest alone.
bool optional(const char *s, Pos body_and_rest, Pos rest) { return term(s, body_and_rest) || term(s, rest); }

// Builds the chain "the pieces from q up to p1, then the chain from p2 on".
// Returns the chain's start, or a null seg when out of scratch memory.
Pos join(Pos q, Pos p1, Pos p2) {
  p2 = settle(p2);
  Seg *tail = nullptr;
  if (p2.seg) {
    tail = m.segs.push();
    if (!tail) return Pos{nullptr, nullptr};
    *tail = Seg{p2.p, p2.seg->end, p2.seg->next};
  }
  Seg *head = nullptr, *last = nullptr;
  for (const Seg *s = q.seg; s; s = s->next) {
    Seg *n = m.segs.push();
    if (!n) return Pos{nullptr, nullptr};
    n->p = s == q.seg ? q.p : s->p;
    n->end = s == p1.seg ? p1.p : s->end;
    n->next = tail;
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

// An alternation item at s. p1 ends the first alternative, p2 ends the one
// after it; a group's own "e" counts as an alternative's end, which is how
// an alternative holding a group splits at that group's end.
bool alternation(const char *s, Pos at) {
  const Pos q{at.seg, at.p + 1};
  const Pos p1 = skip(q);
  const Pos p2 = skip(p1);

  const std::size_t mark = m.segs.mark();
  Pos work = join(q, p1, p2);
  if (!work.seg) {
    m.out_of_memory = true;
    m.segs.release(mark);
    return false;
  }
  bool ok1 = term(s, work);
  const char *t1 = _s_end;
  m.segs.release(mark);

  bool ok2 = false;
  const char *t2 = nullptr;
  if (!ok1 || *t1 != '\0') {
    ok2 = term(s, p1);
    t2 = _s_end;
  }
  if (ok1 && ok2) {
    _s_end = t1 > t2 ? t1 : t2;
  } else if (ok1) {
    _s_end = t1;
  }
  return (ok1 || ok2) && !m.out_of_memory;
}

bool walk(const char *s, Pos at);

// Matches the chain from at against the subject at s. On success _s_end is
// the end of the match. An empty pattern fails at once.
bool term(const char *s, Pos at) {
  if (!m.remembering) {
    if (++m.steps > remember_after_steps) m.remembering = true;
    return walk(s, at);
  }
  at = settle(at);
  // "e" items consume nothing: past them, a chain whose first pieces have
  // run out is a one-piece chain, which can be remembered. A chain of
  // nothing but "e" items matches at once.
  Pos from = at;
  while (from.seg && *from.p == 'e') {
    ++from.p;
    from = settle(from);
  }
  if (!from.seg) return walk(s, at);
  if (from.seg->next) return walk(s, at);
  at = from;
  const Memo::Key key{at.p, at.seg->end, s, m.inx == 0};
  bool ok = false;
  const char *end = nullptr;
  if (m.memo.find(key, ok, end)) {
    _s_end = ok ? end : s;
    return ok;
  }
  ok = walk(s, at);
  if (!m.out_of_memory) m.memo.store(key, ok, _s_end);
  return ok;
}

// term's work: the items one after another.
bool walk(const char *s, Pos at) {
  _s_end = s;
  at = settle(at);
  if (!at.seg || m.out_of_memory) return false;
  for (;;) {
    const char *p = at.p;
    switch (*p) {
      case 'c':
        if (*s != p[1]) return false;
        ++s;
        at.p += 2;
        break;
      case '.':
        if (*s == '\0') return false;
        ++s;
        ++at.p;
        break;
      case '^':
        if (m.inx != 0) return false;
        ++at.p;
        break;
      case '$':
        if (*s != '\0') return false;
        ++at.p;
        break;
      case '[':
      case ']':
        if (*s == '\0' || !in_class(*s, p)) return false;
        ++s;
        at.p += 2 + count(p);
        break;
      case 'e':
        ++at.p;
        break;
      case '*':
      case '+': {
        const Seg body{p + 2, p + 2 + count(p), nullptr};
        return closure(*p, s, body, Pos{at.seg, body.end});
      }
      case '?':
        return optional(s, Pos{at.seg, p + 2}, Pos{at.seg, p + 2 + count(p)});
      case '|':
        return alternation(s, at);
      default:
        cant_happen();
    }
    _s_end = s;
    at = settle(at);
    if (!at.seg) return true;
  }
}

// The items of [p, end) all lie within it, closure bodies made of whole items.
bool items_fit(const char *p, const char *end) {
  while (p < end) {
    switch (*p) {
      case 'c':
        if (end - p < 2) return false;
        p += 2;
        break;
      case '[':
      case ']':
      case '*':
      case '+':
      case '?': {
        if (end - p < 2 || count(p) > static_cast<unsigned>(end - p - 2)) return false;
        if (*p != '[' && *p != ']' && !items_fit(p + 2, p + 2 + count(p))) return false;
        p += 2 + count(p);
        break;
      }
      default:
        ++p;
    }
  }
  return true;
}

struct Whole {
  Seg seg;
  explicit Whole(const char *pat) : seg{pat, pat + std::strlen(pat), nullptr} {}
  Pos at(const char *p) const { return Pos{&seg, p}; }
};

}  // namespace

bool well_formed(const char *pat) { return items_fit(pat, pat + std::strlen(pat)); }

void release_match_scratch() {
  m.segs.clear();
  m.ends.clear();
  m.memo.release();
}

void remember_after(std::size_t steps) { remember_after_steps = steps; }

void begin_search() {
  m.steps = 0;
  if (m.remembering) m.memo.reset();
  m.remembering = false;
  m.run_item = nullptr;
  m.gb_rest = nullptr;
}

int attempt(const char *s, std::ptrdiff_t inx, const char *code, std::size_t size) {
  const Seg whole{code, code + size, nullptr};
  m.inx = inx;
  if (term(s, Pos{&whole, code})) return 1;
  if (!m.out_of_memory) return 0;
  m.out_of_memory = false;
  return -1;
}

// ---- The steps on NUL-terminated patterns ---------------------------------------

bool match_term(int inx, const char *s, const char *pat) {
  if (!well_formed(pat)) return false;
  begin_search();
  m.inx = inx;
  const Whole w(pat);
  bool ok = term(s, w.at(pat));
  m.out_of_memory = false;
  return ok;
}

bool match_or(int inx, const char *s, const char *pat) {
  if (*pat != '|' || !well_formed(pat)) return false;
  begin_search();
  m.inx = inx;
  const Whole w(pat);
  bool ok = alternation(s, w.at(pat));
  m.out_of_memory = false;
  return ok;
}

bool match_0_1(int inx, const char *s, const char *pat) {
  if (*pat != '?' || !well_formed(pat)) return false;
  begin_search();
  m.inx = inx;
  const Whole w(pat);
  bool ok = optional(s, w.at(pat + 2), w.at(pat + 2 + count(pat)));
  m.out_of_memory = false;
  return ok;
}

bool match_closure(int inx, const char *s, const char *pat, const char *clopat) {
  if ((*pat != '*' && *pat != '+') || !well_formed(pat) || !well_formed(clopat)) return false;
  begin_search();
  m.inx = inx;
  const Whole w(pat);
  const Seg body{clopat, clopat + std::strlen(clopat), nullptr};
  bool ok = closure(*pat, s, body, w.at(pat + 2 + count(pat)));
  m.out_of_memory = false;
  return ok;
}

bool match_ccl(int c, const char *pat) { return in_class(static_cast<char>(c), pat); }

const char *skip_term(const char *pat) {
  const Whole w(pat);
  if (!well_formed(pat)) return w.seg.end;
  Pos r = skip(w.at(pat));
  return r.seg ? r.p : w.seg.end;
}

}  // namespace awk
