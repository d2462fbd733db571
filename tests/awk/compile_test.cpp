// The compiler: byte code layout, rejected patterns, classes, escapes, size
// limits, the field separator, and the string edit helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fresh.h"
#include "internal.h"

namespace {

using namespace awk;

// The compiled form of re, or "<fails>".
std::string compile(const std::string &re) {
  char pat[PATSIZE];
  std::memset(pat, '#', sizeof pat);
  pat[PATSIZE - 1] = '\0';
  if (!makepat(re.c_str(), pat)) return "<fails>";
  return pat;
}

std::string hex(const std::string &s) {
  std::string out;
  char b[8];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, c > 0x20 && c < 0x7F ? "%c " : "{%02X} ", c);
    out += b;
  }
  return out;
}

struct Layout {
  const char *re;
  std::string code;
};

class CompileLayout : public testing::TestWithParam<Layout> {};

TEST_P(CompileLayout, CompilesToExactBytes) {
  EXPECT_EQ(hex(compile(GetParam().re)), hex(GetParam().code)) << GetParam().re;
}

INSTANTIATE_TEST_SUITE_P(Examples, CompileLayout,
                         testing::Values(Layout{"abc", "cacbcce"}, Layout{"a|b", "|caecbe"},
                                         Layout{"a|b|c", "|cae|cbecce"}, Layout{"(a|b)c", "|caecbecce"},
                                         Layout{"^a$", "^ca$e"},
                                         Layout{"a*",
                                                "*\x02"
                                                "cae"},
                                         Layout{"(ab)+",
                                                "+\x05"
                                                "cacbee"},
                                         Layout{"[a-c]",
                                                "[\x03"
                                                "abce"},
                                         Layout{"[^0-9]",
                                                "]\x0A"
                                                "0123456789e"},
                                         Layout{"[ \t]+", "+\x04[\x02 \te"},
                                         Layout{"x?\\.",
                                                "?\x02"
                                                "cxc.e"},
                                         // Escapes: octal in 8 bits, named, and any other character as itself.
                                         Layout{"\\101", "cAe"},
                                         Layout{"\\777",
                                                "c\xFF"
                                                "e"},
                                         Layout{"\\q", "cqe"}, Layout{"\\t\\n\\f\\r\\b", "c\tc\nc\fc\rc\be"},
                                         Layout{"\\1010", "cAc0e"},
                                         // Ordinary characters, "-", "{" and "&" included; "e" as a literal.
                                         Layout{"-{&e", "c-c{c&cee"},
                                         // "^" only begins a term: after "|" and "(" too.
                                         Layout{"a|^b", "|cae^cbe"}, Layout{"x(^a)", "cx^caee"},
                                         // Classes: "-" first or last is a member, ranges, "\]", raw range ends.
                                         Layout{"[-a]", "[\x02-ae"},
                                         Layout{"[a-]",
                                                "[\x02"
                                                "a-e"},
                                         Layout{"[^-a]", "]\x02-ae"},
                                         Layout{"[a-c-e]",
                                                "[\x05"
                                                "abcdee"},
                                         Layout{"[z-a]", "[\x01ze"}, Layout{"[\\]]", "[\x01]e"},
                                         Layout{"[a\\0b]",
                                                "[\x02"
                                                "abe"},
                                         Layout{"[a-\xE9]",
                                                "[\x01"
                                                "ae"},
                                         Layout{"[\x81-\x83]",
                                                "[\x03\x81\x82\x83"
                                                "e"},
                                         Layout{"[\xFD-\x03]",
                                                "[\x06\xFD\xFE\xFF\x01\x02\x03"
                                                "e"},
                                         // A range after a first member that added nothing starts after the byte 0.
                                         Layout{"[\\0-\x03]",
                                                "[\x03\x01\x02\x03"
                                                "e"},
                                         // Groups are flattened into their expression, which keeps its "e".
                                         Layout{"(a)|b", "|caeecbe"}, Layout{"((a))", "caeee"}));

TEST(Compile, RejectsMalformedPatterns) {
  for (const char *re : {"a**", "a+?", "*a", "a)", "(a", "[abc", "a^b", "(a^b)", "|a", "()", "(a|)",
                         // the format cannot express these
                         "", "^", "a|", "(", "\\", "a\\", "[a\\", "[a-", "[]", "[^]", "[\\0]", "\\0", "\\400", "a]",
                         "?", "+", "a|*", "[", "[^"}) {
    EXPECT_EQ(compile(re), "<fails>") << "pattern '" << re << "'";
  }
}

TEST(Compile, FailureLeavesTheBufferAlone) {
  char pat[PATSIZE] = "previous";
  EXPECT_EQ(makepat("(a", pat), nullptr);
  EXPECT_STREQ(pat, "previous");
}

TEST(Compile, ClassCountLimit) {
  // 255 members compile with the count {FF}; 256 do not.
  std::string members;
  for (int c = 1; c <= 255; ++c) members += static_cast<char>(c == ']' || c == '\\' || c == '-' || c == '^' ? 'x' : c);
  std::string code = compile("[" + members + "]");
  ASSERT_NE(code, "<fails>");
  EXPECT_EQ(static_cast<unsigned char>(code[1]), 0xFF);
  EXPECT_EQ(compile("[" + members + "y]"), "<fails>");
  // Ranges count after expansion.
  // Range ends are taken raw: 0x01 to 0x7F and 0x80 to 0xFF make 255 members.
  std::string all = compile("[\\001-\x7F\\200-\xFF]");
  ASSERT_NE(all, "<fails>");
  EXPECT_EQ(static_cast<unsigned char>(all[1]), 0xFF);
  EXPECT_EQ(compile("[\\001-\x7F\\200-\xFF"
                    "a]"),
            "<fails>");
}

TEST(Compile, ClosureBodyLimit) {
  // A group body of 254 bytes plus its "e" is 255: fine; one more is not.
  std::string body(127, 'a');  // 127 "c a" items = 254 bytes
  EXPECT_NE(compile("(" + body + ")*"), "<fails>");
  EXPECT_EQ(compile("(" + body + "a)*"), "<fails>");
}

TEST(Compile, SizeLimitOfCompiledForms) {
  // 1023 literals compile to 2046 bytes and the final "e": 2047 fits with the NUL.
  std::string code = compile(std::string(1023, 'a'));
  ASSERT_NE(code, "<fails>");
  EXPECT_EQ(code.size(), 2047u);
  EXPECT_EQ(compile(std::string(1024, 'a')), "<fails>");
  // A sub-expression over the limit fails even inside a closure attempt.
  std::string group(1026, 'a');
  group.front() = '(';
  group.back() = ')';
  EXPECT_EQ(compile(group), "<fails>");
  // Very long and very deep pattern texts fail cleanly.
  EXPECT_EQ(compile(std::string(1 << 20, 'a')), "<fails>");
  EXPECT_EQ(compile(std::string(100000, '(') + "a" + std::string(100000, ')')), "<fails>");
  EXPECT_NE(compile(std::string(600, '(') + "a" + std::string(600, ')')), "<fails>");
  // Many ranges in one class cannot overflow the class's scratch buffer.
  std::string ranges;
  for (int i = 0; i < 20; ++i) ranges += "\\001-\x7F";
  EXPECT_EQ(compile("[" + ranges + "]"), "<fails>");
}

TEST(Compile, LevelsAdvanceTheCursor) {
  _re_ptr = "101x";  // just after the backslash
  EXPECT_EQ(parse_escape(), 'A');
  EXPECT_STREQ(_re_ptr, "x");
  _re_ptr = "";
  EXPECT_EQ(parse_escape(), '\0');  // a lone backslash reads nothing more
  _re_ptr = "[b-d]z";
  ++_re_ptr;
  char *cl = parse_ccl();
  ASSERT_NE(cl, nullptr);
  EXPECT_STREQ(cl,
               "[\x03"
               "bcd");
  EXPECT_STREQ(_re_ptr, "]z");
  std::free(cl);
  _re_ptr = "ab|c)";
  char *e = parse_expression();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "|cacbecce");
  EXPECT_STREQ(_re_ptr, ")");
  std::free(e);
  for (char c : std::string("^|)]+?*")) EXPECT_FALSE(isfactor(c)) << c;
  EXPECT_FALSE(isfactor('\0'));
  for (char c : std::string("a(.$[\\-{&")) EXPECT_TRUE(isfactor(c)) << c;
}

TEST(Compile, ClosureAndDashHelpers) {
  char pat[PATSIZE] = "cae";
  EXPECT_TRUE(parse_closure(pat, '*'));
  EXPECT_STREQ(pat,
               "*\x03"
               "cae");
  std::string big(256, 'x');
  std::strcpy(pat, big.c_str());
  EXPECT_FALSE(parse_closure(pat, '+'));
  EXPECT_EQ(std::string(pat), big);
  char cls[PATSIZE] =
      "[\x01"
      "a";
  EXPECT_STREQ(parse_dash(cls, 'd'),
               "[\x01"
               "abcd");
  // A range ending at 0x7F stops there (no wrap into an endless loop).
  char top[PATSIZE] = "[\x01\x7D";
  EXPECT_STREQ(parse_dash(top, 0x7F), "[\x01\x7D\x7E\x7F");
}

TEST(Compile, InitAndFieldSeparator) {
  fresh_init();
  EXPECT_STREQ(FS, "[ \t]+");
  EXPECT_STREQ(FS_PAT, "+\x04[\x02 \te");
  EXPECT_EQ(RSTART, 0);
  EXPECT_EQ(RLENGTH, 0);
  EXPECT_EQ(NF, 0);
  for (char *f : FIELDS) EXPECT_EQ(f, nullptr);

  char *old_fs = FS, *old_pat = FS_PAT;
  EXPECT_EQ(setfs("a**"), nullptr);
  EXPECT_EQ(FS, old_fs);
  EXPECT_EQ(FS_PAT, old_pat);

  EXPECT_EQ(setfs(","), FS_PAT);
  EXPECT_STREQ(FS, ",");
  EXPECT_STREQ(FS_PAT, "c,e");
  EXPECT_NE(setfs(FS), nullptr);  // its own text as the argument
  EXPECT_STREQ(FS, ",");
  EXPECT_STREQ(FS_PAT, "c,e");
  setfs("[ \t]+");
}

TEST(StringHelpers, EditInPlace) {
  char s[32] = "abcdef";
  EXPECT_STREQ(strdel(s, 1, 2), "adef");
  EXPECT_STREQ(strins(s, "XY", 1), "aXYdef");
  char t[8] = "abc";
  EXPECT_STREQ(strcdel(t, 0), "bc");
  EXPECT_STREQ(strcins(t, 'a', 0), "abc");
  EXPECT_STREQ(strccat(t, 'd'), "abcd");
  EXPECT_STREQ(strccat(t, 0), "abcd");
  // Offsets past the end mean the end; deletions stop there.
  EXPECT_STREQ(strdel(t, 2, 100), "ab");
  EXPECT_STREQ(strdel(t, 9, 1), "ab");
  EXPECT_STREQ(strins(t, "!", 50), "ab!");
  EXPECT_STREQ(strcdel(t, 7), "ab!");
}

}  // namespace
