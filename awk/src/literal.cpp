// Every match of a string of characters replaced by a plain template (no
// "&", no escape) that is no longer: the common edits of text clean-up, done
// without the general search-and-rebuild loop. Each gives exactly what the
// general loop gives: matches are found left to right, each search resuming
// right after the previous match, and the text only shrinks, so it is edited
// where it lies.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "internal.h"

namespace awk {
namespace {

// A single character by a single character: a translation.
int translate(char *str, char from, char to) {
  int n = 0;
  for (char *p = std::strchr(str, from); p; p = std::strchr(p + 1, from)) {
    *p = to;
    ++n;
  }
  return n;
}

// The same in a buffer of cap bytes (at most 128), sixteen at a time; -1
// when the buffer holds no NUL.
int translate_short(char *str, std::size_t cap, char from, char to) {
  int n = 0;
  std::size_t b = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(from), zero = _mm_setzero_si128();
  for (; b + 16 <= cap; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(str + b));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    if (nul != 0) hits &= (1u << __builtin_ctz(nul)) - 1;  // only bytes of the text
    for (; hits != 0; hits &= hits - 1, ++n) str[b + static_cast<unsigned>(__builtin_ctz(hits))] = to;
    if (nul != 0) return n;
  }
#endif
  for (; b < cap; ++b) {
    if (str[b] == '\0') return n;
    if (str[b] == from) {
      str[b] = to;
      ++n;
    }
  }
  return -1;
}

// Any string of characters, scanning byte by byte; the writer never passes
// the reader, so the text still to be searched is always the original.
int shrink_in_place(const char *lit, std::size_t len, const char *rep, std::size_t rep_len, char *str) {
  char *r = std::strchr(str, lit[0]);  // nothing moves before the first candidate
  if (!r) return 0;
  char *w = r;
  int n = 0;
  while (*r != '\0') {
    std::size_t k = 1;  // lit holds no NUL: the comparison stops at the end
    while (k < len && r[k] == lit[k]) ++k;
    if (*r == lit[0] && k == len) {
      std::memcpy(w, rep, rep_len);
      w += rep_len;
      r += len;
      ++n;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return n;
}

// ---- Squeezing runs ------------------------------------------------------------
// L copies of c replaced by m copies of c (m < L). Matches never span two
// runs of c, and inside a run of k they follow each other from its start:
// the run ends as (k / L) * m + k % L copies of c, after k / L replacements.
// So the text is walked run by run, with a bitmap of where c stands, and the
// pieces between runs are moved whole.

constexpr std::size_t kPad = 64;        // slack after the text in both work buffers
constexpr std::size_t kOnStack = 1024;  // longer texts use the heap

struct Bits {
  const std::uint64_t *w;
  std::size_t n;  // bits in use; those past n are 0
  std::size_t words() const { return (n + 63) / 64; }

  // The first position >= i holding c (or n).
  std::size_t next_set(std::size_t i) const {
    std::size_t k = i / 64;
    if (k >= words()) return n;
    std::uint64_t x = w[k] & (~0ULL << (i % 64));
    while (x == 0) {
      if (++k == words()) return n;
      x = w[k];
    }
    std::size_t p = k * 64 + static_cast<std::size_t>(__builtin_ctzll(x));
    return p < n ? p : n;
  }
  // The first position >= i not holding c (or n).
  std::size_t next_clear(std::size_t i) const {
    std::size_t k = i / 64;
    if (k >= words()) return n;
    std::uint64_t x = ~w[k] & (~0ULL << (i % 64));
    while (x == 0) {
      if (++k == words()) return n;
      x = ~w[k];
    }
    std::size_t p = k * 64 + static_cast<std::size_t>(__builtin_ctzll(x));
    return p < n ? p : n;
  }
};

// Copies n bytes in blocks of 16; both sides have room for the overshoot.
inline void move_blocks(char *to, const char *from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
}

// ---- Runs by arithmetic, for L of 2 and 3 --------------------------------------
// Which copies of c survive can also be told for all places of a word at
// once. Place p of a run (i = p - start of the run) is kept when i % L < m,
// or when its group of L is the run's last, incomplete one, that is when
// the run ends within the next L - 1 - i % L places: that keeps
// (k / L) * m + k % L of a run of k. Runs are told apart by the class of
// their start modulo L: adding the start bits of one class to the bitmap
// carries through exactly the runs of that class.

// Set bits of x, without relying on a popcount instruction.
inline int ones(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

template <std::size_t L>
constexpr std::uint64_t every(std::size_t r) {
  std::uint64_t x = 0;
  for (std::size_t b = r; b < 64; b += L) x |= 1ULL << b;
  return x;
}

template <std::size_t L>
struct Runs {
  std::size_t m;        // copies of c that replace L of them
  bool open = false;    // the last word ended inside a run
  std::size_t cls = 0;  // ... whose start was of this class
  int groups = 0;       // groups of L completed: the replacements

  // Which bytes of word k to keep; M marks c in it, next in the word after.
  std::uint64_t keep(std::size_t k, std::uint64_t M, std::uint64_t next) {
    // P[j]: the bits of this word at absolute places == j (mod L).
    constexpr std::uint64_t pattern[3] = {every<L>(0), every<L>(1), L > 2 ? every<L>(2) : 0};
    const std::size_t phase = (64 * k) % L;
    std::uint64_t P[L];
    for (std::size_t j = 0; j < L; ++j) P[j] = pattern[(j + L - phase) % L];
    auto at = [&](std::size_t j) { return P[j % L]; };

    const std::uint64_t S = M & ~((M << 1) | (open ? 1 : 0));
    std::uint64_t R[L];
    for (std::size_t j = 0; j < L; ++j) {
      std::uint64_t Sj = S & at(j);
      if (open && cls == j) Sj |= M & 1;  // the run that came in started in class j
      R[j] = M & ~(M + Sj);
    }
    std::uint64_t keep = ~M;
    for (std::size_t d = 0; d < L; ++d) {
      std::uint64_t D = 0;  // places with i % L == d
      for (std::size_t j = 0; j < L; ++j) D |= R[j] & at(j + d);
      if (d == L - 1) groups += ones(D);
      if (d < m) {
        keep |= D;
      } else if (d + 1 < L) {
        // Kept only if the run ends within the next L - 1 - d places.
        std::uint64_t goes_on = ~0ULL;
        for (std::size_t t = 1; t <= L - 1 - d; ++t) goes_on &= (M >> t) | (next << (64 - t));
        keep |= D & ~goes_on;
      }
    }
    open = (M >> 63) & 1;
    if (open)
      for (std::size_t j = 0; j < L; ++j)
        if ((R[j] >> 63) & 1) cls = j;
    return keep;
  }
};

// Where c stands in the first cap bytes at p (at most 128), up to the
// text's NUL.
struct Marks {
  std::uint64_t c[2] = {0, 0};  // bit b of the 128: str[b] is c
  std::size_t len = 0;          // bytes before the NUL
  bool end = false;             // the NUL lies within the buffer
};

[[gnu::always_inline]] inline Marks mark(const char *p, std::size_t cap, char c) {
  Marks m;
  std::size_t b = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, into two words kept in registers.
  const __m128i want = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  std::uint64_t word = 0;
  for (; b + 16 <= cap; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + b));
    std::uint64_t hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if (nul != 0) {
      const auto z = static_cast<unsigned>(__builtin_ctz(nul));
      word |= (hits & ((1u << z) - 1)) << (b % 64);
      if (b < 64) {
        m.c[0] = word;
      } else {
        m.c[1] = word;
      }
      m.len = b + z;
      m.end = true;
      return m;
    }
    word |= hits << (b % 64);
    if (b % 64 == 48) {
      m.c[b / 64] = word;
      word = 0;
    }
  }
  if (b % 64 != 0) m.c[b / 64] = word;
#endif
  for (; b < cap; ++b) {
    if (p[b] == '\0') {
      m.len = b;
      m.end = true;
      return m;
    }
    m.c[b / 64] |= static_cast<std::uint64_t>(p[b] == c) << (b % 64);
  }
  m.len = cap;
  return m;
}

// The same for one word: the first 64 bytes at p, of which at most avail
// may be read.
std::uint64_t mark_word(const char *p, std::size_t avail, char c) { return mark(p, avail < 64 ? avail : 64, c).c[0]; }

// Moves the bytes of in[0, n) whose keep bit is set to out, in order, and
// returns how many. out <= in: a group of eight is read before anything is
// written over it, and a write never reaches past the group just read.
using PackFn = std::size_t (*)(const char *in, std::size_t n, std::uint64_t keep, char *out);

std::size_t pack_plain(const char *in, std::size_t n, std::uint64_t keep, char *out) {
  char *o = out;
  for (std::size_t b = 0; b < n; ++b) {
    const char byte = in[b];
    *o = byte;
    o += (keep >> b) & 1;
  }
  return static_cast<std::size_t>(o - out);
}

#if defined(__x86_64__) || defined(__i386__)
// For each byte mask, the places of its set bits in order: the shuffle that
// gathers the kept bytes of a group of eight.
struct PackTable {
  alignas(16) unsigned char index[256][8];
  unsigned char count[256];  // set bits of each mask
  PackTable() {
    for (int x = 0; x < 256; ++x) {
      count[x] = static_cast<unsigned char>(ones(static_cast<std::uint64_t>(x)));
      int k = 0;
      for (int b = 0; b < 8; ++b)
        if (x & (1 << b)) index[x][k++] = static_cast<unsigned char>(b);
      while (k < 8) index[x][k++] = 0x80;
    }
  }
};
const PackTable pack_table;

__attribute__((target("ssse3"))) std::size_t pack_shuffle(const char *in, std::size_t n, std::uint64_t keep,
                                                          char *out) {
  char *o = out;
  std::size_t g = 0;
  for (; g + 8 <= n; g += 8) {
    const unsigned x = static_cast<unsigned>((keep >> g) & 0xFF);
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + g));
    __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pack_table.index[x]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, order));
    o += pack_table.count[x];
  }
  if (g == n) return static_cast<std::size_t>(o - out);
  return static_cast<std::size_t>(o - out) + pack_plain(in + g, n - g, keep >> g, o);
}

PackFn choose_pack() { return __builtin_cpu_supports("ssse3") ? pack_shuffle : pack_plain; }
#else
PackFn choose_pack() { return pack_plain; }
#endif

const PackFn pack = choose_pack();

// The n bytes at str squeezed in place, a word of 64 at a time: the next
// word is marked before this one is packed, so its bytes are read intact.
template <std::size_t L>
int squeeze_by_classes(char *str, std::size_t n, char c, std::size_t m) {
  Runs<L> runs{m};
  const std::size_t words = (n + 63) / 64;
  auto span = [&](std::size_t k) { return n - 64 * k < 64 ? n - 64 * k : 64; };
  std::uint64_t next = mark_word(str, span(0), c);
  std::size_t len = 0;
  for (std::size_t k = 0; k < words; ++k) {
    const std::uint64_t here = next;
    next = k + 1 < words ? mark_word(str + 64 * (k + 1), span(k + 1), c) : 0;
    len += pack(str + 64 * k, span(k), runs.keep(k, here, next), str + len);
  }
  str[len] = '\0';
  return runs.groups;
}

// ---- Run by run, for any L -------------------------------------------------------

int squeeze_by_runs(const char *in, std::size_t n, const std::uint64_t *bits, char c, std::size_t L, std::size_t m,
                    char *out, std::size_t &out_len) {
  const Bits runs{bits, n};
  char cs[16];
  std::memset(cs, c, sizeof cs);
  // k / L by a multiplication: exact for k < 65536 and L < 256.
  const std::uint32_t inverse = (1u << 24) / static_cast<std::uint32_t>(L) + 1;
  char *o = out;
  int count = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = runs.next_set(i);  // the next run starts here
    move_blocks(o, in + i, j - i);
    o += j - i;
    if (j >= n) break;
    const std::size_t e = runs.next_clear(j);
    const std::size_t k = e - j;
    const std::size_t q = k < 65536 && L < 256 ? (k * inverse) >> 24 : k / L;
    const std::size_t keep = q * m + (k - q * L);
    for (std::size_t t = 0; t < keep; t += 16) std::memcpy(o + t, cs, 16);
    o += keep;
    count += static_cast<int>(q);
    i = e;
  }
  out_len = static_cast<std::size_t>(o - out);
  return count;
}

// ---- Short texts in known buffers ---------------------------------------------
// A text whose buffer of cap bytes (at most 128) is known is marked whole, in
// two words read straight from the buffer; the runs of L or more are found
// with a few shifts, and only what lies after the first of them moves.
// Nothing is written when nothing changes, nor past the text's NUL.


inline std::size_t lowest(std::uint64_t x) { return static_cast<std::size_t>(__builtin_ctzll(x)); }

#if defined(__x86_64__) || defined(__i386__)
// Runs of two or three, by arithmetic on all places at once, then packed
// eight bytes at a time: no branch that depends on the text but the loop
// over its groups. Place i of a run that starts at s has the offset
// d = (i - s) % L. A run keeps the places with d < m of every full group of
// L, and its last group whole when that is incomplete: for L = 2 the last
// place if it has d = 0; for L = 3 the last place if it has d = 1, and the
// last two places if they have d = 0. Runs are told apart by the class of
// their start modulo L: adding the starts of one class to the marks carries
// through exactly the runs of that class. Each full group has one place
// with d = L - 1: those count the replacements.
using Wide = unsigned __int128;

constexpr Wide every_place(unsigned L, unsigned r) {
  Wide x = 0;
  for (unsigned b = r; b < 128; b += L) x |= static_cast<Wide>(1) << b;
  return x;
}

// The bytes of the group of eight at in whose bits are set in x, to o; the
// group is read before anything is written over it.
__attribute__((target("ssse3"))) inline char *pack_group(char *o, const char *in, unsigned x) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pack_table.index[x]));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, order));
  return o + pack_table.count[x];
}

template <unsigned L>
__attribute__((target("ssse3"))) int squeeze_by_classes_short(char *str, std::size_t len, std::uint64_t M0,
                                                              std::uint64_t M1, std::size_t m) {
  const Wide M = static_cast<Wide>(M1) << 64 | M0;  // clear from len on
  Wide R = M & (M >> 1);
  if (L == 3) R &= M >> 2;
  if (R == 0) return 0;  // no run of L: nothing changes, nothing is written

  constexpr Wide P0 = every_place(L, 0), P1 = every_place(L, 1), P2 = L > 2 ? every_place(L, 2) : 0;
  const Wide starts = M & ~(M << 1);
  // The runs that start in each class, and their places by offset d.
  const Wide R0 = M & ~(M + (starts & P0)), R1 = M & ~(M + (starts & P1));
  Wide C[L];
  if constexpr (L == 2) {
    C[0] = (R0 & P0) | (R1 & P1);
    C[1] = M & ~C[0];
  } else {
    const Wide R2 = M & ~(M + (starts & P2));
    C[0] = (R0 & P0) | (R1 & P1) | (R2 & P2);
    C[1] = (R0 & P1) | (R1 & P2) | (R2 & P0);
    C[2] = M & ~(C[0] | C[1]);
  }
  const Wide last = M & ~(M >> 1);
  Wide kept = L == 2 ? C[0] & last : (C[0] & (last | (M & (last >> 1)))) | (C[1] & last);
  kept |= m >= 1 ? C[0] : 0;
  if (L == 3) kept |= m >= 2 ? C[1] : 0;
  const Wide keep = ~M | kept;

  const auto k0 = static_cast<std::uint64_t>(keep), k1 = static_cast<std::uint64_t>(keep >> 64);
  // Bytes before the first one dropped stay where they are.
  const std::size_t first = k0 != ~0ULL ? lowest(~k0) : 64 + lowest(~k1);
  std::size_t g = first / 8 * 8;
  char *o = str + g;
  for (; g + 8 <= len && g < 64; g += 8) o = pack_group(o, str + g, static_cast<unsigned>(k0 >> g) & 0xFF);
  for (; g + 8 <= len; g += 8) o = pack_group(o, str + g, static_cast<unsigned>(k1 >> (g - 64)) & 0xFF);
  std::uint64_t rest = g < 64 ? k0 >> g : k1 >> (g - 64);  // the last few bytes' bits
  for (; g < len; ++g, rest >>= 1) {
    const char byte = str[g];
    *o = byte;
    o += rest & 1;
  }
  *o = '\0';
  const Wide groups = C[L - 1];
  return ones(static_cast<std::uint64_t>(groups)) + ones(static_cast<std::uint64_t>(groups >> 64));
}

const bool has_ssse3 = __builtin_cpu_supports("ssse3");
#endif

// -1 when the buffer holds no NUL. L is below 256, and inverse is
// 2^24 / L + 1, so that k / L is (k * inverse) >> 24 for every k below 65536.
int squeeze_short(char *str, std::size_t cap, char c, std::size_t L, std::uint32_t inverse, std::size_t m) {
  const Marks marks = mark(str, cap, c);
  if (!marks.end) return -1;
  const std::size_t len = marks.len;
  if (L > len) return 0;
  const std::uint64_t M0 = marks.c[0], M1 = marks.c[1];  // both clear at the NUL
#if defined(__x86_64__) || defined(__i386__)
  if (has_ssse3 && L == 2) return squeeze_by_classes_short<2>(str, len, M0, M1, m);
  if (has_ssse3 && L == 3) return squeeze_by_classes_short<3>(str, len, M0, M1, m);
#endif

  // Bit i of R: L copies of c stand from i on (doubling the span each step).
  std::uint64_t R0 = M0, R1 = M1;
  for (std::size_t have = 1; have < L && (R0 | R1) != 0;) {
    const std::size_t step = have < L - have ? have : L - have;  // 1 to 63: L <= len < 128
    R0 &= (R0 >> step) | (R1 << (64 - step));
    R1 &= R1 >> step;
    have += step;
  }
  // The first place of each run of L or more.
  std::uint64_t S0 = R0 & ~(R0 << 1), S1 = R1 & ~((R1 << 1) | (R0 >> 63));
  if ((S0 | S1) == 0) return 0;

  int count = 0;
  std::size_t w = 0, r = 0;  // the text is rewritten from w on, read from r on
  bool moving = false;
  auto shorten = [&](std::size_t s, std::size_t e) {  // the run [s, e)
    const std::size_t k = e - s, q = (k * inverse) >> 24, keep = q * m + (k - q * L);
    count += static_cast<int>(q);
    if (moving) {
      std::memmove(str + w, str + r, s + keep - r);
      w += s + keep - r;
    } else {
      w = s + keep;
      moving = true;
    }
    r = e;
  };
  for (; S0 != 0; S0 &= S0 - 1) {
    const std::size_t s = lowest(S0);
    const std::uint64_t after = ~M0 & (~0ULL << s);
    shorten(s, after != 0 ? lowest(after) : 64 + lowest(~M1));
  }
  for (; S1 != 0; S1 &= S1 - 1) {
    const std::size_t s = lowest(S1);
    shorten(64 + s, 64 + lowest(~M1 & (~0ULL << s)));
  }
  std::memmove(str + w, str + r, len + 1 - r);  // with the NUL
  return count;
}

// -1 when the heap is exhausted (the caller then takes the plain way).
[[gnu::noinline]] int squeeze(char *str, char c, std::size_t L, std::size_t m) {
  char *start = std::strchr(str, c);
  if (!start) return 0;
  const std::size_t n = std::strlen(start);
  if (L == 2) return squeeze_by_classes<2>(start, n, c, m);
  if (L == 3) return squeeze_by_classes<3>(start, n, c, m);

  const std::size_t words = (n + 63) / 64;
  const std::size_t padded = words * 64 + kPad;
  alignas(16) char in_stack[kOnStack + kPad], out_stack[kOnStack + kPad];
  std::uint64_t bits_stack[kOnStack / 64 + 1];
  char *in = in_stack, *out = out_stack;
  std::uint64_t *bits = bits_stack;
  void *heap = nullptr;
  if (n > kOnStack) {
    heap = mem::alloc(2 * padded + (n / 64 + 1) * sizeof(std::uint64_t));
    if (!heap) return -1;
    in = static_cast<char *>(heap);
    out = in + padded;
    bits = reinterpret_cast<std::uint64_t *>(out + padded);
  }
  std::memcpy(in, start, n);
  std::memset(in + n, 0, words * 64 + 16 - n);  // what the block moves read past n
  for (std::size_t k = 0; k < words; ++k) bits[k] = mark_word(in + 64 * k, n - 64 * k, c);
  std::size_t len = 0;
  int count = squeeze_by_runs(in, n, bits, c, L, m, out, len);
  std::memcpy(start, out, len);
  start[len] = '\0';
  mem::release(heap);
  return count;
}

}  // namespace

int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap) {
  if (p.literal_len <= 0) return -1;
  const char c = p.literal[0];
  std::size_t rep_len = 0;
  bool rep_run = true;  // the template is copies of c
  for (char r; (r = rep[rep_len]) != '\0'; ++rep_len) {
    if (r == '&' || r == '\\') return -1;
    rep_run = rep_run && r == c;
  }
  const auto len = static_cast<std::size_t>(p.literal_len);
  if (rep_len > len) return -1;

  if (len == 1 && rep_len == 1) {
    if (cap <= 128) {
      int n = translate_short(str, cap, c, rep[0]);
      if (n >= 0) return n;
    }
    return translate(str, c, rep[0]);
  }
  if (p.literal_run && rep_run && rep_len < len) {
    int n = cap <= 128 && len < 256 ? squeeze_short(str, cap, c, len, p.literal_inverse, rep_len) : -1;
    if (n < 0) n = squeeze(str, c, len, rep_len);
    if (n >= 0) return n;
  }
  return shrink_in_place(p.literal, len, rep, rep_len, str);
}

}  // namespace awk
