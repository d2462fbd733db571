// Field splitting and record input.
#include <cstring>

#include "internal.h"
#include "search.h"

namespace awk {
namespace {

// Stores a copy of [f, f + n) in slot, reusing its string.
bool store(char *&slot, const char *f, std::size_t n) {
  auto *p = static_cast<char *>(mem::grow(slot, n + 1));
  if (!p) return false;  // the slot keeps its old string
  std::memcpy(p, f, n);
  p[n] = '\0';
  slot = p;
  return true;
}

// Moves c past every separator that starts right at it. A separator that
// matches nothing does not move it. Returns the last search's match (none
// when the heap ran out, which ms then says).
Span skip_separators(MatchState &ms, const char *&c, const Program &pat) {
  for (;;) {
    const Span f = search(ms, pat, c, c);
    if (f.at != c || f.length() == 0) return f;
    c = f.end;
  }
}

// Splits s into a (slots entries); NF fields, or -1 when the heap ran out.
// The searches all read the copy of s, so they share one search state.
int split_fields(const char *s, char **a, int slots, const Program &pat) {
  NF = 0;
  char *copy = mem::dup(s);
  if (!copy) return -1;
  mem::release(a[0]);
  a[0] = copy;  // s may have been a[0]: scan the copy

  int nf = 0;
  const char *c = copy;
  const char *end = copy + std::strlen(copy);
  MatchState ms(classic_scratch(), classic_tuning());
  ms.begin(copy, pat.has_begin, end);
  while (*c != '\0' && nf + 1 < slots) {
    const Span f = skip_separators(ms, c, pat);
    if (ms.out_of_memory) return -1;
    if (*c == '\0') break;
    // The field runs to the next separator; after a separator that matched
    // nothing at the cursor, it is one character long.
    const char *stop = !f ? end : f.at == c ? c + 1 : f.at;
    if (nf + 2 == slots) {
      // The last slot: if another field follows, this one takes the rest.
      const char *after = stop;
      skip_separators(ms, after, pat);
      if (ms.out_of_memory) return -1;
      if (*after != '\0') stop = end;
    }
    if (!store(a[nf + 1], c, static_cast<std::size_t>(stop - c))) return -1;
    ++nf;
    c = stop;
  }
  NF = nf;
  return nf;
}

// A separator that does not compile, or is not well formed, never matches.
const Program &never() {
  static Program p;
  if (!p.code) analyze("", p);
  return p;
}

// RSTART and RLENGTH are preserved.
int split_with(const char *s, char **a, int slots, const Program &pat) {
  const int rstart = RSTART, rlength = RLENGTH;
  const int n = split_fields(s, a, slots, pat.usable ? pat : never());
  RSTART = rstart;
  RLENGTH = rlength;
  return n < 0 ? 0 : n;
}

}  // namespace

int re_split(const char *s, char **a, int slots, const char *pat) { return split_with(s, a, slots, *analyzed(pat)); }

int re_split(const char *s, char **a, const char *pat) { return re_split(s, a, MAXFIELDS, pat); }

int split(const char *s, char **a, int slots, const char *fs) {
  // A separator that does not compile leaves the empty pattern, which never
  // matches: the whole string is one field.
  const Program *p = compile_cached(fs);
  if (!p && compile_ran_out_of_memory()) {  // not a separator that fails to compile
    NF = 0;
    return 0;
  }
  return split_with(s, a, slots, p ? *p : never());
}

int split(const char *s, char **a, const char *fs) { return split(s, a, MAXFIELDS, fs); }

int getline(TextStream *infile) {
  char record[RECSIZE + 1];
  if (!text_gets(record, RECSIZE, infile)) return -1;
  if (char *nl = std::strchr(record, '\n')) *nl = '\0';
  const Program &fs = *analyzed(FS_PAT ? FS_PAT : "");
  // Into a table of its own first: when the heap runs out, FIELDS and NF
  // stay as they were.
  char *fresh[MAXFIELDS] = {};
  const int nf_was = NF;
  const int rstart = RSTART, rlength = RLENGTH;
  const int n = split_fields(record, fresh, MAXFIELDS, fs.usable ? fs : never());
  RSTART = rstart;
  RLENGTH = rlength;
  if (n < 0) {
    for (char *f : fresh) mem::release(f);
    NF = nf_was;
    return -1;
  }
  for (int i = 0; i <= n; ++i) {
    mem::release(FIELDS[i]);
    FIELDS[i] = fresh[i];
  }
  return 0;
}

}  // namespace awk
