// Substitution: templates, the in-place rewriting rules of sub and gsub,
// empty matches, expansion limits, and the sized and std::string forms.
#include <awk/regex.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "oracle.h"

namespace {

using namespace awk;

struct Edit {
  const char *re;
  const char *replace;
  const char *before;
  int count;
  const char *after;
};

std::ostream &operator<<(std::ostream &o, const Edit &e) {
  return o << "'" << e.re << "' by '" << e.replace << "' in '" << e.before << "'";
}

class Gsub : public testing::TestWithParam<Edit> {};

TEST_P(Gsub, ReplacesEveryMatch) {
  const Edit &e = GetParam();
  char buf[256];
  std::strcpy(buf, e.before);
  RSTART = RLENGTH = 9;
  EXPECT_EQ(gsub(e.re, e.replace, buf), e.count);
  EXPECT_STREQ(buf, e.after);
  EXPECT_EQ(RSTART, 0);
  EXPECT_EQ(RLENGTH, 0);

  std::string str = e.before;
  EXPECT_EQ(gsub(e.re, e.replace, str), e.count);
  EXPECT_EQ(str, e.after);

  char pat[PATSIZE];
  ASSERT_NE(makepat(e.re, pat), nullptr);
  std::string ref = e.before;
  EXPECT_EQ(oracle::re_gsub(pat, e.replace, ref), e.count);
  EXPECT_EQ(ref, e.after);
}

INSTANTIATE_TEST_SUITE_P(Behaviour, Gsub,
                         testing::Values(Edit{"a", "[&]", "banana", 3, "b[a]n[a]n[a]"}, Edit{"a", "\\&", "aa", 2, "&&"},
                                         Edit{"a", "aa", "aa", 2, "aaaa"},  // inserted text is never searched again
                                         Edit{"^a", "", "aaa", 3, ""},      // "^" matches again at each restart
                                         Edit{"a+", "X", "baaanaa", 2, "bXnX"}, Edit{"a$", "X", "aaa", 1, "aaX"},
                                         Edit{"a|b", "-", "abcab", 4, "--c--"}, Edit{"   ", " ", "a      b", 2, "a  b"},
                                         Edit{"x", "y", "abc", 0, "abc"},
                                         Edit{"a", "\\\\\\t\\101\\0", "a", 1, "\\\tA"},  // escapes; \0 adds nothing
                                         Edit{"b", "<\\", "abc", 1, "a<c"},  // a lone final backslash adds nothing
                                         Edit{"a", "&&&", "ab", 1, "aaab"},
                                         // Empty matches: the character after each is kept and stepped over.
                                         Edit{"x*", "-", "abc", 3, "-a-b-c"}, Edit{"b*", "-", "abc", 3, "-a--c"},
                                         Edit{"b*", "", "abbc", 3, "ac"}));

TEST(Gsub, PatternThatDoesNotCompile) {
  char buf[16] = "abc";
  EXPECT_EQ(gsub("a**", "x", buf), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(sub("(", "x", buf), 0);
  EXPECT_STREQ(buf, "abc");
}

TEST(Sub, ReplacesTheFirstMatch) {
  char buf[64] = "foo";
  EXPECT_EQ(sub("o", "0", buf), 1);
  EXPECT_STREQ(buf, "f0o");
  std::strcpy(buf, "banana");
  EXPECT_EQ(sub("a*", "X", buf), 1);
  EXPECT_STREQ(buf, "Xbanana");
  std::strcpy(buf, "banana");
  EXPECT_EQ(sub("n.$", "N", buf), 1);
  EXPECT_STREQ(buf, "banaN");
  EXPECT_EQ(RSTART, 4);  // the match as found before the replacement
  EXPECT_EQ(RLENGTH, 2);
  EXPECT_EQ(sub("z", "N", buf), 0);
  EXPECT_STREQ(buf, "banaN");
}

TEST(Substitution, ExpansionLimit) {
  // 1023 bytes fit with the NUL; 1024 do not, and nothing is edited.
  std::string s = "xay";
  std::string ok(1023, 'r'), too_long(1024, 'r');
  EXPECT_EQ(gsub("a", ok.c_str(), s), 1);
  EXPECT_EQ(s.size(), 1025u);
  s = "xaya";
  EXPECT_EQ(gsub("a", too_long.c_str(), s), 0);
  EXPECT_EQ(s, "xaya");
  EXPECT_EQ(RSTART, 0);
  // "&" counts as the matched text: 2 x 512 = 1024 bytes.
  std::string subject(512, 'm');
  std::string copy = subject;
  EXPECT_EQ(gsub("m+", "&&", copy), 0);
  EXPECT_EQ(copy, subject);
  EXPECT_EQ(sub("m+", "&&", copy), 0);
  EXPECT_EQ(makesub("&&", subject.c_str(), 512), nullptr);
  char *half = makesub("&&", subject.c_str(), 511);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(std::strlen(half), 1022u);
  std::free(half);
}

TEST(Substitution, SizedFormsRefuseWhatDoesNotFit) {
  char buf[8] = "abab";
  EXPECT_EQ(gsub("b", "xy", buf, 6), 0);  // "axyaxy" needs 7 bytes with its NUL
  EXPECT_STREQ(buf, "abab");
  EXPECT_EQ(gsub("b", "xy", buf, 7), 2);
  EXPECT_STREQ(buf, "axyaxy");
  EXPECT_EQ(sub("x", "123", buf, sizeof buf), 0);  // would need 9 bytes
  EXPECT_STREQ(buf, "axyaxy");
  EXPECT_EQ(sub("x", "12", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "a12yaxy");
  char pat[PATSIZE];
  ASSERT_NE(makepat("y", pat), nullptr);
  EXPECT_EQ(re_gsub(pat, "", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "a12ax");
  ASSERT_NE(makepat("a", pat), nullptr);
  EXPECT_EQ(re_sub(pat, "", buf, 0), 0);
  EXPECT_STREQ(buf, "a12ax");
}

// A template of one "&" with bytes on either side: the match stays where it
// lies and the text around it moves, in a buffer and in a string, whose
// bytes after a NUL stay.
TEST(Substitution, OneAmpersandAmongBytes) {
  using namespace std::string_literals;
  char buf[12] = "ab12cd";
  EXPECT_EQ(sub("[0-9]+", "<<&>", buf, 9), 0);  // "ab<<12>cd" needs 10 bytes with its NUL
  EXPECT_STREQ(buf, "ab12cd");
  EXPECT_EQ(sub("[0-9]+", "<<&>", buf, 10), 1);
  EXPECT_STREQ(buf, "ab<<12>cd");
  EXPECT_EQ(sub("d", "&!", buf), 1);  // at the end, nothing after it
  EXPECT_STREQ(buf, "ab<<12>cd!");
  std::string s = "x12y\0tail"s;
  EXPECT_EQ(sub("[0-9]+", "(&)", s), 1);
  EXPECT_EQ(s, "x(12)y\0tail"s);
  EXPECT_EQ(sub("x", "--&", s), 1);
  EXPECT_EQ(s, "--x(12)y\0tail"s);
  EXPECT_EQ(RSTART, 0);
  EXPECT_EQ(RLENGTH, 1);
}

// A cap that the text itself runs past (a caller's mistake): every form
// gives what the rule for results gives, whichever edit does the work. The
// literal edits have paths of their own for caps up to 128 and above; the
// templates with "&" take the general one.
TEST(Substitution, SizedFormsWhereTheTextRunsPastTheCap) {
  struct Case {
    const char *re, *replace;
  };
  const Case cases[] = {{"a", "b"}, {"aa", "a"}, {"aaa", ""}, {"ab", "x"}, {"a", "&"}};
  for (int both : {0, 1}) {
    use_fast_edits(both != 0);
    for (const Case &c : cases) {
      for (std::size_t len : {20u, 200u}) {
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += std::strchr(c.re, 'b') && i % 2 ? 'b' : 'a';
        char pat[PATSIZE];
        ASSERT_NE(makepat(c.re, pat), nullptr);
        std::string want = text;
        const int count = oracle::re_gsub(pat, c.replace, want);
        for (std::size_t cap : {len / 2, len - 3, len, len + 1, want.size(), want.size() + 1}) {
          if (cap == 0) continue;
          std::vector<char> buf(len + 64, '#');
          std::memcpy(buf.data(), text.c_str(), len + 1);
          const bool fits = want.size() + 1 <= cap;
          SCOPED_TRACE(std::string(c.re) + " by " + c.replace + ", " + std::to_string(len) + " bytes, cap " +
                       std::to_string(cap) + (both ? ", fast" : ""));
          EXPECT_EQ(gsub(c.re, c.replace, buf.data(), cap), fits ? count : 0);
          EXPECT_EQ(std::string(buf.data()), fits ? want : text);
        }
      }
    }
  }
  use_fast_edits(true);
}

// What a substitution that replaces nothing leaves in RSTART and RLENGTH: a
// pattern text that does not compile leaves them alone (as match does); a
// compiled pattern that is not well formed never matches, and like any
// search that finds nothing sets both to 0, in every form.
TEST(Substitution, StateAfterPatternsThatCannotMatch) {
  struct Case {
    const char *name;
    std::function<int(char *)> call;
    int after;  // RSTART and RLENGTH, set to 9 before
  };
  const Case cases[] = {
      {"gsub, no compile", [](char *b) { return gsub("a**", "X", b); }, 9},
      {"sub, no compile", [](char *b) { return sub("a**", "X", b); }, 9},
      {"re_sub, malformed", [](char *b) { return re_sub("c", "Z", b); }, 0},
      {"re_sub, count past the end",
       [](char *b) {
         return re_sub(
             "*\x05"
             "ca",
             "Z", b);
       },
       0},
      {"re_sub, std::string",
       [](char *b) {
         std::string t = b;
         return re_sub(
             "[\x09"
             "ab",
             "Z", t);
       },
       0},
      {"re_gsub, malformed", [](char *b) { return re_gsub("c", "Z", b); }, 0},
  };
  for (const Case &c : cases) {
    char buf[16] = "banana";
    RSTART = RLENGTH = 9;
    EXPECT_EQ(c.call(buf), 0) << c.name;
    EXPECT_STREQ(buf, "banana") << c.name;
    EXPECT_EQ(RSTART, c.after) << c.name;
    EXPECT_EQ(RLENGTH, c.after) << c.name;
  }
  // An empty span of the subject may come without its address.
  char *t = makesub("a&b", nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "ab");
  std::free(t);
}

TEST(Substitution, StringFormsGrowAndKeepTextAfterANul) {
  std::string s = "a-b";
  s += '\0';
  s += "tail-";
  EXPECT_EQ(gsub("-", "<=>", s), 1);
  EXPECT_EQ(s, std::string("a<=>b\0tail-", 11));
  std::string big(100000, 'q');
  EXPECT_EQ(gsub("q", "QQ", big), 100000);
  EXPECT_EQ(big.size(), 200000u);
  char pat[PATSIZE];
  ASSERT_NE(makepat("Q+", pat), nullptr);
  EXPECT_EQ(re_sub(pat, "z", big), 1);
  EXPECT_EQ(big, "z");
}

// A template is kept from call to call: one changed in place, or of
// another length, or read the other face's way, is built anew.
TEST(Substitution, TemplatesChangedInPlaceAreTakenAnew) {
  char rep[8] = "<&>";
  std::string s = "abc";
  EXPECT_EQ(sub("b", rep, s), 1);
  EXPECT_EQ(s, "a<b>c");
  rep[0] = '[';
  rep[2] = ']';
  EXPECT_EQ(gsub("[ac]", rep, s), 2);
  EXPECT_EQ(s, "[a]<b>[c]");
  rep[3] = '!';
  EXPECT_EQ(sub("b", rep, s), 1);
  EXPECT_EQ(s, "[a]<[b]!>[c]");
  rep[1] = '\\';  // "[\\]!": an escape, which the engine reads as the byte 0
  rep[2] = '0';
  rep[3] = '\0';
  EXPECT_EQ(sub("!", rep, s), 1);
  EXPECT_EQ(s, "[a]<[b][>[c]");
  std::string t = "x!";
  EXPECT_EQ(awk::Regex("!").replace(t, rep), 1);
  EXPECT_EQ(t, std::string("x[\0", 3));
}

TEST(Substitution, DoSubEditsASpan) {
  char buf[32] = "hello world";
  char *exp = do_sub(buf, 6, 5, "[&]");
  ASSERT_NE(exp, nullptr);
  EXPECT_STREQ(exp, "[world]");
  EXPECT_STREQ(buf, "hello [world]");
  std::free(exp);
}

}  // namespace
