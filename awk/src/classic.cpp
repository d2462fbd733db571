// The classic face: the functions of <awk/awklib.h> over the engine. This
// file is the one place that holds the library's globals and writes them
// (RSTART, RLENGTH, NF, FS, FS_PAT, FIELDS, _re_ptr, _s_end), and applies
// the classic sizes (PATSIZE through the compiler's classic mode, SUBSIZE,
// MAXFIELDS, RECSIZE); below it the engine works on spans and knows none of
// them.
//
// A classic subject is a NUL-terminated string whose end is found only
// when a search needs it (search.h): a search that finds its match early
// never reads the rest. Searches share the classic search state (one per
// process, as the globals are), kept from call to call so that hot loops do
// not allocate; so do the results of substitutions.
#include <cerrno>
#include <cstring>
#include <new>

#include "engine.h"
#include "internal.h"

namespace awk {

int RSTART = 0;
int RLENGTH = 0;
int NF = 0;
char *FS = nullptr;
char *FS_PAT = nullptr;
char *FIELDS[MAXFIELDS] = {};
const char *_re_ptr = nullptr;
const char *_s_end = nullptr;

namespace {

// Whether the last makepat (or a parse_ level called on its own) ran out of
// heap.
bool compile_oom = false;

constexpr std::size_t unsized = static_cast<std::size_t>(-1);  // the caller sized the buffer

// Says that the heap ran out, where the result alone cannot (errno).
void out_of_heap() { errno = ENOMEM; }

// The program of a compiled pattern, or of a pattern text; null, with
// errno set when the heap ran out, when there is none.
const Program *of_code(const char *pat) {
  const Program *p = analyzed(pat);
  if (!p) out_of_heap();
  return p;
}
const Program *of_text(const char *re) {
  const Program *p = compile_cached(re);
  if (!p && compile_ran_out_of_memory()) out_of_heap();
  return p;
}

Out &results() {
  static Kept<Out> kept;
  return kept.value;
}
Template &templates() {
  static Kept<Template> kept;
  return kept.value;
}

// The searches of one call on a NUL-terminated text, whose end is found
// when a search needs it, or is known (end).
struct Classic : Search {
  Classic(const Program &p, const char *s, const char *end = nullptr)
      : Search(p, s, end, &classic_scratch(), classic_tuning()) {}
};

// The classic template of replace; false when the heap ran out.
bool classic_template(const char *replace) { return templates().build(replace, Template::Mode::classic); }

// Where the classic decoder leaves _re_ptr after expanding the template: just
// after its last escape, if it has one.
void escapes_read(const char *replace) {
  const long at = templates().after_last_escape();
  if (at >= 0) _re_ptr = replace + at;
}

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

void release_scratch() {
  release_caches();
  classic_scratch().release();
  results().release();
}

// ---- State ---------------------------------------------------------------------------

void awk_init() {
  FS_PAT = nullptr;
  FS = nullptr;
  setfs("[ \t]+");
  NF = RLENGTH = RSTART = 0;
  for (char *&f : FIELDS) f = nullptr;
}

char *setfs(const char *fs) {
  char pat[PATSIZE];
  if (!makepat(fs, pat)) return nullptr;
  char *text = mem::dup(fs);
  char *code = mem::dup(pat);
  if (!text || !code) {
    mem::release(text);
    mem::release(code);
    return nullptr;
  }
  mem::release(FS);
  mem::release(FS_PAT);
  FS = text;
  FS_PAT = code;
  return FS_PAT;
}

// ---- Compiler ------------------------------------------------------------------------

char *makepat(const char *re, char *pat) {
  const char *cursor = re;
  const bool ok = compile_classic(re, re + std::strlen(re), pat, &cursor, &compile_oom);
  _re_ptr = cursor;
  return ok ? pat : nullptr;
}

namespace {
char *level(ClassicLevel l) {
  const char *cursor = _re_ptr;
  bool oom = false;
  char *code = compile_classic_level(l, _re_ptr, &cursor, &oom);
  _re_ptr = cursor;
  if (oom) compile_oom = true;
  return code;
}
}  // namespace

char *parse_expression() { return level(ClassicLevel::expression); }
char *parse_term() { return level(ClassicLevel::term); }
char *parse_factor() { return level(ClassicLevel::factor); }
char *parse_ccl() { return level(ClassicLevel::ccl); }

char parse_escape() {
  // An escape is at most three characters long: no need to measure the rest.
  const char *p = _re_ptr;
  const char c = decode_escape(p, p + strnlen(p, 3));
  _re_ptr = p;
  return c;
}

bool compile_ran_out_of_memory() { return compile_oom; }
void forget_compile_out_of_memory() { compile_oom = false; }
void note_compile_out_of_memory() { compile_oom = true; }

// ---- Matching --------------------------------------------------------------------------

namespace {
[[gnu::noinline]] Span leftmost_by_matcher(const Program &p, const char *s) {
  Classic search(p, s);
  const Span m = first_match(search);
  if (search.failed()) out_of_heap();
  return m;
}

// The leftmost match of p in s. A scan needs no search state: it is made
// only for the matcher.
inline Span leftmost(const Program &p, const char *s) {
  if (needs_matcher(p, classic_tuning())) return leftmost_by_matcher(p, s);
  const char *end = nullptr;
  return scan(p, s, end);
}

inline const char *search_for(const Program &p, const char *s) { return report(s, leftmost(p, s)); }
}  // namespace

const char *re_match(const char *s, const char *pat) {
  const Program *p = of_code(pat);
  return p ? search_for(*p, s) : report(s, Span{});
}

char *re_match(char *s, const char *pat) { return const_cast<char *>(re_match(static_cast<const char *>(s), pat)); }

const char *match(const char *s, const char *re) {
  const Program *p = of_text(re);
  return p ? search_for(*p, s) : nullptr;
}

char *match(char *s, const char *re) { return const_cast<char *>(match(static_cast<const char *>(s), re)); }

// ---- Substitution ----------------------------------------------------------------------

char *makesub(const char *replace, const char *found, int len) {
  Template t;
  if (!t.build(replace, std::strlen(replace), Template::Mode::classic)) return nullptr;
  if (t.after_last_escape() >= 0) _re_ptr = replace + t.after_last_escape();
  const std::size_t n = t.size(static_cast<std::size_t>(len));
  if (n > static_cast<std::size_t>(SUBSIZE - 1)) return nullptr;
  auto *out = static_cast<char *>(mem::alloc(n + 1));
  if (!out) return nullptr;
  t.write(out, found, static_cast<std::size_t>(len));
  out[n] = '\0';
  return out;
}

char *do_sub(char *str, int inx, int len, const char *replace) {
  char *exp = makesub(replace, str + inx, len);
  if (!exp) return nullptr;
  strdel(str, inx, len);
  strins(str, exp, inx);
  return exp;
}

namespace {

// The leftmost match of p in str, with RSTART and RLENGTH describing it (0
// when none), and the template made ready; 1, or 0 when nothing matches, -1
// when the expansion fails.
inline int first(const Program *p, const char *replace, const char *str, Span &m) {
  m = leftmost(*p, str);
  RSTART = m ? static_cast<int>(m.at - str) : 0;
  RLENGTH = m ? static_cast<int>(m.length()) : 0;
  _s_end = m.end;
  if (!m) return 0;
  if (!classic_template(replace)) {
    out_of_heap();
    return -1;
  }
  escapes_read(replace);
  return templates().size(m.length()) <= static_cast<std::size_t>(SUBSIZE - 1) ? 1 : -1;
}

// The n bytes of the classic template's expansion against m, made before
// the text is touched, from the match as it stands: a template without "&"
// is its own; null when the heap ran out.
const char *expansion_of(Span m, std::size_t n) {
  const Template &t = templates();
  if (t.plain()) return n > 0 ? t.bytes() : "";
  Out &exp = results();
  exp.reset(SIZE_MAX);
  char *w = exp.extend(n);
  if (!w) {
    out_of_heap();
    return nullptr;
  }
  t.write(w, m.at, m.length());
  return exp.data();
}

// The match of old bytes at `at`, followed by tail bytes, made its
// expansion of n bytes where it lies (the room is the caller's). A template
// of one "&" leaves the match in the text and writes its own bytes around
// it; another is expanded before the text is touched. False when the heap
// ran out.
bool expand_at(char *at, std::size_t old, std::size_t tail, std::size_t n) {
  const Template &t = templates();
  if (t.amps() == 1) {
    if (n != old) std::memmove(at + n, at + old, tail);
    std::memmove(at + t.before(), at, old);
    t.write_around(at, old);
    return true;
  }
  const char *expansion = expansion_of(Span{at, at + old}, n);
  if (!expansion) return false;
  if (n != old) std::memmove(at + n, at + old, tail);
  std::memcpy(at, expansion, n);
  return true;
}

// The match is replaced where it lies; the tail moves only when the
// expansion differs in length, and nothing changes when the result would
// not fit in cap bytes (unsized: the caller vouches for the room).
int first_into(const Program *p, const char *replace, char *str, std::size_t cap) {
  Span m;
  if (!p || first(p, replace, str, m) <= 0) return 0;
  const std::size_t n = templates().size(m.length()), old = m.length();
  char *at = str + (m.at - str);
  std::size_t tail = 0;  // after the match, its NUL included
  if (n != old || cap != unsized) {
    tail = std::strlen(at + old) + 1;
    if (static_cast<std::size_t>(at - str) + n + tail > cap) return 0;
  }
  return expand_at(at, old, tail, n) ? 1 : 0;
}

int first_into(const Program *p, const char *replace, std::string &str) {
  Span m;
  if (!p || first(p, replace, str.c_str(), m) <= 0) return 0;
  const Template &t = templates();
  const std::size_t n = t.size(m.length()), old = m.length();
  const auto pos = static_cast<std::size_t>(m.at - str.c_str());
  try {
    if (t.plain()) {
      str.replace(pos, old, n > 0 ? t.bytes() : "", n);
      return 1;
    }
    if (t.amps() == 1) {  // the string grows by the template's own bytes, around the match
      const std::size_t tail = str.size() - pos - old;
      str.append(n - old, '\0');
      expand_at(str.data() + pos, old, tail, n);
      return 1;
    }
    const char *expansion = expansion_of(m, n);
    if (!expansion) return 0;
    str.replace(pos, old, expansion, n);
  } catch (const std::bad_alloc &) {
    out_of_heap();
    return 0;
  }
  return 1;
}

// gsub leaves RSTART and RLENGTH 0, as its final, failed search does.
int searched_to_the_end(int n) {
  RSTART = RLENGTH = 0;
  _s_end = nullptr;
  return n;
}

// Every match replaced into the classic results; the count, or -1. end is
// the text's end, or null when it is not known yet.
long all(const Program &p, const char *replace, const char *str, const char *end, std::size_t limit) {
  if (!classic_template(replace)) {
    out_of_heap();
    return -1;
  }
  Classic search(p, str, end);
  Out &out = results();
  out.reset(limit);
  Limits limits;
  limits.expansion = SUBSIZE - 1;
  const long n = replace_matches(search, templates(), limits, out);
  if (n < 0 && (search.failed() || out.out_of_memory())) out_of_heap();
  if (n > 0) escapes_read(replace);
  return n;
}

int all_into(const Program *p, const char *replace, char *str, std::size_t cap) {
  if (!p) return 0;
  if (!p->usable) return searched_to_the_end(0);
  if (classic_tuning().shortcuts) {
    const int n = replace_literal(*p, replace, str, cap);  // shrinks the text: it fits where it is
    if (n >= 0) return searched_to_the_end(n);
  }
  const long n = all(*p, replace, str, nullptr, cap == unsized ? SIZE_MAX : cap - 1);
  if (n <= 0) return searched_to_the_end(0);
  const Out &out = results();
  std::memcpy(str, out.data(), out.size());
  str[out.size()] = '\0';
  return searched_to_the_end(static_cast<int>(n));
}

int all_into(const Program *p, const char *replace, std::string &str) {
  if (!p) return 0;
  if (!p->usable) return searched_to_the_end(0);
  // The text is the string up to its first NUL; what follows stays.
  const std::size_t was = std::strlen(str.c_str());
  if (classic_tuning().shortcuts) {
    const int n = replace_literal(*p, replace, str.data(), unsized);  // shrinks the text: it fits where it is
    if (n >= 0) {
      const std::size_t now = std::strlen(str.c_str());
      str.erase(now, was - now);
      return searched_to_the_end(n);
    }
  }
  const long n = all(*p, replace, str.c_str(), str.c_str() + was, SIZE_MAX);
  if (n <= 0) return searched_to_the_end(0);
  try {
    const Out &out = results();
    str.replace(0, was, out.data(), out.size());
  } catch (const std::bad_alloc &) {
    out_of_heap();
    return searched_to_the_end(0);
  }
  return searched_to_the_end(static_cast<int>(n));
}

}  // namespace

int re_sub(const char *pat, const char *replace, char *str, std::size_t cap) {
  return first_into(of_code(pat), replace, str, cap);
}
int re_sub(const char *pat, const char *replace, char *str) { return re_sub(pat, replace, str, unsized); }
int re_sub(const char *pat, const char *replace, std::string &str) { return first_into(of_code(pat), replace, str); }

int sub(const char *re, const char *replace, char *str, std::size_t cap) {
  return first_into(of_text(re), replace, str, cap);
}
int sub(const char *re, const char *replace, char *str) { return sub(re, replace, str, unsized); }
int sub(const char *re, const char *replace, std::string &str) { return first_into(of_text(re), replace, str); }

int re_gsub(const char *pat, const char *replace, char *str, std::size_t cap) {
  return all_into(of_code(pat), replace, str, cap);
}
int re_gsub(const char *pat, const char *replace, char *str) { return re_gsub(pat, replace, str, unsized); }
int re_gsub(const char *pat, const char *replace, std::string &str) { return all_into(of_code(pat), replace, str); }

int gsub(const char *re, const char *replace, char *str, std::size_t cap) {
  return all_into(of_text(re), replace, str, cap);
}
int gsub(const char *re, const char *replace, char *str) { return gsub(re, replace, str, unsized); }
int gsub(const char *re, const char *replace, std::string &str) { return all_into(of_text(re), replace, str); }

// ---- Fields and records ------------------------------------------------------------------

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

// A separator that does not compile, or is not a valid program, never
// matches.
const Program &never() {
  static Kept<Program> kept;
  return kept.value;
}

// Splits s into a (slots entries); NF fields, or -1 when the heap ran out.
// When there are more fields than slots, the last slot takes the rest of s
// from its field on.
int split_fields(const char *s, char **a, int slots, const Program &pat) {
  NF = 0;
  char *copy = mem::dup(s);
  if (!copy) return -1;
  mem::release(a[0]);
  a[0] = copy;  // s may have been a[0]: split the copy

  Classic search(pat.usable ? pat : never(), copy);
  Fields fields(search);
  int nf = 0;
  while (nf + 1 < slots) {
    Span f = fields.next();
    if (fields.failed()) return -1;
    if (!f) break;
    if (nf + 2 == slots && fields.another()) f = fields.rest_from(f.at);
    if (fields.failed()) return -1;
    if (!store(a[nf + 1], f.at, f.length())) return -1;
    ++nf;
  }
  NF = nf;
  return nf;
}

// RSTART and RLENGTH are preserved.
int split_with(const char *s, char **a, int slots, const Program &pat) {
  const int n = split_fields(s, a, slots, pat);
  if (n < 0) out_of_heap();
  return n < 0 ? 0 : n;
}

}  // namespace

int re_split(const char *s, char **a, int slots, const char *pat) {
  const Program *p = of_code(pat);
  if (!p) {
    NF = 0;
    return 0;
  }
  return split_with(s, a, slots, *p);
}

int re_split(const char *s, char **a, const char *pat) { return re_split(s, a, MAXFIELDS, pat); }

int split(const char *s, char **a, int slots, const char *fs) {
  // A separator that does not compile leaves the empty pattern, which never
  // matches: the whole string is one field.
  const Program *p = of_text(fs);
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
  const Program *fs = analyzed(FS_PAT ? FS_PAT : "");
  if (!fs) return -1;
  // Into a table of its own first: when the heap runs out, FIELDS and NF
  // stay as they were.
  char *fresh[MAXFIELDS] = {};
  const int nf_was = NF;
  const int n = split_fields(record, fresh, MAXFIELDS, *fs);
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
