// The walkers behind bench::Walk, and the texts they walk. Every walker is
// ready before a run (the pattern compiled, match data and scratch made, the
// word list and the text in files for grep), so that a run measures the
// searches, the loop around them and the tally.
#include "walks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

// Must come before pcre2.h, which uses it to map the unsuffixed names (pcre2_compile and the rest)
// to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <awk/awklib.h>
#include <awk/regex.h>

namespace bench {

// ---- Texts and words -------------------------------------------------------------

namespace {

// The one word s is the whole state, so a fixed seed replays the same draws. Adding, dropping or
// reordering a draw changes everything generated after it, and so the texts that figures are
// compared on.
struct Random {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // In the range 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53: the
  // result is at least 0 and always below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <std::size_t N>
  const char *pick(const char *const (&a)[N]) {
    return a[below(N)];
  }
};

const char *const kOnsets[] = {"",  "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",  "p",  "r",  "s", "t",
                               "w", "st", "th", "ch", "sh", "pr", "tr", "br", "gr", "pl", "cl", "fr", "wh"};
const char *const kNuclei[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oo", "y", "ie"};
// The empty coda stands twice, so 2 draws in 15 leave the syllable open.
const char *const kCodas[] = {"", "", "n", "r", "s", "t", "l", "d", "ng", "nd", "st", "rt", "ck", "m", "x"};

// Adds syllables until the word has min letters, then goes on with a chance of 0.45 each time
// while it is below max. A syllable adds 1 to 6 letters, so a word of 11 can jump to 17 when max
// is 12; such a word is thrown away and drawn afresh, not cut.
std::string make_word(Random &r, std::size_t min, std::size_t max) {
  for (;;) {
    std::string w;
    while (w.size() < min || (w.size() < max && r.unit() < 0.45)) {
      w += r.pick(kOnsets);
      w += r.pick(kNuclei);
      w += r.pick(kCodas);
    }
    if (w.size() >= min && w.size() <= max) return w;
  }
}

}  // namespace

// Two lists hold the same words: sorted serves the binary search for duplicates, words keeps the
// order drawn. The insert copies w, so it has to come before the move.
std::vector<std::string> syllable_words() {
  Random r{42};
  std::vector<std::string> words, sorted;
  while (words.size() < 10000) {
    std::string w = make_word(r, 2, 12);
    auto at = std::lower_bound(sorted.begin(), sorted.end(), w);
    if (at != sorted.end() && *at == w) continue;
    sorted.insert(at, w);
    words.push_back(std::move(w));
  }
  return words;
}

// Draws the vocabulary first, then words from it by rank. The vocabulary may hold a word more than
// once, since duplicates are not looked for here.
std::string syllable_text(std::size_t bytes) {
  Random r{7};
  std::vector<std::string> vocabulary;
  std::vector<double> weight;  // cumulative, the i-th word 1 / (i + 1)
  double sum = 0;
  for (int i = 0; i < 20000; ++i) {
    vocabulary.push_back(make_word(r, 1, 10));
    sum += 1.0 / (i + 1);
    weight.push_back(sum);
  }
  std::string text;
  text.reserve(bytes + 64);
  std::size_t line = 0;
  while (text.size() < bytes) {
    // Picks a rank in proportion to its weight. The cumulative weights begin 1, 1.5, 1.83, so a
    // draw of 1.2 lands on index 1. The draw never exceeds sum, the last entry, so the index stays
    // in range.
    std::string w = vocabulary[std::lower_bound(weight.begin(), weight.end(), r.unit() * sum) - weight.begin()];
    // w is a copy, so the vocabulary keeps its lower-case form. The sum relies on words starting
    // with a to z, as all the syllable parts do.
    if (r.unit() < 0.05) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    const char *sep = r.unit() < 0.08 ? ", " : " ";
    line += w.size() + std::strlen(sep);
    // The word that takes the count past 70 still ends this line, and the break replaces its
    // separator: at 68, a word of 5 and a space make 74, so the line closes after that word.
    if (line > 70) {
      sep = r.unit() < 0.5 ? ".\n" : "\n";
      line = 0;
    }
    text += w;
    text += sep;
  }
  // The loop overshoots by part of a word or separator; the cut makes the length exact, even in
  // the middle of a word.
  text.resize(bytes);
  return text;
}

std::string log_text(std::size_t bytes) {
  // Drawn evenly, so each name is on about one line in twenty. "malice" contains "alice", so a
  // plain search for "alice" also hits those lines.
  static const char *const users[] = {"alice",  "bob",    "carol", "dave",    "erin",   "frank", "grace",
                                      "heidi",  "ivan",   "judy",  "mallory", "oscar",  "peggy", "trent",
                                      "victor", "walter", "Alice", "alicia",  "malice", "root"};
  static const char *const hosts[] = {"web01", "web02", "db01", "cache03", "auth01", "mail02"};
  static const char *const paths[] = {"/", "/login", "/api/v1/items", "/api/v1/orders", "/static/app.js", "/health"};
  Random r{2024};
  std::string text;
  text.reserve(bytes + 256);
  char line[256];
  // Time moves on 1 to 3 seconds a line. The hour wraps after 24 while the date stays fixed:
  // second 3725 prints as 01:02:05.
  for (long second = 0; text.size() < bytes; second += 1 + static_cast<long>(r.below(3))) {
    const char *user = r.pick(users);
    const char *host = r.pick(hosts);
    const unsigned ms = static_cast<unsigned>(r.below(1000)), pid = 1000 + static_cast<unsigned>(r.below(60000));
    const unsigned ip = static_cast<unsigned>(r.below(256)), port = 1024 + static_cast<unsigned>(r.below(60000));
    const long h = second / 3600 % 24, m = second / 60 % 60, s = second % 60;
    const int head = std::snprintf(line, sizeof line, "2024-05-17 %02ld:%02ld:%02ld.%03u %s ", h, m, s, ms, host);
    char *const rest = line + head;
    const std::size_t room = sizeof line - static_cast<std::size_t>(head);
    int n = 0;
    // Two of the four kinds are sshd lines, so these make up about half the log.
    switch (const std::size_t kind = r.below(4)) {
      case 0:
      case 1:
        n = std::snprintf(rest, room, "sshd[%u]: %s for %s from 10.0.%u.%u port %u ssh2\n", pid,
                          kind == 0 ? "Accepted publickey" : "Failed password", user, ip, ip / 2, port);
        break;
      case 2:
        n = std::snprintf(rest, room, "nginx[%u]: GET %s?user=%s HTTP/1.1 200 %u\n", pid, r.pick(paths), user,
                          port % 9000);
        break;
      default:
        n = std::snprintf(rest, room, "cron[%u]: session opened for user %s by (uid=%u)\n", pid, user, ip);
        break;
    }
    // snprintf returns the length it wanted, even when it had to truncate, so every message must
    // fit in what the head leaves of the 256 bytes. Check this when lengthening a format or a
    // name.
    text.append(line, static_cast<std::size_t>(head + n));
  }
  text.resize(bytes);
  return text;
}

// ---- Patterns ----------------------------------------------------------------------

const char *walker_name(Walker w) {
  switch (w) {
    case Walker::regex_matches:
      return "matches()";
    case Walker::regex_find:
      return "find loop";
    case Walker::regex_find_all:
      return "find_all";
    case Walker::classic_re_match:
      return "re_match loop";
    case Walker::classic_gsub:
      return "gsub";
    case Walker::re2:
      return "RE2";
    case Walker::pcre2:
      return "PCRE2";
    case Walker::pcre2_jit:
      return "PCRE2 JIT";
    case Walker::grep:
      return "grep -F";
  }
  return "?";
}

// The empty word list is what makes make_walk turn grep down for this pattern.
WalkPattern same_pattern(const std::string &re) { return WalkPattern{re, re, false, {}}; }

WalkPattern word_list(const std::vector<std::string> &words) {
  WalkPattern p;
  std::vector<std::string> longest_first = words;
  // Stable, so words of equal length keep their given order. For "a", "ab" the loop below builds
  // "a|ab" for awklib and "ab|a" for the peers.
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      p.awk += '|';
      p.ere += '|';
    }
    p.awk += words[i];
    p.ere += longest_first[i];
  }
  p.longest = true;
  p.words = words;
  return p;
}

// ---- Time ----------------------------------------------------------------------------

Deadline::Deadline(double seconds) {
  thread_ = std::thread([this, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value: false means the time ran out with the run still
    // going, true that the destructor ended the wait early, and then the flag stays down.
    if (!wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return over_; }))
      passed_.store(true, std::memory_order_relaxed);
  });
}

Deadline::~Deadline() {
  {
    // over_ is set under the lock so that the thread cannot test it, miss the notification and
    // sleep out the full time. The join then keeps the mutex and the flags alive until the thread
    // is done with them.
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

namespace {

// A steady clock, so a change of the system time cannot bend a measurement; only differences
// between two readings mean anything.
double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A walk stopped by its deadline.
bool stop(Tally &t) {
  // Returns true because a cut is not an engine failure; time_walk tells the two apart by this
  // flag.
  t.cut = true;
  return true;
}

// Where the search after a match begins.
std::size_t next_start(std::size_t start, std::size_t length) { return length > 0 ? start + length : start + 1; }

// ---- awklib --------------------------------------------------------------------------

class RegexWalk : public Walk {
 public:
  RegexWalk(Walker how, const std::string &re) : how_(how), re_(re) {}
  bool ok() const { return re_.ok(); }

  bool run(const std::string &s, Tally &t, const Deadline &d) override {
    const std::string_view v(s);
    switch (how_) {
      case Walker::regex_matches:
        // The match is tallied before the deadline is checked, here as in the other loops, so a
        // cut tally includes the last match found.
        for (const awk::Match m : re_.matches(v)) {
          t.add(m.start, m.length);
          if (d.passed()) return stop(t);
        }
        break;
      case Walker::regex_find: {
        std::size_t at = 0;
        while (const std::optional<awk::Match> m = re_.find(v, at)) {
          t.add(m->start, m->length);
          if (d.passed()) return stop(t);
          // A match at 3 of length 2 resumes at 5, an empty one at 3 resumes at 4; without that
          // extra step an empty match would be found again for ever.
          at = next_start(m->start, m->length);
        }
        break;
      }
      default:
        // The deadline is not consulted in this form, so such a run goes to its end and is never
        // marked cut.
        for (const awk::Match m : re_.find_all(v)) t.add(m.start, m.length);
        break;
    }
    return true;
  }

 private:
  Walker how_;
  awk::Regex re_;
};

// Keeps the pattern twice: compiled in code_ for the re_match loop, and as text in re_ because
// gsub is handed the source.
class ClassicWalk : public Walk {
 public:
  ClassicWalk(Walker how, const std::string &re) : how_(how), re_(re) { ok_ = awk::makepat(re.c_str(), code_); }
  bool ok() const { return ok_; }

  bool run(const std::string &s, Tally &t, const Deadline &d) override {
    if (how_ == Walker::classic_gsub) {
      // gsub rewrites its argument, so each run starts from a fresh copy, and the copying is part
      // of the time measured.
      work_.assign(s);
      t.count_only = true;
      t.matches = awk::gsub(re_.c_str(), "<&>", work_);
      return true;
    }
    const char *const base = s.c_str();
    // re_match gets a bare pointer to the rest of the subject, with no length and nothing about
    // what precedes it, so the subject must hold no NUL byte. RLENGTH is global and must be read
    // before the next call.
    for (const char *at = base, *m; (m = awk::re_match(at, code_)) != nullptr;) {
      const auto length = static_cast<std::size_t>(awk::RLENGTH);
      t.add(static_cast<std::size_t>(m - base), length);
      if (d.passed()) return stop(t);
      at = base + next_start(static_cast<std::size_t>(m - base), length);
    }
    return true;
  }

 private:
  Walker how_;
  std::string re_;
  char code_[awk::PATSIZE] = {};
  bool ok_ = false;
  std::string work_;
};

// ---- PCRE2 -------------------------------------------------------------------------

std::string pcre2_message(int code) {
  PCRE2_UCHAR text[256];
  pcre2_get_error_message(code, text, sizeof text);
  return reinterpret_cast<char *>(text);
}

class Pcre2Walk : public Walk {
 public:
  // On failure code_ stays or becomes null, which is what ok() tests, and the reason goes to
  // *why_not. The other pointers start as null, which the PCRE2 free functions accept, so the
  // destructor works on a half-built object.
  Pcre2Walk(const std::string &re, bool jit, std::string *why_not) : jit_(jit) {
    int err = 0;
    PCRE2_SIZE at = 0;
    // DOTALL lets "." match a newline, in step with set_dot_nl for RE2.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re.data()), re.size(), PCRE2_DOTALL, &err, &at, nullptr);
    if (!code_) {
      if (why_not) *why_not = "does not compile: " + pcre2_message(err);
      return;
    }
    if (jit_) {
      const int rc = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
      if (rc != 0) {
        if (why_not) *why_not = "no JIT: " + pcre2_message(rc);
        pcre2_code_free(code_);
        // Cleared after the free so that ok() reports the failure and the destructor does not free
        // the code again.
        code_ = nullptr;
        return;
      }
      stack_ = pcre2_jit_stack_create(32 << 10, 8 << 20, nullptr);
      context_ = pcre2_match_context_create(nullptr);
      // With a null callback, PCRE2 takes the last argument as the stack itself. The context only
      // points to it, so the stack must live as long as matches use the context.
      pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Pcre2Walk() override {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(stack_);
    pcre2_code_free(code_);
  }
  bool ok() const { return code_ != nullptr; }

  bool run(const std::string &s, Tally &t, const Deadline &d) override {
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(s.data());
    // The end itself is a valid start, since an empty match can lie there; the step after it goes
    // to size + 1 and ends the loop.
    for (std::size_t at = 0; at <= s.size();) {
      const int rc = jit_ ? pcre2_jit_match(code_, subject, s.size(), at, 0, data_, context_)
                          : pcre2_match(code_, subject, s.size(), at, 0, data_, nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      // Any other negative code, such as a match limit reached, is an engine failure and not the
      // end of the matches.
      if (rc < 0) {
        why = pcre2_message(rc) + " at offset " + std::to_string(at);
        return false;
      }
      const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data_);
      t.add(ov[0], ov[1] - ov[0]);
      if (d.passed()) return stop(t);
      at = next_start(ov[0], ov[1] - ov[0]);
    }
    return true;
  }

 private:
  bool jit_;
  pcre2_code *code_ = nullptr;
  pcre2_match_data *data_ = nullptr;
  pcre2_jit_stack *stack_ = nullptr;
  pcre2_match_context *context_ = nullptr;
};

// ---- RE2 -------------------------------------------------------------------------

// 1 GB for the automata: with its default of 8 MB, RE2 falls back to slower
// engines on the long lists of words.
RE2::Options re2_options(bool longest) {
  RE2::Options o;
  // Latin-1 makes every byte one character, as in PCRE2 compiled without UTF, so offsets and
  // lengths agree.
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_longest_match(longest);
  o.set_max_mem(std::int64_t{1} << 30);
  o.set_log_errors(false);
  return o;
}

class Re2Walk : public Walk {
 public:
  explicit Re2Walk(const WalkPattern &p) : re_(p.ere, re2_options(p.longest)) {}
  bool ok() const { return re_.ok(); }
  std::string error() const { return re_.error(); }

  bool run(const std::string &s, Tally &t, const Deadline &d) override {
    const re2::StringPiece text(s);
    re2::StringPiece m;
    for (std::size_t at = 0; at <= s.size() && re_.Match(text, at, s.size(), RE2::UNANCHORED, &m, 1);) {
      // m points into s, so the offset is a difference of pointers.
      const auto start = static_cast<std::size_t>(m.data() - s.data());
      t.add(start, m.size());
      if (d.passed()) return stop(t);
      at = next_start(start, m.size());
    }
    return true;
  }

 private:
  RE2 re_;
};

// ---- grep ------------------------------------------------------------------------

std::string temp_file(const std::string &contents, const char *name) {
  std::string path = std::string(P_tmpdir) + "/bench-" + name + "-XXXXXX";
  // mkstemp writes the chosen name over the X's, so path holds the real name afterwards.
  const int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    std::perror("bench: temporary file");
    std::exit(1);
  }
  close(fd);
  return path;
}

// grep reads the subject from a file, written when a run is given a new one.
class GrepWalk : public Walk {
 public:
  explicit GrepWalk(const std::vector<std::string> &words) {
    std::string list;
    for (const std::string &w : words) (list += w) += '\n';
    words_path_ = temp_file(list, "words");
  }
  ~GrepWalk() override {
    std::remove(words_path_.c_str());
    if (!text_path_.empty()) std::remove(text_path_.c_str());
  }

  // grep stops at its first match when its output is /dev/null: the lines
  // are read from a pipe and counted.
  bool run(const std::string &s, Tally &t, const Deadline &) override {
    // A subject counts as the same while its address and size are unchanged, so repeated runs
    // write the file once. The first run also pays for that write; with several runs the fastest
    // leaves it out.
    if (s.data() != text_ || s.size() != text_size_) {
      if (!text_path_.empty()) std::remove(text_path_.c_str());
      text_path_ = temp_file(s, "text");
      text_ = s.data();
      text_size_ = s.size();
    }
    // -o prints each match on a line of its own, so counting newlines counts matches. The time
    // includes starting the shell and grep, and the deadline is not consulted.
    const std::string command = "LC_ALL=C grep -o -F -f '" + words_path_ + "' '" + text_path_ + "'";
    FILE *f = popen(command.c_str(), "r");
    if (!f) {
      why = "popen failed";
      return false;
    }
    static char buf[1 << 16];
    long lines = 0;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) lines += std::count(buf, buf + n, '\n');
    const int status = pclose(f);  // 1: nothing matched
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      why = "grep failed";
      return false;
    }
    t.count_only = true;
    t.matches = lines;
    return true;
  }

 private:
  std::string words_path_, text_path_;
  const char *text_ = nullptr;
  std::size_t text_size_ = 0;
};

// Hands the walk on as its base type, or destroys it and returns null. A null why_not leaves alone
// a reason the caller has already stored.
template <class W>
std::unique_ptr<Walk> if_ok(std::unique_ptr<W> w, std::string *why, const char *why_not) {
  if (w->ok()) return w;
  if (why && why_not) *why = why_not;
  return nullptr;
}

}  // namespace

std::unique_ptr<Walk> make_walk(Walker w, const WalkPattern &p, std::string *why) {
  switch (w) {
    case Walker::regex_matches:
    case Walker::regex_find:
    case Walker::regex_find_all: {
      auto walk = std::make_unique<RegexWalk>(w, p.awk);
      // RegexWalk does not pass on its error, so the pattern is compiled once more just for the
      // message.
      if (!walk->ok() && why) *why = "does not compile: " + awk::Regex(p.awk).error().message;
      return if_ok(std::move(walk), why, nullptr);
    }
    case Walker::classic_re_match:
    case Walker::classic_gsub:
      return if_ok(std::make_unique<ClassicWalk>(w, p.awk), why, "makepat refuses it");
    case Walker::re2: {
      auto walk = std::make_unique<Re2Walk>(p);
      // The message has to be read before the move, since if_ok destroys a walk that failed.
      if (!walk->ok() && why) *why = "does not compile: " + walk->error();
      return if_ok(std::move(walk), why, nullptr);
    }
    case Walker::pcre2:
    case Walker::pcre2_jit:
      return if_ok(std::make_unique<Pcre2Walk>(p.ere, w == Walker::pcre2_jit, why), why, nullptr);
    case Walker::grep:
      if (p.words.empty()) {
        if (why) *why = "not a list of strings";
        return nullptr;
      }
      return std::make_unique<GrepWalk>(p.words);
  }
  return nullptr;
}

// The budget is checked between runs and the first is exempt from the time limit: with 2 seconds
// and runs of 0.7, the third brings the total to 2.1 and is the last.
Timing time_walk(const Budget &b, const std::function<bool(Tally &, const Deadline &)> &walk) {
  Timing t;
  double spent = 0;
  for (int i = 0; i < b.runs && (i == 0 || spent < b.seconds); ++i) {
    Tally tally;
    // Built before the clock is read and destroyed at the end of the iteration, after the second
    // reading, so starting and joining its thread are not timed.
    Deadline deadline(b.deadline);
    const double t0 = seconds_now();
    const bool ok = walk(tally, deadline);
    const double seconds = seconds_now() - t0;
    spent += seconds;
    ++t.runs;
    // A negative ms means no run yet. A cut or failed run is recorded here too, and
    // Timing::measured() is what rejects it.
    if (t.ms < 0 || seconds * 1e3 < t.ms) t.ms = seconds * 1e3;
    t.tally = tally;
    if (!ok || tally.cut) {
      if (!ok && t.failure.empty()) t.failure = "failed";
      break;
    }
  }
  return t;
}

Timing time_walk(const Budget &b, Walk &w, const std::string &subject) {
  Timing t = time_walk(b, [&](Tally &tally, const Deadline &d) { return w.run(subject, tally, d); });
  // Replaces the general "failed" with the walk's own reason. why may be left from an earlier run,
  // so it is used only when this measure failed.
  if (!t.failure.empty() && !w.why.empty()) t.failure = w.why;
  return t;
}

}  // namespace bench
