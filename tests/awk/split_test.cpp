// Field splitting and record input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fresh.h"
#include "internal.h"
#include "oracle.h"

namespace {

using namespace awk;

// Slot 0 holds the whole string, so the fields are read from a[1] to a[nf]; an nf of 0 gives an
// empty vector.
std::vector<std::string> fields(char **a, int nf) {
  std::vector<std::string> v;
  for (int i = 1; i <= nf; ++i) v.emplace_back(a[i]);
  return v;
}

class Split : public testing::Test {
 protected:
  void SetUp() override { fresh_init(); }
  // Frees every slot, not just the first NF: a split into fewer fields leaves the strings of an
  // earlier one in the later slots. Slots never filled are null, which free accepts.
  void TearDown() override {
    for (char *&f : table) {
      std::free(f);
      f = nullptr;
    }
  }
  char *table[MAXFIELDS] = {};
};

struct SplitCase {
  const char *s;
  const char *fs;
  std::vector<std::string> want;
};

TEST_F(Split, Fields) {
  const SplitCase cases[] = {
      {"  one two\tthree  ", "[ \t]+", {"one", "two", "three"}},
      {"a,,b", ",", {"a", "b"}},
      {"", "[ \t]+", {}},
      {"   ", "[ \t]+", {}},
      {"ab", "^a", {"b"}},  // the search after a skipped separator counts from the cursor
      {"ba", "^a", {"ba"}},
      {"a b", "*", {"a b"}},  // a separator that does not compile never matches
      {"a b", "[ab", {"a b"}},
      {",a,", ",", {"a"}},
      {"abc", "x*", {"a", "b", "c"}},  // empty separators delimit single characters
      {"axxb", "x*", {"a", "b"}},
      {"a1b22c", "[0-9]+", {"a", "b", "c"}},
  };
  for (const SplitCase &c : cases) {
    // Marker values, checked after the call: split searches for separators, yet must leave the
    // caller's match results as they were.
    RSTART = 11;
    RLENGTH = 22;
    int n = split(c.s, table, c.fs);
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.s << " by " << c.fs;
    EXPECT_EQ(NF, n);
    EXPECT_EQ(fields(table, n), c.want) << c.s << " by " << c.fs;
    EXPECT_STREQ(table[0], c.s);
    EXPECT_EQ(RSTART, 11);
    EXPECT_EQ(RLENGTH, 22);
    // The result is not asserted, as some separators in the table do not compile; the initializer
    // keeps pat defined for the oracle even then.
    char pat[PATSIZE] = "";
    makepat(c.fs, pat);
    EXPECT_EQ(oracle::re_split(c.s, pat), c.want) << c.s << " by " << c.fs;
  }
}

TEST_F(Split, ShorterSplitKeepsLaterSlots) {
  ASSERT_EQ(split("a b c", table, "[ \t]+"), 3);
  // The pointer is kept as well as the text, so the check below tells an untouched slot from one
  // freed and filled again with an equal string.
  char *third = table[3];
  ASSERT_EQ(split("solo", table, "[ \t]+"), 1);
  EXPECT_EQ(NF, 1);
  EXPECT_STREQ(table[1], "solo");
  EXPECT_STREQ(table[2], "b");
  EXPECT_EQ(table[3], third);
  EXPECT_STREQ(table[3], "c");
}

TEST_F(Split, SplittingSlotZeroItself) {
  ASSERT_EQ(split("x y", table, " "), 2);
  // The subject here is a string the table owns and the call itself refills, so split must not
  // lose it before it has been read.
  ASSERT_EQ(split(table[0], table, " "), 2);
  EXPECT_STREQ(table[0], "x y");
  EXPECT_STREQ(table[2], "y");
}

TEST_F(Split, MoreFieldsThanSlots) {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += 'f';
    s += std::to_string(i);
    s += ' ';
  }
  // Field f0 goes to slot 1, so f125 lands in slot 126 and the last slot, 127, starts at f126.
  int n = split(s.c_str(), table, "[ \t]+");
  ASSERT_EQ(n, MAXFIELDS - 1);
  EXPECT_STREQ(table[126], "f125");
  // The last slot holds the rest of the string from its field on.
  EXPECT_EQ(std::string(table[127]), s.substr(s.find("f126")));
  // Exactly as many fields as slots: nothing is merged.
  char *small[4] = {};
  // Four slots leave room for three fields. The blank after "c" starts no fourth field, whereas
  // "d" below has no slot and stays joined to "c".
  EXPECT_EQ(split("a b c ", small, 4, " "), 3);
  EXPECT_STREQ(small[3], "c");
  EXPECT_EQ(split("a b c d", small, 4, " "), 3);
  EXPECT_STREQ(small[3], "c d");
  for (char *f : small) std::free(f);
}

class Getline : public Split {
 protected:
  // mkstemp writes the real name into path, which TearDown unlinks, so a test can open only one
  // such file without leaving another behind.
  TextStream *open_text(const std::string &bytes) {
    std::snprintf(path, sizeof path, "%s/getline-XXXXXX", testing::TempDir().c_str());
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return text_open(path, "r");
  }
  // FIELDS is global and outlives the fixture, so its strings are freed and nulled here, apart
  // from the fixture's own table.
  void TearDown() override {
    Split::TearDown();
    unlink(path);
    for (char *&f : FIELDS) {
      std::free(f);
      f = nullptr;
    }
  }
  char path[512] = "";
};

TEST_F(Getline, ReadsRecordsIntoFields) {
  // The "\r" must not reach the first record, and the byte 0x1A ends the input, so "ignored" is
  // never returned.
  TextStream *in = open_text("one two\r\n  three\tfour five\nlast\x1Aignored\n");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(getline(in), 0);
  EXPECT_EQ(NF, 2);
  EXPECT_STREQ(FIELDS[0], "one two");
  EXPECT_STREQ(FIELDS[2], "two");
  ASSERT_EQ(getline(in), 0);
  EXPECT_EQ(fields(FIELDS, NF), (std::vector<std::string>{"three", "four", "five"}));
  ASSERT_EQ(getline(in), 0);
  EXPECT_STREQ(FIELDS[0], "last");
  // At the end: -1, and the table stays as it was.
  EXPECT_EQ(getline(in), -1);
  EXPECT_EQ(NF, 1);
  EXPECT_STREQ(FIELDS[1], "last");
  text_close(in);
}

TEST_F(Getline, LongLinesComeInPieces) {
  // The first piece takes RECSIZE - 1 characters, which leaves RECSIZE + 100 - (RECSIZE - 1) = 101
  // for the second.
  std::string line(RECSIZE + 100, 'w');
  TextStream *in = open_text(line + "\n");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(getline(in), 0);
  EXPECT_EQ(std::strlen(FIELDS[0]), static_cast<std::size_t>(RECSIZE - 1));
  ASSERT_EQ(getline(in), 0);
  EXPECT_EQ(std::strlen(FIELDS[0]), 101u);
  EXPECT_EQ(getline(in), -1);
  text_close(in);
}

TEST_F(Getline, UsesTheCurrentSeparator) {
  TextStream *in = open_text("a:b c:d\n");
  ASSERT_NE(setfs(":"), nullptr);
  ASSERT_EQ(getline(in), 0);
  EXPECT_EQ(fields(FIELDS, NF), (std::vector<std::string>{"a", "b c", "d"}));
  text_close(in);
}

}  // namespace
