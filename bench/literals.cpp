// Many words searched for at once: awklib's set of strings (the library's
// inner LiteralSet) against grep -F, RE2 and PCRE2 JIT, on 4 MB of English-
// like text.
//
//   literals [--table dictionary|capitalised|long] [--sizes N,N,...] [--runs R]
//            [--peers-up-to N] [--text-mb M]
//
// The words and the text are made here, the same on every run: 10,000 words
// of 2 to 12 letters built from syllables, and a text of words from the
// same syllables (a vocabulary with a long tail, some capitalised, commas,
// lines of up to 70 characters). Three tables, each of sets made of the
// first N words of a list: the words (10 to 10,000 of them); the same words
// capitalised, so that the strings begin with bytes the text seldom holds;
// and the words of 8 letters or more, which the text seldom holds at all.
//
// Every engine walks all the leftmost-longest matches: each search resumes
// at the end of the last match. RE2 runs the alternation of the words with
// longest_match and 1 GB of memory for its automata (with its default 8 MB,
// 10,000 words take it seconds); PCRE2, which takes the first alternative
// that matches, runs them longest first, which gives the same matches for
// strings; grep -o -F -f words.txt (LC_ALL=C) prints one line per match,
// into a pipe this program drains (grep stops at the first match when its
// output is /dev/null). Every engine's count of matches is checked against
// the set's, and a difference is reported. Times are the best of --runs runs
// (default 5; 1 for RE2 and PCRE2 past 1,000 words). The peers run up to
// --peers-up-to words (default 10,000). awklib's awk::Regex joins the table
// where the alternation is one it handles without its general matcher (64
// words at most).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <awk/regex.h>

#include "literals.h"

namespace {

// ---- The words and the text ------------------------------------------------------

struct Random {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <std::size_t N>
  const char *pick(const char *const (&a)[N]) {
    return a[below(N)];
  }
};

const char *const kOnsets[] = {"",  "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",  "p",  "r",  "s", "t",
                               "w", "st", "th", "ch", "sh", "pr", "tr", "br", "gr", "pl", "cl", "fr", "wh"};
const char *const kNuclei[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oo", "y", "ie"};
const char *const kCodas[] = {"", "", "n", "r", "s", "t", "l", "d", "ng", "nd", "st", "rt", "ck", "m", "x"};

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

// 10,000 distinct words of 2 to 12 letters, in the order drawn.
std::vector<std::string> make_words() {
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

std::string make_text(std::size_t size) {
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
  text.reserve(size + 64);
  std::size_t line = 0;
  while (text.size() < size) {
    std::string w = vocabulary[std::lower_bound(weight.begin(), weight.end(), r.unit() * sum) - weight.begin()];
    if (r.unit() < 0.05) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    const char *sep = r.unit() < 0.08 ? ", " : " ";
    line += w.size() + std::strlen(sep);
    if (line > 70) {
      sep = r.unit() < 0.5 ? ".\n" : "\n";
      line = 0;
    }
    text += w;
    text += sep;
  }
  text.resize(size);
  return text;
}

// ---- Measuring ---------------------------------------------------------------------

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs walk() runs times; the best time in ms, and the count of the last run.
struct Timing {
  double ms = -1;  // < 0: not run
  long matches = -1;
  std::string note;  // why not, or what went wrong
};

Timing best_of(int runs, const std::function<long()> &walk) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const double t0 = seconds_now();
    t.matches = walk();
    const double ms = (seconds_now() - t0) * 1e3;
    if (t.ms < 0 || ms < t.ms) t.ms = ms;
  }
  return t;
}

std::string temp_file(const std::string &contents, const char *name) {
  std::string path = std::string(P_tmpdir) + "/literals-" + name + "-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    std::perror("literals: temporary file");
    std::exit(1);
  }
  close(fd);
  return path;
}

Timing time_grep(int runs, const std::vector<std::string> &words, const std::string &text_path) {
  std::string list;
  for (const std::string &w : words) list += w + "\n";
  const std::string words_path = temp_file(list, "words");
  const std::string command = "LC_ALL=C grep -o -F -f '" + words_path + "' '" + text_path + "'";
  Timing t = best_of(runs, [&] {
    FILE *f = popen(command.c_str(), "r");
    if (!f) return -1L;
    long lines = 0;
    static char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) lines += std::count(buf, buf + n, '\n');
    const int status = pclose(f);  // grep exits with 1 when nothing matches
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? lines : -1L;
  });
  std::remove(words_path.c_str());
  if (t.matches < 0) t.note = "grep failed";
  return t;
}

// The words joined by "|", longest first, each quoted for the engine.
std::string alternation(std::vector<std::string> words, const std::function<std::string(const std::string &)> &quote) {
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  std::string re;
  for (const std::string &w : words) {
    if (!re.empty()) re += '|';
    re += quote(w);
  }
  return re;
}

Timing time_re2(int runs, const std::vector<std::string> &words, const std::string &text) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_longest_match(true);
  o.set_max_mem(std::int64_t{1} << 30);
  o.set_log_errors(false);
  RE2 re(alternation(words, [](const std::string &w) { return RE2::QuoteMeta(w); }), o);
  Timing t;
  if (!re.ok()) {
    t.note = "RE2: " + re.error();
    return t;
  }
  return best_of(runs, [&] {
    long n = 0;
    re2::StringPiece m;
    for (std::size_t at = 0; re.Match(text, at, text.size(), RE2::UNANCHORED, &m, 1); ++n)
      at = static_cast<std::size_t>(m.data() - text.data()) + m.size();
    return n;
  });
}

Timing time_pcre2(int runs, const std::vector<std::string> &words, const std::string &text) {
  const std::string re = alternation(words, [](const std::string &w) { return "\\Q" + w + "\\E"; });
  int err = 0;
  PCRE2_SIZE where = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re.data()), re.size(), 0, &err, &where, nullptr);
  Timing t;
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(err, message, sizeof message);
    t.note = std::string("PCRE2: ") + reinterpret_cast<const char *>(message);
    return t;
  }
  if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
    pcre2_code_free(code);
    t.note = "PCRE2: no JIT";
    return t;
  }
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(code, nullptr);
  t = best_of(runs, [&] {
    long n = 0;
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    for (PCRE2_SIZE at = 0; pcre2_jit_match(code, subject, text.size(), at, 0, md, nullptr) > 0; ++n)
      at = pcre2_get_ovector_pointer(md)[1];
    return n;
  });
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  return t;
}

Timing time_regex(int runs, const std::vector<std::string> &words, const std::string &text) {
  std::string re;
  for (const std::string &w : words) re += (re.empty() ? "" : "|") + w;
  awk::Regex rx(re);
  Timing t;
  if (!rx.ok()) {
    t.note = "awk::Regex: " + rx.error().message;
    return t;
  }
  return best_of(runs, [&] { return static_cast<long>(rx.find_all(std::string_view(text)).size()); });
}

// ---- The table ---------------------------------------------------------------------

std::string cell(const Timing &t) {
  if (t.ms < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", t.ms);
  return b;
}

struct Options {
  std::vector<std::size_t> sizes;  // empty: each table's own
  int runs = 5;
  std::size_t peers_up_to = 10000;
};

// One row a size: the first n words of the list.
bool run_table(const char *title, const std::vector<std::string> &list, std::vector<std::size_t> sizes,
               const Options &o, const std::string &text, const std::string &text_path) {
  if (!o.sizes.empty()) sizes = o.sizes;
  std::printf("\n%s\n\n", title);
  std::printf(
      "| words | bytes of words | matches | build | memory | B/byte | find loop | ns/byte | grep -F | ratio | "
      "RE2 | PCRE2 JIT | awk::Regex |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t n : sizes) {
    n = std::min(n, list.size());
    const std::vector<std::string> words(list.begin(), list.begin() + static_cast<long>(n));
    std::vector<const char *> ptrs;
    std::vector<std::size_t> lens;
    std::size_t word_bytes = 0;
    for (const std::string &w : words) {
      ptrs.push_back(w.data());
      lens.push_back(w.size());
      word_bytes += w.size();
    }
    awk::LiteralSet set;
    const double b0 = seconds_now();
    if (!set.build(ptrs.data(), lens.data(), n)) {
      std::fprintf(stderr, "literals: build failed\n");
      return false;
    }
    const double build_ms = (seconds_now() - b0) * 1e3;
    const Timing ours = best_of(o.runs, [&] {
      long count = 0;
      std::size_t len = 0;
      const char *end = text.data() + text.size();
      for (const char *c = text.data(); (c = set.find(c, end, &len)) != nullptr; c += len) ++count;
      return count;
    });

    const int peer_runs = n > 1000 ? 1 : o.runs;
    Timing grep, re2, pcre2, regex;
    if (n <= o.peers_up_to) {
      grep = time_grep(o.runs, words, text_path);
      re2 = time_re2(peer_runs, words, text);
      pcre2 = time_pcre2(peer_runs, words, text);
    }
    if (n <= 64) regex = time_regex(o.runs, words, text);
    for (const Timing *t : {&grep, &re2, &pcre2, &regex}) {
      if (!t->note.empty()) std::fprintf(stderr, "%zu words: %s\n", n, t->note.c_str());
      if (t->matches >= 0 && t->matches != ours.matches)
        std::fprintf(stderr, "%zu words: %ld matches against the set's %ld\n", n, t->matches, ours.matches);
    }
    char ratio[32] = "-";
    if (grep.ms > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ours.ms / grep.ms);
    std::printf("| %zu | %zu | %ld | %.1f | %zu | %.0f | %s | %.2f | %s | %s | %s | %s | %s |\n", n, word_bytes,
                ours.matches, build_ms, set.bytes(), static_cast<double>(set.bytes()) / static_cast<double>(word_bytes),
                cell(ours).c_str(), ours.ms * 1e6 / static_cast<double>(text.size()), cell(grep).c_str(), ratio,
                cell(re2).c_str(), cell(pcre2).c_str(), cell(regex).c_str());
    std::fflush(stdout);
  }
  return true;
}

std::vector<std::size_t> parse_sizes(const char *s) {
  std::vector<std::size_t> out;
  for (char *end = nullptr;; s = end + 1) {
    out.push_back(std::strtoul(s, &end, 10));
    if (*end != ',') break;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  static const char usage[] =
      "usage: literals [--sizes N,N,...] [--runs R] [--peers-up-to N] [--text-mb M] "
      "[--table dictionary|capitalised|long]\n";
  Options o;
  double text_mb = 4;
  std::string only;
  if (argc % 2 == 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sizes")) {
      o.sizes = parse_sizes(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--runs")) {
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--peers-up-to")) {
      o.peers_up_to = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--text-mb")) {
      text_mb = std::atof(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--table")) {
      only = argv[i + 1];
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }

  const std::vector<std::string> dictionary = make_words();
  std::vector<std::string> capitalised, long_words;
  for (const std::string &w : dictionary) {
    capitalised.push_back(w);
    capitalised.back()[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (w.size() >= 8) long_words.push_back(w);
  }
  const std::string text = make_text(static_cast<std::size_t>(text_mb * 1024 * 1024));
  const std::string text_path = temp_file(text, "text");
  std::printf("text: %zu bytes; times in ms, best of %d runs (1 for RE2 and PCRE2 past 1,000 words)\n", text.size(),
              o.runs);
  bool ok = true;
  if (only.empty() || only == "dictionary")
    ok = ok &&
         run_table("Dictionary words, 2 to 12 letters", dictionary, {10, 64, 65, 160, 1000, 10000}, o, text, text_path);
  if (only.empty() || only == "capitalised")
    ok = ok && run_table("The same, capitalised: strings that begin with rare bytes", capitalised, {3, 10, 64, 65}, o,
                         text, text_path);
  if (only.empty() || only == "long")
    ok =
        ok && run_table("Words of 8 to 12 letters: few matches", long_words, {3, 10, 64, 65, 1000}, o, text, text_path);
  std::remove(text_path.c_str());
  return ok ? 0 : 1;
}
