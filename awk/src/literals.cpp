// Many strings searched for at once (see literals.h), by an automaton that
// reads each byte of the text once, and a look-ahead for the bytes that
// begin the strings where those are rare.
//
// The automaton. The strings make a trie; each of its nodes is a state, the
// string read from the root to it. A state's failure link goes to the state
// of its longest proper suffix that is also in the trie, so that reading the
// text byte by byte keeps, in the current state, the longest suffix of the
// text read that begins some string (Aho and Corasick, "Efficient string
// matching", CACM 1975). Every suffix of a state that is in the trie lies on
// its chain of failure links, so build works out from them, for each state:
// the longest string that is a suffix of it (0: none), and the longest
// suffix of it that some string goes on from (the state itself, when it has
// transitions).
//
// Leftmost start, longest there. The automaton sees where matches end, not
// where they start; what is read next can still reveal a match that starts
// earlier than one already seen (with "abcd" and "bc" in "abcd", "bc" ends
// first). At each end, the longest string that is a suffix of the state is
// the earliest match ending there, the only one there that can beat what is
// kept; and a match that ends later and starts at s must grow from a suffix
// of the state that begins at s, which some string goes on from. So once a
// match is seen, the search reads on while the longest such suffix begins
// no later than the best match kept, taking any match that starts earlier,
// or as early and ends later; then it stops, or at the end of the text.
//
// Speed. States are numbered breadth first, so the shallow ones, where a
// search spends most of its steps, come first. Those up to a budget of
// memory get a full row: the next state for every column, one column per
// byte that occurs in the strings and one for all the bytes that do not,
// with the failure links already followed. A step there is one look-up. The
// deeper states keep their own transitions (their bytes side by side,
// sorted) and their failure link, followed until a state has the byte or
// has a row; over a search, failure links cost no more steps than bytes
// read. The states with a row where no string ends are numbered first, then
// the root, so that the inner loop of a search tests one bound per byte:
// below it, no match yet and a row to take; at or past it, the root, a
// match, or a state without a row. A state is the offset of its row, or
// sparse_base_ plus its place among the states without one, so a step needs
// no multiplication.
//
// Looking ahead. Where the strings begin with bytes that text seldom holds
// (no lower-case letter or blank among them), a search that comes back to
// the root looks for the next such byte: sixteen bytes at a time with SSE2
// for up to kMaxStarts of them, or through a table. When those looks keep
// finding one within a few bytes, the search stops looking and keeps the
// root in its inner loop.
//
// Limits. Strings of 1 GB in all at most (state numbers are 32 bits). The
// rows take (columns + 3) * 4 bytes each; build gives them 16 bytes per byte
// of the strings, at least 256 KB and at most 16 MB; a state without a row
// takes 25 bytes. On English-like text, 10,000 words of 2 to 12 letters
// take 24 bytes per byte of them in all. Building sorts the strings and
// takes some 40 bytes per byte of them more, for the time it runs.
//
// Tests: tests/awk/literals_test.cpp compares find and longest_at with a
// search by brute force on random sets and texts, with rows for every
// state, for the root alone, and for some, and with strings that begin with
// few bytes and many, in texts where those are rare; and runs building out
// of heap at each allocation in turn. bench/literals measures it against
// grep -F, RE2 and PCRE2.
#include "literals.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace awk {

// A state, as build works it out for every state and as the states without
// a row keep it.
struct LiteralState {
  std::uint32_t first;    // its transitions go to the states first, first + 1, ...
  std::uint32_t fail;     // its failure link
  std::uint32_t longest;  // the longest string that is a suffix of it; 0: none
  std::uint32_t open;     // the longest suffix of it that some string goes on from
  std::uint32_t depth;
  std::uint32_t count;  // how many transitions
};

namespace {

constexpr std::size_t kMaxTotal = std::size_t{1} << 30;
constexpr std::size_t kRowBytesPerByte = 16;
constexpr std::size_t kMinRowBytes = 256 * 1024;
constexpr std::size_t kMaxRowBytes = 16 * 1024 * 1024;
// A search whose looks for a byte that begins a string find one less than
// kSkipPays bytes on, on average over kSkipsToJudge looks or more, stops
// looking.
constexpr long kSkipPays = 16;
constexpr long kSkipsToJudge = 4;

// A temporary array from the heap seam, given back when it goes out of scope.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  explicit Scratch(std::size_t n) { allocate(n); }
  ~Scratch() { mem::release(p_); }
  bool allocate(std::size_t n) {
    mem::release(p_);
    p_ = static_cast<T *>(mem::alloc(n * sizeof(T)));
    return p_ != nullptr;
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T &operator[](std::size_t i) { return p_[i]; }
  T *get() { return p_; }
  void release() {
    mem::release(p_);
    p_ = nullptr;
  }

 private:
  T *p_ = nullptr;
};

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The states of the trie of the n strings (of total bytes, the longest
// longest), numbered breadth first: each one's transitions go to
// consecutive states, in the order of their bytes, and by[j] is the byte
// that leads to state j. Fills first, count and depth, and longest where a
// string ends; count is the number of states. False when the heap runs out.
bool breadth_first(const char *const *words, const std::size_t *lens, std::size_t n, std::size_t total,
                   std::size_t longest, Scratch<LiteralState> &st, Scratch<unsigned char> &by, std::uint32_t &count) {
  // The strings in order, so that the trie grows one path at a time, each
  // node's children coming in the order of their bytes.
  Scratch<std::uint32_t> order(n);
  if (!order) return false;
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.get(), order.get() + n, [&](std::uint32_t a, std::uint32_t b) {
    const int c = std::memcmp(words[a], words[b], std::min(lens[a], lens[b]));
    return c < 0 || (c == 0 && lens[a] < lens[b]);
  });

  // The trie: node 0 is the root; 0 also stands for "none" below, since the
  // root is nobody's child or sibling.
  const std::size_t cap = total + 1;
  Scratch<std::uint32_t> child(cap), sibling(cap), path(longest + 1);
  Scratch<unsigned char> label(cap), ends(cap);
  if (!child || !sibling || !path || !label || !ends) return false;
  std::uint32_t nodes = 1;
  child[0] = 0;
  ends[0] = 0;
  path[0] = 0;
  const char *prev = nullptr;
  std::size_t prev_len = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char *w = words[order[k]];
    const std::size_t len = lens[order[k]];
    std::size_t common = 0;
    if (prev) {
      const std::size_t m = std::min(len, prev_len);
      while (common < m && w[common] == prev[common]) ++common;
    }
    for (std::size_t i = common; i < len; ++i) {
      const std::uint32_t x = nodes++;
      child[x] = sibling[x] = 0;
      label[x] = static_cast<unsigned char>(w[i]);
      ends[x] = 0;
      // The previous string's node below path[i], when it has one, is the
      // last child there so far.
      if (i == common && i < prev_len) {
        sibling[path[i + 1]] = x;
      } else {
        child[path[i]] = x;
      }
      path[i + 1] = x;
    }
    ends[path[len]] = 1;
    prev = w;
    prev_len = len;
  }
  path.release();
  order.release();

  count = nodes;
  Scratch<std::uint32_t> queue(count);
  if (!queue || !st.allocate(count) || !by.allocate(count)) return false;
  queue[0] = 0;
  st[0] = LiteralState{0, 0, 0, 0, 0, 0};
  by[0] = 0;
  for (std::uint32_t j = 0, tail = 1; j < count; ++j) {
    st[j].first = tail;
    for (std::uint32_t c = child[queue[j]]; c != 0; c = sibling[c]) {
      queue[tail] = c;
      st[tail] = LiteralState{0, 0, ends[c] ? st[j].depth + 1 : 0, 0, st[j].depth + 1, 0};
      by[tail] = label[c];
      ++tail;
    }
    st[j].count = tail - st[j].first;
  }
  return true;
}

// Failure links, breadth first, and the longest suffixes from them.
void link_failures(LiteralState *st, const unsigned char *by, std::uint32_t count) {
  std::uint32_t from_root[256] = {};
  for (std::uint32_t x = st[0].first; x < st[0].first + st[0].count; ++x) from_root[by[x]] = x;
  const auto step = [&](std::uint32_t s, unsigned char b) -> std::uint32_t {  // 0: no transition
    if (s == 0) return from_root[b];
    const unsigned char *lo = by + st[s].first, *hi = lo + st[s].count;
    lo = std::lower_bound(lo, hi, b);
    return lo != hi && *lo == b ? static_cast<std::uint32_t>(lo - by) : 0;
  };
  for (std::uint32_t j = 0; j < count; ++j) {
    for (std::uint32_t x = st[j].first; x < st[j].first + st[j].count; ++x) {
      std::uint32_t f = 0;
      if (j != 0) {
        for (std::uint32_t s = st[j].fail;; s = st[s].fail) {
          f = step(s, by[x]);
          if (f != 0 || s == 0) break;
        }
      }
      st[x].fail = f;
      if (st[x].longest == 0) st[x].longest = st[f].longest;
      st[x].open = st[x].count != 0 ? st[x].depth : st[f].open;
    }
  }
}

}  // namespace

LiteralSet::~LiteralSet() { mem::release(block_); }

LiteralSet::LiteralSet(LiteralSet &&other) noexcept { take(other); }

LiteralSet &LiteralSet::operator=(LiteralSet &&other) noexcept {
  if (this != &other) {
    reset();
    take(other);
  }
  return *this;
}

void LiteralSet::take(LiteralSet &other) {
  block_ = std::exchange(other.block_, nullptr);
  bytes_ = std::exchange(other.bytes_, 0);
  count_ = std::exchange(other.count_, 0);
  class_of_ = std::exchange(other.class_of_, nullptr);
  rows_ = std::exchange(other.rows_, nullptr);
  sparse_ = std::exchange(other.sparse_, nullptr);
  sparse_labels_ = std::exchange(other.sparse_labels_, nullptr);
  stride_ = std::exchange(other.stride_, 0);
  plain_end_ = std::exchange(other.plain_end_, 0);
  begins_ = std::exchange(other.begins_, nullptr);
  starts_ = std::exchange(other.starts_, 0);
  std::memcpy(start_, other.start_, sizeof start_);
  sparse_base_ = std::exchange(other.sparse_base_, 0);
}

void LiteralSet::reset() {
  LiteralSet gone;
  gone.take(*this);
}

bool LiteralSet::build(const char *const *words, const std::size_t *lens, std::size_t n) {
  return build(words, lens, n, 0);
}

bool LiteralSet::build(const char *const *words, const std::size_t *lens, std::size_t n, std::size_t max_rows) {
  reset();
  if (n == 0) return true;
  std::size_t total = 0, longest = 0;
  unsigned char used[256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    if (lens[i] == 0 || lens[i] >= kMaxTotal - total) return false;
    total += lens[i];
    longest = std::max(longest, lens[i]);
    const auto *w = reinterpret_cast<const unsigned char *>(words[i]);
    for (std::size_t k = 0; k < lens[i]; ++k) used[w[k]] = 1;
  }
  Scratch<LiteralState> st;
  Scratch<unsigned char> by;
  std::uint32_t count = 0;
  if (!breadth_first(words, lens, n, total, longest, st, by, count)) return false;
  link_failures(st.get(), by.get(), count);

  // The columns: one for each byte the strings hold, one for the others.
  unsigned char column[256];
  std::uint32_t columns = 0;
  for (int b = 0; b < 256; ++b)
    if (used[b]) column[b] = static_cast<unsigned char>(columns++);
  const std::uint32_t unused = columns;
  if (columns < 256) ++columns;
  for (int b = 0; b < 256; ++b)
    if (!used[b]) column[b] = static_cast<unsigned char>(unused);
  const std::uint32_t stride = columns + 3;
  if (max_rows == 0) {
    const std::size_t budget = std::clamp(kRowBytesPerByte * total, kMinRowBytes, kMaxRowBytes);
    max_rows = budget / (stride * sizeof(std::uint32_t));
  }
  // Which states get a row (the first, breadth first), and where: those
  // where no string ends, then the root, then the others.
  const std::uint32_t dense = static_cast<std::uint32_t>(std::clamp<std::size_t>(max_rows, 1, count));
  Scratch<std::uint32_t> place(dense);
  if (!place) return false;
  std::uint32_t plain = 0;
  for (std::uint32_t j = 1; j < dense; ++j)
    if (st[j].longest == 0) place[j] = plain++;
  place[0] = plain;
  for (std::uint32_t j = 1, k = plain + 1; j < dense; ++j)
    if (st[j].longest != 0) place[j] = k++;
  const std::uint32_t base = dense * stride;
  const auto state = [&](std::uint32_t j) { return j < dense ? place[j] * stride : base + (j - dense); };

  const std::size_t begins_at = 256;
  const std::size_t rows_at = align4(begins_at + 256);
  const std::size_t sparse_at = rows_at + std::size_t{dense} * stride * sizeof(std::uint32_t);
  const std::size_t labels_at = sparse_at + std::size_t{count - dense} * sizeof(LiteralState);
  const std::size_t size = labels_at + (count - dense);
  auto *block = static_cast<unsigned char *>(mem::alloc(size));
  if (!block) return false;
  std::memcpy(block, column, 256);
  auto *rows = reinterpret_cast<std::uint32_t *>(block + rows_at);
  auto *sparse = reinterpret_cast<LiteralState *>(block + sparse_at);
  unsigned char *labels = block + labels_at;

  // A row is its failure link's row (its transitions followed already),
  // overwritten by its own transitions.
  for (std::uint32_t j = 0; j < dense; ++j) {
    std::uint32_t *row = rows + place[j] * stride;
    if (j == 0) {
      std::fill(row, row + columns, state(0));
    } else {
      std::memcpy(row, rows + state(st[j].fail), columns * sizeof(std::uint32_t));
    }
    for (std::uint32_t x = st[j].first; x < st[j].first + st[j].count; ++x) row[column[by[x]]] = state(x);
    row[columns] = st[j].longest;
    row[columns + 1] = st[j].open;
    row[columns + 2] = st[j].depth;
  }
  for (std::uint32_t j = dense; j < count; ++j) {
    LiteralState s = st[j];
    s.first -= dense;  // its transitions lead deeper, to states without a row
    s.fail = state(s.fail);
    sparse[j - dense] = s;
    labels[j - dense] = by[j];
  }

  block_ = block;
  bytes_ = size;
  count_ = n;
  class_of_ = block;
  rows_ = rows;
  sparse_ = sparse;
  sparse_labels_ = labels;
  stride_ = stride;
  plain_end_ = plain * stride;
  sparse_base_ = base;
  // Looking for the bytes that begin strings pays where they are rare in the
  // text; lower-case letters and blanks are not.
  auto *begins = block + begins_at;
  std::memset(begins, 0, 256);
  starts_ = st[0].count;
  for (std::uint32_t i = 0; i < st[0].count; ++i) {
    const unsigned char b = by[st[0].first + i];
    begins[b] = 1;
    if (i < kMaxStarts) start_[i] = b;
    if ((b >= 'a' && b <= 'z') || b == ' ' || b == '\t' || b == '\n') starts_ = 0;
  }
  begins_ = begins;
  return true;
}

const unsigned char *LiteralSet::skip_to_start(const unsigned char *p, const unsigned char *e) const {
#if defined(__SSE2__)
  if (starts_ <= kMaxStarts) {
    __m128i want[kMaxStarts];
    for (std::uint32_t i = 0; i < starts_; ++i) want[i] = _mm_set1_epi8(static_cast<char>(start_[i]));
    for (; e - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      __m128i hit = _mm_cmpeq_epi8(v, want[0]);
      for (std::uint32_t i = 1; i < starts_; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[i]));
      if (const int bits = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
  }
#endif
  const unsigned char *const begins = begins_;
  for (; e - p >= 4; p += 4) {
    if (begins[p[0]]) return p;
    if (begins[p[1]]) return p + 1;
    if (begins[p[2]]) return p + 2;
    if (begins[p[3]]) return p + 3;
  }
  for (; p != e; ++p)
    if (begins[*p]) return p;
  return e;
}

std::uint32_t LiteralSet::next_sparse(std::uint32_t s, unsigned char b) const {
  while (s >= sparse_base_) {
    const LiteralState &from = sparse_[s - sparse_base_];
    const unsigned char *const labels = sparse_labels_;
    const unsigned char *lo = labels + from.first, *hi = lo + from.count;
    if (from.count > 8) {
      lo = std::lower_bound(lo, hi, b);
      if (lo != hi && *lo == b) return sparse_base_ + static_cast<std::uint32_t>(lo - labels);
    } else {
      for (; lo != hi; ++lo)
        if (*lo == b) return sparse_base_ + static_cast<std::uint32_t>(lo - labels);
    }
    s = from.fail;
  }
  return rows_[s + class_of_[b]];
}

inline std::uint32_t LiteralSet::next(std::uint32_t s, unsigned char b) const {
  return s < sparse_base_ ? rows_[s + class_of_[b]] : next_sparse(s, b);
}

inline std::uint32_t LiteralSet::info(std::uint32_t s, int k) const {
  if (s < sparse_base_) return rows_[s + stride_ - 3 + static_cast<std::uint32_t>(k)];
  const LiteralState &x = sparse_[s - sparse_base_];
  return k == kLongest ? x.longest : k == kOpen ? x.open : x.depth;
}

long LiteralSet::longest_at(const char *c, const char *end) const {
  if (count_ == 0) return -1;
  long best = -1;
  std::uint32_t s = plain_end_, d = 0;  // the root
  for (const char *p = c; p < end; ++p) {
    const std::uint32_t t = next(s, static_cast<unsigned char>(*p));
    if (info(t, kDepth) != d + 1) break;  // a failure link was taken: no string goes on so
    s = t;
    ++d;
    if (info(s, kLongest) == d) best = d;
  }
  return best;
}

const char *LiteralSet::find(const char *from, const char *end, std::size_t *len) const {
  if (count_ == 0 || from >= end) return nullptr;
  const unsigned char *const class_of = class_of_;
  const std::uint32_t *const rows = rows_;
  const auto *p = reinterpret_cast<const unsigned char *>(from);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  // The root stands just past the states of the inner loop; it joins them
  // when the strings begin with too many bytes to look for, or when looking
  // for them keeps finding them right away.
  const std::uint32_t root = plain_end_;
  std::uint32_t inner_end = starts_ != 0 ? root : root + stride_;
  long skips = 0, skipped = 0;
  std::uint32_t s = root, w = 0;
  // Until some string ends: states with a row, one look-up a byte, and the
  // others step by step.
  for (;;) {
    while (s < inner_end) {
      if (p == e) return nullptr;
      s = rows[s + class_of[*p++]];
    }
    if (s == root) {
      const unsigned char *q = skip_to_start(p, e);
      if (q == e) return nullptr;
      skipped += q - p;
      if (++skips >= kSkipsToJudge && skipped < kSkipPays * skips) inner_end = root + stride_;
      p = q;
      s = rows[s + class_of[*p++]];
      continue;
    }
    w = info(s, kLongest);
    if (w != 0) break;
    if (p == e) return nullptr;
    s = next_sparse(s, *p++);
  }
  // The earliest match that ends at p. One that starts earlier, or as early
  // and ends later, can only grow from a suffix of what the state has read
  // that starts no later and that some string goes on from.
  const unsigned char *best = p - w, *best_end = p;
  while (p != e && p - info(s, kOpen) <= best) {
    s = next(s, *p++);
    w = info(s, kLongest);
    if (w != 0 && p - w <= best) {
      best = p - w;
      best_end = p;
    }
  }
  if (len) *len = static_cast<std::size_t>(best_end - best);
  return reinterpret_cast<const char *>(best);
}

}  // namespace awk
