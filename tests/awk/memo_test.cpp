// The memory of results on its own: what it gives back is what it was told,
// in every width of page; within the budget it forgets nothing, past it it
// forgets but never answers wrong and never holds more than the budget; runs
// of like results cost about a bit a position. Then, through the matcher, the
// results learnt on the hard patterns grow with the subject, not faster, with
// the default budget and with one a search outgrows.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "internal.h"
#include "memo.h"
#include "search.h"

namespace {

using namespace awk;

// What a step gave at a position: -1 fails, else the length of its match.
using Model = std::map<std::pair<int, std::size_t>, long>;

void teach(Memo &memo, Model &model, const std::string &text, int state, std::size_t at, long result,
           std::size_t floor) {
  const Memo::Recall key = memo.recall(state, text.data() + at);
  memo.learn(key, result < 0 ? nullptr : text.data() + at + result, text.data() + floor);
  model[{state, at}] = result;
}

// Every result memo knows agrees with the model; returns how many it knows.
std::size_t check_against(Memo &memo, const Model &model, const std::string &text, std::size_t from = 0) {
  std::size_t known = 0;
  for (const auto &[key, result] : model) {
    if (key.second < from) continue;
    const Memo::Recall r = memo.recall(key.first, text.data() + key.second);
    if (!r.known) continue;
    ++known;
    const long got = r.end ? r.end - (text.data() + key.second) : -1;
    EXPECT_EQ(got, result) << "state " << key.first << " at " << key.second;
  }
  return known;
}

// Results of the shapes matching gives, mixed so that pages go through every
// width: fails, a body of fixed length, a closure that runs to one place,
// and scattered ends that no palette holds.
long result_for(std::mt19937 &rng, std::size_t at, std::size_t size) {
  switch (rng() % 8) {
    case 0:
    case 1:
    case 2:
      return -1;
    case 3:
    case 4:
      return 3;
    case 5:
      return static_cast<long>(size - at);  // to the end of the text
    default:
      return static_cast<long>(rng() % (size - at + 1));
  }
}

TEST(Memo, GivesBackWhatItLearntInEveryWidthOfPage) {
  const std::string text(40000, 'a');
  Memo memo;
  memo.begin(text.data(), std::size_t{64} << 20);
  Model model;
  std::mt19937 rng(7);
  for (int state = 0; state < 6; ++state) {
    // State 0 only fails, 1 only ends at one place, the rest mix more and
    // more kinds of result, so that their pages widen step by step.
    for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 3) {
      long result = state == 0   ? -1
                    : state == 1 ? static_cast<long>(text.size() - at)
                                 : result_for(rng, at, text.size());
      if (state == 2 && result > 5) result = 3;  // a few kinds only: a narrow palette
      teach(memo, model, text, state, at, result, 0);
    }
  }
  // Learnt again, the same or a different answer (a later attempt where "^"
  // no longer matches can learn anew): the last one counts.
  for (int i = 0; i < 2000; ++i) {
    const std::size_t at = rng() % text.size();
    teach(memo, model, text, 5, at, result_for(rng, at, text.size()), 0);
  }
  EXPECT_EQ(check_against(memo, model, text), model.size());  // nothing forgotten within the budget
  EXPECT_EQ(memo.stats().sweeps, 0u);
  // Positions never taught are not known.
  for (std::size_t at = 1; at < text.size(); at += 997)
    if (!model.count({0, at})) {
      EXPECT_FALSE(memo.recall(0, text.data() + at).known);
    }
}

TEST(Memo, PastTheBudgetItForgetsButNeverAnswersWrong) {
  const std::string text(300000, 'a');
  for (const std::size_t budget : {std::size_t{16} << 10, std::size_t{48} << 10, std::size_t{400} << 10}) {
    SCOPED_TRACE(budget);
    Memo memo;
    memo.begin(text.data(), budget);
    Model model;
    std::mt19937 rng(11);
    std::size_t floor = 0;
    for (int round = 0; round < 60000; ++round) {
      // Attempts move on to the right; each learns about the positions just
      // after its start, and now and then far ahead.
      if (rng() % 16 == 0 && floor + 1 < text.size()) floor += rng() % 64;
      const std::size_t at = std::min(text.size() - 1, floor + (rng() % 8 == 0 ? rng() % 50000 : rng() % 2048));
      teach(memo, model, text, static_cast<int>(rng() % 12), at, result_for(rng, at, text.size()), floor);
      ASSERT_LE(memo.bytes(), budget);
    }
    check_against(memo, model, text, floor);
    EXPECT_LE(memo.peak_bytes(), budget);
    if (budget < (std::size_t{100} << 10)) {
      EXPECT_GT(memo.stats().sweeps, 0u);
    }
    // With room for it, what the last attempts worked on is still known
    // after the sweeps.
    std::size_t recent = 0, known = 0;
    for (auto it = model.lower_bound({0, 0}); it != model.end(); ++it) {
      if (it->first.second < floor || it->first.second >= floor + 256) continue;
      ++recent;
      known += memo.recall(it->first.first, text.data() + it->first.second).known;
    }
    if (budget > (std::size_t{100} << 10)) {
      EXPECT_GT(known * 2, recent);
    }
  }
}

TEST(Memo, RunsOfLikeResultsCostAboutABitAPosition) {
  const std::size_t n = std::size_t{1} << 20;
  const std::string text(n, 'a');
  const struct {
    const char *what;
    long (*result)(std::size_t at, std::size_t n);
  } cases[] = {
      {"fails", [](std::size_t, std::size_t) { return -1L; }},
      {"a fixed length", [](std::size_t, std::size_t) { return 60L; }},
      {"one end for all", [](std::size_t at, std::size_t n) { return static_cast<long>(n - at); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Memo memo;
    memo.begin(text.data(), std::size_t{32} << 20);
    for (std::size_t at = 0; at + 60 < n; ++at) {
      const long r = c.result(at, n);
      memo.learn(memo.recall(0, text.data() + at), r < 0 ? nullptr : text.data() + at + r, text.data());
    }
    // A bit a position is n / 8 bytes; the pages' headers, palettes and
    // table add a few tens of percent.
    EXPECT_LT(memo.bytes(), n / 8 * 3 / 2);
    EXPECT_TRUE(memo.recall(0, text.data() + n / 2).known);
  }
}

std::string repeat(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Without the map of where a match can begin, which would spare the memory
// most of these searches.
class MemoGrowth : public testing::Test {
 protected:
  void SetUp() override { classic_tuning().live = Live::off; }
  void TearDown() override { classic_tuning() = Tuning{}; }

  // The results one search learns on subject(n), and its answer.
  static std::size_t learnt(const std::string &pattern, const std::string &subject, const char **found) {
    *found = match(subject.c_str(), pattern.c_str());
    return classic_scratch().memo.stats().learnt;
  }
};

// The results learnt bound the matcher's steps: they must grow as the
// subject does within the budget, and no faster than its square past a
// budget the search outgrows, where dropped results are learnt again. A
// memory that thrashes (or gives up) shows here as a count that explodes.
TEST_F(MemoGrowth, ResultsLearntGrowWithTheSubject) {
  const std::string groups = "(" + repeat("a?", 60) + ")*";
  const struct {
    std::string pattern;
    std::string (*subject)(std::size_t n);
    std::size_t n;
  } cases[] = {
      {"(a|aa)*b", [](std::size_t n) { return std::string(n, 'a') + "xb"; }, 1 << 16},
      {"((a|b)*)*c", [](std::size_t n) { return repeat("ab", static_cast<int>(n / 2)) + "xc"; }, 1 << 16},
      {groups + groups + "b", [](std::size_t n) { return std::string(n, 'a') + "xb"; }, 1 << 13},
  };
  for (const std::size_t budget : {std::size_t{32} << 20, std::size_t{16} << 10}) {
    for (const auto &c : cases) {
      // The groups hold 120 branching steps: ten times the small budget, at
      // many thousand results learnt a position (seconds; the benchmark
      // of worst cases has their slope).
      if (budget < (std::size_t{1} << 20) && c.pattern.size() > 100) continue;
      SCOPED_TRACE(c.pattern + " budget " + std::to_string(budget));
      classic_tuning().memo_budget = budget;
      const char *at1 = nullptr, *at2 = nullptr;
      const std::string s1 = c.subject(c.n), s2 = c.subject(2 * c.n);
      const std::size_t l1 = learnt(c.pattern, s1, &at1);
      const std::size_t l2 = learnt(c.pattern, s2, &at2);
      ASSERT_NE(at1, nullptr);
      ASSERT_NE(at2, nullptr);
      EXPECT_EQ(at1 - s1.c_str(), static_cast<long>(s1.size()) - 1);
      EXPECT_EQ(at2 - s2.c_str(), static_cast<long>(s2.size()) - 1);
      EXPECT_GT(l1, 0u);
      // Linear within the budget; past it, what is dropped is learnt again,
      // but no worse than quadratic.
      EXPECT_LE(l2, l1 * (budget > (std::size_t{1} << 20) ? 23 : 40) / 10) << l1 << " then " << l2;
    }
  }
}

}  // namespace
