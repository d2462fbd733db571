// Why a pattern does not compile: check_pattern and compile_pattern, the
// compiler that sets no global, against makepat. Each rejected text gets a
// code, its message and the offset where compiling stopped; exactly the
// texts makepat rejects get one, and compile_pattern writes makepat's code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using namespace awk;
using E = PatternError;

// The message of every code, as regex.h gives them.
TEST(PatternError, EveryCodeHasItsMessage) {
  const std::pair<E::Code, const char *> messages[] = {
      {E::kNone, ""},
      {E::kEmptyPattern, "empty pattern"},
      {E::kMissingOperand, "missing operand"},
      {E::kClosureOnNothing, "closure on nothing"},
      {E::kCaretInsideTerm, "'^' inside a term"},
      {E::kUnmatchedParen, "unmatched ')'"},
      {E::kUnmatchedBracket, "unmatched ']'"},
      {E::kMissingParen, "missing ')'"},
      {E::kMissingBracket, "missing ']'"},
      {E::kEmptyClass, "empty class"},
      {E::kClassTooLarge, "class of more than 255 members"},
      {E::kBodyTooLarge, "closure of more than 255 bytes"},
      {E::kZeroByte, "escape of the byte 0"},
      {E::kTrailingBackslash, "lone backslash at the end"},
      {E::kTooLarge, "pattern too large"},
      {E::kOutOfMemory, "out of memory"},
  };
  ASSERT_EQ(std::size(messages), static_cast<std::size_t>(E::kOutOfMemory) + 1);
  for (const auto &[code, text] : messages) EXPECT_STREQ(pattern_error_message(code), text) << code;
}

// The members of a class of n members, none of them special.
std::string members(int n) {
  std::string m;
  for (int i = 0; i < n; ++i) {
    const char c = static_cast<char>(1 + i % 255);
    m += c == ']' || c == '\\' || c == '-' || c == '^' ? 'x' : c;
  }
  return m;
}

struct Bad {
  std::string re;
  E::Code code;
  std::size_t offset;
};

std::vector<Bad> bad_patterns() {
  return {
      {"", E::kEmptyPattern, 0},
      // Where a factor must be: at the end, before ")" or "|".
      {"a|", E::kMissingOperand, 2},
      {"(a|)", E::kMissingOperand, 3},
      {"()", E::kMissingOperand, 1},
      {"|a", E::kMissingOperand, 0},
      {"a||b", E::kMissingOperand, 2},
      {"^", E::kMissingOperand, 1},
      {"(", E::kMissingOperand, 1},
      {"x(^", E::kMissingOperand, 3},
      // A closure character with nothing before it, or a second one.
      {"a**", E::kClosureOnNothing, 2},
      {"a+?", E::kClosureOnNothing, 2},
      {"*a", E::kClosureOnNothing, 0},
      {"a|*", E::kClosureOnNothing, 2},
      {"(?)", E::kClosureOnNothing, 1},
      {"(a**)", E::kClosureOnNothing, 3},
      {"^*", E::kClosureOnNothing, 1},
      // "^" only begins a term.
      {"a^b", E::kCaretInsideTerm, 1},
      {"(a^b)", E::kCaretInsideTerm, 2},
      {"^^a", E::kCaretInsideTerm, 1},
      {"a*^", E::kCaretInsideTerm, 2},
      // A ")" with no group open, where a factor must be as well.
      {"a)", E::kUnmatchedParen, 1},
      {")", E::kUnmatchedParen, 0},
      {"a|)", E::kUnmatchedParen, 2},
      {"(a))", E::kUnmatchedParen, 3},
      {"a]", E::kUnmatchedBracket, 1},
      {"]", E::kUnmatchedBracket, 0},
      {"(a]", E::kUnmatchedBracket, 2},
      {"(a", E::kMissingParen, 2},
      {"((a)", E::kMissingParen, 4},
      {"(a|b", E::kMissingParen, 4},
      {"[abc", E::kMissingBracket, 4},
      {"[", E::kMissingBracket, 1},
      {"[^", E::kMissingBracket, 2},
      {"[a-", E::kMissingBracket, 3},
      {"[\\0", E::kMissingBracket, 3},
      {"([a)", E::kMissingBracket, 4},
      {"[]", E::kEmptyClass, 1},
      {"[^]", E::kEmptyClass, 2},
      {"[\\0]", E::kEmptyClass, 3},
      {"[]a]", E::kEmptyClass, 1},  // "]" first closes the class; "\]" is the member
      // The member that makes the 256th, or the range ("-") that passes 255.
      {"[" + members(256) + "]", E::kClassTooLarge, 256},
      {"x[" + members(300), E::kClassTooLarge, 257},
      {"[\\001-\x7F\\200-\xFF"
       "a]",
       E::kClassTooLarge, 13},
      {"[a\\001-\x7F\\200-\xFF]", E::kClassTooLarge, 12},
      // The closure character whose body is more than 255 bytes.
      {"(" + std::string(128, 'a') + ")*", E::kBodyTooLarge, 130},
      {"x[" + members(255) + "]+", E::kBodyTooLarge, 258},
      {"\\0", E::kZeroByte, 0},
      {"ab\\400", E::kZeroByte, 2},
      {"(\\000)", E::kZeroByte, 1},
      // At the end of the text: its length.
      {"\\", E::kTrailingBackslash, 1},
      {"a\\", E::kTrailingBackslash, 2},
      {"[a\\", E::kTrailingBackslash, 3},
      {"[\\", E::kTrailingBackslash, 2},
      // The factor whose code does not fit, or the end of the expression
      // whose closing "e" does not.
      {std::string(1024, 'a'), E::kTooLarge, 1023},
      {std::string(1023, 'a') + "|b", E::kTooLarge, 1023},
      {"(" + std::string(1023, 'a') + ")", E::kTooLarge, 1025},
      {"b(" + std::string(1023, 'a') + ")", E::kTooLarge, 1},
      {std::string(3000, '(') + "a", E::kTooLarge, 2048},  // nested deeper than any code could fit
  };
}

TEST(PatternError, EachBadPatternSaysWhyAndWhere) {
  bool seen[E::kOutOfMemory + 1] = {};
  for (const Bad &b : bad_patterns()) {
    const std::string shown = b.re.size() > 40 ? b.re.substr(0, 40) + "..." : b.re;
    char pat[PATSIZE];
    EXPECT_EQ(makepat(b.re.c_str(), pat), nullptr) << shown;
    const auto err = check_pattern(b.re);
    ASSERT_TRUE(err.has_value()) << shown;
    EXPECT_EQ(err->code, b.code) << shown << ": " << err->message;
    EXPECT_EQ(err->offset, b.offset) << shown << ": " << err->message;
    EXPECT_EQ(err->message, pattern_error_message(b.code)) << shown;
    seen[b.code] = true;
  }
  for (int c = E::kNone + 1; c < E::kOutOfMemory; ++c) EXPECT_TRUE(seen[c]) << "no bad pattern for code " << c;
}

// What check_pattern says, for a failure message.
std::string said(std::string_view re) {
  const auto err = check_pattern(re);
  return err ? err->message + " at " + std::to_string(err->offset) : "compiles";
}

TEST(PatternError, GoodPatternsHaveNone) {
  for (const char *re : {"a", "^a$", "(a|b)*c", "[\\]]", "[a-]", "\\101", "[a\\0b]", "x(^a)", "a|^b", "a\\\\"}) {
    EXPECT_EQ(said(re), "compiles") << re;
  }
  // At the limits: 255 members, a body of 255 bytes, a code of 2047.
  EXPECT_EQ(said("[" + members(255) + "]"), "compiles");
  EXPECT_EQ(said("(" + std::string(127, 'a') + ")*"), "compiles");
  EXPECT_EQ(said(std::string(1023, 'a')), "compiles");
}

// Texts near the grammar's edges: pieces of patterns strung together, some
// of them broken (a lone "(", a closure character, a class cut short), now
// and then repeated to the size limits; and raw bytes.
class Texts {
 public:
  explicit Texts(unsigned seed) : rng_(seed) {}

  std::string next() {
    static const char *pieces[] = {"a",    "b",      ".",       "$",     "^",     "|", "(",    ")",    "(a|b)",
                                   "[ab]", "[^a-c]", "[]",      "[a-",   "[",     "]", "*",    "+",    "?",
                                   "\\",   "\\0",    "\\101",   "\\]",   "\\\\",  "-", "[\\]", "()",   "a*",
                                   "(a)+", "x?",     "[\\0-z]", "\\777", "[z-a]", "{", "&",    "\xE9", "[\xFD-\x03]",
                                   "^a",   "a|",     "|b|",     "((a))", "[^]",   "e"};
    std::string s;
    switch (pick(16)) {
      case 0:
      case 1:
      case 2:
      case 3: {  // raw bytes, NUL excepted
        for (int n = pick(16); n > 0; --n) s += static_cast<char>(1 + pick(255));
        break;
      }
      case 4: {  // long: a piece repeated to near the limits
        const std::string p = pieces[pick(std::size(pieces))];
        for (int n = 50 + pick(1100); n > 0; --n) s += p;
        if (pick(2)) s = "(" + s + ")" + (pick(2) ? "*" : "");
        break;
      }
      default:
        for (int n = 1 + pick(8); n > 0; --n) s += pieces[pick(std::size(pieces))];
    }
    return s;
  }

 private:
  int pick(std::size_t n) { return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng_); }
  std::mt19937 rng_;
};

// A PATSIZE buffer filled with a marker, to see what a compiler writes.
struct Out {
  char p[PATSIZE];
  explicit Out(char fill) { std::memset(p, fill, sizeof p); }
};

TEST(PatternError, RejectedExactlyWhenMakepatRejects) {
  Texts gen(20260613);
  int rejected = 0, compiled = 0;
  bool seen[E::kOutOfMemory + 1] = {};
  for (int i = 0; i < 40000; ++i) {
    const std::string re = gen.next();
    Out classic('#'), reentrant('#');
    const bool ok = makepat(re.c_str(), classic.p) != nullptr;
    PatternError err;
    err.code = E::kOutOfMemory;  // overwritten on a failure, left on success
    const bool ok2 = compile_pattern(re, reentrant.p, &err);
    const auto checked = check_pattern(re);
    ASSERT_EQ(ok2, ok) << "'" << re << "'";
    ASSERT_EQ(checked.has_value(), !ok) << "'" << re << "'";
    // Both write the same bytes, or leave the buffer alone.
    ASSERT_EQ(std::memcmp(classic.p, reentrant.p, PATSIZE), 0) << "'" << re << "'";
    if (ok) {
      EXPECT_EQ(err.code, E::kOutOfMemory);
      ++compiled;
      continue;
    }
    ++rejected;
    ASSERT_EQ(err.code, checked->code) << "'" << re << "'";
    ASSERT_EQ(err.offset, checked->offset) << "'" << re << "'";
    ASSERT_NE(err.code, E::kNone) << "'" << re << "'";
    ASSERT_NE(err.code, E::kOutOfMemory) << "'" << re << "'";
    ASSERT_LE(err.offset, re.size()) << "'" << re << "'";
    ASSERT_EQ(err.message, pattern_error_message(err.code));
    seen[err.code] = true;
  }
  EXPECT_GT(compiled, 10000);
  EXPECT_GT(rejected, 10000);
  for (int c = E::kNone + 1; c < E::kOutOfMemory; ++c) EXPECT_TRUE(seen[c]) << "code " << c << " never given";
}

TEST(PatternError, ReadsTheViewOnlyUpToItsFirstNul) {
  // An exact-size copy with no NUL after it: the sanitizer build sees any
  // read past its end.
  for (const std::string re : {"(a|b)*c", "[abc", "a\\", "a\\10", "[a-", "ab*"}) {
    char *text = static_cast<char *>(std::malloc(re.size()));
    std::memcpy(text, re.data(), re.size());
    Out a('#'), b('#');
    PatternError err;
    const bool ok = compile_pattern(std::string_view(text, re.size()), a.p, &err);
    EXPECT_EQ(ok, makepat(re.c_str(), b.p) != nullptr) << re;
    EXPECT_EQ(std::memcmp(a.p, b.p, PATSIZE), 0) << re;
    std::free(text);
  }
  // A view that stops short of a NUL ends there; one that holds a NUL ends
  // at it.
  Out a('#'), b('#');
  EXPECT_TRUE(compile_pattern(std::string_view("ab)", 2), a.p, nullptr));
  EXPECT_STREQ(a.p, "cacbe");
  EXPECT_TRUE(compile_pattern(std::string_view("a*\0)", 4), b.p, nullptr));
  EXPECT_STREQ(b.p,
               "*\x02"
               "cae");
  const auto cut = check_pattern(std::string_view("(a\0)", 4));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->code, E::kMissingParen);
  EXPECT_EQ(cut->offset, 2u);
  EXPECT_EQ(check_pattern(std::string_view())->code, E::kEmptyPattern);
}

TEST(PatternError, TouchesNoGlobalOfTheClassicCompiler) {
  char pat[PATSIZE];
  const char *text = "somewhere";
  for (bool flag : {false, true}) {
    // Leave the classic flag as a failed or a good makepat leaves it.
    if (flag) mem::fail_after(1);
    makepat("abc", pat);
    mem::fail_after(0);
    ASSERT_EQ(compile_ran_out_of_memory(), flag);
    _re_ptr = text + 4;
    for (const char *re : {"(a|b)*c", "a**", "[abc", "\\"}) {
      compile_pattern(re, pat, nullptr);
      mem::fail_after(1);
      EXPECT_EQ(check_pattern(re)->code, E::kOutOfMemory) << re;
      mem::fail_after(0);
      EXPECT_EQ(_re_ptr, text + 4) << re;
      EXPECT_EQ(compile_ran_out_of_memory(), flag) << re;
    }
  }
  forget_compile_out_of_memory();
}

TEST(PatternError, OutOfMemoryWhileCompiling) {
  // Good patterns: every failing allocation gives kOutOfMemory and leaves
  // the buffer alone, until compiling completes with makepat's code. Bad
  // ones: kOutOfMemory while an allocation of the full run fails, their own
  // code after. Leaks show in the sanitizer build's leak check.
  for (const std::string &re : std::vector<std::string>{"(a|b)*c[0-9]+x?|^d", "a", "((a)|[^b-d]\\101)+", "a(b|c)**",
                                                        "(a|b", "[abc\\", std::string(1024, 'a')}) {
    Out want('#');
    const long before = mem::allocations();
    PatternError own;
    const bool good = compile_pattern(re, want.p, &own);
    const long used = mem::allocations() - before;
    ASSERT_GT(used, 0) << re;
    for (long n = 1; n <= used + 1; ++n) {
      Out out('#');
      PatternError err;
      mem::fail_after(n);
      const bool ok = compile_pattern(re, out.p, &err);
      mem::fail_after(0);
      if (n > used) {
        EXPECT_EQ(ok, good) << re;
        EXPECT_EQ(std::memcmp(out.p, want.p, PATSIZE), 0) << re;
        if (!good) {
          EXPECT_EQ(err.code, own.code) << re;
        }
        continue;
      }
      EXPECT_FALSE(ok) << re << ", allocation " << n;
      EXPECT_EQ(err.code, E::kOutOfMemory) << re << ", allocation " << n;
      EXPECT_EQ(err.message, "out of memory");
      EXPECT_LE(err.offset, re.size());
      EXPECT_EQ(std::memcmp(out.p, Out('#').p, PATSIZE), 0) << re << ", allocation " << n;
    }
  }
}

TEST(PatternError, EscapesDecodeWithinTheirEnd) {
  struct Case {
    const char *text;  // after the backslash
    std::size_t size;  // the end given
    char want;
    std::size_t used;
  };
  for (const Case &c :
       {Case{"101x", 4, 'A', 3}, Case{"101", 2, '\10', 2}, Case{"1", 1, '\1', 1}, Case{"777", 3, '\xFF', 3},
        Case{"400", 3, '\0', 3}, Case{"0", 1, '\0', 1}, Case{"n", 1, '\n', 1}, Case{"tq", 2, '\t', 1},
        Case{"&", 1, '&', 1}, Case{"\\", 1, '\\', 1}, Case{"", 0, '\0', 0}, Case{"b", 0, '\0', 0},
        Case{"1\0"
             "1",
             3, '\1', 1}}) {
    const char *p = c.text;
    EXPECT_EQ(decode_escape(p, c.text + c.size), c.want) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(p - c.text), c.used) << c.text;
    // The classic decoder reads the same through _re_ptr, to the NUL.
    if (c.size == std::strlen(c.text)) {
      _re_ptr = c.text;
      EXPECT_EQ(parse_escape(), c.want) << c.text;
      EXPECT_EQ(_re_ptr, p) << c.text;
    }
  }
}

}  // namespace
