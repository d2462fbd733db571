// Walking every match costs work linear in the subject, through every form
// that walks: awk::Regex's iterators, find_all, replace_all, split and a
// loop of find calls, and the classic gsub and split. The work is counted,
// not timed: the matcher's steps and the bytes its single-character
// closures scan, at a size n and at 2n, for the patterns that make a walk
// quadratic when each step forgets what the last one learnt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <awk/awklib.h>
#include <awk/regex.h>

#include "search.h"

namespace {

using awk::Match;
using awk::Regex;

struct Form {
  const char *name;
  std::function<std::size_t(const Regex &, const std::string &)> walk;  // the matches or fields seen
};

std::size_t classic_split(const std::string &re, const std::string &s) {
  std::vector<char *> table(s.size() + 2, nullptr);
  const int n = awk::split(s.c_str(), table.data(), static_cast<int>(table.size()), re.c_str());
  for (char *f : table) std::free(f);
  return static_cast<std::size_t>(n);
}

const Form kForms[] = {
    {"matches()",
     [](const Regex &re, const std::string &s) {
       std::size_t n = 0;
       for (const Match &m : re.matches(s)) n += m.end() >= m.start ? 1 : 0;
       return n;
     }},
    {"find_all", [](const Regex &re, const std::string &s) { return re.find_all(s).size(); }},
    {"find loop, string",
     [](const Regex &re, const std::string &s) {
       std::size_t n = 0;
       for (std::size_t pos = 0; auto m = re.find(s, pos); ++n) pos = m->end() + (m->length == 0 ? 1 : 0);
       return n;
     }},
    {"find loop, view",
     [](const Regex &re, const std::string &s) {
       const std::string_view v(s);
       std::size_t n = 0;
       for (std::size_t pos = 0; auto m = re.find(v, pos); ++n) pos = m->end() + (m->length == 0 ? 1 : 0);
       return n;
     }},
    {"replace_all",
     [](const Regex &re, const std::string &s) {
       std::string t = s;
       return static_cast<std::size_t>(re.replace_all(t, "<&>"));
     }},
    {"split", [](const Regex &re, const std::string &s) { return re.split(s).size(); }},
    {"fields()",
     [](const Regex &re, const std::string &s) {
       std::size_t n = 0;
       for (std::string_view f : re.fields(s)) n += f.empty() ? 0 : 1;
       return n;
     }},
    {"classic gsub",
     [](const Regex &re, const std::string &s) {
       std::string t = s;
       return static_cast<std::size_t>(awk::gsub(re.pattern().c_str(), "<&>", t));
     }},
    {"classic split", [](const Regex &re, const std::string &s) { return classic_split(re.pattern(), s); }},
};

struct Hard {
  const char *pattern;
  std::function<std::string(std::size_t)> subject;
};

std::string run_of(char c, std::size_t n) { return std::string(n, c); }

std::string log_lines(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += (i % 7 == 0 ? "user alice logged in from 10.0.0." : "service heartbeat ok, queue ") + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

const Hard kHard[] = {
    {"(a|aa)*b|a", [](std::size_t n) { return run_of('a', n); }},
    {"a(a*b)?", [](std::size_t n) { return run_of('a', n); }},
    {"y*y*x|y", [](std::size_t n) { return run_of('y', n); }},
    {"(y*y*x|y)z", [](std::size_t n) { return run_of('y', n) + "z"; }},
    {".*.*.*.*x$|y", [](std::size_t n) { return run_of('y', n); }},
    {"alice", log_lines},
};

std::size_t work(const Form &f, const Regex &re, const std::string &s, std::size_t &seen) {
  const awk::Work before = awk::work_done();
  seen = f.walk(re, s);
  const awk::Work after = awk::work_done();
  return (after.steps - before.steps) + (after.scanned - before.scanned);
}

TEST(Walks, CostWorkLinearInTheSubject) {
  awk::awk_init();
  constexpr std::size_t n = 20000;
  for (const Hard &h : kHard) {
    const Regex re(h.pattern);
    ASSERT_TRUE(re.ok()) << h.pattern;
    const std::string small = h.subject(n), large = h.subject(2 * n);
    for (const Form &f : kForms) {
      std::size_t seen_small = 0, seen_large = 0;
      const std::size_t w1 = work(f, re, small, seen_small);
      const std::size_t w2 = work(f, re, large, seen_large);
      EXPECT_GE(seen_large, seen_small) << h.pattern << " by " << f.name;
      // Twice the subject, at most about twice the work, and a small multiple
      // of the subject's length in all.
      EXPECT_LE(w2, 2 * w1 + 2 * 4096) << h.pattern << " by " << f.name << ": " << w1 << " then " << w2;
      EXPECT_LE(w2, 40 * large.size()) << h.pattern << " by " << f.name;
    }
  }
}

}  // namespace
