// Walks over every match of a pattern in a subject, by awklib's forms and by
// its peers, each timed as the fastest of a few runs under a time limit; and
// the texts and words the walks run on, made here the same on every run.
//
// A walk finds every match left to right: each search resumes at the end of
// the last match, and one byte later after an empty one; the walks of the
// peers step the same way, so that where the engines mean the same, they
// find the same matches. A walk keeps a tally of its matches (their count,
// and a digest of their offsets and lengths where the engine gives them),
// which tells whether two engines found the same ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// ---- Texts and words -------------------------------------------------------------

// 10,000 distinct words of 2 to 12 lower-case letters built from syllables,
// in the order drawn.
std::vector<std::string> syllable_words();

// Text of words from the same syllables, exactly bytes long: a vocabulary
// with a long tail, some words capitalised, commas, lines of up to 70
// characters.
std::string syllable_text(std::size_t bytes);

// Log lines, exactly bytes long: a time stamp, a host, a service and a
// message naming one of a few users ("alice" in about one line of twenty,
// and near misses such as "Alice" and "alicia" in others).
std::string log_text(std::size_t bytes);

// ---- Walks -------------------------------------------------------------------------

enum class Walker {
  regex_matches,     // for (awk::Match m : re.matches(view))
  regex_find,        // while (auto m = re.find(view, at)), at moving on
  regex_find_all,    // re.find_all(view)
  classic_re_match,  // re_match from a moving pointer, the pattern compiled once by makepat
  classic_gsub,      // gsub by "<&>" on a copy of the subject (the count of replacements only)
  re2,               // RE2::Match from a moving start (Latin-1)
  pcre2,             // pcre2_match from a moving offset, the interpreter
  pcre2_jit,         // the same through the JIT, with an 8 MB JIT stack
  grep,              // LC_ALL=C grep -o -F -f words, its lines counted (the count only)
};
const char *walker_name(Walker w);

// A pattern in awklib's syntax and the peers' (an extended regular
// expression), and for a list of strings the list itself.
struct WalkPattern {
  std::string awk;
  std::string ere;
  bool longest = false;            // RE2 looks for the leftmost-longest match
  std::vector<std::string> words;  // grep -F's list; empty: grep cannot say the pattern
};
WalkPattern same_pattern(const std::string &re);

// The words joined by "|": in their order for awklib (which keeps the
// alternative that ends further), longest first for the peers, so that
// PCRE2, which keeps the first alternative that matches, also finds the
// longest; RE2 in leftmost-longest mode. The words must be letters only,
// which no engine reads as special.
WalkPattern word_list(const std::vector<std::string> &words);

struct Tally {
  long matches = 0;
  std::uint64_t digest = 14695981039346656037ULL;
  bool count_only = false;  // the engine gave the number of matches and no more
  bool cut = false;         // stopped by the time limit
  void add(std::size_t start, std::size_t length) {
    ++matches;
    digest = (digest ^ start) * 1099511628211ULL;
    digest = (digest ^ length) * 1099511628211ULL;
  }
  // Whether the two name the same matches, as far as both tell.
  bool same(const Tally &o) const { return matches == o.matches && (count_only || o.count_only || digest == o.digest); }
};

// A limit on one run's time, which the walks check between matches: a
// thread of its own raises the flag when the time is up, so that a check
// costs one load.
class Deadline {
 public:
  explicit Deadline(double seconds);
  ~Deadline();
  Deadline(const Deadline &) = delete;
  Deadline &operator=(const Deadline &) = delete;
  bool passed() const { return passed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> passed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::thread thread_;
};

// A compiled pattern of one walker, ready to walk subjects.
class Walk {
 public:
  virtual ~Walk() = default;
  // Tallies every match of s, stopping (with t.cut) once d has passed.
  // False when the engine failed; why says why.
  virtual bool run(const std::string &s, Tally &t, const Deadline &d) = 0;
  std::string why;
};

// Null when the walker cannot say or compile the pattern; why goes to *why.
std::unique_ptr<Walk> make_walk(Walker w, const WalkPattern &p, std::string *why = nullptr);

// How long to measure: up to runs runs, and no run more once the runs have
// taken seconds in all; each run is stopped after deadline seconds.
inline constexpr double kNoLimit = 1e6;  // seconds (eleven days)
struct Budget {
  int runs = 10;
  double seconds = 2;
  double deadline = 30;
};

struct Timing {
  double ms = -1;  // the fastest run; < 0: not run
  int runs = 0;
  Tally tally;          // the last run's (the first's when it was cut)
  std::string failure;  // why the engine failed, if it did
  bool measured() const { return ms >= 0 && failure.empty() && !tally.cut; }
};

// Times walk(t, d), which tallies into t and returns false on a failure. A
// run cut by the deadline or failing ends the measure.
Timing time_walk(const Budget &b, const std::function<bool(Tally &, const Deadline &)> &walk);
Timing time_walk(const Budget &b, Walk &w, const std::string &subject);

}  // namespace bench
