// Sets of strings searched for at once, against a search by brute force: at
// each place in turn, every length up to the longest string, looked up in a
// hash set of the strings. Texts and sets are random over small alphabets,
// so that matches overlap, nest and share prefixes; the NUL byte and 0xFF
// are ordinary bytes among them. Every text lies in a heap buffer of its
// exact size, so that the sanitizer build sees any byte read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "literals.h"

namespace {

using awk::LiteralSet;

// A text in a buffer of its exact size.
class Text {
 public:
  explicit Text(const std::string &s) : n_(s.size()), p_(new char[s.size()]) { std::memcpy(p_.get(), s.data(), n_); }
  const char *begin() const { return p_.get(); }
  const char *end() const { return p_.get() + n_; }

 private:
  std::size_t n_;
  std::unique_ptr<char[]> p_;
};

struct Words {
  std::vector<std::string> list;
  std::vector<const char *> ptrs;
  std::vector<std::size_t> lens;
  explicit Words(std::vector<std::string> w) : list(std::move(w)) {
    for (const std::string &s : list) {
      ptrs.push_back(s.data());
      lens.push_back(s.size());
    }
  }
  bool build(LiteralSet &set, std::size_t rows = 0) const {
    return set.build(ptrs.data(), lens.data(), list.size(), rows);
  }
};

class Reference {
 public:
  explicit Reference(const std::vector<std::string> &words) : set_(words.begin(), words.end()) {
    for (const std::string &w : words) longest_ = std::max(longest_, w.size());
  }
  long longest_at(const char *c, const char *end) const {
    long best = -1;
    for (std::size_t n = 1; n <= longest_ && n <= static_cast<std::size_t>(end - c); ++n)
      if (set_.count(std::string(c, n))) best = static_cast<long>(n);
    return best;
  }
  const char *find(const char *from, const char *end, std::size_t *len) const {
    for (const char *c = from; c < end; ++c) {
      const long n = longest_at(c, end);
      if (n >= 0) {
        *len = static_cast<std::size_t>(n);
        return c;
      }
    }
    return nullptr;
  }

 private:
  std::unordered_set<std::string> set_;
  std::size_t longest_ = 0;
};

// Every match, each search resuming at the end of the last, as offsets and
// lengths.
template <class Finder>
std::vector<std::pair<long, long>> walk(const Finder &f, const Text &t) {
  std::vector<std::pair<long, long>> out;
  const char *c = t.begin();
  std::size_t len = 0;
  while (const char *m = f.find(c, t.end(), &len)) {
    out.emplace_back(m - t.begin(), static_cast<long>(len));
    c = m + len;
  }
  return out;
}

std::string random_string(std::mt19937 &rng, const std::string &alphabet, std::size_t min, std::size_t max) {
  std::string s(std::uniform_int_distribution<std::size_t>(min, max)(rng), '\0');
  for (char &c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

// A random set: strings of 1 to max_len bytes, and some prefixes and
// duplicates of those already drawn.
std::vector<std::string> random_words(std::mt19937 &rng, const std::string &alphabet, std::size_t n,
                                      std::size_t max_len) {
  std::vector<std::string> w;
  while (w.size() < n) {
    const unsigned kind = std::uniform_int_distribution<unsigned>(0, 9)(rng);
    if (!w.empty() && kind == 0) {
      w.push_back(w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng)]);
    } else if (!w.empty() && kind <= 2) {
      const std::string &o = w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng)];
      w.push_back(o.substr(0, std::uniform_int_distribution<std::size_t>(1, o.size())(rng)));
    } else {
      w.push_back(random_string(rng, alphabet, 1, max_len));
    }
  }
  return w;
}

// The strings' bytes and the text's (the same, or with bytes that begin no
// string, so that a search can look ahead for the next that does); how many
// states get a full row: every one (the default here is enough for these
// small sets), the root alone, or a few.
struct Case {
  const char *name;
  std::string alphabet;
  std::string text_alphabet;  // empty: alphabet
  std::size_t max_words;
  std::size_t max_len;
  std::size_t rows;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class LiteralSetRandom : public testing::TestWithParam<Case> {};

TEST_P(LiteralSetRandom, FindsWhatBruteForceFinds) {
  const Case &k = GetParam();
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, k.max_words)(rng);
    const Words words(random_words(rng, k.alphabet, n, k.max_len));
    LiteralSet set;
    ASSERT_TRUE(words.build(set, k.rows));
    ASSERT_EQ(set.size(), n);
    const Reference ref(words.list);
    const bool sparse = !k.text_alphabet.empty();
    const Text text(random_string(rng, sparse ? k.text_alphabet : k.alphabet, 0, sparse ? 600 : 160));
    ASSERT_EQ(walk(set, text), walk(ref, text)) << "round " << round;
    // From every place, and the longest match at every place, each range
    // ending at the end of the text or a little before.
    for (const char *end = text.end(); end >= text.begin() && end + 3 >= text.end(); --end) {
      const auto n = static_cast<std::size_t>(end - text.begin());
      std::vector<long> longest(n + 1, -1), next(n + 1, static_cast<long>(n));  // next: the first match at or after
      for (std::size_t i = n; i-- > 0;) {
        longest[i] = ref.longest_at(text.begin() + i, end);
        next[i] = longest[i] >= 0 ? static_cast<long>(i) : next[i + 1];
      }
      for (std::size_t i = 0; i <= n; ++i) {
        const char *c = text.begin() + i;
        std::size_t len = 0;
        const char *got = set.find(c, end, &len);
        ASSERT_EQ(got ? got - text.begin() : static_cast<long>(n), next[i])
            << "round " << round << " from " << i << " to " << n;
        if (got) {
          ASSERT_EQ(static_cast<long>(len), longest[static_cast<std::size_t>(next[i])]) << "round " << round;
        }
        ASSERT_EQ(set.longest_at(c, end), longest[i]) << "round " << round << " at " << i;
      }
    }
  }
}

const std::string kBinary = std::string("ab\0\xff", 4);
// Strings that begin with few bytes, or with many, none of them a
// lower-case letter, in texts mostly of other bytes.
const std::string kFewStarts = std::string("AB\0\xff", 4);
const std::string kFewStartsText = kFewStarts + std::string(120, '.') + "abc";
const std::string kManyStarts = "ABCDEFGHIJKL0123";
const std::string kManyStartsText = kManyStarts + std::string(500, '.') + "ab";

INSTANTIATE_TEST_SUITE_P(
    Sets, LiteralSetRandom,
    testing::Values(Case{"TwoLetters", "ab", "", 12, 6, 0}, Case{"TwoLettersRootRowOnly", "ab", "", 12, 6, 1},
                    Case{"NulAndFF", kBinary, "", 30, 5, 0}, Case{"NulAndFFRootRowOnly", kBinary, "", 30, 5, 1},
                    Case{"NulAndFFFewRows", kBinary, "", 30, 5, 4}, Case{"Letters", "abcdefgh", "", 60, 4, 0},
                    Case{"LettersFewRows", "abcdefgh", "", 60, 4, 3}, Case{"OneByteStrings", "abc", "", 3, 1, 0},
                    Case{"LongStrings", "ab", "", 4, 40, 0}, Case{"LongStringsFewRows", "ab", "", 4, 40, 5},
                    Case{"FewStarts", kFewStarts, "", 12, 5, 0},
                    Case{"FewStartsSparse", kFewStarts, kFewStartsText, 12, 5, 0},
                    Case{"FewStartsSparseRootRowOnly", kFewStarts, kFewStartsText, 12, 5, 1},
                    Case{"ManyStarts", kManyStarts, "", 40, 4, 0},
                    Case{"ManyStartsSparse", kManyStarts, kManyStartsText, 40, 4, 0},
                    Case{"ManyStartsSparseFewRows", kManyStarts, kManyStartsText, 40, 4, 3}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Bytes from all over the range, so that states without a row have more
// transitions than a short list holds; and a set large enough that build
// leaves the deeper states without a row on its own.
TEST(LiteralSet, ManyTransitionsAndLargeSets) {
  std::string all;
  for (int b = 0; b < 256; b += 5) all += static_cast<char>(b);
  all += '\xff';
  std::mt19937 rng(777);
  for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    const Words words(random_words(rng, all, 3000, 3));
    LiteralSet set;
    ASSERT_TRUE(words.build(set, rows));
    const Text text(random_string(rng, all, 20000, 20000));
    EXPECT_EQ(walk(set, text), walk(Reference(words.list), text)) << rows;
  }
  const Words big(random_words(rng, "abcd", 60000, 14));
  LiteralSet set;
  ASSERT_TRUE(big.build(set));
  const Text text(random_string(rng, "abcd", 20000, 20000));
  EXPECT_EQ(walk(set, text), walk(Reference(big.list), text));
}

// A match starting earlier may end after one that ends first, and the
// longest at a place may end after shorter ones at later places.
TEST(LiteralSet, LeftmostStartThenLongest) {
  struct Row {
    std::vector<std::string> words;
    std::string text;
    long at, len;
  };
  const Row rows[] = {
      {{"abcd", "bc"}, "abcd", 0, 4},
      {{"abcd", "bc"}, "abcx", 1, 2},
      {{"abcdef", "bcd", "cd"}, "abcdeg", 1, 3},
      {{"a", "ab", "abc"}, "abcd", 0, 3},
      {{"b", "abc"}, "xabd", 2, 1},
      {{"aaab", "aab", "ab"}, "aaaab", 1, 4},
      {{"he", "she", "hers", "his"}, "ushers", 1, 3},
      {{"x"}, "", -1, 0},
      {{"ab"}, "a", -1, 0},
  };
  for (const Row &r : rows) {
    const Words words(r.words);
    LiteralSet set;
    ASSERT_TRUE(words.build(set));
    const Text t(r.text);
    std::size_t len = 0;
    const char *m = set.find(t.begin(), t.end(), &len);
    if (r.at < 0) {
      EXPECT_EQ(m, nullptr) << r.text;
    } else {
      ASSERT_NE(m, nullptr) << r.text;
      EXPECT_EQ(m - t.begin(), r.at) << r.text;
      EXPECT_EQ(static_cast<long>(len), r.len) << r.text;
    }
  }
}

TEST(LiteralSet, EmptyAndMovedFrom) {
  LiteralSet empty;
  const Text t("abc");
  std::size_t len = 7;
  EXPECT_EQ(empty.find(t.begin(), t.end(), &len), nullptr);
  EXPECT_EQ(empty.longest_at(t.begin(), t.end()), -1);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.bytes(), 0u);
  EXPECT_TRUE(empty.build(nullptr, nullptr, 0));
  EXPECT_EQ(empty.find(t.begin(), t.end(), &len), nullptr);

  const Words words({"b"});
  LiteralSet set;
  ASSERT_TRUE(words.build(set));
  EXPECT_GT(set.bytes(), 0u);
  LiteralSet moved(std::move(set));
  EXPECT_EQ(moved.find(t.begin(), t.end(), nullptr), t.begin() + 1);
  EXPECT_EQ(set.find(t.begin(), t.end(), &len), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(set.size(), 0u);
  set = std::move(moved);
  EXPECT_EQ(set.find(t.begin(), t.end(), &len), t.begin() + 1);
  EXPECT_EQ(moved.bytes(), 0u);  // NOLINT(bugprone-use-after-move)

  // An empty string is refused, and leaves the set empty.
  const Words with_empty({"a", ""});
  EXPECT_FALSE(with_empty.build(set));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.find(t.begin(), t.end(), &len), nullptr);
}

// Many threads share one set.
TEST(LiteralSet, SharedByThreads) {
  std::mt19937 rng(99);
  const Words words(random_words(rng, "abcde", 500, 6));
  LiteralSet set;
  ASSERT_TRUE(words.build(set, 40));
  const Text text(random_string(rng, "abcde", 20000, 20000));
  const auto want = walk(Reference(words.list), text);
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { same[i] = walk(set, text) == want; });
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(same[i]) << i;
}

// Running out of heap at each allocation of build in turn: false, the set
// empty (and, in the sanitizer build, nothing leaked); then a build that
// works.
TEST(LiteralSet, OutOfMemory) {
  std::mt19937 rng(5);
  const Words words(random_words(rng, "abc", 200, 8));
  const Text text(random_string(rng, "abc", 500, 500));
  const auto want = walk(Reference(words.list), text);
  int failures = 0;
  for (long n = 1; n < 100; ++n) {
    LiteralSet set;
    ASSERT_TRUE(Words({"zz"}).build(set));
    awk::mem::fail_after(n);
    const bool ok = words.build(set);
    awk::mem::fail_after(0);
    if (ok) {
      EXPECT_EQ(walk(set, text), want);
      break;
    }
    ++failures;
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.bytes(), 0u);
    EXPECT_EQ(walk(set, text).size(), 0u);
  }
  EXPECT_GT(failures, 3);
}

}  // namespace
