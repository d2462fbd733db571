// The in-place edits of gsub for a string of characters replaced by a plain
// template no longer than it: runs of two or three copies of a character
// squeezed, in buffers of at most 128 bytes (marked whole) and in texts of
// any length (taken in windows of 128 places that start 120 apart), in both
// builds of the edits where the processor runs the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "internal.h"
#include "oracle.h"

namespace {

using namespace awk;

struct Edit {
  const char *re;
  const char *replace;
};

// The places where the squeeze's arithmetic and packing change hands:
// groups of eight, the two words of a window, the windows' starts (0, 120,
// 240) and the end of a window's 128 marks.
const std::size_t kPlaces[] = {0,   1,   6,   7,   8,   9,   62,  63,  64,  65,  116, 117, 118, 119, 120,
                               121, 122, 126, 127, 128, 237, 238, 239, 240, 241, 242, 247, 248, 249};
const std::size_t kRuns[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11, 12,
                             118, 119, 120, 121, 122, 127, 128, 129, 241, 242, 250};

// The text of length len (but at least at + run) that holds a run of c at
// at and otherwise a letter that is not c, a c alone every eleventh place.
std::string one_run(char c, std::size_t at, std::size_t run, std::size_t len) {
  std::string s;
  for (std::size_t i = 0; i < std::max(len, at + run); ++i) s += i >= at && i < at + run ? c : i % 11 == 5 ? c : 'w';
  if (at > 0 && s[at - 1] == c) s[at - 1] = 'w';  // the run starts where it says
  if (at + run < s.size()) s[at + run] = 'v';     // ... and ends there
  return s;
}

class LiteralEdits : public testing::TestWithParam<std::tuple<bool, Edit>> {
 protected:
  void SetUp() override {
    const bool fast = std::get<0>(GetParam());
    if (use_fast_edits(fast) != fast) GTEST_SKIP() << "this processor runs only the first build";
  }
  void TearDown() override { use_fast_edits(true); }

  // gsub on text in buffers of every kind, each followed by marked bytes,
  // against the transcription; nothing past the NUL of the text is written.
  // The buffers: of 81 bytes (a line's), of 128 (the most that is marked
  // whole), that just hold the text, of twice its length, and unsized.
  static void agrees_in_every_buffer(const Edit &e, const std::string &text) {
    char pat[PATSIZE];
    ASSERT_NE(makepat(e.re, pat), nullptr);
    std::string want = text;
    const int count = oracle::re_gsub(pat, e.replace, want);
    for (std::size_t cap : {std::size_t{81}, std::size_t{128}, text.size() + 1, 2 * text.size() + 2, std::size_t{0}}) {
      if (cap != 0 && cap <= text.size()) continue;
      std::vector<char> buf(std::max(cap, text.size() + 1) + 40, '#');
      std::memcpy(buf.data(), text.c_str(), text.size() + 1);
      SCOPED_TRACE(std::string("'") + e.re + "' by '" + e.replace + "' in " + std::to_string(text.size()) + " bytes '" +
                   text + "', " + (cap ? "cap " + std::to_string(cap) : "unsized"));
      ASSERT_EQ(cap ? gsub(e.re, e.replace, buf.data(), cap) : gsub(e.re, e.replace, buf.data()), count);
      ASSERT_EQ(std::string(buf.data()), want);
      const std::size_t used = text.size() + 1;
      ASSERT_EQ(std::string(buf.begin() + static_cast<long>(used), buf.end()), std::string(buf.size() - used, '#'));
    }
  }
};

TEST_P(LiteralEdits, OneRunOfEveryLengthAtEveryPlace) {
  const Edit &e = std::get<1>(GetParam());
  const char c = e.re[0];
  for (std::size_t run : kRuns) {
    for (std::size_t at : kPlaces) {
      // The run at the end of the text, followed by one letter, by a group
      // of eight, and in texts of 127 and 300 bytes.
      for (std::size_t len : {at + run, at + run + 1, at + run + 8, std::size_t{127}, std::size_t{300}}) {
        if (len < at + run) continue;
        agrees_in_every_buffer(e, one_run(c, at, run, len));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Texts of nothing but c, and of c with a letter every k places: runs that
// cross one or two windows' starts, from starts of every class.
TEST_P(LiteralEdits, TextsMadeOfRuns) {
  const Edit &e = std::get<1>(GetParam());
  const char c = e.re[0];
  for (std::size_t len = 1; len <= 400; len += len < 130 ? 1 : 7) {
    agrees_in_every_buffer(e, std::string(len, c));
    if (HasFatalFailure()) return;
    for (std::size_t k : {2, 3, 4, 5, 7, 13}) {
      std::string s(len, c);
      for (std::size_t i = k - 1; i < len; i += k) s[i] = 'w';
      agrees_in_every_buffer(e, s);
      if (HasFatalFailure()) return;
    }
  }
}

// Runs of two and three by fewer, of another character, and what the
// squeeze leaves to the general way: runs of four, a run by itself, other
// strings.
const Edit kEdits[] = {{"  ", " "},  {"  ", ""},     {"   ", " "},   {"   ", ""}, {"   ", "  "},
                       {"aaa", "a"}, {"aaaa", "aa"}, {"aaa", "aaa"}, {"ab", "b"}};
const char *const kEditNames[] = {"TwoByOne",          "TwoByNone", "ThreeByOne",   "ThreeByNone", "ThreeByTwo",
                                  "LettersThreeByOne", "FourByTwo", "ThreeByThree", "OtherString"};

std::string edit_name(const testing::TestParamInfo<std::tuple<bool, Edit>> &info) {
  return std::string(std::get<0>(info.param) ? "Fast" : "Baseline") + "_" +
         kEditNames[info.index % std::size(kEditNames)];
}

INSTANTIATE_TEST_SUITE_P(Squeezes, LiteralEdits, testing::Combine(testing::Bool(), testing::ValuesIn(kEdits)),
                         edit_name);

// The command's three edits of a piece, blanks first folded by threes, then
// by twos, then form feeds made blanks: a run of n blanks between two
// letters ends as the table says, wherever it stands in the line's buffer.
TEST(LiteralEdits, ThePieceCleanUp) {
  const std::size_t left[] = {1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 3, 2};
  for (int fast : {0, 1}) {
    use_fast_edits(fast != 0);
    for (std::size_t n = 1; n <= 12; ++n) {
      for (std::size_t at : {std::size_t{1}, std::size_t{30}, 78 - n}) {
        char line[81];
        std::memset(line, 'x', 79);  // a piece of 79 characters, as long as they come
        line[79] = '\0';
        std::memset(line + at, ' ', n);
        line[at + n] = '\f';
        gsub("   ", " ", line, sizeof line);
        gsub("  ", " ", line, sizeof line);
        gsub("\f", " ", line, sizeof line);
        const std::string want =
            std::string(at, 'x') + std::string(left[n - 1], ' ') + " " + std::string(79 - at - n - 1, 'x');
        EXPECT_EQ(std::string(line), want) << n << " blanks at " << at << (fast ? ", fast" : "");
      }
    }
  }
  use_fast_edits(true);
}

}  // namespace
