// Substitution: template expansion, and replacing the first or every match.
//
// The editing functions work as if the subject were rewritten in place, one
// replacement after the other, each search resuming right after the text just
// inserted. Since a search only ever looks forward from where it starts, the
// text it sees is the original tail of the subject: so the result is built in
// a separate buffer from the original, and written back only when every
// expansion has succeeded and the result fits. A failure leaves the subject
// as it was.
#include <cstring>
#include <new>

#include "internal.h"
#include "search.h"

namespace awk {
namespace {

constexpr std::size_t unsized = static_cast<std::size_t>(-1);  // the caller sized the buffer

// A growable byte string on the library's heap.
class Text {
 public:
  ~Text() { mem::release(p_); }
  void release() {
    mem::release(p_);
    p_ = nullptr;
    n_ = cap_ = 0;
    failed_ = false;
  }
  void clear() {
    n_ = 0;
    failed_ = false;
  }
  bool ok() const { return !failed_; }
  const char *data() const { return p_ ? p_ : ""; }
  std::size_t size() const { return n_; }
  void add(const char *s, std::size_t n) {
    if (failed_ || !reserve(n_ + n + 1)) return;
    if (n > 0) std::memcpy(p_ + n_, s, n);  // s may be null when n is 0
    n_ += n;
    p_[n_] = '\0';
  }
  void add(char c) { add(&c, 1); }
  // Room for n more bytes, counted in the size: where to write them, or null
  // when the heap is exhausted.
  char *extend(std::size_t n) {
    if (failed_ || !reserve(n_ + n + 1)) return nullptr;
    char *w = p_ + n_;
    n_ += n;
    p_[n_] = '\0';
    return w;
  }

 private:
  bool reserve(std::size_t want) {
    if (want <= cap_) return true;
    std::size_t cap = cap_ ? cap_ : 256;
    while (cap < want) cap *= 2;
    auto *t = static_cast<char *>(mem::grow(p_, cap));
    if (!t) {
      failed_ = true;
      return false;
    }
    p_ = t;
    cap_ = cap;
    return true;
  }
  char *p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
  bool failed_ = false;
};

// Appends the expansion of replace against the len bytes at found to out.
// False when the expansion would not fit in SUBSIZE bytes with its NUL.
bool expand(const char *replace, const char *found, int len, Text &out) {
  const std::size_t start = out.size();
  const std::size_t limit = SUBSIZE - 1;
  for (const char *r = replace; *r != '\0';) {
    if (*r == '&') {
      if (out.size() - start + static_cast<std::size_t>(len) > limit) return false;
      out.add(found, static_cast<std::size_t>(len));
      ++r;
    } else if (*r == '\\') {
      _re_ptr = r + 1;
      char c = parse_escape();  // at a lone final backslash: 0, and no advance
      r = _re_ptr;
      if (c != '\0') out.add(c);
    } else {
      out.add(*r++);
    }
    if (out.size() - start > limit) return false;
  }
  return out.ok();
}

// A template of characters and "&" alone, the same for every match: its
// expansion takes fixed bytes of its own and the match once for each "&".
struct Ampersands {
  std::size_t fixed = 0, amps = 0;
  explicit Ampersands(const char *replace) {
    for (const char *r = replace; *r != '\0'; ++r) ++(*r == '&' ? amps : fixed);
  }
  // The expansion against the len bytes at found, added to out; false when
  // it would not fit in SUBSIZE bytes with its NUL, or the heap is exhausted.
  bool expand(const char *replace, const char *found, std::size_t len, Text &out) const {
    const std::size_t grow = fixed + amps * len;
    if (grow > static_cast<std::size_t>(SUBSIZE - 1)) return false;
    char *w = out.extend(grow);
    if (!w) return false;
    for (const char *r = replace; *r != '\0'; ++r) {
      if (*r == '&') {
        w = copy_short(w, found, len);
      } else {
        *w++ = *r;
      }
    }
    return true;
  }
};

// The result of every replacement in src, or -1 when an expansion fails or
// the heap runs out. Every search reads the original text after the last
// match, so all of them share one search state: what the matcher learns in
// one holds for the next.
long replace_all(const Program &pat, const char *replace, const char *src, Text &out) {
  out.clear();
  long n = 0;
  const char *m = src;
  const char *end = src + std::strlen(src);  // measured once for every search
  MatchState ms(classic_scratch(), classic_tuning());
  ms.begin(src, pat.has_begin, end);
  // A template with neither "&" nor an escape is its own expansion; one
  // with "&" and no escape is pieces known in advance.
  const std::size_t plain = std::strcspn(replace, "&\\");
  const bool is_plain = replace[plain] == '\0' && plain < SUBSIZE;
  const bool no_escape = std::strchr(replace, '\\') == nullptr;
  const Ampersands pieces(no_escape ? replace : "");
  const bool matcher = needs_matcher(pat, ms.tuning);
  const char *nul = end;
  while (const Span f = matcher ? search(ms, pat, m, m) : scan(pat, m, nul)) {
    const auto gap = static_cast<std::size_t>(f.at - m);
    if (char *w = out.extend(gap)) copy_short(w, m, gap);
    const std::size_t len = f.length();
    if (is_plain) {
      out.add(replace, plain);
    } else if (!(no_escape ? pieces.expand(replace, f.at, len, out)
                           : expand(replace, f.at, static_cast<int>(len), out))) {
      return -1;
    }
    ++n;
    m = f.end;
    if (len == 0) out.add(*m++);  // an empty match: keep the next character
  }
  if (ms.out_of_memory) return -1;  // not the last match: the heap ran out
  out.add(m, std::strlen(m));
  if (!out.ok()) return -1;
  return n;
}

// Reused by every call, so that a hot loop does not allocate. Never
// destroyed: a call from a static object's destructor at exit may come after
// this file's would have run, and its memory stays reachable to the end.
union Kept {
  Text text;
  constexpr Kept() : text() {}
  ~Kept() {}
};
Kept kept;
Text &scratch = kept.text;

// Writes a successful result back into a buffer of cap bytes.
int commit(long n, char *str, std::size_t cap) {
  if (n <= 0) return 0;
  if (scratch.size() >= cap) return 0;
  std::memcpy(str, scratch.data(), scratch.size() + 1);
  return static_cast<int>(n);
}

// The leftmost match in src, and its expansion in scratch, ready to take
// its place: 1, or 0 when nothing matches, -1 when the expansion fails. The
// rest of the subject stays where it is, so that a long one is moved at
// most once. RSTART and RLENGTH describe the match (0 when none).
int find_first(const Program &pat, const char *replace, const char *src, const char *&at, int &len) {
  scratch.clear();
  const Span f = classic_search(pat, src);
  RSTART = f ? static_cast<int>(f.at - src) : 0;
  RLENGTH = f ? static_cast<int>(f.length()) : 0;
  _s_end = f.end;
  if (!f) return 0;
  at = f.at;
  len = RLENGTH;
  return expand(replace, at, len, scratch) ? 1 : -1;
}

int commit(long n, std::string &str) {
  if (n <= 0) return 0;
  try {
    std::size_t text = std::strlen(str.c_str());
    str.replace(0, text, scratch.data(), scratch.size());
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return static_cast<int>(n);
}


}  // namespace

void release_subst_scratch() { scratch.release(); }

char *makesub(const char *replace, const char *found, int len) {
  Text out;
  if (!expand(replace, found, len, out)) return nullptr;
  return mem::dup(out.data(), out.size());
}

char *do_sub(char *str, int inx, int len, const char *replace) {
  char *exp = makesub(replace, str + inx, len);
  if (!exp) return nullptr;
  strdel(str, inx, len);
  strins(str, exp, inx);
  return exp;
}

// ---- First match -------------------------------------------------------------

namespace {

// The match is replaced where it lies; the tail moves only when the
// expansion differs in length, and nothing changes when the result would
// not fit in cap bytes (unsized: the caller vouches for the room).
int first_into(const Program *p, const char *replace, char *str, std::size_t cap) {
  if (!p) return 0;
  const char *found = nullptr;
  int len = 0;
  if (find_first(*p, replace, str, found, len) <= 0) return 0;
  char *at = str + (found - str);
  const std::size_t n = scratch.size(), old = static_cast<std::size_t>(len);
  if (n != old || cap != unsized) {
    const std::size_t tail = std::strlen(at + old);
    if (static_cast<std::size_t>(at - str) + n + tail >= cap) return 0;
    if (n != old) std::memmove(at + n, at + old, tail + 1);
  }
  std::memcpy(at, scratch.data(), n);
  return 1;
}

int first_into(const Program *p, const char *replace, std::string &str) {
  if (!p) return 0;
  const char *found = nullptr;
  int len = 0;
  if (find_first(*p, replace, str.c_str(), found, len) <= 0) return 0;
  try {
    str.replace(static_cast<std::size_t>(found - str.c_str()), static_cast<std::size_t>(len), scratch.data(),
                scratch.size());
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

// gsub leaves RSTART and RLENGTH 0, as its final, failed search does.
// As the final, failed search leaves them.
int searched_to_the_end(int n) {
  RSTART = RLENGTH = 0;
  _s_end = nullptr;
  return n;
}

int all_into(const Program *p, const char *replace, char *str, std::size_t cap) {
  if (!p) return 0;
  if (!p->usable) return searched_to_the_end(0);
  if (classic_tuning().shortcuts) {
    const int n = replace_literal(*p, replace, str, cap);  // shrinks the text: it fits where it is
    if (n >= 0) return searched_to_the_end(n);
  }
  return searched_to_the_end(commit(replace_all(*p, replace, str, scratch), str, cap));
}

int all_into(const Program *p, const char *replace, std::string &str) {
  if (!p) return 0;
  if (!p->usable) return searched_to_the_end(0);
  return searched_to_the_end(commit(replace_all(*p, replace, str.c_str(), scratch), str));
}

}  // namespace

int re_sub(const char *pat, const char *replace, char *str, std::size_t cap) {
  return first_into(analyzed(pat), replace, str, cap);
}
int re_sub(const char *pat, const char *replace, char *str) { return re_sub(pat, replace, str, unsized); }
int re_sub(const char *pat, const char *replace, std::string &str) { return first_into(analyzed(pat), replace, str); }

int sub(const char *re, const char *replace, char *str, std::size_t cap) {
  return first_into(compile_cached(re), replace, str, cap);
}
int sub(const char *re, const char *replace, char *str) { return sub(re, replace, str, unsized); }
int sub(const char *re, const char *replace, std::string &str) { return first_into(compile_cached(re), replace, str); }

// ---- Every match ---------------------------------------------------------------

int re_gsub(const char *pat, const char *replace, char *str, std::size_t cap) {
  return all_into(analyzed(pat), replace, str, cap);
}
int re_gsub(const char *pat, const char *replace, char *str) { return re_gsub(pat, replace, str, unsized); }
int re_gsub(const char *pat, const char *replace, std::string &str) { return all_into(analyzed(pat), replace, str); }

int gsub(const char *re, const char *replace, char *str, std::size_t cap) {
  return all_into(compile_cached(re), replace, str, cap);
}
int gsub(const char *re, const char *replace, char *str) { return gsub(re, replace, str, unsized); }
int gsub(const char *re, const char *replace, std::string &str) { return all_into(compile_cached(re), replace, str); }

}  // namespace awk
