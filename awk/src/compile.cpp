// The pattern compiler.
//
// A recursive-descent grammar with four levels, expression, term, factor
// and class, run with a stack of its own instead of the machine's: each
// level is a frame on an explicit stack and says where to go on when the
// level it called returns, so that groups nested any deep cost heap, never
// stack. The levels build a tree of the pattern (Node); the tree is then
// written out as byte code (bytecode.h) of either width, again without
// recursion: the classic byte code for makepat and the re_ functions, or
// the engine's own, which awk::Regex turns into its program.
//
// The two modes differ only where the classic format has limits. The
// classic one reads the text up to its first NUL and keeps makepat's rules:
// every level's code must fit in a buffer of PATSIZE bytes (the levels
// count the bytes they would write, and fail where the buffer would
// overflow), a class holds at most 255 members and a closure's body at most
// 255 bytes, groups nest at most PATSIZE deep, and an escape of the byte 0
// does not compile. The engine's mode has none of these: the text is its
// whole view, and the byte 0 is a character like any other.
//
// Why a text fails is noted where the failure becomes certain: the grammar
// never backtracks, so a level that fails fails the whole pattern. The first
// rule noted is the one reported, at the character the compiler could not
// take (the text's length where the text ended too soon); running out of
// heap overrides it.
//
// Tests: tests/awk/compile_test.cpp (the byte code, the levels),
// tests/awk/pattern_error_test.cpp (why and where, against makepat),
// tests/awk/regex_test.cpp (the engine's mode), fuzz/fuzz_compile.cpp.
#include <algorithm>
#include <cstring>

#include "bytecode.h"
#include "internal.h"
#include "stacks.h"

namespace awk {

namespace {

constexpr char nfac_chars[] = "^|)]+?*";

// Groups nest at most this deep in the classic mode: every level adds at
// least one byte to the compiled form, so deeper patterns could not fit in
// PATSIZE anyway.
constexpr int MAX_NESTING = PATSIZE;

using Code = PatternError::Code;
constexpr std::uint32_t kNone = UINT32_MAX;
constexpr int kEndOfText = -1;

// ---- The tree ---------------------------------------------------------------------

enum class Kind : unsigned char { kChar, kAny, kEnd, kBegin, kClass, kClosure, kTerm, kExpression };

struct Node {
  Kind kind;
  char op;  // kClosure: "*", "+" or "?"; kClass: "[" or "]"
  unsigned char c;
  std::uint32_t first = kNone;            // the first child: a closure's body, a term's factors, an expression's terms
  std::uint32_t next = kNone;             // the next child of the same parent
  std::size_t members = 0, nmembers = 0;  // kClass: members_[members, members + nmembers)
  std::size_t size[2] = {0, 0};           // bytes of code, classic and wide
};

// A level's result: its node and the bytes of classic code it holds.
struct Result {
  bool ok = false;
  std::uint32_t node = kNone;
  int len = 0;
};

// What a level would have written in its classic buffer of PATSIZE bytes:
// only counted, as the tree holds the code. Appending past PATSIZE - 1 bytes
// marks it overflowed, and the level then fails. The engine's mode counts
// nothing and never overflows.
struct Buffer {
  int len = 0;
  bool overflow = false;
  bool ok() const { return !overflow; }
};

enum class Level : unsigned char { kExpression, kTerm, kFactor };

// A level under way: where it is, and its locals.
struct Frame {
  Level level = Level::kExpression;
  unsigned char state = 0;
  Buffer b;
  const char *start = nullptr;
  std::uint32_t head = kNone, tail = kNone;  // the children so far
  Result pending;                            // an expression's last term, not yet taken
  std::uint32_t atom = kNone;                // a factor's atom
};

class Compiler {
 public:
  enum class Mode : unsigned char { classic, engine };
  Compiler(const char *text, const char *end, Mode mode) : text_(text), end_(end), p_(text), mode_(mode) {}

  // A level and everything it calls, from the cursor on.
  Result run(Level level);
  Result ccl();  // class members, entered just after "["

  // A whole pattern: an expression that ends the text.
  Result compile();

  // The byte code of the tree from root, in the given width, into out.
  bool emit(std::uint32_t root, Width width, Array<char> &out);

  const char *cursor() const { return p_; }
  bool ran_out_of_memory() const { return out_of_memory_; }
  bool broke_a_rule() const { return code_ != PatternError::kNone; }
  // Why compiling failed: the heap, or the first rule found broken.
  PatternError error() const;

 private:
  // What the compiler wanted where it met a character it could not take.
  enum class Want { kFactor, kGroupEnd, kTextEnd };
  Code misfit(int c, Want want) const;

  bool classic() const { return mode_ == Mode::classic; }
  int at(const char *q) const { return q < end_ ? static_cast<unsigned char>(*q) : kEndOfText; }
  int peek() const { return at(p_); }
  bool factor_begins(int c) const { return c != kEndOfText && (c == 0 || std::strchr(nfac_chars, c) == nullptr); }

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

  // The classic buffer's bookkeeping.
  void add(Buffer &b, int n) const {
    if (!classic() || !b.ok()) return;
    if (b.len + n >= PATSIZE) {
      b.overflow = true;
      return;
    }
    b.len += n;
  }
  // False, noting a pattern too large at where, once the buffer has
  // overflowed.
  bool fits(Buffer &b, const char *where) {
    if (!b.ok()) fail(PatternError::kTooLarge, where);
    return b.ok();
  }
  // Appends a level's result, compiled from the text at from; a failed one
  // fails the level (the lower level said why).
  bool take(Frame &f, const Result &r, const char *from) {
    if (!r.ok) {
      f.b.overflow = true;
      return false;
    }
    add(f.b, r.len);
    adopt(f, r.node);
    return fits(f.b, from);
  }
  void adopt(Frame &f, std::uint32_t node) {
    if (node == kNone) return;
    if (f.tail == kNone) {
      f.head = node;
    } else {
      nodes_[f.tail].next = node;
    }
    f.tail = node;
  }

  // A new node; kNone when the heap ran out.
  std::uint32_t node(Node n);
  std::uint32_t leaf(Kind kind, char op, unsigned char c = 0) {
    Node n{kind, op, c};
    n.size[0] = n.size[1] = kind == Kind::kChar ? 2 : 1;
    return node(n);
  }
  std::uint32_t parent(Kind kind, char op, std::uint32_t first);
  Result done(Frame &f, std::uint32_t n) {
    if (!f.b.ok()) return Result{};
    if (n == kNone) {
      no_memory();
      return Result{};
    }
    return Result{true, n, f.b.len};
  }

  // The range of a class from the member after its last up to ch (signed
  // 8-bit order; the byte 0 on the way adds nothing).
  void dash(Buffer &b, std::size_t from, int ch);

  const char *text_;
  const char *end_;
  const char *p_;
  Mode mode_;
  int nesting_ = 0;
  bool out_of_memory_ = false;
  const char *oom_at_ = nullptr;
  Code code_ = PatternError::kNone;
  const char *at_ = nullptr;
  Array<Node> nodes_;
  Array<char> members_;
  Array<Frame> stack_;
};

std::uint32_t Compiler::node(Node n) {
  if (nodes_.size() >= kNone - 1 || !nodes_.push(n)) return kNone;
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// A closure, term or expression over its children, with its sizes.
std::uint32_t Compiler::parent(Kind kind, char op, std::uint32_t first) {
  Node n{kind, op, 0};
  n.first = first;
  std::size_t k = 0;
  for (std::uint32_t c = first; c != kNone; c = nodes_[c].next, ++k)
    for (int w = 0; w < 2; ++w) n.size[w] += nodes_[c].size[w];
  if (kind == Kind::kClosure) {
    n.size[0] += 2;
    n.size[1] += 5;
  } else if (kind == Kind::kExpression) {
    // "|" A1 "e" ... "|" A(k-1) "e" Ak "e"
    for (int w = 0; w < 2; ++w) n.size[w] += 2 * (k - 1) + 1;
  }
  return node(n);
}

Code Compiler::misfit(int c, Want want) const {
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
      return text_ == end_ ? PatternError::kEmptyPattern : PatternError::kMissingOperand;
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

void Compiler::dash(Buffer &b, std::size_t from, int ch) {
  const std::size_t have = members_.size() - from;
  const signed char last = have > 0 ? static_cast<signed char>(members_.back()) : 0;
  const int lo = static_cast<signed char>(last + 1), hi = static_cast<signed char>(ch);
  if (lo > hi) return;
  // The bytes from lo to hi but the byte 0, as many as the classic buffer
  // has room for (the class then fails its count check), made room for at
  // once.
  std::size_t n = static_cast<std::size_t>(hi - lo + 1) - (lo <= 0 && hi >= 0 ? 1 : 0);
  if (classic()) {
    const int room = PATSIZE - 1 - b.len;
    if (room <= 0) return;
    if (n > static_cast<std::size_t>(room)) n = static_cast<std::size_t>(room);
    b.len += static_cast<int>(n);
  }
  char *w = members_.extend(n);
  if (!w) {
    no_memory();
    return;
  }
  for (int c = lo; n > 0; ++c) {
    if (c == 0) continue;
    *w++ = static_cast<char>(c);
    --n;
  }
}

Result Compiler::ccl() {
  Buffer b;
  add(b, 2);  // the opcode and the count
  char op = code::kClass;
  if (peek() == '^') {
    op = code::kNotClass;
    ++p_;
  }
  const std::size_t from = members_.size();
  auto member = [&](char c) {
    if (!members_.push(c)) no_memory();
    if (classic()) add(b, 1);
  };
  bool first = true;
  while (peek() != kEndOfText && peek() != ']' && b.ok() && !out_of_memory_) {
    const char *here = p_;
    const int c = peek();
    if (c == '-' && !first && at(p_ + 1) != ']' && at(p_ + 1) != kEndOfText) {
      // A range: its end is taken raw, without escape processing.
      dash(b, from, p_[1]);
      p_ += 2;
    } else if (c == '\\') {
      ++p_;
      if (peek() == kEndOfText) fail(PatternError::kTrailingBackslash, p_);
      const bool more = peek() != kEndOfText;
      const char e = decode_escape(p_, end_);
      if (e != '\0' || (more && !classic())) member(e);  // the classic format cannot hold the byte 0
    } else {
      member(static_cast<char>(c));
      ++p_;
    }
    if (classic() && b.len - 2 > 255) fail(PatternError::kClassTooLarge, here);
    first = false;
  }
  const std::size_t members = members_.size() - from;
  if (out_of_memory_) return Result{};
  if (!b.ok() || members < 1 || (classic() && members > 255)) {
    if (members < 1) fail(peek() == ']' ? PatternError::kEmptyClass : PatternError::kMissingBracket, p_);
    return Result{};
  }
  Node n{Kind::kClass, op, 0};
  n.members = from;
  n.nmembers = members;
  n.size[0] = 2 + members;
  n.size[1] = 5 + members;
  const std::uint32_t k = node(n);
  if (k == kNone) {
    no_memory();
    return Result{};
  }
  return Result{true, k, b.len};
}

Result Compiler::run(Level level) {
  Result r;  // what the level that just returned gave
  auto call = [&](Level l) -> bool {
    Frame f;
    f.level = l;
    if (!stack_.push(f)) {
      no_memory();
      return false;
    }
    return true;
  };
  if (!call(level)) return Result{};
  while (!stack_.empty()) {
    Frame &f = stack_.back();
    bool returned = false;  // f has its result in r, and is done
    switch (f.level) {
      // ---- expression: term { "|" term } ----------------------------------------------
      case Level::kExpression:
        if (f.state == 0) {
          f.start = p_;
          f.state = 1;
          call(Level::kTerm);
          if (out_of_memory_) return Result{};
          continue;
        }
        if (!r.ok) {  // the term failed
          r = Result{};
          returned = true;
          break;
        }
        f.pending = r;
        if (peek() == '|') {
          add(f.b, 1);
          fits(f.b, p_);
          take(f, f.pending, f.start);
          add(f.b, 1);
          if (!fits(f.b, p_)) {
            r = Result{};
            returned = true;
            break;
          }
          ++p_;
          f.start = p_;
          call(Level::kTerm);
          if (out_of_memory_) return Result{};
          continue;
        }
        take(f, f.pending, f.start);
        add(f.b, 1);
        fits(f.b, p_);
        r = done(f, f.b.ok() ? parent(Kind::kExpression, 0, f.head) : kNone);
        returned = true;
        break;

      // ---- term: [ "^" ] factor { factor } ----------------------------------------------
      case Level::kTerm:
        if (f.state == 0) {
          if (peek() == '^') {
            add(f.b, 1);
            adopt(f, leaf(Kind::kBegin, code::kBegin));
            if (f.tail == kNone) no_memory();
            ++p_;
          }
        } else {
          if (!take(f, r, f.start)) {
            r = Result{};
            returned = true;
            break;
          }
          if (!factor_begins(peek())) {
            r = done(f, parent(Kind::kTerm, 0, f.head));
            returned = true;
            break;
          }
        }
        f.state = 1;
        f.start = p_;
        call(Level::kFactor);
        if (out_of_memory_) return Result{};
        continue;

      // ---- factor: atom [ "*" | "+" | "?" ] -------------------------------------------------
      case Level::kFactor: {
        if (f.state == 0) {
          f.start = p_;
          const int c = peek();
          switch (c) {
            case '(':
              if (classic() && nesting_ >= MAX_NESTING) {
                fail(PatternError::kTooLarge, p_);
                r = Result{};
                returned = true;
                break;
              }
              ++p_;
              ++nesting_;
              f.state = 1;
              call(Level::kExpression);
              if (out_of_memory_) return Result{};
              continue;
            case '[': {
              ++p_;
              const Result members = ccl();
              if (out_of_memory_) return Result{};
              if (!take(f, members, f.start)) {
                r = Result{};
                returned = true;
                break;
              }
              if (peek() != ']') {
                fail(PatternError::kMissingBracket, p_);
                r = Result{};
                returned = true;
                break;
              }
              ++p_;
              f.atom = members.node;
              break;
            }
            case '\\': {
              ++p_;
              if (peek() == kEndOfText) {
                fail(PatternError::kTrailingBackslash, p_);
                r = Result{};
                returned = true;
                break;
              }
              const char e = decode_escape(p_, end_);
              if (e == '\0' && classic()) {  // the classic format cannot hold the byte 0
                fail(PatternError::kZeroByte, f.start);
                r = Result{};
                returned = true;
                break;
              }
              add(f.b, 2);
              f.atom = leaf(Kind::kChar, code::kChar, static_cast<unsigned char>(e));
              break;
            }
            case '.':
            case '$':
              add(f.b, 1);
              f.atom = c == '.' ? leaf(Kind::kAny, code::kAny) : leaf(Kind::kEnd, code::kEnd);
              ++p_;
              break;
            case kEndOfText:
            case ')':
            case '*':
            case '+':
            case '?':
            case ']':
            case '^':
            case '|':
              fail(misfit(c, Want::kFactor), p_);
              r = Result{};
              returned = true;
              break;
            default:
              add(f.b, 2);
              f.atom = leaf(Kind::kChar, code::kChar, static_cast<unsigned char>(c));
              ++p_;
              break;
          }
          if (returned) break;
        } else {  // the group's expression returned
          --nesting_;
          if (!take(f, r, f.start)) {
            r = Result{};
            returned = true;
            break;
          }
          if (peek() != ')') {
            fail(misfit(peek(), Want::kGroupEnd), p_);
            r = Result{};
            returned = true;
            break;
          }
          ++p_;
          f.atom = r.node;
        }
        if (f.atom == kNone) {
          no_memory();
          return Result{};
        }
        const int c = peek();
        if (c == '*' || c == '+' || c == '?') {
          ++p_;
          if (!fits(f.b, p_ - 1)) {
            r = Result{};
            returned = true;
            break;
          }
          if (classic() && f.b.len > 255) {
            fail(PatternError::kBodyTooLarge, p_ - 1);
            r = Result{};
            returned = true;
            break;
          }
          if (classic()) f.b.len += 2;
          nodes_[f.atom].next = kNone;
          f.atom = parent(Kind::kClosure, static_cast<char>(c), f.atom);
        }
        r = done(f, f.atom);
        returned = true;
        break;
      }
    }
    if (returned) {
      stack_.pop();
      if (out_of_memory_) return Result{};
    }
  }
  return r;
}

Result Compiler::compile() {
  const Result r = run(Level::kExpression);
  if (!r.ok) return r;
  if (peek() != kEndOfText) {  // a stray ")" or "]", a second closure, a late "^"
    fail(misfit(peek(), Want::kTextEnd), p_);
    return Result{};
  }
  return r;
}

bool Compiler::emit(std::uint32_t root, Width width, Array<char> &out) {
  const int wi = width == Width::classic ? 0 : 1;
  const auto w = static_cast<unsigned>(width);
  if (!out.reserve(out.size() + nodes_[root].size[wi] + 1)) return false;
  // What is still to write: a node (>= 0) or a byte (its value - 256).
  Array<long> todo;
  auto node_task = [](std::uint32_t n) { return static_cast<long>(n); };
  auto byte_task = [](char c) { return static_cast<long>(static_cast<unsigned char>(c)) - 256; };
  if (!todo.push(node_task(root))) return false;
  while (!todo.empty()) {
    const long t = todo.back();
    todo.pop();
    if (t < 0) {
      out.push(static_cast<char>(t + 256));
      continue;
    }
    const Node &n = nodes_[static_cast<std::size_t>(t)];
    const std::size_t base = todo.size();
    switch (n.kind) {
      case Kind::kChar:
        out.push(code::kChar);
        out.push(static_cast<char>(n.c));
        break;
      case Kind::kAny:
      case Kind::kEnd:
      case Kind::kBegin:
        out.push(n.op);
        break;
      case Kind::kClass: {
        char *at = out.extend(1 + w + n.nmembers);
        at[0] = n.op;
        code::put_count(at, n.nmembers, w);
        std::memcpy(at + 1 + w, members_.data() + n.members, n.nmembers);
        break;
      }
      case Kind::kClosure: {
        char *at = out.extend(1 + w);
        at[0] = n.op;
        code::put_count(at, nodes_[n.first].size[wi], w);
        if (!todo.push(node_task(n.first))) return false;
        break;
      }
      case Kind::kTerm:
        for (std::uint32_t c = n.first; c != kNone; c = nodes_[c].next)
          if (!todo.push(node_task(c))) return false;
        break;
      case Kind::kExpression:
        for (std::uint32_t c = n.first; c != kNone; c = nodes_[c].next) {
          const bool last = nodes_[c].next == kNone;
          if ((!last && !todo.push(byte_task(code::kOr))) || !todo.push(node_task(c)) ||
              !todo.push(byte_task(code::kClose)))
            return false;
        }
        break;
    }
    std::reverse(todo.data() + base, todo.data() + todo.size());
  }
  return true;
}

// Compiles in the classic mode into out (PATSIZE bytes), leaving out alone
// when the text does not compile.
bool classic_compile(Compiler &c, char *out) {
  const Result r = c.compile();
  if (!r.ok) return false;
  Array<char> code;
  if (!c.emit(r.node, Width::classic, code)) return false;
  std::memcpy(out, code.data(), code.size());
  out[code.size()] = '\0';
  return true;
}

}  // namespace

bool isfactor(int c) { return c != '\0' && std::strchr(nfac_chars, c) == nullptr; }

char decode_escape(const char *&p, const char *end) {
  if (p >= end) return '\0';  // a lone backslash: nothing to decode
  const char c = *p++;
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
    for (int i = 0; i < 2 && p < end && *p >= '0' && *p <= '7'; ++i) v = v * 8 + static_cast<unsigned>(*p++ - '0');
    return static_cast<char>(v & 0xFF);
  }
  return c;
}

bool parse_closure(char *pat, int c) {
  const std::size_t n = std::strlen(pat);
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
  const signed char last = len > 2 ? static_cast<signed char>(pat[len - 1]) : 0;
  for (int c = static_cast<signed char>(last + 1); c <= static_cast<signed char>(ch); ++c) {
    if (c == 0) continue;
    if (len + 1 >= static_cast<std::size_t>(PATSIZE)) break;  // the class fails its count check
    pat[len++] = static_cast<char>(c);
  }
  pat[len] = '\0';
  return pat;
}

bool compile_classic(const char *re, const char *end, char *out, const char **cursor, bool *oom) {
  Compiler c(re, end, Compiler::Mode::classic);
  const bool ok = classic_compile(c, out);
  *cursor = c.cursor();
  // A text that broke no rule and still failed did not fit in memory.
  *oom = !ok && (c.ran_out_of_memory() || !c.broke_a_rule());
  return ok;
}

char *compile_classic_level(ClassicLevel level, const char *text, const char **cursor, bool *oom) {
  Compiler c(text, text + std::strlen(text), Compiler::Mode::classic);
  Result r;
  switch (level) {
    case ClassicLevel::expression:
      r = c.run(Level::kExpression);
      break;
    case ClassicLevel::term:
      r = c.run(Level::kTerm);
      break;
    case ClassicLevel::factor:
      r = c.run(Level::kFactor);
      break;
    case ClassicLevel::ccl:
      r = c.ccl();
      break;
  }
  *cursor = c.cursor();
  *oom = c.ran_out_of_memory();
  if (!r.ok) return nullptr;
  Array<char> out;
  char *code = c.emit(r.node, Width::classic, out) ? mem::dup(out.data(), out.size()) : nullptr;
  if (!code) *oom = true;
  return code;
}

bool compile_pattern(std::string_view re, char *out, PatternError *err) {
  const std::size_t n = re.find('\0');
  Compiler c(re.data(), re.data() + (n == std::string_view::npos ? re.size() : n), Compiler::Mode::classic);
  if (classic_compile(c, out)) return true;
  if (err) {
    *err = c.error();
    if (err->code == PatternError::kNone) {  // the code did not fit in memory
      err->code = PatternError::kOutOfMemory;
      err->message = pattern_error_message(err->code);
    }
  }
  return false;
}

bool compile_program(std::string_view re, Program &p, PatternError *err) {
  Compiler c(re.data(), re.data() + re.size(), Compiler::Mode::engine);
  const Result r = c.compile();
  if (r.ok) {
    Array<char> code;
    if (c.emit(r.node, Width::wide, code) && build_program(code.data(), code.size(), Width::wide, p)) return true;
  }
  if (err) {
    *err = c.error();
    if (err->code == PatternError::kNone) {
      err->code = PatternError::kOutOfMemory;
      err->message = pattern_error_message(err->code);
    }
  }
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
    case PatternError::kMovedFrom:
      return "moved from";
  }
  return "";
}

std::optional<PatternError> check_pattern(std::string_view pattern) {
  char code[PATSIZE];
  PatternError err;
  if (compile_pattern(pattern, code, &err)) return std::nullopt;
  return err;
}

}  // namespace awk
