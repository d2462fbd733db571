// The search loop and what makes it fast without changing a result:
//
// - Each compiled pattern is looked at once before the search (analyze): a
//   pattern made only of characters is searched for with strstr; a pattern
//   whose matches must start with a given byte, or a byte of a set, skips
//   the start positions where no match can begin; a pattern that begins
//   with "^" is tried at offset 0 only, the one place "^" holds.
// - The text forms (match, sub, gsub, split) compile their pattern text
//   through a small cache keyed by the text, so that a loop calling gsub
//   with the same patterns compiles each of them once.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace awk {
namespace {

unsigned count(const char *item) { return static_cast<unsigned char>(item[1]); }

// Where skip_term stops when started at p (p inside a NUL-terminated code).
const char *skip_alternative(const char *p) { return skip_term(p); }

// Adds to set every byte that can begin a match of the code from p on.
// False when a match could begin with anything, or be empty.
bool first_bytes(const char *p, unsigned char *set) {
  while (*p == 'e' || *p == '^') ++p;  // these consume nothing
  switch (*p) {
    case 'c':
      set[static_cast<unsigned char>(p[1])] = 1;
      return true;
    case '[':
      for (unsigned i = 0; i < count(p); ++i) set[static_cast<unsigned char>(p[2 + i])] = 1;
      return true;
    case ']': {
      unsigned char not_in[256] = {};
      for (unsigned i = 0; i < count(p); ++i) not_in[static_cast<unsigned char>(p[2 + i])] = 1;
      for (int c = 1; c < 256; ++c)
        if (!not_in[c]) set[c] = 1;
      return true;
    }
    case '+': {
      // A "+" closure starts with its body; a single-character body tells.
      const char *body = p + 2;
      unsigned n = count(p);
      char op = *body;
      bool single = (op == 'c' && n == 2) || ((op == '[' || op == ']') && n == 2 + count(body));
      return single && first_bytes(body, set);
    }
    case '|': {
      // The first alternative (with what follows the alternation), or the
      // pattern from where the first alternative's walk stopped. When the
      // first alternative itself begins with an alternation, that one runs
      // on into what follows the outer one, which the code as it lies does
      // not show: then nothing is known.
      const char *q = p + 1;
      const char *lead = q;
      while (*lead == 'e' || *lead == '^') ++lead;
      if (*lead == '|') return false;
      return first_bytes(q, set) && first_bytes(skip_alternative(q), set);
    }
    default:
      return false;
  }
}

// ---- The compile cache -----------------------------------------------------------

constexpr std::size_t kMaxText = 256;  // longer pattern texts are compiled afresh
constexpr unsigned kEntries = 64;      // direct-mapped by a hash of the text

struct Entry {
  std::size_t len = 0;  // of the text
  char text[kMaxText + 1] = {};
  bool compiles = false;
  std::size_t re_ptr_offset = 0;  // where compiling left _re_ptr
  char code[PATSIZE] = {};
  Program program;
  bool used = false;
};

Entry cache[kEntries];

// Pattern texts are short: compare them in place rather than through a call.
inline bool same_text(const char *a, const char *b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A pattern text too long for the cache: compiled into this, every time.
char uncached_code[PATSIZE];
Program uncached;

// True when an alternation item lies anywhere in [p, end).
bool has_alternation(const char *p, const char *end) {
  while (p < end) {
    switch (*p) {
      case '|':
        return true;
      case 'c':
        p += 2;
        break;
      case '*':
      case '+':
      case '?':
        if (has_alternation(p + 2, p + 2 + count(p))) return true;
        p += 2 + count(p);
        break;
      case '[':
      case ']':
        p += 2 + count(p);
        break;
      default:
        ++p;
    }
  }
  return false;
}

// Bytes that every match must hold. A match walks every top-level item in
// order, so each top-level "c" item's byte is in it, at or after where the
// match starts; items inside closures and optional items may be skipped. An
// alternation can leave out pieces of what follows it, so a top-level one,
// or one inside an optional item (whose body runs on into the rest of the
// pattern), makes the pattern tell nothing. Closure bodies are matched on
// their own: what they hold does not matter.
void required_bytes(const char *code, Program &p) {
  p.required_count = 0;
  const char *end = code + std::strlen(code);
  for (const char *q = code; q < end;) {
    switch (*q) {
      case '|':
        p.required_count = 0;
        return;
      case 'c': {
        char b = q[1];
        bool seen = false;
        for (int i = 0; i < p.required_count; ++i) seen = seen || p.required[i] == b;
        if (!seen) {
          if (p.required_count == 4) {  // keep the last four: a pattern's end tends to be rarer
            std::memmove(p.required, p.required + 1, 3);
            p.required_count = 3;
          }
          p.required[p.required_count++] = b;
        }
        q += 2;
        break;
      }
      case '?':
        if (has_alternation(q + 2, q + 2 + count(q))) {
          p.required_count = 0;
          return;
        }
        q += 2 + count(q);
        break;
      case '[':
      case ']':
      case '*':
      case '+':
        q += 2 + count(q);
        break;
      default:
        ++q;
    }
  }
}

// A choice among strings of characters at the start of code: "|" s1 "e"
// "|" s2 "e" ... sk "e", each si only "c" items. Collects them into
// p.literal, one after the other (alt_at, alt_len), and returns how many,
// with after where the choice ends; 0 when code does not begin so.
int string_choice(const char *code, Program &p, const char *&after) {
  int n = 0, k = 0;
  const char *q = code;
  for (;;) {
    const bool more = *q == '|';
    if (more) ++q;
    if (k == 64 || *q != 'c') return 0;
    p.alt_at[k] = static_cast<short>(n);
    while (*q == 'c') {
      p.literal[n++] = q[1];
      q += 2;
    }
    p.alt_len[k] = static_cast<short>(n - p.alt_at[k]);
    ++k;
    if (*q++ != 'e') return 0;
    if (!more) break;
  }
  after = q;
  return k;
}

// A pattern that is such a choice (maybe in a group of its own) is matched
// directly. One that begins with it, each string of two or more characters,
// and goes on: every match begins with one of the strings, so its second
// byte is one of theirs.
void choices(const char *code, Program &p) {
  const char *after = nullptr;
  const int k = string_choice(code, p, after);
  if (k < 2) return;
  const char *q = after;
  while (*q == 'e') ++q;  // a group around it all leaves its "e": it consumes nothing
  if (*q == '\0') {
    p.alternatives = k;
    return;
  }
  std::memset(p.second, 0, sizeof p.second);
  for (int i = 0; i < k; ++i) {
    if (p.alt_len[i] < 2) return;
    p.second[static_cast<unsigned char>(p.literal[p.alt_at[i] + 1])] = 1;
  }
  p.has_second = true;
}

// A "*" or "+" closure of one character or class, and nothing after it: what
// follows the repetitions is only "e", which matches anywhere, so the
// closure keeps all of them and a match is the longest run from its start.
void single_run(const char *code, Program &p) {
  if (code[0] != '*' && code[0] != '+') return;
  const char *body = code + 2;
  const unsigned n = count(code);
  const bool single = (body[0] == 'c' && n == 2) || (body[0] == '.' && n == 1) ||
                      ((body[0] == '[' || body[0] == ']') && n == 2 + count(body));
  if (!single) return;
  const char *rest = code + 2 + n;
  const bool alone = std::strcmp(rest, "e") == 0, to_end = std::strcmp(rest, "$e") == 0;
  if (!alone && !to_end) return;
  switch (body[0]) {
    case 'c':
      std::memset(p.in_run, 0, sizeof p.in_run);
      p.in_run[static_cast<unsigned char>(body[1])] = 1;
      break;
    case '.':
      std::memset(p.in_run, 1, sizeof p.in_run);
      break;
    default:
      std::memset(p.in_run, body[0] == ']', sizeof p.in_run);
      for (unsigned i = 0; i < count(body); ++i) p.in_run[static_cast<unsigned char>(body[2 + i])] = body[0] == '[';
  }
  p.in_run[0] = 0;
  if (alone) {
    p.run = code[0];
  } else {
    p.run_to_end = true;
  }
}

// How common a byte is in text, roughly: higher is more common.
int commonness(unsigned char c) {
  static const char by_frequency[] =  // most common last
      "QJZXVKWYFBGHMPDUCLSNTOIRAE0123456789qjzxvkbpygfwmucldrhsnioate \n";
  const char *at = std::strchr(by_frequency, c);
  return at && c != 0 ? static_cast<int>(at - by_frequency) + 1 : 0;
}

// Which byte of a string to look for first: the one least common in text.
int rarest(const char *lit, int len) {
  int best = 0;
  for (int i = 1; i < len; ++i)
    if (commonness(static_cast<unsigned char>(lit[i])) < commonness(static_cast<unsigned char>(lit[best]))) best = i;
  return best;
}

// The first place of lit (len >= 2 bytes) in [s, end): candidates are found
// sixteen at a time by their first and last bytes, then compared.
const char *find_literal(const char *s, const char *end, const char *lit, std::size_t len) {
  const std::size_t n = static_cast<std::size_t>(end - s);
  if (n < len) return nullptr;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(lit[0]), last = _mm_set1_epi8(lit[len - 1]);
  for (; i + len - 1 + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + len - 1));
    auto hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (hits != 0) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(hits));
      if (std::memcmp(s + i + j + 1, lit + 1, len - 2) == 0) return s + i + j;
      hits &= hits - 1;
    }
  }
#endif
  for (; i + len <= n; ++i)
    if (s[i] == lit[0] && std::memcmp(s + i, lit, len) == 0) return s + i;
  return nullptr;
}

// The same, looking first for the string's rarest byte with strchr, which
// needs no length: in most text the rare byte seldom turns up where the
// string does not, and then the search runs at the speed of strchr. When it
// turns up too often, the rest is searched by first and last bytes.
const char *find_literal_rare(const char *s, const char *end, const Program &p) {
  const char *lit = p.literal;
  const auto len = static_cast<std::size_t>(p.literal_len);
  const std::size_t k = static_cast<std::size_t>(p.rare);
  // The rare byte cannot stand before offset k; make sure s has k bytes.
  for (std::size_t i = 0; i < k; ++i)
    if (s[i] == '\0') return nullptr;
  const char *from = s + k;
  for (int misses = 0;; ++misses) {
    const char *q = std::strchr(from, lit[k]);
    if (!q) return nullptr;
    const char *start = q - k;
    std::size_t i = 0;
    while (i < len && start[i] == lit[i]) ++i;  // lit holds no NUL: stops at the end
    if (i == len) return start;
    if (misses == 16) {
      if (!end) end = q + std::strlen(q);
      return find_literal(start + 1, end, lit, len);
    }
    from = q + 1;
  }
}

}  // namespace

void analyze(const char *code, Program &p) {
  p.code = code;
  p.size = std::strlen(code);
  p.usable = p.size < static_cast<std::size_t>(PATSIZE) && well_formed(code);  // no compiled pattern is longer
  p.anchored = code[0] == '^';
  p.literal_len = 0;
  p.literal_run = false;
  p.rare = 0;
  p.run = 0;
  p.run_to_end = false;
  p.has_second = false;
  p.alternatives = 0;
  p.required_count = 0;
  p.first = -1;
  p.has_set = false;
  p.one_byte = false;
  if (!p.usable) return;

  // Only "c" items and the final "e": a string of characters.
  std::size_t i = 0;
  int n = 0;
  while (i + 1 < p.size && code[i] == 'c') {
    p.literal[n++] = code[i + 1];
    i += 2;
  }
  if (n > 0 && i + 1 == p.size && code[i] == 'e') {
    p.literal_len = n;
    p.literal[n] = '\0';
    p.rare = rarest(p.literal, n);
    p.literal_run = std::strspn(p.literal, p.literal + n - 1) == static_cast<std::size_t>(n);
    p.literal_inverse = n < 256 ? (1u << 24) / static_cast<unsigned>(n) + 1 : 0;
    return;
  }

  if (code[0] == '|') choices(code, p);
  single_run(code, p);
  required_bytes(code, p);
  std::memset(p.set, 0, sizeof p.set);
  if (first_bytes(code, p.set)) {
    int members = 0, last = -1;
    for (int c = 1; c < 256; ++c)
      if (p.set[c]) {
        ++members;
        last = c;
      }
    if (members == 1) {
      p.first = last;
    } else if (members > 1 && members < 255) {
      p.has_set = true;
    }
  }
  // A class and nothing else: every match is one byte, the first of the set.
  p.one_byte = (code[0] == '[' || code[0] == ']') && p.size == 3 + count(code) && code[p.size - 1] == 'e';
}

void release_scratch() {
  for (Entry &e : cache) e.used = false;
  release_match_scratch();
  release_subst_scratch();
}

namespace {

// The entries last used for a few text addresses: a loop that passes the
// same pattern strings again and again skips the hash. The text is compared
// all the same, so a string changed in place is not taken for what it was.
struct Recent {
  const char *re = nullptr;
  Entry *entry = nullptr;
};
constexpr unsigned kRecent = 8;  // slots, by a hash of the address
Recent recent[kRecent];

Recent &recent_slot(const char *re) {
  auto a = reinterpret_cast<std::uintptr_t>(re);
  return recent[(a ^ (a >> 7)) % kRecent];
}

const Program *hit(Entry &e, const char *re) {
  _re_ptr = re + e.re_ptr_offset;
  if (e.compiles) return &e.program;
  forget_compile_out_of_memory();  // the pattern's own fault, whatever an earlier makepat met
  return nullptr;
}

void remember(const char *re, Entry &e) { recent_slot(re) = Recent{re, &e}; }

}  // namespace

namespace {

// A text not found by its address: looked up by its hash, compiled if new.
[[gnu::noinline]] const Program *compile_and_remember(const char *re) {
  // FNV-1a over the text, measuring it on the way.
  std::uint32_t h = 2166136261u;
  std::size_t len = 0;
  for (; re[len] != '\0' && len <= kMaxText; ++len) h = (h ^ static_cast<unsigned char>(re[len])) * 16777619u;
  if (len > kMaxText) {
    if (!makepat(re, uncached_code)) return nullptr;
    analyze(uncached_code, uncached);
    return &uncached;
  }
  Entry &e = cache[(h ^ (h >> 16)) % kEntries];
  if (e.used && e.len == len && same_text(e.text, re, len)) {
    remember(re, e);
    return hit(e, re);
  }
  char code[PATSIZE];
  bool compiles = makepat(re, code) != nullptr;
  if (!compiles && compile_ran_out_of_memory()) return nullptr;  // not the pattern's fault
  e.used = true;
  e.len = len;
  std::memcpy(e.text, re, len + 1);
  e.compiles = compiles;
  e.re_ptr_offset = static_cast<std::size_t>(_re_ptr - re);
  remember(re, e);
  if (!compiles) return nullptr;
  std::memcpy(e.code, code, std::strlen(code) + 1);
  analyze(e.code, e.program);
  return &e.program;
}

}  // namespace

const Program *compile_cached(const char *re) {
  // The common case, a loop passing the same strings: a few compares.
  if (const Recent &r = recent_slot(re); r.re == re && r.entry->used && same_text(r.entry->text, re, r.entry->len + 1))
    return hit(*r.entry, re);
  return compile_and_remember(re);
}

namespace {

bool search_out_of_memory = false;  // the last search gave up for want of memory

const char *found(const char *s, const char *at, int len) {
  RSTART = static_cast<int>(at - s);
  RLENGTH = len;
  _s_end = at + len;
  return at;
}

// The longest of the alternatives that matches at c, or -1. This is what
// the alternation rule gives when every alternative is a plain string: each
// is tried with what follows (nothing), and the match that ends further wins.
// The first byte at or after c that table holds, or the NUL.
const char *first_in(const char *c, const unsigned char *table) {
  while (*c != '\0' && !table[static_cast<unsigned char>(*c)]) ++c;
  return c;
}

int longest_alternative(const char *c, const Program &p) {
  int best = -1;
  for (int k = 0; k < p.alternatives; ++k) {
    const char *a = p.literal + p.alt_at[k];
    int i = 0;
    while (i < p.alt_len[k] && c[i] == a[i]) ++i;  // a holds no NUL: stops at the end
    if (i == p.alt_len[k] && i > best) best = i;
  }
  return best;
}

}  // namespace

bool search_ran_out_of_memory() { return search_out_of_memory; }

const char *search(const char *s, const Program &p, const char *end) {
  search_out_of_memory = false;
  if (!p.usable) {
    // nothing can match
  } else if (p.literal_len == 1 && p.alternatives == 0) {
    if (const char *f = std::strchr(s, p.literal[0])) return found(s, f, 1);
  } else if (p.run == '*') {
    // Matches at the start, with every repetition there is (maybe none).
    const char *e = s;
    if (*e != '\0')
      while (p.in_run[static_cast<unsigned char>(*e)]) ++e;
    if (*s != '\0') return found(s, s, static_cast<int>(e - s));
  } else if (p.run == '+') {
    const char *c = first_in(s, p.in_run);
    if (*c != '\0') {
      const char *e = c + 1;
      while (p.in_run[static_cast<unsigned char>(*e)]) ++e;
      return found(s, c, static_cast<int>(e - c));
    }
  } else if (p.literal_len > 1 && p.alternatives == 0) {
    if (const char *f = find_literal_rare(s, end, p)) return found(s, f, p.literal_len);
  } else if (p.run_to_end) {
    // The closure may keep only what runs on to the end, and "*" takes no
    // repetition only where there is none to take: the match is the run of
    // such bytes the subject ends with, from its first byte.
    const char *e = end ? end : s + std::strlen(s);
    const char *c = e;
    while (c > s && p.in_run[static_cast<unsigned char>(c[-1])]) --c;
    if (c < e) return found(s, c, static_cast<int>(e - c));
  } else if (p.one_byte) {
    const char *c = first_in(s, p.set);
    if (*c != '\0') return found(s, c, 1);
  } else {
    begin_search();
    // Where each required byte next occurs: past the last one, nothing matches.
    const char *next[4] = {};
    for (const char *c = s; *c != '\0'; ++c) {
      if (p.first >= 0) {
        c = std::strchr(c, p.first);
        if (!c) break;
      } else if (p.has_set) {
        c = first_in(c, p.set);
        if (*c == '\0') break;
      }
      if (p.has_second && !p.second[static_cast<unsigned char>(c[1])]) continue;
      if (p.alternatives > 0) {
        int len = longest_alternative(c, p);
        if (len >= 0) return found(s, c, len);
        continue;
      }
      bool hopeless = false;
      for (int i = 0; i < p.required_count && !hopeless; ++i) {
        if (next[i] == nullptr || next[i] < c) next[i] = std::strchr(c, p.required[i]);
        hopeless = next[i] == nullptr;
      }
      if (hopeless) break;
      int r = attempt(c, c - s, p.code, p.size);
      if (r > 0) return found(s, c, static_cast<int>(_s_end - c));
      if (r < 0) search_out_of_memory = true;
      if (r < 0 || p.anchored) break;
    }
  }
  _s_end = nullptr;
  RSTART = RLENGTH = 0;
  return nullptr;
}

const char *re_match(const char *s, const char *pat) {
  Program p;
  analyze(pat, p);
  return search(s, p);
}

char *re_match(char *s, const char *pat) { return const_cast<char *>(re_match(static_cast<const char *>(s), pat)); }

const char *match(const char *s, const char *re) {
  const Program *p = compile_cached(re);
  return p ? search(s, *p) : nullptr;
}

char *match(char *s, const char *re) { return const_cast<char *>(match(static_cast<const char *>(s), re)); }

}  // namespace awk
