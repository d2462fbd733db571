// The pattern compiler and the library's state.
//
// A recursive-descent parser over _re_ptr with four levels: expression,
// term, factor and class. Each level builds its compiled text in a scratch
// buffer of PATSIZE bytes and hands a heap copy to the level above, which
// appends it to its own buffer and frees it. The byte code:
//
//   c X        the character X           .     any character
//   ^          attempt began at 0        $     end of the subject
//   [ n m...   one of the n members      ] n m...  none of them
//   * n body   zero or more              + n body  one or more
//   ? n body   zero or one               e     ends an alternative
//   | A e ...  alternation: "|" A1 "e" "|" A2 "e" ... Ak "e"
//
// Count bytes run from 1 to 255; the byte 0 occurs nowhere but at the end.
#include <cstring>

#include "internal.h"

namespace awk {

int RSTART = 0;
int RLENGTH = 0;
int NF = 0;
char *FS = nullptr;
char *FS_PAT = nullptr;
char *FIELDS[MAXFIELDS] = {};
const char *_re_ptr = nullptr;

namespace {

constexpr char nfac_chars[] = "^|)]+?*";

// Groups nest at most this deep: every level adds at least one byte to the
// compiled form, so deeper patterns could not fit in PATSIZE anyway, and the
// bound keeps the parser's recursion small.
constexpr int MAX_NESTING = PATSIZE;
int nesting = 0;
bool out_of_memory = false;

// One level's scratch buffer. Appending past PATSIZE - 1 bytes marks it
// overflowed, and the level then fails.
class Scratch {
 public:
  Scratch() : buf_(static_cast<char *>(mem::alloc(PATSIZE))) {
    if (buf_) {
      buf_[0] = '\0';
    } else {
      out_of_memory = true;
    }
  }
  ~Scratch() { mem::release(buf_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  bool ok() const { return buf_ != nullptr && !overflow_; }
  char *data() { return buf_; }
  int size() const { return len_; }

  void add(char c) {
    if (!ok()) return;
    if (len_ + 1 >= PATSIZE) {
      overflow_ = true;
      return;
    }
    buf_[len_++] = c;
    buf_[len_] = '\0';
  }
  void add(const char *s) {
    if (!ok()) return;
    std::size_t n = std::strlen(s);
    if (len_ + n >= PATSIZE) {
      overflow_ = true;
      return;
    }
    std::memcpy(buf_ + len_, s, n + 1);
    len_ += static_cast<int>(n);
  }
  // Appends a level's heap result and frees it; a null result fails the level.
  bool take(char *part) {
    if (!part) {
      overflow_ = true;
      return false;
    }
    add(part);
    mem::release(part);
    return ok();
  }
  // The text was changed in place (by parse_closure); measure it again.
  void resync() { len_ = static_cast<int>(std::strlen(buf_)); }
  char *result() {
    if (!ok()) return nullptr;
    char *r = mem::dup(buf_, len_);
    if (!r) out_of_memory = true;
    return r;
  }

 private:
  char *buf_;
  int len_ = 0;
  bool overflow_ = false;
};

}  // namespace

bool isfactor(int c) { return c != '\0' && std::strchr(nfac_chars, c) == nullptr; }

char parse_escape() {
  char c = *_re_ptr;
  if (c == '\0') return '\0';  // a lone backslash: nothing to decode
  ++_re_ptr;
  switch (c) {
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    // Up to three octal digits, computed in 8 bits: '\777' is 0xFF.
    unsigned v = static_cast<unsigned>(c - '0');
    for (int i = 0; i < 2 && *_re_ptr >= '0' && *_re_ptr <= '7'; ++i) v = v * 8 + (*_re_ptr++ - '0');
    return static_cast<char>(v & 0xFF);
  }
  return c;
}

bool parse_closure(char *pat, int c) {
  std::size_t n = std::strlen(pat);
  if (n > 255) return false;
  std::memmove(pat + 2, pat, n + 1);
  pat[0] = static_cast<char>(c);
  pat[1] = static_cast<char>(n);
  return true;
}

char *parse_dash(char *pat, int ch) {
  // The range starts after the class's last member, both ends compared as
  // signed 8-bit values; the byte 0 on the way adds nothing. A class with no
  // member yet ranges from the byte after 0.
  std::size_t len = std::strlen(pat);
  signed char last = len > 2 ? static_cast<signed char>(pat[len - 1]) : 0;
  int from = static_cast<signed char>(last + 1);
  int to = static_cast<signed char>(ch);
  for (int c = from; c <= to; ++c) {
    if (c == 0) continue;
    if (len + 1 >= static_cast<std::size_t>(PATSIZE)) break;  // the class fails its count check
    pat[len++] = static_cast<char>(c);
  }
  pat[len] = '\0';
  return pat;
}

char *parse_ccl() {
  Scratch b;
  b.add('[');
  b.add('\x01');  // count placeholder, set at the end
  if (!b.ok()) return nullptr;
  if (*_re_ptr == '^') {
    b.data()[0] = ']';
    ++_re_ptr;
  }
  bool first = true;
  while (*_re_ptr != '\0' && *_re_ptr != ']' && b.ok()) {
    char c = *_re_ptr;
    if (c == '-' && !first && _re_ptr[1] != ']' && _re_ptr[1] != '\0') {
      // A range: its end is taken raw, without escape processing.
      parse_dash(b.data(), _re_ptr[1]);
      b.resync();
      _re_ptr += 2;
    } else if (c == '\\') {
      ++_re_ptr;
      char e = parse_escape();
      if (e != '\0') b.add(e);
    } else {
      b.add(c);
      ++_re_ptr;
    }
    first = false;
  }
  int members = b.size() - 2;
  if (!b.ok() || members < 1 || members > 255) return nullptr;
  b.data()[1] = static_cast<char>(members);
  return b.result();
}

char *parse_factor() {
  Scratch b;
  if (!b.ok()) return nullptr;
  char c = *_re_ptr;
  switch (c) {
    case '(': {
      if (nesting >= MAX_NESTING) return nullptr;
      ++_re_ptr;
      ++nesting;
      bool ok = b.take(parse_expression());
      --nesting;
      if (!ok || *_re_ptr != ')') return nullptr;
      ++_re_ptr;
      break;
    }
    case '[':
      ++_re_ptr;
      if (!b.take(parse_ccl()) || *_re_ptr != ']') return nullptr;
      ++_re_ptr;
      break;
    case '\\': {
      ++_re_ptr;
      char e = parse_escape();
      if (e == '\0') return nullptr;  // the format cannot hold the byte 0
      b.add('c');
      b.add(e);
      break;
    }
    case '.':
    case '$':
      b.add(c);
      ++_re_ptr;
      break;
    case '\0':
    case ')':
    case '*':
    case '+':
    case '?':
    case ']':
    case '^':
    case '|':
      return nullptr;
    default:
      b.add('c');
      b.add(c);
      ++_re_ptr;
      break;
  }
  c = *_re_ptr;
  if (c == '*' || c == '+' || c == '?') {
    ++_re_ptr;
    if (!b.ok() || !parse_closure(b.data(), c)) return nullptr;
    b.resync();
  }
  return b.result();
}

char *parse_term() {
  Scratch b;
  if (*_re_ptr == '^') {
    b.add('^');
    ++_re_ptr;
  }
  do {
    if (!b.take(parse_factor())) return nullptr;
  } while (isfactor(*_re_ptr));
  return b.result();
}

char *parse_expression() {
  Scratch b;
  char *t = parse_term();
  if (!t) return nullptr;
  while (*_re_ptr == '|') {
    b.add('|');
    b.take(t);
    b.add('e');
    if (!b.ok()) return nullptr;
    ++_re_ptr;
    t = parse_term();
    if (!t) return nullptr;
  }
  b.take(t);
  b.add('e');
  return b.result();
}

bool compile_ran_out_of_memory() { return out_of_memory; }
void forget_compile_out_of_memory() { out_of_memory = false; }

char *makepat(const char *re, char *pat) {
  _re_ptr = re;
  nesting = 0;
  out_of_memory = false;
  char *e = parse_expression();
  if (!e) return nullptr;
  if (*_re_ptr != '\0') {  // a stray ")" or "]", a second closure, a late "^"
    mem::release(e);
    return nullptr;
  }
  std::strcpy(pat, e);
  mem::release(e);
  return pat;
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

void awk_init() {
  FS_PAT = nullptr;
  FS = nullptr;
  setfs("[ \t]+");
  NF = RLENGTH = RSTART = 0;
  for (char *&f : FIELDS) f = nullptr;
}

}  // namespace awk
