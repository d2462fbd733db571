// Running out of heap, provoked on purpose: the n-th allocation fails, for
// n = 1, 2, ... until the operation completes. Each time the operation must
// give its failure result and leave its inputs as they were, and the next
// call must work. Leaks show in the sanitizer build's leak check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fresh.h"
#include "internal.h"

namespace {

using namespace awk;

// Runs op with the n-th allocation failing, for n = 1, 2, ..., until op
// reports success; failed(n) checks the state after each failure. Returns
// how many failures were provoked.
int countdown(const std::function<bool()> &op, const std::function<void(int)> &failed) {
  for (int n = 1; n < 10000; ++n) {
    release_scratch();  // every round starts without cached patterns or grown buffers
    mem::fail_after(n);
    bool ok = op();
    mem::fail_after(0);
    if (ok) return n - 1;
    failed(n);
    if (testing::Test::HasFatalFailure()) return n;
  }
  ADD_FAILURE() << "never completed";
  return 0;
}

TEST(OutOfMemory, Compile) {
  char pat[PATSIZE];
  char want[PATSIZE];
  ASSERT_NE(makepat("(a|b)*c[0-9]+x?|^d", want), nullptr);
  int failures = countdown(
      [&] {
        std::strcpy(pat, "untouched");
        return makepat("(a|b)*c[0-9]+x?|^d", pat) != nullptr;
      },
      [&](int n) { EXPECT_STREQ(pat, "untouched") << "allocation " << n; });
  EXPECT_GT(failures, 2);  // the tree, the compiler's own stack, the code
  EXPECT_STREQ(pat, want);

  // setfs keeps the old separator when it cannot make its copies.
  fresh_init();
  countdown([&] { return setfs(":") != nullptr; },
            [&](int) {
              EXPECT_STREQ(FS, "[ \t]+");
              EXPECT_STREQ(FS_PAT, "+\x04[\x02 \te");
            });
  EXPECT_STREQ(FS, ":");
  setfs("[ \t]+");
}

TEST(OutOfMemory, MatchAndSubstitute) {
  // Alternations inside a variable-width closure use both matcher stacks.
  std::string subject;
  for (int i = 0; i < 3000; ++i) subject += i % 3 ? "ab" : "a";
  subject += "c-end";
  int want = 0;
  {
    std::string s = subject;
    want = gsub("(ab|a)*c", "<X>", s);
    ASSERT_EQ(want, 1);
  }
  std::string s;
  int failures = countdown(
      [&] {
        s = subject;
        return gsub("(ab|a)*c", "<X>", s) == want;
      },
      [&](int n) {
        EXPECT_EQ(s, subject) << "allocation " << n;
        EXPECT_EQ(RSTART, 0);
        EXPECT_EQ(RLENGTH, 0);
      });
  EXPECT_GT(failures, 3);
  EXPECT_EQ(s, "<X>-end");

  std::vector<char> buf(subject.size() * 2 + 8);
  countdown(
      [&] {
        std::strcpy(buf.data(), subject.c_str());
        return sub("(ab|a)*c", "[X]", buf.data(), buf.size()) == 1;
      },
      [&](int n) { EXPECT_STREQ(buf.data(), subject.c_str()) << "allocation " << n; });

  // Out of memory while compiling: as a pattern that does not compile, RSTART
  // and RLENGTH untouched; while searching: as a search that found nothing.
  countdown(
      [&] {
        RSTART = RLENGTH = -1;
        return match(subject.c_str(), "(ab|a)*c") != nullptr;
      },
      [&](int n) {
        EXPECT_EQ(RSTART, RLENGTH) << "allocation " << n;
        EXPECT_LE(RSTART, 0);
      });
  EXPECT_EQ(RLENGTH, static_cast<int>(subject.size()) - 4);

  // Two matches, the second one deep enough to need the matcher's stacks:
  // running out there is no reason to keep the first replacement alone.
  std::string two = "ac-";
  for (int i = 0; i < 600; ++i) two += "ab";
  two += "c";
  countdown(
      [&] {
        s = two;
        return gsub("(ab|a)*c", "X", s) == 2;
      },
      [&](int n) { EXPECT_EQ(s, two) << "allocation " << n; });
  EXPECT_EQ(s, "X-X");

  // A long literal squeeze: it allocates nothing of its own, so a failure
  // can only come before it, and leaves the text as it was.
  std::string blanks(5000, ' ');
  std::vector<char> b2(blanks.size() + 1);
  countdown(
      [&] {
        std::strcpy(b2.data(), blanks.c_str());
        return gsub("   ", " ", b2.data(), b2.size()) > 0;
      },
      [&](int n) { EXPECT_STREQ(b2.data(), blanks.c_str()) << "allocation " << n; });
  EXPECT_EQ(std::strlen(b2.data()), 5000u / 3 + 5000 % 3);
}

TEST(OutOfMemory, SplitAndGetline) {
  fresh_init();
  char *table[MAXFIELDS] = {};
  std::string line;
  for (int i = 0; i < 40; ++i) line += "field" + std::to_string(i) + " ";
  RSTART = 3;
  RLENGTH = 4;
  countdown([&] { return split(line.c_str(), table, "[ \t]+") == 40; },
            [&](int n) {
              EXPECT_EQ(NF, 0) << "allocation " << n;
              EXPECT_EQ(RSTART, 3);
              EXPECT_EQ(RLENGTH, 4);
            });
  EXPECT_EQ(NF, 40);
  EXPECT_STREQ(table[40], "field39");

  // A separator that needs the matcher's stacks: 0 fields or all of them.
  std::string deep = "x";
  for (int i = 0; i < 300; ++i) deep += "ab";
  deep += "y";
  int got = -1;
  countdown(
      [&] {
        got = split(deep.c_str(), table, "(ab)+");
        return got == 2;
      },
      [&](int n) { EXPECT_EQ(got, 0) << "allocation " << n; });
  EXPECT_STREQ(table[2], "y");

  // A separator that does not compile is one, whatever an earlier makepat
  // ran out of: the whole string is one field.
  EXPECT_EQ(split("a b", table, "*"), 1);
  char pat[PATSIZE];
  mem::fail_after(1);
  EXPECT_EQ(makepat("abc", pat), nullptr);
  mem::fail_after(0);
  EXPECT_EQ(split("a b", table, "*"), 1);
  EXPECT_STREQ(table[1], "a b");
  for (char *f : table) std::free(f);

  std::string path = testing::TempDir() + "alloc-getline.txt";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fputs("a b c\r\nd e\n", f);
  std::fclose(f);
  TextStream *in = nullptr;
  countdown(
      [&] {
        in = text_open(path.c_str(), "r");
        if (!in) return false;
        if (getline(in) != 0) {
          text_close(in);
          return false;
        }
        return true;
      },
      [&](int) {});
  EXPECT_EQ(NF, 3);
  EXPECT_STREQ(FIELDS[3], "c");
  EXPECT_EQ(getline(in), 0);
  EXPECT_EQ(NF, 2);
  text_close(in);

  // A getline that runs out of heap leaves the last record's fields.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "never completed";
    in = text_open(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(getline(in), 0);
    mem::fail_after(n);
    const int r = getline(in);
    mem::fail_after(0);
    text_close(in);
    if (r == 0) {
      EXPECT_EQ(NF, 2);
      EXPECT_STREQ(FIELDS[2], "e");
      break;
    }
    EXPECT_EQ(NF, 3) << "allocation " << n;
    EXPECT_STREQ(FIELDS[0], "a b c") << "allocation " << n;
    EXPECT_STREQ(FIELDS[1], "a") << "allocation " << n;
    EXPECT_STREQ(FIELDS[3], "c") << "allocation " << n;
  }
  for (char *&fld : FIELDS) {
    std::free(fld);
    fld = nullptr;
  }
  std::remove(path.c_str());
}

}  // namespace
