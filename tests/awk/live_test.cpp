// The map of where a match can begin: at every position of random subjects
// it lets through every place the matcher finds a match from, and, for
// patterns without "^", exactly the places a plain regular-expression search
// finds one from; an automaton too large for its text gives up and lets the
// rest through; and the search makes a map only once a search proves hard.
// GCC 12's <regex>, optimised, warns that its own std::function members may
// be used uninitialised when it moves a state (a false positive in the
// library's header, not in this file).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "internal.h"
#include "live.h"
#include "search.h"

namespace {

using namespace awk;

std::string repeat(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Whether the matcher's attempt at each position of text matches, "^"
// failing (as it does wherever the search did not begin).
std::vector<bool> matcher_starts(const Program &p, const std::string &text) {
  Tuning plain;
  plain.shortcuts = false;
  Scratch scratch;
  MatchState ms(scratch, plain);
  ms.begin(p, text.data(), text.data() + text.size());
  std::vector<bool> out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    ms.attempt_at(text.data() + i, false);
    out[i] = attempt(ms, text.data() + i) != nullptr;
  }
  return out;
}

// The positions the map lets through.
std::vector<bool> map_starts(const LiveStarts &live, const std::string &text) {
  std::vector<bool> out(text.size());
  for (const char *c = live.next(text.data()); c; c = live.next(c + 1))
    out[static_cast<std::size_t>(c - text.data())] = true;
  return out;
}

// Patterns of every kind of item over a, b and c: characters, ".", sets,
// "*", "+", "?", groups nested and repeated, alternations flat and nested,
// "$" at the end and inside. *plain: the library reads it as a plain
// regular expression does. (An alternation's first alternative ends where
// the compiled code's level first closes, so an alternative holding a group
// of its own is not split where a plain reading splits it.)
std::string random_pattern(std::mt19937 &rng, bool *plain) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char *atoms[] = {"a",    "b", "c",      "ab",         "(a|b)",    "(ab|a)", "[ab]",
                         "[^a]", ".", "(a|ab)", "(b|(a|ca))", "((ab)*c)", "(a*b)"};
  const char *closures[] = {"", "", "", "*", "+", "?"};
  auto closing = [](const std::string &c) { return c == "*" || c == "+"; };
  // std::regex, the plain reading here, backtracks: closures within
  // closures, or more than two, would make it take exponential time.
  int closed = 0;
  bool nested = false;
  std::string re;
  for (int n = 1 + pick(4); n > 0; --n) {
    const int a = pick(13);
    const std::string c = closures[pick(6)];
    closed += closing(c) + (a >= 11);
    nested |= closing(c) && a >= 11;
    re += atoms[a] + c;
  }
  if (pick(4) == 0) {
    const std::string c = closures[pick(6)];
    nested |= closing(c) && closed > 0;
    closed += closing(c);
    re = "(" + re + ")" + c;
  }
  if (pick(4) == 0) re += "$";
  if (pick(8) == 0) re += "$b";
  *plain = !nested && closed <= 2;
  if (pick(4) == 0) {
    re = re + "|" + atoms[pick(13)] + closures[pick(6)];
    *plain = false;
  }
  return re;
}

TEST(LiveStarts, AgreesWithTheMatcherAndAPlainSearchEverywhere) {
  std::mt19937 rng(20261226);
  int compared = 0, read_plainly = 0;
  for (int i = 0; i < 1000; ++i) {
    bool plain_reading = false;
    const std::string re = random_pattern(rng, &plain_reading);
    std::string text;
    const int length = 20 + static_cast<int>(rng() % 60);
    for (int k = 0; k < length; ++k) text += "aabbcx"[rng() % (rng() % 4 == 0 ? 6 : 3)];
    const Program *p = compile_cached(re.c_str());
    ASSERT_NE(p, nullptr) << re;
    const std::vector<bool> matcher = matcher_starts(*p, text);
    // A plain search of the same expression: some match begins at k.
    const std::regex plain(re, std::regex::ECMAScript);
    std::vector<bool> regular(text.size());
    for (std::size_t k = 0; k < text.size() && plain_reading; ++k)
      regular[k] = std::regex_search(text.cbegin() + static_cast<long>(k), text.cend(), plain,
                                     std::regex_constants::match_continuous);
    LiveStarts live;
    const bool made = live.build(*p, text.data(), text.data() + text.size());
    if (!made) {
      // Only a pattern that matches the empty string goes without.
      if (plain_reading) {
        EXPECT_TRUE(std::regex_match("", plain)) << re;
      }
      continue;
    }
    const std::vector<bool> map = map_starts(live, text);
    for (std::size_t k = 0; k < text.size(); ++k) {
      ASSERT_TRUE(map[k] || !matcher[k]) << "'" << re << "' at " << k << " of '" << text << "'";
      if (plain_reading) {
        ASSERT_EQ(map[k], regular[k]) << "'" << re << "' at " << k << " of '" << text << "'";
      }
    }
    ++compared;
    read_plainly += plain_reading;
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(read_plainly, 200);
}

// "^" fails wherever the map is asked: a place only "^" would let match is
// left out, and the search still finds the match where it began.
TEST(LiveStarts, BeginningHoldsOnlyWhereTheSearchBegan) {
  const std::string text = "ab" + std::string(5000, 'a') + "b";
  const Program *p = compile_cached("(^a|c)b");
  ASSERT_NE(p, nullptr);
  LiveStarts live;
  ASSERT_TRUE(live.build(*p, text.data(), text.data() + text.size()));
  EXPECT_EQ(live.next(text.data()), nullptr);

  Tuning &t = classic_tuning();
  t.live = Live::eager;
  t.live_after = 1;
  EXPECT_NE(match(text.c_str(), "(^a|c)b"), nullptr);
  EXPECT_EQ(RSTART, 0);
  EXPECT_EQ(RLENGTH, 2);
  std::string s = text;
  EXPECT_EQ(gsub("(^a|c)b", "X", s), 1);
  EXPECT_EQ(s.substr(0, 2), "Xa");
  t = Tuning{};
}

// A backward automaton needs a state for every choice of the last k bytes
// read when every match starts with k bytes of a set and then one byte of
// it: more than its cache holds on random text, too often for what it
// reads. It gives up and lets every position below through, which stays
// sound.
TEST(LiveStarts, GivesUpOnAnAutomatonTooLargeForItsText) {
  const std::string re = repeat("[ab]", 20) + "a";
  const Program *p = compile_cached(re.c_str());
  ASSERT_NE(p, nullptr);
  std::mt19937 rng(5);
  std::string text;
  for (int k = 0; k < 1 << 18; ++k) text += "ab"[rng() % 2];
  text += "bbbbbbbbbbbbbbbbbbbbbbbb";  // no match begins in the last 24
  LiveStarts live;
  ASSERT_TRUE(live.build(*p, text.data(), text.data() + text.size()));
  EXPECT_TRUE(live.stats().gave_up);
  EXPECT_GE(live.stats().flushes, 1u);
  const char *last = nullptr;
  for (const char *c = live.next(text.data()); c; c = live.next(c + 1)) last = c;
  ASSERT_NE(last, nullptr);
  EXPECT_LT(last - text.data(), static_cast<long>(text.size() - 24));
  EXPECT_EQ(live.next(text.data() + 10), text.data() + 10);  // below where it gave up
}

class LiveSearch : public testing::Test {
 protected:
  void TearDown() override { classic_tuning() = Tuning{}; }
  static std::size_t steps_of(void (*call)()) {
    const std::size_t before = work_done().steps;
    call();
    return work_done().steps - before;
  }
};

// A search whose matcher does far more than a step per byte stops for the
// map and then tries only where a match can begin: the hard cases cost a
// small part of what the memory of results alone needs, with the same
// answers.
TEST_F(LiveSearch, HardSearchesStopForTheMap) {
  static std::string aa, abab;
  aa = std::string(1 << 18, 'a') + "xb";
  abab = repeat("ab", 1 << 17) + "xc";
  struct Case {
    void (*call)();
  };
  const Case cases[] = {
      {[] {
        ASSERT_NE(match(aa.c_str(), "(a|aa)*b"), nullptr);
        ASSERT_EQ(RSTART, (1 << 18) + 1);
      }},
      {[] {
        ASSERT_NE(match(abab.c_str(), "((a|b)*)*c"), nullptr);
        ASSERT_EQ(RSTART, (1 << 18) + 1);
      }},
      {[] {
        std::string s = aa;
        ASSERT_EQ(gsub("(a|aa)*b", "X", s), 1);
        ASSERT_EQ(s, std::string(1 << 18, 'a') + "xX");
      }},
  };
  for (const Case &c : cases) {
    classic_tuning() = Tuning{};
    classic_tuning().live = Live::off;
    const std::size_t without = steps_of(c.call);
    classic_tuning() = Tuning{};
    const std::size_t with = steps_of(c.call);
    EXPECT_LT(with * 4, without) << with << " steps with the map, " << without << " without";
  }
}

// An easy search never stops for it: the same steps with the map allowed as
// without, on a megabyte of text with a match at every few bytes, and on one
// that a closure scans whole, once.
TEST_F(LiveSearch, EasySearchesNeverStop) {
  static std::string text;
  text.clear();
  std::mt19937 rng(9);
  while (text.size() < (1 << 20)) text += "abcde fghij"[rng() % 11];
  auto call = [] {
    std::string s = text;
    gsub("(a|b)c|d*e", "<&>", s);
    match(text.c_str(), "(x|y)*z");
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ " + text;
    match(alphabet.c_str(), "[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$");
  };
  classic_tuning().live = Live::off;
  const std::size_t without = steps_of(call);
  classic_tuning() = Tuning{};
  EXPECT_EQ(steps_of(call), without);
}

}  // namespace
