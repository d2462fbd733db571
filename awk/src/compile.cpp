// The pattern compiler and the library's state.
//
// A recursive-descent parser with four levels: expression, term, factor and
// class. Each level builds its compiled text in a scratch buffer of PATSIZE
// bytes and hands a heap copy to the level above, which appends it to its
// own buffer and frees it. The byte code it writes is told in bytecode.h.
//
// The grammar lives in one class, Compiler, whose object holds everything a
// compilation needs: the text and its end, the cursor, the nesting depth,
// whether the heap ran out, and the first rule found broken. compile_pattern
// runs one on its own; the classic interface (makepat and the parse_ levels)
// runs one over the text at _re_ptr and copies the cursor back.
//
// Why a text fails is noted where the failure becomes certain: the grammar
// never backtracks, so a level that fails fails the whole pattern. The first
// rule noted is the one reported, at the character the compiler could not
// take (the text's length where the text ended too soon); running out of
// heap overrides it.
#include <cstring>

#include "bytecode.h"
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

// Whether the last makepat (or a parse_ level called on its own) ran out of
// heap: the classic interface's one piece of compiler state besides _re_ptr.
bool out_of_memory = false;

using Code = PatternError::Code;

// One compilation. The text runs from text to end and stops at a NUL before
// end; the compiler never reads past either.
class Compiler {
 public:
  Compiler(const char *text, const char *end) : text_(text), end_(end), p_(text) {}

  char *expression();  // term { "|" term }
  char *term();        // [ "^" ] factor { factor }
  char *factor();      // atom [ "*" | "+" | "?" ]
  char *ccl();         // class members, entered just after "["

  // A whole pattern: an expression that ends the text, copied into out
  // (PATSIZE bytes) only when it compiles.
  bool compile(char *out);

  const char *cursor() const { return p_; }
  bool ran_out_of_memory() const { return out_of_memory_; }
  // Why compiling failed: the heap, or the first rule found broken.
  PatternError error() const;

  void no_memory() {
    if (!out_of_memory_) oom_at_ = p_;
    out_of_memory_ = true;
  }
  // Notes the first rule broken, at where; later ones follow from it.
  void fail(Code code, const char *where) {
    if (code_ != PatternError::kNone) return;
    code_ = code;
    at_ = where;
  }

 private:
  // What the compiler wanted where it met a character it could not take.
  enum class Want { kFactor, kGroupEnd, kTextEnd };
  Code misfit(char c, Want want) const;

  char at(const char *q) const { return q < end_ ? *q : '\0'; }
  char peek() const { return at(p_); }

  const char *text_;
  const char *end_;
  const char *p_;
  int nesting_ = 0;
  bool out_of_memory_ = false;
  const char *oom_at_ = nullptr;
  Code code_ = PatternError::kNone;
  const char *at_ = nullptr;
};

// One level's scratch buffer. Appending past PATSIZE - 1 bytes marks it
// overflowed, and the level then fails.
class Scratch {
 public:
  explicit Scratch(Compiler &c) : c_(c), buf_(static_cast<char *>(mem::alloc(PATSIZE))) {
    if (buf_) {
      buf_[0] = '\0';
    } else {
      c_.no_memory();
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
  // Appends a level's heap result, compiled from the text at from, and frees
  // it; a null result fails the level (the lower level said why).
  bool take(char *part, const char *from) {
    if (!part) {
      overflow_ = true;
      return false;
    }
    add(part);
    mem::release(part);
    return fits(from);
  }
  // False, noting a pattern too large at where, once the buffer has
  // overflowed.
  bool fits(const char *where) {
    if (!ok()) c_.fail(PatternError::kTooLarge, where);
    return ok();
  }
  // The text was changed in place (by parse_closure); measure it again.
  void resync() { len_ = static_cast<int>(std::strlen(buf_)); }
  char *result() {
    if (!ok()) return nullptr;
    char *r = mem::dup(buf_, len_);
    if (!r) c_.no_memory();
    return r;
  }

 private:
  Compiler &c_;
  char *buf_;
  int len_ = 0;
  bool overflow_ = false;
};

Code Compiler::misfit(char c, Want want) const {
  switch (c) {
    case '*':
    case '+':
    case '?':
      return PatternError::kClosureOnNothing;
    case '^':
      return PatternError::kCaretInsideTerm;
    case ']':
      return PatternError::kUnmatchedBracket;
    case '|':
      return PatternError::kMissingOperand;
    case ')':
      // Inside a group a ")" where a factor must be closes it too early.
      return want == Want::kFactor && nesting_ > 0 ? PatternError::kMissingOperand : PatternError::kUnmatchedParen;
    default:  // the end of the text
      if (want == Want::kGroupEnd) return PatternError::kMissingParen;
      return at(text_) == '\0' ? PatternError::kEmptyPattern : PatternError::kMissingOperand;
  }
}

PatternError Compiler::error() const {
  PatternError e;
  e.code = out_of_memory_ ? PatternError::kOutOfMemory : code_;
  const char *where = out_of_memory_ ? oom_at_ : at_;
  e.offset = where ? static_cast<std::size_t>(where - text_) : 0;
  e.message = pattern_error_message(e.code);
  return e;
}

char *Compiler::ccl() {
  Scratch b(*this);
  b.add(code::kClass);
  b.add('\x01');  // count placeholder, set at the end
  if (!b.ok()) return nullptr;
  if (peek() == '^') {
    b.data()[0] = code::kNotClass;
    ++p_;
  }
  bool first = true;
  while (peek() != '\0' && peek() != ']' && b.ok()) {
    const char *member = p_;
    char c = peek();
    if (c == '-' && !first && at(p_ + 1) != ']' && at(p_ + 1) != '\0') {
      // A range: its end is taken raw, without escape processing.
      parse_dash(b.data(), p_[1]);
      b.resync();
      p_ += 2;
    } else if (c == '\\') {
      ++p_;
      if (peek() == '\0') fail(PatternError::kTrailingBackslash, p_);
      char e = decode_escape(p_, end_);
      if (e != '\0') b.add(e);
    } else {
      b.add(c);
      ++p_;
    }
    if (b.size() - 2 > 255) fail(PatternError::kClassTooLarge, member);
    first = false;
  }
  int members = b.size() - 2;
  if (!b.ok() || members < 1 || members > 255) {
    if (members < 1) fail(peek() == ']' ? PatternError::kEmptyClass : PatternError::kMissingBracket, p_);
    return nullptr;
  }
  b.data()[1] = static_cast<char>(members);
  return b.result();
}

char *Compiler::factor() {
  Scratch b(*this);
  if (!b.ok()) return nullptr;
  const char *start = p_;
  char c = peek();
  switch (c) {
    case '(': {
      if (nesting_ >= MAX_NESTING) {
        fail(PatternError::kTooLarge, p_);
        return nullptr;
      }
      ++p_;
      ++nesting_;
      bool ok = b.take(expression(), start);
      --nesting_;
      if (!ok) return nullptr;
      if (peek() != ')') {
        fail(misfit(peek(), Want::kGroupEnd), p_);
        return nullptr;
      }
      ++p_;
      break;
    }
    case '[':
      ++p_;
      if (!b.take(ccl(), start)) return nullptr;
      if (peek() != ']') {
        fail(PatternError::kMissingBracket, p_);
        return nullptr;
      }
      ++p_;
      break;
    case '\\': {
      ++p_;
      if (peek() == '\0') {
        fail(PatternError::kTrailingBackslash, p_);
        return nullptr;
      }
      char e = decode_escape(p_, end_);
      if (e == '\0') {  // the format cannot hold the byte 0
        fail(PatternError::kZeroByte, start);
        return nullptr;
      }
      b.add(code::kChar);
      b.add(e);
      break;
    }
    case '.':
    case '$':
      b.add(c == '.' ? code::kAny : code::kEnd);
      ++p_;
      break;
    case '\0':
    case ')':
    case '*':
    case '+':
    case '?':
    case ']':
    case '^':
    case '|':
      fail(misfit(c, Want::kFactor), p_);
      return nullptr;
    default:
      b.add(code::kChar);
      b.add(c);
      ++p_;
      break;
  }
  c = peek();
  if (c == '*' || c == '+' || c == '?') {
    ++p_;
    if (!b.fits(p_ - 1)) return nullptr;
    if (!parse_closure(b.data(), c)) {
      fail(PatternError::kBodyTooLarge, p_ - 1);
      return nullptr;
    }
    b.resync();
  }
  return b.result();
}

char *Compiler::term() {
  Scratch b(*this);
  if (peek() == '^') {
    b.add(code::kBegin);
    ++p_;
  }
  do {
    const char *start = p_;
    if (!b.take(factor(), start)) return nullptr;
  } while (isfactor(peek()));
  return b.result();
}

char *Compiler::expression() {
  Scratch b(*this);
  const char *start = p_;
  char *t = term();
  if (!t) return nullptr;
  while (peek() == '|') {
    b.add(code::kOr);
    b.fits(p_);
    b.take(t, start);
    b.add(code::kClose);
    if (!b.fits(p_)) return nullptr;
    ++p_;
    start = p_;
    t = term();
    if (!t) return nullptr;
  }
  b.take(t, start);
  b.add(code::kClose);
  b.fits(p_);
  return b.result();
}

bool Compiler::compile(char *out) {
  char *e = expression();
  if (!e) return false;
  if (peek() != '\0') {  // a stray ")" or "]", a second closure, a late "^"
    fail(misfit(peek(), Want::kTextEnd), p_);
    mem::release(e);
    return false;
  }
  std::strcpy(out, e);
  mem::release(e);
  return true;
}

// A level of the classic interface: a compiler over the text at _re_ptr,
// whose cursor is copied back to _re_ptr, success or failure.
char *classic_level(char *(Compiler::*level)()) {
  Compiler c(_re_ptr, _re_ptr + std::strlen(_re_ptr));
  char *r = (c.*level)();
  _re_ptr = c.cursor();
  if (c.ran_out_of_memory()) out_of_memory = true;
  return r;
}

}  // namespace

bool isfactor(int c) { return c != '\0' && std::strchr(nfac_chars, c) == nullptr; }

char decode_escape(const char *&p, const char *end) {
  auto at = [end](const char *q) { return q < end ? *q : '\0'; };
  char c = at(p);
  if (c == '\0') return '\0';  // a lone backslash: nothing to decode
  ++p;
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
    for (int i = 0; i < 2 && at(p) >= '0' && at(p) <= '7'; ++i) v = v * 8 + (*p++ - '0');
    return static_cast<char>(v & 0xFF);
  }
  return c;
}

char parse_escape() {
  // An escape is at most three characters long: no need to measure the rest.
  const char *p = _re_ptr;
  char c = decode_escape(p, p + strnlen(p, 3));
  _re_ptr = p;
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

char *parse_ccl() { return classic_level(&Compiler::ccl); }
char *parse_factor() { return classic_level(&Compiler::factor); }
char *parse_term() { return classic_level(&Compiler::term); }
char *parse_expression() { return classic_level(&Compiler::expression); }

bool compile_ran_out_of_memory() { return out_of_memory; }
void forget_compile_out_of_memory() { out_of_memory = false; }

char *makepat(const char *re, char *pat) {
  Compiler c(re, re + std::strlen(re));
  const bool ok = c.compile(pat);
  _re_ptr = c.cursor();
  out_of_memory = c.ran_out_of_memory();
  return ok ? pat : nullptr;
}

bool compile_pattern(std::string_view re, char *out, PatternError *err) {
  Compiler c(re.data(), re.data() + re.size());
  if (c.compile(out)) return true;
  if (err) *err = c.error();
  return false;
}

const char *pattern_error_message(PatternError::Code code) {
  switch (code) {
    case PatternError::kNone:
      return "";
    case PatternError::kEmptyPattern:
      return "empty pattern";
    case PatternError::kMissingOperand:
      return "missing operand";
    case PatternError::kClosureOnNothing:
      return "closure on nothing";
    case PatternError::kCaretInsideTerm:
      return "'^' inside a term";
    case PatternError::kUnmatchedParen:
      return "unmatched ')'";
    case PatternError::kUnmatchedBracket:
      return "unmatched ']'";
    case PatternError::kMissingParen:
      return "missing ')'";
    case PatternError::kMissingBracket:
      return "missing ']'";
    case PatternError::kEmptyClass:
      return "empty class";
    case PatternError::kClassTooLarge:
      return "class of more than 255 members";
    case PatternError::kBodyTooLarge:
      return "closure of more than 255 bytes";
    case PatternError::kZeroByte:
      return "escape of the byte 0";
    case PatternError::kTrailingBackslash:
      return "lone backslash at the end";
    case PatternError::kTooLarge:
      return "pattern too large";
    case PatternError::kOutOfMemory:
      return "out of memory";
  }
  return "";
}

std::optional<PatternError> check_pattern(std::string_view pattern) {
  char code[PATSIZE];
  PatternError err;
  if (compile_pattern(pattern, code, &err)) return std::nullopt;
  return err;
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
