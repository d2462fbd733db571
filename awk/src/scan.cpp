// Scanning the subject fast (see scan.h).
#include "scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace awk {
namespace {

// The first place of lit (len >= 2 bytes) in [s, end): candidates are found
// sixteen at a time by their first and last bytes, then compared.
const char *find_by_ends(const char *s, const char *end, const char *lit, std::size_t len) {
  const auto n = static_cast<std::size_t>(end - s);
  if (n < len) return nullptr;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(lit[0]), last = _mm_set1_epi8(lit[len - 1]);
  for (; i + len - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + len - 1));
    auto hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (hits != 0) {
      // Compared in place: a call here would cost the loop its registers.
      const char *c = s + i + static_cast<unsigned>(__builtin_ctz(hits));
      std::size_t k = 1;
      while (k + 1 < len && c[k] == lit[k]) ++k;
      if (k + 1 >= len) return c;
      hits &= hits - 1;
    }
  }
#endif
  for (; i + len <= n; ++i)
    if (s[i] == lit[0] && std::memcmp(s + i, lit, len) == 0) return s + i;
  return nullptr;
}

}  // namespace

// Looks first for the string's rarest byte, which in most text seldom turns
// up where the string does not, so that the search runs at the speed of
// strchr or memchr. When it turns up too often, the rest is searched by
// first and last bytes.
namespace {

// The rest of a search whose text's end is not known, from lo on, where q
// is the farthest byte read so far: in windows that double, each first
// checked for the text's NUL (which then is end), so that a search reads at
// most about twice as far as its match, and a loop of searches that each
// begin after the last match stays linear.
const char *find_in_windows(const char *s, const char *q, const char *lo, const char *&end, const char *lit,
                            std::size_t len) {
  std::size_t w = 2 * static_cast<std::size_t>(q - s) + 64;
  for (;;) {
    if (const auto *nul = static_cast<const char *>(std::memchr(q, '\0', w))) {
      end = nul;
      return find_by_ends(lo, end, lit, len);
    }
    const char *hi = q + w;
    if (const char *m = find_by_ends(lo, hi, lit, len)) return m;
    if (static_cast<std::size_t>(hi - lo) >= len) lo = hi - (len - 1);  // a match may straddle the windows
    q = hi;
    w *= 2;
  }
}

}  // namespace

namespace {

// The search with the text's end known (Sized) or not: two loops, so that
// neither asks at every candidate which kind of text it is in.
template <bool Sized>
[[gnu::noinline]] const char *find_literal_in(const char *s, const char *&end, const Program &p) {
  const char *lit = p.literal;
  const auto len = static_cast<std::size_t>(p.literal_len);
  const auto k = static_cast<std::size_t>(p.rare);
  // The rare byte cannot stand before offset k; make sure s has k bytes.
  if constexpr (Sized) {
    if (static_cast<std::size_t>(end - s) < len) return nullptr;
  } else {
    for (std::size_t i = 0; i < k; ++i)
      if (s[i] == '\0') return nullptr;
  }
  const char *from = s + k;
  for (int misses = 0;; ++misses) {
    const char *q = Sized ? static_cast<const char *>(std::memchr(from, lit[k], static_cast<std::size_t>(end - from)))
                          : std::strchr(from, lit[k]);  // lit holds no NUL
    if (!q) return nullptr;
    const char *start = q - k;
    if constexpr (Sized) {
      if (static_cast<std::size_t>(end - start) < len) return nullptr;
    }
    // Compared in place: most candidates differ within a byte or two.
    std::size_t i = 0;
    while (i < len && start[i] == lit[i]) ++i;  // without a known end, stops at the text's NUL
    if (i == len) return start;
    if (misses == 16) {
      if constexpr (Sized) return find_by_ends(start + 1, end, lit, len);
      return find_in_windows(s, q, start + 1, end, lit, len);
    }
    from = q + 1;
  }
}

}  // namespace

const char *find_literal(const char *s, const char *&end, const Program &p) {
  return end ? find_literal_in<true>(s, end, p) : find_literal_in<false>(s, end, p);
}

long Words::longest_at(const char *c, const char *end) const {
  if (few > 0) {
    long best = -1;
    each_few_at(c, end, [&best](std::size_t n) {
      if (static_cast<long>(n) > best) best = static_cast<long>(n);
      return true;
    });
    return best;
  }
  if (end) return set.longest_at(c, end);
  // A text that ends at its NUL, which no word of a classic program holds:
  // no word reads past it.
  return set.longest_at(c, c + strnlen(c, longest));
}

}  // namespace awk
