// Where a match can begin (see live.h).
#include "live.h"

#include <cstring>

namespace awk {
namespace {

// ---- The automaton of the program -------------------------------------------------

enum class Kind : unsigned char {
  take,    // takes a byte of the instruction's (a character, ".", a set), then a
  empty,   // takes nothing, then a
  split,   // a or b
  at_end,  // a, at the end of the text only
  dead,    // "^", which fails wherever the map is asked
  final,   // the end of the pattern
};

struct State {
  Kind kind;
  std::int32_t a, b;
};

struct Nfa {
  Array<State> states;
  std::size_t final = 0;

  // Thompson's construction on the program's layout: the states of
  // [i, limit), followed by the state out, one instruction at a time with
  // an explicit stack (a pattern nests as deep as it likes). False, as
  // when the heap runs out, for a program whose items do not nest as the
  // compiler lays them out (a caller's code may be anything): an item that
  // reaches past the piece it lies in, or one reached twice or never.
  bool build(const Program &p) {
    std::size_t plus = 0;
    for (std::size_t i = 0; i < p.size; ++i) plus += p.inst[i].op == Op::kPlus;
    final = p.size + plus;
    if (!states.extend(final + 1)) return false;
    for (std::size_t i = 0; i <= final; ++i) states[i] = State{Kind::dead, -1, -1};
    states[final].kind = Kind::final;
    std::size_t loops = p.size, built = 0;
    struct Task {
      std::size_t i, limit;
      std::int32_t out;
      bool whole;  // [i, limit) is a chain of its own (the program, a closure's body): a walk may run off it
    };
    Array<Task> todo;
    Array<bool> done;
    if (!done.extend(p.size)) return false;
    for (std::size_t i = 0; i < p.size; ++i) done[i] = false;
    if (p.size > 0 && !todo.push(Task{0, p.size, static_cast<std::int32_t>(final), true})) return false;
    // The first state of [at, limit), followed by out.
    auto entry = [](std::size_t at, std::size_t limit, std::int32_t out) {
      return at < limit ? static_cast<std::int32_t>(at) : out;
    };
    while (!todo.empty()) {
      const Task t = todo.back();
      todo.pop();
      if (done[t.i]) return false;
      done[t.i] = true;
      ++built;
      const Inst &in = p.inst[t.i];
      std::size_t next = t.i + 1;
      State &s = states[t.i];
      switch (in.op) {
        case Op::kChar:
        case Op::kAny:
        case Op::kSet:
          s = State{Kind::take, entry(next, t.limit, t.out), -1};
          break;
        case Op::kClose:
          s = State{Kind::empty, entry(next, t.limit, t.out), -1};
          break;
        case Op::kEnd:
          s = State{Kind::at_end, entry(next, t.limit, t.out), -1};
          break;
        case Op::kBegin:
          break;  // dead
        case Op::kStar:
        case Op::kPlus:
        case Op::kOptional: {
          const std::size_t body_end = t.i + 1 + in.n;
          if (body_end > t.limit) return false;
          next = body_end;
          const std::int32_t rest = entry(next, t.limit, t.out);
          std::int32_t back = static_cast<std::int32_t>(t.i);  // where the body runs on to
          if (in.op == Op::kPlus) {
            if (loops == final) return false;
            back = static_cast<std::int32_t>(loops++);
            states[static_cast<std::size_t>(back)] = State{Kind::split, entry(t.i + 1, body_end, back), rest};
            s = State{Kind::empty, entry(t.i + 1, body_end, rest), -1};
          } else if (in.op == Op::kStar) {
            s = State{Kind::split, entry(t.i + 1, body_end, back), rest};
          } else {
            back = rest;
            s = State{Kind::split, entry(t.i + 1, body_end, rest), rest};
          }
          if (t.i + 1 < body_end && !todo.push(Task{t.i + 1, body_end, back, true})) return false;
          break;
        }
        case Op::kOr: {
          // As the alternation rule splits it: the alternative up to p1,
          // the others from p1 to p2, both running on into what follows p2.
          // A walk that runs off a chain of its own stops at its end; one
          // that would run on into the chain's next piece is not laid out
          // by the compiler.
          std::size_t p1 = t.i + 1 < t.limit ? p.inst[t.i + 1].skip : t.limit;
          if (p1 >= t.limit && !t.whole) return false;
          if (p1 > t.limit) p1 = t.limit;
          std::size_t p2 = p1 < t.limit ? p.inst[p1].skip : t.limit;
          if (p2 > t.limit && !t.whole) return false;
          if (p2 > t.limit) p2 = t.limit;
          next = p2;
          const std::int32_t rest = entry(p2, t.limit, t.out);
          s = State{Kind::split, entry(t.i + 1, p1, rest), entry(p1, p2, rest)};
          if (t.i + 1 < p1 && !todo.push(Task{t.i + 1, p1, rest, false})) return false;
          if (p1 < p2 && !todo.push(Task{p1, p2, rest, false})) return false;
          break;
        }
      }
      if (next < t.limit && !todo.push(Task{next, t.limit, t.out, t.whole})) return false;
    }
    return built == p.size;
  }
};

// ---- The backward automaton ------------------------------------------------------

class Backward {
 public:
  explicit Backward(const Program &p) : p_(p) {}

  // The tables of the automaton; false when it is not worth one (see
  // live.h) or the heap ran out.
  bool prepare() {
    if (!p_.usable || p_.size == 0 || !nfa_.build(p_)) return false;
    const std::size_t n = nfa_.states.size();
    if (!index_.extend(n)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      index_[i] = -1;
      if (nfa_.states[i].kind == Kind::take) {
        if (taking_.size() == LiveStarts::kMaxTaking) return false;
        index_[i] = static_cast<std::int32_t>(taking_.size());
        if (!taking_.push(static_cast<std::int32_t>(i))) return false;
      }
    }
    const std::size_t m = taking_.size();
    words_ = (m + 63) / 64;
    if (words_ == 0) words_ = 1;
    if (!reach_.extend(m * words_) || !live_.extend(m) || !live_at_end_.extend(m) || !entry_.extend(words_) ||
        !seen_.extend(n) || !stack_.reserve(16) || !x_.extend(words_))
      return false;
    std::memset(seen_.data(), 0, n * sizeof(std::uint32_t));
    // Where each taking state's successor, and the entry, reach.
    bool entry_final = false;
    if (!reach(0, entry_.data(), entry_final, false)) return false;
    if (entry_final) return false;  // the empty string matches everywhere
    for (std::size_t k = 0; k < m; ++k) {
      const std::int32_t after = nfa_.states[static_cast<std::size_t>(taking_[k])].a;
      bool f = false, fe = false;
      if (!reach(after, &reach_[k * words_], f, false) || !reach_final(after, fe)) return false;
      live_[k] = f;
      live_at_end_[k] = fe;
    }
    // The taking states of each byte.
    if (!by_byte_start_.extend(257)) return false;
    for (int b = 0; b < 256; ++b) {
      by_byte_start_[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(by_byte_.size());
      for (std::size_t k = 0; k < m; ++k)
        if (takes(taking_[k], static_cast<unsigned char>(b)) && !by_byte_.push(static_cast<std::uint32_t>(k)))
          return false;
    }
    by_byte_start_[256] = static_cast<std::uint32_t>(by_byte_.size());
    return reset_cache();
  }

  // The backward pass over [lo, end), setting the bits of map (zeroed) where
  // a match can begin. False when it gave up: then every position below
  // *stopped (and it) is let through, which the caller marks. A transition
  // is held as the next state's number times two, plus one where a match
  // begins: a look-up per byte, the map's bits gathered a word at a time.
  bool pass(const char *lo, const char *end, std::uint64_t *map, const char **stopped, LiveStarts::Stats &stats) {
    std::int32_t s = 0;
    std::size_t since_flush = 0;
    std::uint64_t bits = 0;
    const std::int32_t *next = next_.data();  // moves only when a state is made
    for (auto i = static_cast<std::size_t>(end - lo); i-- > 0;) {
      const auto b = static_cast<unsigned char>(lo[i]);
      std::int32_t t = next[static_cast<std::size_t>(s) * 256 + b];
      if (t < 0) {
        t = step(s, b, since_flush, stats);
        if (t < 0) {
          map[i >> 6] |= bits;
          *stopped = lo + i;
          return false;
        }
        next = next_.data();
      }
      s = t >> 1;
      bits |= static_cast<std::uint64_t>(t & 1) << (i & 63);
      if ((i & 63) == 0) {
        map[i >> 6] = bits;
        bits = 0;
      }
      ++since_flush;
    }
    return true;
  }

 private:
  bool takes(std::int32_t state, unsigned char b) const {
    const Inst &in = p_.inst[static_cast<std::size_t>(state)];
    switch (in.op) {
      case Op::kChar:
        return in.c == b;
      case Op::kAny:
        return true;
      case Op::kSet:
        return p_.sets[in.n].has(b);
      default:
        return false;
    }
  }

  // The taking states reachable from u through states that take nothing
  // (through "$" only when through_end), into the set out, and whether the
  // end of the pattern is.
  bool reach(std::int32_t u, std::uint64_t *out, bool &final, bool through_end) {
    std::memset(out, 0, words_ * sizeof(std::uint64_t));
    final = false;
    return walk(u, through_end, [&](std::size_t v) {
      const State &st = nfa_.states[v];
      if (st.kind == Kind::take) {
        const auto k = static_cast<std::size_t>(index_[v]);
        out[k >> 6] |= std::uint64_t{1} << (k & 63);
      } else if (st.kind == Kind::final) {
        final = true;
      }
    });
  }
  // Whether the end of the pattern is reachable from u taking nothing, "$"
  // holding (at the text's end).
  bool reach_final(std::int32_t u, bool &final) {
    final = false;
    return walk(u, true, [&](std::size_t v) { final |= nfa_.states[v].kind == Kind::final; });
  }
  template <class Visit>
  bool walk(std::int32_t u, bool through_end, Visit visit) {
    if (u < 0) return true;
    if (++stamp_ == 0) {
      std::memset(seen_.data(), 0, seen_.size() * sizeof(std::uint32_t));
      stamp_ = 1;
    }
    stack_.clear();
    if (!stack_.push(u)) return false;
    seen_[static_cast<std::size_t>(u)] = stamp_;
    while (!stack_.empty()) {
      const auto v = static_cast<std::size_t>(stack_.back());
      stack_.pop();
      visit(v);
      const State &st = nfa_.states[v];
      std::int32_t to[2] = {-1, -1};
      switch (st.kind) {
        case Kind::empty:
          to[0] = st.a;
          break;
        case Kind::split:
          to[0] = st.a, to[1] = st.b;
          break;
        case Kind::at_end:
          if (through_end) to[0] = st.a;
          break;
        default:
          break;
      }
      for (std::int32_t w : to) {
        if (w < 0 || seen_[static_cast<std::size_t>(w)] == stamp_) continue;
        seen_[static_cast<std::size_t>(w)] = stamp_;
        if (!stack_.push(w)) return false;
      }
    }
    return true;
  }

  // ---- The cache of sets ----------------------------------------------------------

  // Empties the cache; state 0 is the text's end (no byte read yet).
  bool reset_cache() {
    sets_.clear();
    next_.clear();
    accept_.clear();
    nsets_ = 0;
    if (!grow_slots(64)) return false;
    std::uint64_t *z = sets_.extend(words_);
    std::int32_t *t = next_.extend(256);
    if (!z || !t || !accept_.push(0)) return false;
    std::memset(z, 0, words_ * sizeof(std::uint64_t));
    for (int i = 0; i < 256; ++i) t[i] = -1;
    nsets_ = 1;
    return true;
  }

  std::size_t bytes() const {
    return nsets_ * (words_ * sizeof(std::uint64_t) + 256 * sizeof(std::int32_t) + 1) +
           slots_.size() * sizeof(std::int32_t);
  }

  static std::uint64_t hash(const std::uint64_t *w, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ w[i]) * 0xff51afd7ed558ccdu, h ^= h >> 32;
    return h;
  }

  bool grow_slots(std::size_t cap) {
    slots_.clear();
    std::int32_t *s = slots_.extend(cap);
    if (!s) return false;
    for (std::size_t i = 0; i < cap; ++i) s[i] = -1;
    for (std::size_t id = 1; id < nsets_; ++id) place(static_cast<std::int32_t>(id));
    return true;
  }
  void place(std::int32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(&sets_[static_cast<std::size_t>(id) * words_], words_) & mask;
    while (slots_[i] >= 0) i = (i + 1) & mask;
    slots_[i] = id;
  }

  // The state of set x, made when new; -1 when the heap ran out.
  std::int32_t intern(const std::uint64_t *x) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(x, words_) & mask;; i = (i + 1) & mask) {
      const std::int32_t id = slots_[i];
      if (id < 0) break;
      if (std::memcmp(&sets_[static_cast<std::size_t>(id) * words_], x, words_ * sizeof(std::uint64_t)) == 0) return id;
    }
    std::uint64_t *z = sets_.extend(words_);
    std::int32_t *t = next_.extend(256);
    bool accept = false;
    for (std::size_t w = 0; w < words_; ++w) accept |= (x[w] & entry_[w]) != 0;
    if (!z || !t || !accept_.push(accept)) return -1;
    std::memcpy(z, x, words_ * sizeof(std::uint64_t));
    for (int i = 0; i < 256; ++i) t[i] = -1;
    const auto id = static_cast<std::int32_t>(nsets_++);
    if (nsets_ * 2 > slots_.size()) {
      if (!grow_slots(slots_.size() * 2)) return -1;
    } else {
      place(id);
    }
    return id;
  }

  // The transition of state s on byte b, made and cached; -1 when the pass
  // must give up.
  std::int32_t step(std::int32_t s, unsigned char b, std::size_t &since_flush, LiveStarts::Stats &stats) {
    std::uint64_t *x = x_.data();
    std::memset(x, 0, words_ * sizeof(std::uint64_t));
    const std::uint64_t *from = &sets_[static_cast<std::size_t>(s) * words_];
    for (std::uint32_t j = by_byte_start_[b]; j < by_byte_start_[b + 1]; ++j) {
      const std::size_t k = by_byte_[j];
      bool alive;
      if (s == 0) {
        alive = live_at_end_[k];
      } else {
        alive = live_[k];
        const std::uint64_t *r = &reach_[k * words_];
        for (std::size_t w = 0; !alive && w < words_; ++w) alive = (r[w] & from[w]) != 0;
      }
      if (alive) x[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
    if (bytes() + words_ * 8 + 1024 > LiveStarts::kCacheBytes) {
      // Full: start again from this set, unless the cache lasted too few
      // bytes for the states it made.
      ++stats.flushes;
      if (since_flush < 16 * nsets_ || !reset_cache()) {
        stats.gave_up = true;
        return -1;
      }
      since_flush = 0;
      const std::int32_t id = intern(x);
      if (id < 0) return -1;
      ++stats.states;
      return id * 2 + accept_[static_cast<std::size_t>(id)];
    }
    const std::size_t before = nsets_;
    const std::int32_t id = intern(x);
    if (id < 0) return -1;
    stats.states += nsets_ - before;
    const std::int32_t t = id * 2 + accept_[static_cast<std::size_t>(id)];
    next_[static_cast<std::size_t>(s) * 256 + b] = t;
    return t;
  }

  const Program &p_;
  Nfa nfa_;
  Array<std::int32_t> index_;       // per automaton state: its number among the taking ones, or -1
  Array<std::int32_t> taking_;      // the taking states
  std::size_t words_ = 1;           // of a set of taking states
  Array<std::uint64_t> reach_;      // per taking state: the taking states its successor reaches
  Array<bool> live_, live_at_end_;  // ... and whether it reaches the end of the pattern (at the text's end)
  Array<std::uint64_t> entry_;      // the taking states the entry reaches
  Array<std::uint32_t> by_byte_start_, by_byte_;
  Array<std::uint32_t> seen_;
  std::uint32_t stamp_ = 0;
  Array<std::int32_t> stack_;

  Array<std::uint64_t> sets_;  // per state of the backward automaton, its set
  Array<std::int32_t> next_;   // ... its transitions (pass() has their form; -1: not made yet)
  Array<bool> accept_;         // ... and whether a match begins where it holds
  Array<std::int32_t> slots_;  // the states by their sets
  std::size_t nsets_ = 0;
  Array<std::uint64_t> x_;
};

}  // namespace

bool LiveStarts::build(const Program &p, const char *lo, const char *end) {
  lo_ = lo;
  n_ = 0;
  stats_ = Stats{};
  Backward dfa(p);
  if (!dfa.prepare()) return false;
  const auto n = static_cast<std::size_t>(end - lo);
  const std::size_t words = (n + 63) / 64;
  map_.clear();
  std::uint64_t *map = map_.extend(words);
  if (!map) return false;
  std::memset(map, 0, words * sizeof(std::uint64_t));
  const char *stopped = nullptr;
  if (!dfa.pass(lo, end, map, &stopped, stats_)) {
    // Every position up to where it stopped may begin a match.
    const auto upto = static_cast<std::size_t>(stopped - lo) + 1;
    std::memset(map, 0xff, (upto >> 6) * sizeof(std::uint64_t));
    for (std::size_t i = upto & ~std::size_t{63}; i < upto; ++i) map[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  n_ = n;
  return true;
}

void LiveStarts::release() {
  map_.release();
  lo_ = nullptr;
  n_ = 0;
}

}  // namespace awk
