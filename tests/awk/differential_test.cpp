// The library against the reference transcription, on many random patterns
// and subjects from a seeded generator: matches, substitution and splitting
// must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "oracle.h"
#include "patterns.h"
#include "search.h"

namespace {

using namespace awk;

// Each way the library can search: as searches normally go; remembering
// sub-match results from the first step; the general matcher alone, without
// the strategies, prefilters and shortcuts; without the memory of results;
// with a memory budget of a few pages and closures that hold one
// repetition end at a time, so that pages are given back and chunks found
// again all the time; and with the map of where a match can begin made at
// every search's first step, stopping the attempt under way.
struct Way {
  const char *name;
  Tuning tuning;
};

Tuning tuned(void (*change)(Tuning &)) {
  Tuning t;
  change(t);
  return t;
}

const Way kWays[] = {
    {"AsUsual", Tuning{}},
    {"RememberingFromTheStart", tuned([](Tuning &t) { t.memo_after = 0; })},
    {"GeneralMatcherOnly", tuned([](Tuning &t) { t.shortcuts = false; })},
    {"WithoutMemory", tuned([](Tuning &t) { t.memo = false; })},
    {"TinyBudget", tuned([](Tuning &t) {
       t.memo_after = 0;
       t.memo_budget = 12 << 10;
       t.repetitions_held = 1;
     })},
    {"MapOfStartsAtOnce", tuned([](Tuning &t) {
       t.live = Live::eager;
       t.live_after = 1;
     })},
};

class Differential : public testing::TestWithParam<Way> {
 protected:
  void SetUp() override { classic_tuning() = GetParam().tuning; }
  void TearDown() override { classic_tuning() = Tuning{}; }
};

INSTANTIATE_TEST_SUITE_P(Ways, Differential, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way> &info) { return std::string(info.param.name); });

TEST_P(Differential, MatcherAgreesWithTheTranscription) {
  testpatterns::Patterns gen(20261222);
  char pat[PATSIZE];
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string re = gen.pattern();
    if (!makepat(re.c_str(), pat)) continue;
    for (int j = 0; j < 8; ++j) {
      std::string s = gen.subject();
      oracle::Found want = oracle::re_match(s, pat);
      const char *at = re_match(s.c_str(), pat);
      ASSERT_EQ(at != nullptr, want.found) << "'" << re << "' in '" << s << "'";
      ASSERT_EQ(RSTART, want.rstart) << "'" << re << "' in '" << s << "'";
      ASSERT_EQ(RLENGTH, want.rlength) << "'" << re << "' in '" << s << "'";
      ++compared;
    }
  }
  EXPECT_GT(compared, 50000);
}

TEST_P(Differential, SubstitutionAndSplittingAgree) {
  testpatterns::Patterns gen(7);
  char pat[PATSIZE];
  const char *templates[] = {"", "-", "<&>", "&&", "\\&", "x\\"};
  for (int i = 0; i < 20000; ++i) {
    std::string re = gen.pattern();
    if (!makepat(re.c_str(), pat)) continue;
    std::string s = gen.subject();
    const char *t = templates[gen.pick(6)];
    std::string want = s, got = s;
    int n = oracle::re_gsub(pat, t, want);
    ASSERT_EQ(re_gsub(pat, t, got), n < 0 ? 0 : n) << "'" << re << "' by '" << t << "' in '" << s << "'";
    ASSERT_EQ(got, n < 0 ? s : want) << "'" << re << "' by '" << t << "' in '" << s << "'";

    // The first match alone, edited where it lies: in a std::string, in a
    // buffer with marked room to spare, in one just too small for a longer
    // result, and with no size given.
    std::string want1 = s, got1 = s;
    const int n1 = oracle::re_sub(pat, t, want1);
    const int done = n1 < 0 ? 0 : n1;
    const std::string after = n1 < 0 ? s : want1;
    ASSERT_EQ(re_sub(pat, t, got1), done) << "'" << re << "' by '" << t << "' in '" << s << "'";
    ASSERT_EQ(got1, after) << "'" << re << "' by '" << t << "' in '" << s << "'";
    std::vector<char> buf(s.size() + 24, '#');
    std::memcpy(buf.data(), s.c_str(), s.size() + 1);
    ASSERT_EQ(re_sub(pat, t, buf.data(), buf.size()), done) << "'" << re << "' by '" << t << "' in '" << s << "'";
    ASSERT_EQ(std::string(buf.data()), after);
    const std::size_t used = std::max(s.size(), after.size()) + 1;
    ASSERT_EQ(std::string(buf.begin() + static_cast<long>(used), buf.end()), std::string(buf.size() - used, '#'));
    std::vector<char> tight(s.c_str(), s.c_str() + s.size() + 1);
    const bool fits = after.size() <= s.size();
    ASSERT_EQ(re_sub(pat, t, tight.data(), tight.size()), fits ? done : 0);
    ASSERT_EQ(std::string(tight.data()), fits ? after : s);
    std::vector<char> roomy(s.size() + 24);
    std::memcpy(roomy.data(), s.c_str(), s.size() + 1);
    ASSERT_EQ(re_sub(pat, t, roomy.data()), done);
    ASSERT_EQ(std::string(roomy.data()), after);

    char *table[MAXFIELDS] = {};
    int nf = re_split(s.c_str(), table, pat);
    std::vector<std::string> fields;
    for (int k = 1; k <= nf; ++k) fields.emplace_back(table[k]);
    ASSERT_EQ(fields, oracle::re_split(s, pat)) << "'" << re << "' splitting '" << s << "'";
    for (char *f : table) std::free(f);
  }
}

}  // namespace

namespace {

// The in-place paths for a string of characters replaced by a plain
// template no longer than it (translation, squeezing runs of one character,
// shrinking in general) against the transcription, on subjects long enough
// to cross the 64-byte words those paths work in, with the sized, unsized
// and std::string forms; in both builds of those paths, where the processor
// runs the second.
class LiteralReplacements : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (use_fast_edits(GetParam()) != GetParam()) GTEST_SKIP() << "this processor runs only the first build";
  }
  void TearDown() override { use_fast_edits(true); }
};

INSTANTIATE_TEST_SUITE_P(Builds, LiteralReplacements, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Fast" : "Baseline"; });

TEST_P(LiteralReplacements, AgreeWithTheTranscription) {
  const char *patterns[] = {"   ", "  ", " ", "\f", "aa", "aaa", "aaaa", "aaaaaaaaa", "ab", "aba", "a b"};
  const char *templates[] = {"", " ", "a", "aa", "aaa", "b", "xy"};
  std::mt19937 rng(99);
  const char letters[] = "  aab\f";
  for (int i = 0; i < 30000; ++i) {
    const char *re = patterns[rng() % std::size(patterns)];
    const char *t = templates[rng() % std::size(templates)];
    std::string s;
    for (int n = static_cast<int>(rng() % (i % 2 ? 140 : 300)); n > 0; --n) s += letters[rng() % 6];
    char pat[PATSIZE];
    ASSERT_NE(makepat(re, pat), nullptr);
    std::string want = s;
    int n = oracle::re_gsub(pat, t, want);
    ASSERT_GE(n, 0);

    // Room to spare, marked: nothing past the longer of the two texts is
    // written. Every third short text gets a buffer of 128 bytes, the most
    // that is read whole.
    const bool small = i % 3 == 0 && s.size() < 128;
    std::vector<char> buf(small ? 128 : s.size() * 3 + 8, '#');
    std::memcpy(buf.data(), s.c_str(), s.size() + 1);
    const bool room = want.size() < buf.size() || n == 0;
    ASSERT_EQ(gsub(re, t, buf.data(), buf.size()), room ? n : 0) << "'" << re << "' by '" << t << "' in '" << s << "'";
    ASSERT_EQ(std::string(buf.data()), room ? want : s) << "'" << re << "' by '" << t << "' in '" << s << "'";
    const std::size_t used = std::max(s.size(), room ? want.size() : 0) + 1;
    ASSERT_EQ(std::string(buf.begin() + static_cast<long>(used), buf.end()), std::string(buf.size() - used, '#'));
    // A buffer that just holds the text, as small buffers are read whole.
    // A growing result does not fit and is refused.
    std::vector<char> tight(s.c_str(), s.c_str() + s.size() + 1);
    const bool fits = want.size() <= s.size() || n == 0;
    ASSERT_EQ(gsub(re, t, tight.data(), tight.size()), fits ? n : 0)
        << "'" << re << "' by '" << t << "' in '" << s << "'";
    ASSERT_EQ(std::string(tight.data()), fits ? want : s);
    std::vector<char> roomy(s.size() * 3 + 8);
    std::memcpy(roomy.data(), s.c_str(), s.size() + 1);
    ASSERT_EQ(gsub(re, t, roomy.data()), n);
    ASSERT_EQ(std::string(roomy.data()), want);
    std::string str = s;
    ASSERT_EQ(gsub(re, t, str), n);
    ASSERT_EQ(str, want);
    ASSERT_EQ(RSTART, 0);
  }
}

}  // namespace
