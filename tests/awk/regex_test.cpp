// awk::Regex: its answers against the classic interface's, case for case,
// what it gives that the classic interface cannot (no fixed sizes, offsets
// and "^" for walking matches, errors), that it leaves the library's
// globals alone, and that threads can share it.
#include <awk/regex.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "patterns.h"

namespace {

using awk::Match;
using awk::Regex;

std::vector<Match> classic_matches(const std::string &s, const char *code) {
  // The matches gsub replaces, found by the search loop it documents; for a
  // pattern without "^" these are find_all's.
  std::vector<Match> out;
  std::size_t m = 0;
  while (m < s.size()) {
    if (!awk::re_match(s.c_str() + m, code)) break;
    out.push_back(Match{m + static_cast<std::size_t>(awk::RSTART), static_cast<std::size_t>(awk::RLENGTH)});
    m += static_cast<std::size_t>(awk::RSTART + awk::RLENGTH);
    if (awk::RLENGTH == 0) ++m;
  }
  return out;
}

std::vector<std::string> classic_split(const std::string &s, const char *code) {
  std::vector<char *> table(s.size() + 2, nullptr);
  const int nf = awk::re_split(s.c_str(), table.data(), static_cast<int>(table.size()), code);
  std::vector<std::string> fields(table.begin() + 1, table.begin() + 1 + nf);
  for (char *f : table) std::free(f);
  return fields;
}

// Random patterns and subjects from the generator of the differential tests:
// every answer of Regex is the classic interface's.
TEST(Regex, AgreesWithTheClassicInterface) {
  testpatterns::Patterns gen(20261224);
  const char *templates[] = {"", "-", "<&>", "&&", "\\&", "x\\", "\\101&"};
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string re = gen.pattern();
    char code[awk::PATSIZE];
    const bool compiles = awk::makepat(re.c_str(), code) != nullptr;
    const Regex rx(re);
    ASSERT_EQ(rx.ok(), compiles) << re;
    if (!compiles) continue;
    for (int j = 0; j < 4; ++j) {
      const std::string s = gen.subject();
      const char *at = awk::re_match(s.c_str(), code);
      const std::optional<Match> got = rx.find(s);
      ASSERT_EQ(got.has_value(), at != nullptr) << "'" << re << "' in '" << s << "'";
      if (got) {
        ASSERT_EQ(got->start, static_cast<std::size_t>(awk::RSTART)) << "'" << re << "' in '" << s << "'";
        ASSERT_EQ(got->length, static_cast<std::size_t>(awk::RLENGTH)) << "'" << re << "' in '" << s << "'";
      }
      if (re.find('^') == std::string::npos) {
        ASSERT_EQ(rx.find_all(s), classic_matches(s, code)) << "'" << re << "' in '" << s << "'";
      }
      const char *t = templates[gen.pick(7)];
      std::string want = s, got_all = s;
      const int n = awk::re_gsub(code, t, want);
      ASSERT_EQ(rx.replace_all(got_all, t), n) << "'" << re << "' by '" << t << "' in '" << s << "'";
      ASSERT_EQ(got_all, want);
      std::string want1 = s, got1 = s;
      const int n1 = awk::re_sub(code, t, want1);
      ASSERT_EQ(rx.replace(got1, t), n1) << "'" << re << "' by '" << t << "' in '" << s << "'";
      ASSERT_EQ(got1, want1);
      ASSERT_EQ(rx.split(s), classic_split(s, code)) << "'" << re << "' splitting '" << s << "'";
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000);
}

TEST(Regex, OffsetsAndTheStartOfTheSubject) {
  const Regex a("^a");
  EXPECT_EQ(a.find_all("aaa"), (std::vector<Match>{{0, 1}}));  // gsub would find three
  EXPECT_EQ(a.find("aaa", 1), std::nullopt);
  const Regex b("b+");
  EXPECT_EQ(b.find("abbabbb", 3), (Match{4, 3}));
  EXPECT_EQ(b.find("abbabbb", 7), std::nullopt);   // at the end: no attempt there
  EXPECT_EQ(b.find("abbabbb", 99), std::nullopt);  // past it
  std::vector<Match> walked;
  for (const Match &m : b.matches("abbabbbab")) walked.push_back(m);
  EXPECT_EQ(walked, (std::vector<Match>{{1, 2}, {4, 3}, {8, 1}}));
  // After an empty match the walk goes on one character later, as gsub does.
  const Regex empty("x*");
  EXPECT_EQ(empty.find_all("axxb"), (std::vector<Match>{{0, 0}, {1, 2}, {3, 0}}));
  std::string s = "axxb";
  EXPECT_EQ(empty.replace_all(s, "-"), 3);
  EXPECT_EQ(s, "-a--b");
}

// A std::string or a view is taken whole: the byte 0 is a character like
// any other, in subjects, patterns and templates, and the view's end is the
// subject's end. A C string ends at its NUL.
TEST(Regex, NulIsAnOrdinaryByte) {
  using namespace std::string_literals;
  const Regex c("c");
  const std::string with_nul = "ab\0c"s;
  EXPECT_EQ(c.find(with_nul), (Match{3, 1}));
  EXPECT_EQ(c.find(std::string_view(with_nul)), (Match{3, 1}));
  EXPECT_EQ(c.find(with_nul.c_str()), std::nullopt);  // a C string ends at its NUL
  EXPECT_EQ(c.find(with_nul, 4), std::nullopt);       // at the end: no attempt there
  EXPECT_EQ(c.split(with_nul), (std::vector<std::string>{"ab\0"s}));
  EXPECT_EQ(Regex("ERROR").find_all("bin\0ERROR\0ERROR"s), (std::vector<Match>{{4, 5}, {10, 5}}));
  // The byte 0 is matched by itself, by ".", by a negated class, and by an
  // escape; "$" holds only at the view's end.
  const std::string zeros = "a\0\0b"s;
  EXPECT_EQ(Regex(std::string_view("\0", 1)).find_all(zeros), (std::vector<Match>{{1, 1}, {2, 1}}));
  EXPECT_EQ(Regex("\\0+").find(zeros), (Match{1, 2}));
  EXPECT_EQ(Regex("a.*b").find(zeros), (Match{0, 4}));
  EXPECT_EQ(Regex("[^ab]+").find(zeros), (Match{1, 2}));
  EXPECT_EQ(Regex("[\\0]").find(zeros), (Match{1, 1}));
  // In a class it is a member, and a range may start from it; the classic
  // format leaves it out, so there the range starts from the member before.
  EXPECT_EQ(Regex("[t\\0-U^]").find(">^"), (Match{0, 1}));
  EXPECT_EQ(Regex("[t\\0-U^]").find("a\0"s), (Match{1, 1}));
  char code[awk::PATSIZE];
  ASSERT_NE(awk::makepat("[t\\0-U^]", code), nullptr);
  ASSERT_NE(awk::re_match(">^", code), nullptr);
  EXPECT_EQ(awk::RSTART, 1);  // t-U is empty
  EXPECT_EQ(Regex("a.$").find("a\0"s), (Match{0, 2}));
  EXPECT_EQ(Regex("\0$"s).find("\0\0"s), (Match{1, 1}));
  // A pattern view that holds a NUL compiles whole.
  const Regex anb(std::string_view("a\0b", 3));
  ASSERT_TRUE(anb.ok());
  EXPECT_EQ(anb.pattern().size(), 3u);
  EXPECT_EQ(anb.find("a"s), std::nullopt);
  EXPECT_EQ(anb.find("xa\0b"s), (Match{1, 3}));
  // A view of part of a string is not read past.
  const std::string big = "xxcxx";
  EXPECT_EQ(c.find(std::string_view(big).substr(0, 2)), std::nullopt);
  EXPECT_EQ(c.find(std::string_view(big).substr(1, 3)), (Match{1, 1}));
  EXPECT_EQ(Regex("x$").find(std::string_view(big).substr(0, 2)), (Match{1, 1}));
  // Replacing edits the whole string, and a template's NUL is a byte of it.
  std::string edited = "a\0a"s;
  EXPECT_EQ(Regex("a").replace_all(edited, "b"), 2);
  EXPECT_EQ(edited, "b\0b"s);
  EXPECT_EQ(Regex("\0"s).replace_all(edited, "<&\0>"s), 1);
  EXPECT_EQ(edited, "b<\0\0>b"s);
  EXPECT_EQ(Regex("b").replace(edited, "\\0"), 1);  // the escape too gives the byte 0
  EXPECT_EQ(edited, "\0<\0\0>b"s);
}

TEST(Regex, NoFixedSizes) {
  // An expansion of any length: gsub refuses one over 1023 bytes.
  const std::string word(1100, 'w');
  std::string line = "a " + word + " b";
  std::string classic = line;
  EXPECT_EQ(awk::gsub("[a-z]+", "<&>", classic), 0);
  EXPECT_EQ(Regex("[a-z]+").replace_all(line, "<&>"), 3);
  EXPECT_EQ(line, "<a> <" + word + "> <b>");
  // Any number of fields: a table of the classic interface has 128 slots.
  std::string record;
  for (int i = 0; record.size() < (1u << 20); ++i) record += std::to_string(i % 10) + " ";
  const std::vector<std::string> fields = Regex("[ \t]+").split(record);
  EXPECT_EQ(fields.size(), record.size() / 2);
  EXPECT_EQ(fields.back(), std::to_string((record.size() / 2 - 1) % 10));
  char blanks[awk::PATSIZE];
  ASSERT_NE(awk::makepat("[ \t]+", blanks), nullptr);
  EXPECT_EQ(classic_split(record, blanks), fields);  // given the room, split agrees
}

// The classic byte code's limits are not Regex's: a word list past 2047
// bytes of code, a closure over a group of more than 255 bytes, a class of
// more than 255 members, and a group nested past 2048 levels all compile
// and match, while makepat refuses each.
TEST(Regex, NoLimitsOfTheClassicFormat) {
  std::string words, text;
  for (int i = 0; i < 10000; ++i) {
    const std::string w = "w" + std::to_string(i * 7919 % 100000) + "q";
    words += (i ? "|" : "") + w;
    if (i % 997 == 0) text += w + " ";
  }
  char code[awk::PATSIZE];
  EXPECT_EQ(awk::makepat(words.c_str(), code), nullptr);
  EXPECT_EQ(awk::check_pattern(words)->code, awk::PatternError::kTooLarge);
  const Regex list(words);
  ASSERT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(list.find_all(text).size(), 11u);
  EXPECT_EQ(list.find("xx w0q"), (Match{3, 3}));

  const std::string letters(130, 'k');
  EXPECT_EQ(awk::check_pattern("(" + letters + ")+")->code, awk::PatternError::kBodyTooLarge);
  const Regex long_body("(" + letters + ")+x");
  ASSERT_TRUE(long_body.ok());
  EXPECT_EQ(long_body.find("a" + letters + letters + "x"), (Match{1, 261}));

  std::string members;
  for (int c = 1; c < 256; ++c)
    if (c != ']' && c != '\\' && c != '-' && c != '^') members += static_cast<char>(c);
  members += "abcde\\0";  // 256 members, some twice, and the byte 0
  EXPECT_EQ(awk::check_pattern("[" + members + "]")->code, awk::PatternError::kClassTooLarge);
  const Regex all("[" + members + "]+");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.find(std::string("]\0ab]", 5)), (Match{1, 3}));

  const std::string deep = std::string(5000, '(') + "ab" + std::string(5000, ')');
  EXPECT_FALSE(awk::check_pattern(deep)->code == awk::PatternError::kNone);
  const Regex nested(deep);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.find("xxab"), (Match{2, 2}));
}

// Compiling, checking and matching run on a small thread stack whatever the
// pattern's nesting: the compiler keeps a stack of its own, and a pattern
// whose matching would recurse deeper than the stack holds makes the
// search fail as running out of memory does, without crashing.
TEST(Regex, SmallThreadStacks) {
  struct Job {
    bool done = false;
    std::string why;
  };
  auto on_small_stack = [](void *(*body)(void *), Job &job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, body, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
  };
  Job compile;
  on_small_stack(
      [](void *arg) -> void * {
        auto &job = *static_cast<Job *>(arg);
        const auto bad = awk::check_pattern(std::string(100000, '('));
        if (!bad || bad->code != awk::PatternError::kTooLarge) job.why = "check_pattern of 100,000 '('";
        if (Regex(std::string(100000, '(')).ok()) job.why = "Regex of 100,000 '('";
        const Regex deep(std::string(20000, '(') + "a" + std::string(20000, ')') + "|b");
        if (!deep.ok() || deep.find("xxb") != Match{2, 1}) job.why = "20,000 groups";
        std::string list;
        for (int i = 0; i < 20000; ++i) list += "(x" + std::to_string(i) + "|";
        list += "y" + std::string(20000, ')');
        const Regex alternatives(list);
        if (!alternatives.ok() || alternatives.find("  y") != Match{2, 1}) job.why = "20,000 nested alternatives";
        job.done = true;
        return nullptr;
      },
      compile);
  EXPECT_TRUE(compile.done);
  EXPECT_EQ(compile.why, "");

  Job match;
  on_small_stack(
      [](void *arg) -> void * {
        auto &job = *static_cast<Job *>(arg);
        std::string nest = "a";
        for (int i = 0; i < 3000; ++i) nest = "(" + nest + "b*)*";
        const Regex closures(nest + "c");
        if (!closures.ok()) job.why = "3,000 nested closures do not compile";
        try {
          (void)closures.find(std::string(100, 'a') + "c");
          job.why = "the search had the stack to finish: nest deeper";
        } catch (const std::bad_alloc &) {
        }
        std::string s = "aac";
        if (closures.replace_all(s, "-") != -1 || s != "aac") job.why = "replace_all did not fail";
        job.done = true;
        return nullptr;
      },
      match);
  EXPECT_TRUE(match.done);
  EXPECT_EQ(match.why, "");
}

// A loop of find calls over one string keeps what the matcher learnt from
// one call to the next: matches replaced in place by text of the same
// length, behind the loop, change nothing ahead; a new text in the same
// string starts afresh.
TEST(Regex, FindLoopsOverOneString) {
  const Regex hard("(a|aa)*b|a");
  std::string s(3000, 'a');
  s += "b-aab";
  std::vector<Match> found;
  for (std::size_t pos = 0; auto m = hard.find(s, pos);) {
    found.push_back(*m);
    for (std::size_t i = m->start; i < m->end(); ++i) s[i] = 'x';  // behind the next search
    pos = m->end() + (m->length == 0 ? 1 : 0);
  }
  EXPECT_EQ(found, (std::vector<Match>{{0, 3001}, {3002, 3}}));
  EXPECT_EQ(s, std::string(3001, 'x') + "-xxx");
  s.assign(3005, 'a');  // the same place and size, other bytes: a new loop from 0
  EXPECT_EQ(hard.find(s, 0), (Match{0, 1}));
  EXPECT_EQ(hard.find(s, 1), (Match{1, 1}));
}

// A moved-from Regex says so, and every call on it fails as on a pattern
// that did not compile.
TEST(Regex, MovedFrom) {
  Regex a("b+");
  Regex b(std::move(a));
  EXPECT_TRUE(b.ok());
  EXPECT_FALSE(a.ok());  // NOLINT(bugprone-use-after-move): what is tested
  EXPECT_EQ(a.error().code, awk::PatternError::kMovedFrom);
  EXPECT_EQ(a.error().message, "moved from");
  EXPECT_EQ(a.find("abb"), std::nullopt);
  std::string s = "abb";
  EXPECT_EQ(a.replace_all(s, "x"), -1);
  EXPECT_EQ(s, "abb");
  Regex c("x");
  c = std::move(b);
  EXPECT_EQ(c.find("abb"), (Match{1, 2}));
  EXPECT_EQ(b.error().code, awk::PatternError::kMovedFrom);  // NOLINT(bugprone-use-after-move)
  a = c;                                                     // a moved-from Regex takes a new value
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.find("abb"), (Match{1, 2}));
}

// replace_all's optional limit on the result: a result longer fails with
// -1 and the string untouched, before its bytes are had; a hostile
// template on a long subject fails at once rather than growing the heap.
TEST(Regex, ReplaceAllLimit) {
  const Regex dot(".");
  std::string s(100, 'a');
  EXPECT_EQ(dot.replace_all(s, "&&", 200), 100);
  EXPECT_EQ(s, std::string(200, 'a'));
  s.assign(100, 'a');
  EXPECT_EQ(dot.replace_all(s, "&&", 199), -1);
  EXPECT_EQ(s, std::string(100, 'a'));
  // Each of a million matches by a hundred thousand copies of itself: 10^11
  // bytes, refused once measured, having taken no more than about twice the
  // subject.
  std::string big(1 << 20, 'y');
  const std::string hostile(100000, '&');
  const long before = awk::mem::allocations();
  EXPECT_EQ(dot.replace_all(big, hostile, std::size_t{1} << 30), -1);
  EXPECT_LT(awk::mem::allocations() - before, 64);  // a result grown by doubling to about 2 MB, and no further
  EXPECT_EQ(big, std::string(1 << 20, 'y'));
  // Fields as views into the subject, with no string each: a separator that
  // matches the empty string delimits single characters.
  std::size_t n = 0;
  const Regex empty("x*");
  for (std::string_view f : empty.fields(big)) n += f.size() == 1 ? 1 : 0;
  EXPECT_EQ(n, big.size());
}

TEST(Regex, FailuresAreNotNoMatch) {
  const Regex bad("a**");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, awk::PatternError::kClosureOnNothing);
  EXPECT_EQ(bad.error().offset, 2u);
  EXPECT_FALSE(bad.error().message.empty());
  std::string s = "aaa";
  EXPECT_EQ(bad.replace_all(s, "x"), -1);
  EXPECT_EQ(bad.replace(s, "x"), -1);
  EXPECT_EQ(s, "aaa");
  EXPECT_EQ(bad.find(s), std::nullopt);
  EXPECT_TRUE(bad.split("a b") == std::vector<std::string>{"a b"});  // as split: one field
  EXPECT_EQ(awk::check_pattern("a**")->code, awk::PatternError::kClosureOnNothing);
  EXPECT_FALSE(awk::check_pattern("a*").has_value());
  EXPECT_TRUE(Regex("a*").ok());
  EXPECT_EQ(Regex("a*").error().code, awk::PatternError::kNone);
}

// Running out of heap in the matcher is a failure, told apart from "no
// match": replace_all and replace give -1 and leave the string alone, find
// and split throw std::bad_alloc. The n-th allocation fails, for n = 1, 2,
// ... until the call completes.
TEST(Regex, RunningOutOfHeapIsAFailure) {
  std::string subject = "x";
  for (int i = 0; i < 3000; ++i) subject += "ab";  // the matcher needs its stacks here
  subject += "c";
  const Regex rx("(ab|a)*c");
  int failures = 0;
  for (long n = 1;; ++n) {
    awk::release_scratch();
    std::string s = subject;
    awk::mem::fail_after(n);
    const int r = rx.replace_all(s, "<&>");
    awk::mem::fail_after(0);
    if (r >= 0) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(s, "x<" + subject.substr(1) + ">");
      break;
    }
    ++failures;
    ASSERT_EQ(r, -1);
    ASSERT_EQ(s, subject) << "allocation " << n;
  }
  EXPECT_GT(failures, 0);
  awk::mem::fail_after(1);
  EXPECT_THROW((void)rx.find(subject), std::bad_alloc);
  awk::mem::fail_after(1);
  EXPECT_THROW((void)rx.split(subject), std::bad_alloc);
  awk::mem::fail_after(0);
  std::string s = subject;
  awk::mem::fail_after(1);
  EXPECT_EQ(rx.replace(s, "-"), -1);
  awk::mem::fail_after(0);
  EXPECT_EQ(s, subject);
}

TEST(Regex, LeavesTheLibrarysGlobalsAlone) {
  awk::RSTART = 11;
  awk::RLENGTH = 12;
  awk::NF = 13;
  awk::_s_end = "sentinel";
  awk::_re_ptr = "sentinel";
  const char *s_end = awk::_s_end, *re_ptr = awk::_re_ptr;
  const Regex rx("(a|b)+c|\\&");
  const std::string s = "xxabcab&c";
  EXPECT_EQ(rx.find(s), (Match{2, 3}));
  EXPECT_EQ(rx.find_all(s), (std::vector<Match>{{2, 3}, {7, 1}}));
  std::string one = s, all = s;
  EXPECT_EQ(rx.replace(one, "[\\&&]"), 1);
  EXPECT_EQ(one, "xx[&abc]ab&c");
  EXPECT_EQ(rx.replace_all(all, "\\n"), 2);
  EXPECT_EQ(all, "xx\nab\nc");
  EXPECT_EQ(rx.split(s), (std::vector<std::string>{"xx", "ab", "c"}));
  EXPECT_FALSE(Regex("(a").ok());
  EXPECT_TRUE(awk::check_pattern("[a").has_value());
  EXPECT_EQ(awk::RSTART, 11);
  EXPECT_EQ(awk::RLENGTH, 12);
  EXPECT_EQ(awk::NF, 13);
  EXPECT_EQ(awk::_s_end, s_end);
  EXPECT_EQ(awk::_re_ptr, re_ptr);
  awk::RSTART = awk::RLENGTH = awk::NF = 0;
}

TEST(Regex, HardPatternsStayFast) {
  // The memory of results works for a Regex too: these would take hours.
  std::string ab;
  for (int i = 0; i < 20000; ++i) ab += "ab";
  ab.back() = 'c';
  EXPECT_EQ(Regex("(ab)*c").find(ab), (Match{39999, 1}));
  std::string ys(20000, 'y');
  EXPECT_EQ(Regex("y*y*x|y").replace_all(ys, "X"), 20000);
}

// Eight threads share Regex objects (and copies of them) with no lock, on
// random patterns and subjects, each checked against the classic interface
// run alone beforehand. Run under ThreadSanitizer too.
TEST(Regex, ThreadsShareCompiledPatterns) {
  struct Case {
    std::string subject, tmpl;
    std::optional<Match> found;
    std::string replaced;
    int count;
    std::vector<std::string> fields;
  };
  struct Pattern {
    Regex rx;
    std::vector<Case> cases;
  };
  testpatterns::Patterns gen(8);
  std::vector<Pattern> patterns;
  while (patterns.size() < 300) {
    const std::string re = gen.pattern();
    char code[awk::PATSIZE];
    if (!awk::makepat(re.c_str(), code)) continue;
    Pattern p{Regex(re), {}};
    for (int j = 0; j < 6; ++j) {
      Case c;
      c.subject = gen.subject() + gen.subject() + gen.subject();
      c.tmpl = j % 2 ? "<&>" : "-";
      if (awk::re_match(c.subject.c_str(), code))
        c.found = Match{static_cast<std::size_t>(awk::RSTART), static_cast<std::size_t>(awk::RLENGTH)};
      c.replaced = c.subject;
      c.count = awk::re_gsub(code, c.tmpl.c_str(), c.replaced);
      c.fields = classic_split(c.subject, code);
      p.cases.push_back(c);
    }
    patterns.push_back(std::move(p));
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int k = 0; k < 4000; ++k) {
        const Pattern &p = patterns[rng() % patterns.size()];
        const Regex copy = k % 7 == 0 ? p.rx : Regex(".");  // copies share the compiled pattern
        const Regex &rx = k % 7 == 0 ? copy : p.rx;
        const Case &c = p.cases[rng() % p.cases.size()];
        std::string s = c.subject;
        if (rx.find(s) != c.found) ++wrong[static_cast<std::size_t>(t)];
        if (rx.replace_all(s, c.tmpl) != c.count || s != c.replaced) ++wrong[static_cast<std::size_t>(t)];
        if (rx.split(c.subject) != c.fields) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
