// The matcher: leftmost matches, closures that give back down to one,
// alternation's split at a group's end, anchors, the internal steps, and
// subjects far longer than any recursion could follow.
#include <awk/regex.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "internal.h"
#include "oracle.h"

namespace {

using namespace awk;

struct Case {
  const char *re;
  const char *subject;
  int rstart;  // -1: no match
  int rlength;
};

std::ostream &operator<<(std::ostream &o, const Case &c) { return o << "'" << c.re << "' in '" << c.subject << "'"; }

class Match : public testing::TestWithParam<Case> {};

TEST_P(Match, FindsTheLeftmostMatch) {
  const Case &c = GetParam();
  char pat[PATSIZE];
  ASSERT_NE(makepat(c.re, pat), nullptr);
  RSTART = RLENGTH = 99;
  const char *at = match(c.subject, c.re);
  if (c.rstart < 0) {
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(RSTART, 0);
    EXPECT_EQ(RLENGTH, 0);
  } else {
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at - c.subject, c.rstart);
    EXPECT_EQ(RSTART, c.rstart);
    EXPECT_EQ(RLENGTH, c.rlength);
    EXPECT_EQ(_s_end, at + c.rlength);
  }
  // The reference transcription agrees.
  oracle::Found want = oracle::re_match(c.subject, pat);
  EXPECT_EQ(want.found, c.rstart >= 0);
  if (want.found) {
    EXPECT_EQ(want.rstart, c.rstart);
    EXPECT_EQ(want.rlength, c.rlength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Behaviour, Match,
    testing::Values(Case{"abc", "xabcx", 1, 3}, Case{"a*", "", -1, 0},  // an empty subject never matches
                    Case{"x*", "abc", 0, 0},                            // an empty match at offset 0
                    Case{"$", "abc", -1, 0},                            // no attempt at the terminating NUL
                    Case{"^$", "abc", -1, 0}, Case{"a$", "ba", 1, 1}, Case{"a$", "ab", -1, 0},
                    Case{"x*$", "abc", -1, 0}, Case{"^a", "ba", -1, 0}, Case{"^b", "ba", 0, 1},
                    // Alternation: every alternative with the rest, the longest overall wins.
                    Case{"a|ab|abc", "abcd", 0, 3}, Case{"(a|ab)c", "abc", 0, 3}, Case{"ab|a", "ab", 0, 2},
                    Case{"a|b", "xb", 1, 1},
                    // Closures: greedy, given back one at a time down to one repetition.
                    Case{"a*ab", "aab", 0, 3}, Case{"a*ab", "ab", -1, 0}, Case{"a*b", "b", 0, 1},
                    Case{"a+", "baaa", 1, 3}, Case{"a?ab", "ab", 0, 2}, Case{"a*b*c", "c", 0, 1},
                    Case{"a?b?", "a", 0, 1}, Case{"a*b*", "x", 0, 0}, Case{"[ \t]+", "ab \t \tc", 2, 4},
                    Case{".*x", "abxcx", 0, 5}, Case{"a.c", "abc", 0, 3},
                    // "^" inside a group: only where the attempt began at 0.
                    Case{"x(^a)", "xa", 0, 2}, Case{"x(^a)", "yxa", -1, 0},
                    // An alternative holding a group splits at that group's end.
                    Case{"(a)b|c", "ac", 0, 2}, Case{"(a)b|c", "bc", 0, 2}, Case{"(a)b|c", "ab", -1, 0},
                    Case{"(a)b|c", "c", -1, 0}, Case{"c|(a)b", "c", -1, 0}, Case{"c|(a)b", "cb", 0, 2},
                    Case{"(a)|b", "ab", 0, 2}, Case{"(a)|b", "b", 0, 1}, Case{"(a|b)c|d", "ad", 0, 2},
                    Case{"(a|b)c|d", "cd", 0, 2}, Case{"(ab)*|c", "ababx", 0, 4}, Case{"(ab)*|c", "c", 0, 1},
                    // A closure's body is matched on its own.
                    Case{"(a|ab)*b", "ab", 1, 1}, Case{"(a|ab)?b", "ab", 0, 2},
                    // Classes never match the end of the subject.
                    Case{"[^a]", "a", -1, 0}, Case{"[^a]", "ab", 1, 1}, Case{"[\xE0-\xEF]", "x\xE9", 1, 1},
                    // Bodies that can match nothing end their repetition.
                    Case{"(x*)*", "abc", 0, 0}, Case{"(x*)+y", "xxy", 0, 3}, Case{"(x|y?)*z", "xyz", 0, 3},
                    Case{"a$*", "ba", 1, 1}, Case{"($)+", "ab", -1, 0}, Case{"(a*)+b", "aab", 0, 3},
                    // An alternation leading another runs on into what follows the outer one: the search must
                    // not skip places where only a later branch can start.
                    Case{"((x)|y)|z", "z", 0, 1}, Case{"^((x)|y)|z", "z", 0, 1}, Case{"((a)|b)|c?", "z", 0, 0},
                    // A closure of one atom, then "$": the run the subject ends with, or nothing.
                    Case{"[0-9]+$", "ab12", 2, 2}, Case{"[0-9]+$", "1a23", 2, 2}, Case{"[0-9]+$", "12a", -1, 0},
                    Case{"[0-9]*$", "a12", 1, 2}, Case{"[0-9]*$", "12a", -1, 0}, Case{"[ \t]*$", "ab \t ", 2, 3},
                    Case{".*$", "abc", 0, 3}, Case{".+$", "a", 0, 1}, Case{"x+$", "xxaxx", 3, 2},
                    Case{"[^a]+$", "bab", 2, 1}, Case{"a*$", "aaa", 0, 3}, Case{"a+$", "", -1, 0},
                    // A choice of strings first: places whose second byte no string has are skipped.
                    Case{"(th|ch|sh)[aeiou]+", "tx cat shoe", 7, 4}, Case{"(th|ch|sh)[aeiou]+", "thx chh", -1, 0},
                    Case{"(ab|cd)|e", "xcde", 1, 3}, Case{"(ab|cd)x", "abcdx", 2, 3}, Case{"(ab|c)x", "cx", 0, 2},
                    Case{"(ab|cd)(e|f)", "acdf", 1, 3}));

TEST(Match, PatternThatDoesNotCompileLeavesStateAlone) {
  RSTART = 7;
  RLENGTH = 8;
  EXPECT_EQ(match("abc", "a**"), nullptr);
  EXPECT_EQ(RSTART, 7);
  EXPECT_EQ(RLENGTH, 8);
}

TEST(Match, CompiledPatternsWithItemsPastTheirEndNeverMatch) {
  // Counts that run past the NUL, a "c" without its operand.
  for (const char *bad : {"*\x09"
                          "ca",
                          "[\x05"
                          "ab",
                          "c",
                          "+\x02"
                          "*\x05"
                          "ca"}) {
    RSTART = RLENGTH = 5;
    EXPECT_EQ(re_match("aaaaaaaaaaaa", bad), nullptr) << bad;
    EXPECT_EQ(RSTART, 0);
  }
  // Longer than any compiled pattern can be, whatever it holds.
  std::string long_code;
  for (int i = 0; i < 3000; ++i) long_code += "ca";
  EXPECT_EQ(re_match("aaaaaaaaaaaa", (long_code + "e").c_str()), nullptr);
  std::string alternation = "|";
  alternation.append(long_code, 0, 3000).append("e").append(long_code, 0, 3000).append("e");
  EXPECT_EQ(re_match("ab", alternation.c_str()), nullptr);
}

// A compiled pattern holding a byte that is no opcode (such as a pattern's
// text passed where its code is wanted) makes every call fail as a pattern
// that does not compile does, with nothing printed and the process going
// on: at its start, after items that match, and inside a closure's body.
TEST(Match, BytesThatAreNoOpcodeFailTheCall) {
  for (const char *bad : {"ERROR", "caQ", "*\x02Qe", "|caeQe"}) {
    testing::internal::CaptureStderr();
    RSTART = RLENGTH = 5;
    EXPECT_EQ(re_match("abcaQERROR", bad), nullptr) << bad;
    EXPECT_EQ(RSTART, 0);
    EXPECT_EQ(RLENGTH, 0);
    char buf[32] = "abcaQERROR";
    EXPECT_EQ(re_sub(bad, "x", buf), 0) << bad;
    EXPECT_EQ(re_gsub(bad, "x", buf), 0) << bad;
    EXPECT_STREQ(buf, "abcaQERROR");
    char *fields[MAXFIELDS] = {};
    EXPECT_EQ(re_split("a b", fields, bad), 1) << bad;  // a separator that never matches
    EXPECT_STREQ(fields[1], "a b");
    for (char *f : fields) std::free(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bad;
  }
}

// A string is looked for by its rarest byte, and past a few false hits by
// its first and last bytes sixteen places at a time: texts of two letters
// give both ways every near miss, at every place of the blocks and of their
// tails, through the classic face (the text's end found as it goes) and
// awk::Regex (the end known).
TEST(Match, StringsAreFoundWhereFindFindsThem) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string lit(2 + rng() % 11, 'a');
    for (char &c : lit) c = "ab"[rng() % 2];
    std::string text(rng() % 400, 'a');
    for (char &c : text) c = "ab"[rng() % 4 == 0];
    const std::size_t want = text.find(lit);
    const char *got = match(text.c_str(), lit.c_str());
    ASSERT_EQ(got ? static_cast<std::size_t>(got - text.c_str()) : std::string::npos, want)
        << "'" << lit << "' in '" << text << "'";
    const std::optional<awk::Match> m = awk::Regex(lit).find(text);
    ASSERT_EQ(m ? m->start : std::string::npos, want) << "'" << lit << "' in '" << text << "'";
  }
}

// The scans for a set look at several bytes a turn: a byte of it at every
// place of short texts, and none, on both faces, by each strategy that
// scans (one byte, a run, a prefilter before the matcher).
TEST(Match, SetBytesAreFoundAtEveryPlace) {
  const char *const patterns[] = {"[xyz]", "[xyz]+", "[xyz]q*r*", "[^a-w]"};
  for (const char *re : patterns) {
    for (std::size_t n = 0; n <= 12; ++n) {
      for (std::size_t at = 0; at <= n; ++at) {  // at == n: none
        std::string text(n, 'a');
        if (at < n) text[at] = "xyz"[at % 3];
        const std::size_t want = at < n ? at : std::string::npos;
        const char *got = match(text.c_str(), re);
        ASSERT_EQ(got ? static_cast<std::size_t>(got - text.c_str()) : std::string::npos, want)
            << "'" << re << "' in '" << text << "'";
        const std::optional<awk::Match> m = awk::Regex(re).find(text);
        ASSERT_EQ(m ? m->start : std::string::npos, want) << "'" << re << "' in '" << text << "'";
      }
    }
  }
}

TEST(Match, HundredMegabyteSubjects) {
  // Closures iterate: the stack does not grow with the subject.
  const std::size_t n = 100u << 20;
  std::string s(n, 'a');
  ASSERT_NE(match(s.c_str(), "a*"), nullptr);
  EXPECT_EQ(RSTART, 0);
  EXPECT_EQ(RLENGTH, static_cast<int>(n));

  s.assign(n, ' ');
  s[1] = '\t';
  s += 'x';
  ASSERT_NE(match(s.c_str(), "[ \t]+"), nullptr);
  EXPECT_EQ(RLENGTH, static_cast<int>(n));
  ASSERT_NE(match(s.c_str(), ".*x"), nullptr);
  EXPECT_EQ(RLENGTH, static_cast<int>(n + 1));

  // Variable-width bodies keep their repetition ends on the heap.
  s.clear();
  for (std::size_t i = 0; i < n / 20; ++i) s += "ab";
  ASSERT_NE(match(s.c_str(), "(ab|a)*$"), nullptr);
  EXPECT_EQ(RLENGTH, static_cast<int>(s.size()));
}

}  // namespace

namespace {

// Backtracking that would take exponential time, or a high power of the
// subject's length, finishes: results of sub-matches are remembered, closures
// give back over places already tried only once, and required bytes that the
// subject lacks end the search. The answers are checked, not the time; a
// regression shows as a test that does not end.
TEST(Match, PathologicalPatternsFinish) {
  std::string twenty;
  for (int i = 0; i < 30; ++i) twenty += "(a|a)";
  struct Hard {
    std::string re, subject;
    int rstart, rlength;
  };
  std::string optional;
  for (int i = 0; i < 60; ++i) optional += "a?";
  std::string optional24;  // on a long subject: more to remember than the memo holds
  for (int i = 0; i < 24; ++i) optional24 += "a?";
  std::string printable;
  for (int i = 0; i < 100000; ++i) printable += static_cast<char>(32 + (i * 7919) % 95);
  const Hard cases[] = {
      {twenty + "b", std::string(40, 'a'), -1, 0},
      {twenty + "b", std::string(40, 'a') + "b", 10, 31},
      {"a*a*a*a*a*b", std::string(20000, 'a'), -1, 0},
      {"a*a*a*a*a*c|b", std::string(3000, 'a') + "b", 3000, 1},
      {optional + std::string(60, 'a'), std::string(60, 'a'), 0, 60},
      {optional24 + "[bc]", std::string(24000, 'a'), -1, 0},
      {"(a|aa)*c", std::string(20000, 'a') + "b", -1, 0},
      {"x|(.*)b|(.*)c|(.*)d|(.*)e|(.*)f", std::string(300, 'x'), -1, 0},
      {"[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$", printable, -1, 0},
      {"[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$", printable + "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 100026},
  };
  for (const Hard &h : cases) {
    const char *at = match(h.subject.c_str(), h.re.c_str());
    EXPECT_EQ(at ? RSTART : -1, h.rstart) << h.re.substr(0, 40);
    if (at) {
      EXPECT_EQ(RLENGTH, h.rlength) << h.re.substr(0, 40);
    }
  }
}

}  // namespace

namespace {

// The caches of programs follow the text and the code, not their address: a
// pattern or a compiled pattern changed in place is compiled or built again.
TEST(Match, PatternsChangedInPlaceAreTakenAnew) {
  char re[8] = "b+";
  EXPECT_NE(match("abbc", re), nullptr);
  EXPECT_EQ(RLENGTH, 2);
  re[0] = 'c';
  EXPECT_NE(match("abbc", re), nullptr);
  EXPECT_EQ(RSTART, 3);
  re[1] = '*';
  re[2] = '*';  // "c**" does not compile
  EXPECT_EQ(match("abbc", re), nullptr);
  char code[PATSIZE];
  ASSERT_NE(makepat("b+", code), nullptr);
  EXPECT_NE(re_match("abbc", code), nullptr);
  EXPECT_EQ(RSTART, 1);
  code[3] = 'c';  // + 02 c b e: now + 02 c c e
  EXPECT_NE(re_match("abbc", code), nullptr);
  EXPECT_EQ(RSTART, 3);
}

}  // namespace
