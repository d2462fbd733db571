// Field splitting and record input.
#include <cstring>

#include "internal.h"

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
// matches nothing does not move it. Returns the last search's match (or null).
// out_of_memory is set when a search gave up for want of memory.
const char *skip_separators(const char *&c, const Program &pat, const char *end, bool &out_of_memory) {
  for (;;) {
    const char *f = search(c, pat, end);
    out_of_memory = out_of_memory || search_ran_out_of_memory();
    if (f != c || RLENGTH == 0) return f;
    c += RLENGTH;
  }
}

// Splits s into a (slots entries); NF fields, or -1 when the heap ran out.
int split_fields(const char *s, char **a, int slots, const Program &pat) {
  const int rstart = RSTART, rlength = RLENGTH;
  NF = 0;
  char *copy = mem::dup(s);
  if (!copy) return -1;
  mem::release(a[0]);
  a[0] = copy;  // s may have been a[0]: scan the copy

  int nf = 0;
  const char *c = copy;
  const char *end = copy + std::strlen(copy);
  bool out_of_memory = false;
  auto fail = [&] {
    RSTART = rstart;
    RLENGTH = rlength;
    return -1;
  };
  while (*c != '\0' && nf + 1 < slots) {
    const char *f = skip_separators(c, pat, end, out_of_memory);
    if (out_of_memory) return fail();
    if (*c == '\0') break;
    // The field runs to the next separator; after a separator that matched
    // nothing at the cursor, it is one character long.
    const char *stop = f == nullptr ? end : f == c ? c + 1 : f;
    if (nf + 2 == slots) {
      // The last slot: if another field follows, this one takes the rest.
      const char *after = stop;
      skip_separators(after, pat, end, out_of_memory);
      if (out_of_memory) return fail();
      if (*after != '\0') stop = end;
    }
    if (!store(a[nf + 1], c, static_cast<std::size_t>(stop - c))) return fail();
    ++nf;
    c = stop;
  }
  NF = nf;
  RSTART = rstart;
  RLENGTH = rlength;
  return nf;
}

// A separator that does not compile, or is not well formed, never matches.
const Program &never() {
  static Program p;
  if (!p.code) analyze("", p);
  return p;
}

int split_with(const char *s, char **a, int slots, const Program &pat) {
  int n = split_fields(s, a, slots, pat.usable ? pat : never());
  return n < 0 ? 0 : n;
}

}  // namespace

int re_split(const char *s, char **a, int slots, const char *pat) {
  Program p;
  analyze(pat, p);
  return split_with(s, a, slots, p);
}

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
  Program fs;
  analyze(FS_PAT ? FS_PAT : "", fs);
  // Into a table of its own first: when the heap runs out, FIELDS and NF
  // stay as they were.
  char *fresh[MAXFIELDS] = {};
  const int nf_was = NF;
  const int n = split_fields(record, fresh, MAXFIELDS, fs.usable ? fs : never());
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
