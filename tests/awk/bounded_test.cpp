// Bounded work and memory: the patterns that make backtracking matchers
// slow, on subjects long enough to show it, give the right answers with the
// speed-ups on, with the general matcher alone, and within a memory budget
// that makes the matcher forget; the memory of results keeps to its budget,
// and a long search grows neither the stack nor the ends it holds.
#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "search.h"

namespace {

using namespace awk;

// The matcher and its memory of results, without the map of where a match
// can begin (which makes most of these searches cheap; live_test.cpp tests
// it); every test leaves the library's own tuning.
class Bounded : public testing::Test {
 protected:
  void SetUp() override { classic_tuning().live = Live::off; }
  void TearDown() override { classic_tuning() = Tuning{}; }
};

struct Answer {
  bool found;
  int rstart, rlength;
  std::string gsubbed;
  int replaced;
  std::vector<std::string> fields;
  bool operator==(const Answer &) const = default;
};

Answer answer(const std::string &re, const std::string &subject) {
  Answer a{};
  a.found = match(subject.c_str(), re.c_str()) != nullptr;
  a.rstart = RSTART;
  a.rlength = RLENGTH;
  a.gsubbed = subject;
  a.replaced = gsub(re.c_str(), "<&>", a.gsubbed);
  std::vector<char *> table(subject.size() + 2, nullptr);
  const int nf = split(subject.c_str(), table.data(), static_cast<int>(table.size()), re.c_str());
  for (int i = 1; i <= nf; ++i) a.fields.emplace_back(table[static_cast<std::size_t>(i)]);
  for (char *f : table) std::free(f);
  return a;
}

std::string repeat(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The hard cases: each alone would take minutes to hours without the memory
// of results (a high power of the subject's length, or 2 to the power of the
// pattern's). The answers are checked, not the time; a regression shows as a
// test that does not end.
TEST_F(Bounded, HardPatternsOnLongSubjects) {
  struct Hard {
    std::string re, subject;
    int rstart, rlength;
  };
  std::string ab = repeat("ab", 20000);
  ab.back() = 'c';
  const Hard cases[] = {
      {"(ab)*c", ab, 39999, 1},
      {"(y*y*x|y)z", std::string(20000, 'y') + "z", 19999, 2},
      {"(" + repeat("a?", 60) + repeat("a", 60) + "|b)c", std::string(60, 'a') + "dc", -1, 0},
      {"(" + repeat("a?", 60) + repeat("a", 60) + "|b)c", std::string(60, 'a') + "c", 0, 61},
      {"a*a*a*a*a*b", std::string(30000, 'a') + "cb", 30001, 1},
      {"((ab)*c)*d", repeat("ab", 10000) + "cxd", 20002, 1},
      {"(a?)*(a?)*(a?)*b", std::string(5000, 'a') + "cb", 5001, 1},
  };
  for (const Live live : {Live::off, Live::when_hard}) {
    classic_tuning().live = live;
    for (const Hard &h : cases) {
      const char *at = match(h.subject.c_str(), h.re.c_str());
      EXPECT_EQ(at ? RSTART : -1, h.rstart) << h.re.substr(0, 40);
      if (at) {
        EXPECT_EQ(RLENGTH, h.rlength) << h.re.substr(0, 40);
      }
    }
  }
  classic_tuning().live = Live::off;
  // Every search of a gsub and a split reads the same text: what one learns
  // serves the next.
  std::string ys(20000, 'y');
  EXPECT_EQ(gsub("y*y*x|y", "X", ys), 20000);
  EXPECT_EQ(ys, std::string(20000, 'X'));
  std::vector<char *> table(4, nullptr);
  const std::string yz = std::string(20000, 'y') + "z";
  EXPECT_EQ(split(yz.c_str(), table.data(), 4, "y*y*x|y"), 1);
  EXPECT_STREQ(table[1], "z");
  for (char *f : table) std::free(f);
}

// Random patterns over a small alphabet on subjects of a few thousand bytes
// (too long for the reference transcription): the search as it normally
// goes, with the map of where a match can begin made at once, the general
// matcher alone, and the general matcher with a memory budget of a few
// pages and closures holding two repetition ends at a time must agree on
// match, gsub and split.
TEST_F(Bounded, SpeedUpsAgreeWithTheGeneralMatcherOnLongSubjects) {
  std::mt19937 rng(20261224);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char *atoms[] = {"a", "b", "ab", "(a|b)", "(ab|a)", "[ab]", ".", "(a|ab)", "b?", "a*", "(ba)+"};
  const char *closures[] = {"", "", "*", "+", "?"};
  Tuning general;
  general.shortcuts = false;
  Tuning forgetful = general;
  forgetful.memo_after = 0;
  forgetful.memo_budget = 16 << 10;
  forgetful.repetitions_held = 2;
  for (int i = 0; i < 300; ++i) {
    std::string re;
    for (int n = 1 + pick(4); n > 0; --n) re += std::string(atoms[pick(11)]) + closures[pick(5)];
    if (pick(3) == 0) re += pick(2) ? "$" : "c";
    if (pick(4) == 0) re = "(" + re + ")|" + atoms[pick(11)];
    char code[PATSIZE];
    if (!makepat(re.c_str(), code)) continue;
    std::string subject;
    const int length = 1000 + pick(3000);
    for (int k = 0; k < length; ++k) subject += "aabbc"[pick(pick(8) == 0 ? 5 : 2)];
    classic_tuning() = Tuning{};
    const Answer usual = answer(re, subject);
    classic_tuning().live = Live::eager;
    classic_tuning().live_after = 1;
    ASSERT_EQ(answer(re, subject), usual) << re;
    classic_tuning() = general;
    ASSERT_EQ(answer(re, subject), usual) << re;
    classic_tuning() = forgetful;
    ASSERT_EQ(answer(re, subject), usual) << re;
  }
}

// The memory of results keeps to its budget, and gives back what lies
// behind the search as it goes: a search that needs more than the budget
// still gives the right answer.
TEST_F(Bounded, MemoryKeepsToItsBudget) {
  std::string ab = repeat("ab", 1 << 19);  // 1 MB
  ab.back() = 'c';
  for (std::size_t budget : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{32} << 20}) {
    classic_tuning().memo_budget = budget;
    const char *at = match(ab.c_str(), "(ab)*c");
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(RSTART, static_cast<int>(ab.size() - 1));
    EXPECT_LE(classic_scratch().memo.peak_bytes(), budget);
    EXPECT_GT(classic_scratch().memo.peak_bytes(), 0u);
  }
}

// A closure over a long run holds a chunk of repetition ends, not one per
// repetition, and the matcher's recursion follows the pattern: a closure of
// a group over 8 MB runs on a thread of 256 KB of stack, and holds a few
// thousand ends.
TEST_F(Bounded, LongRunsGrowNeitherTheStackNorTheEndsHeld) {
  std::string s = repeat("ab", 4 << 20);
  s += "c";
  release_scratch();
  struct Job {
    const std::string *s;
    const char *at;
    int rlength;
  } job{&s, nullptr, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *p) -> void * {
                  auto *j = static_cast<Job *>(p);
                  j->at = match(j->s->c_str(), "(ab|a)*c");
                  j->rlength = RLENGTH;
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.at, s.c_str());
  EXPECT_EQ(job.rlength, static_cast<int>(s.size()));
  EXPECT_EQ(classic_scratch().ends.size(), 0u);  // all given back
  EXPECT_LE(classic_scratch().ends.capacity(), 2 * Tuning{}.repetitions_held);
  EXPECT_LE(classic_scratch().checkpoints.capacity(), 2 * s.size() / Tuning{}.repetitions_held);
}

}  // namespace
