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

// Marks where c stands in in[0, n); in is padded with zeros to a multiple of
// 64 bytes past n, and c is not 0, so the bits past n come out 0.
void mark(const char *in, std::size_t n, char c, std::uint64_t *bits) {
  for (std::size_t k = 0; k * 64 < n; ++k) {
    const char *p = in + k * 64;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    std::uint64_t x = 0;
    for (int j = 0; j < 4; ++j) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
      x |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, want))))
           << (16 * j);
    }
    bits[k] = x;
#else
    std::uint64_t x = 0;
    for (int j = 0; j < 64; ++j) x |= static_cast<std::uint64_t>(p[j] == c) << j;
    bits[k] = x;
#endif
  }
}

// Copies n bytes in blocks of 16; both sides have room for the overshoot.
inline void move_blocks(char *to, const char *from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
}

// -1 when the heap is exhausted (the caller then takes the plain way).
int squeeze(char *str, char c, std::size_t L, std::size_t m) {
  char *start = std::strchr(str, c);
  if (!start) return 0;
  const std::size_t n = std::strlen(start);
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
  std::memset(in + n, 0, words * 64 + 16 - n);  // what mark and move_blocks read past n
  mark(in, n, c, bits);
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
  const std::size_t len = static_cast<std::size_t>(o - out);
  std::memcpy(start, out, len);
  start[len] = '\0';
  mem::release(heap);
  return count;
}

}  // namespace

int replace_literal(const Program &p, const char *rep, char *str) {
  if (p.literal_len <= 0) return -1;
  std::size_t rep_len = 0;
  for (; rep[rep_len] != '\0'; ++rep_len)
    if (rep[rep_len] == '&' || rep[rep_len] == '\\') return -1;
  const std::size_t len = static_cast<std::size_t>(p.literal_len);
  if (rep_len > len) return -1;
  const char *lit = p.literal;

  if (len == 1 && rep_len == 1) return translate(str, lit[0], rep[0]);

  const char c = lit[0];
  bool runs = true;
  for (std::size_t i = 1; i < len && runs; ++i) runs = lit[i] == c;
  for (std::size_t i = 0; i < rep_len && runs; ++i) runs = rep[i] == c;
  if (runs && rep_len < len) {
    int n = squeeze(str, c, len, rep_len);
    if (n >= 0) return n;
  }
  return shrink_in_place(lit, len, rep, rep_len, str);
}

}  // namespace awk
