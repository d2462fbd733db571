// Many words searched for at once: awklib's set of strings (the library's
// inner LiteralSet) against grep -F, RE2 and PCRE2 JIT, on 4 MB of English-
// like text.
//
//   literals [--table dictionary|capitalised|long] [--sizes N,N,...] [--runs R]
//            [--peers-up-to N] [--text-mb M]
//
// The words and the text are made by bench/walks, the same on every run:
// 10,000 words of 2 to 12 letters built from syllables, and a text of words
// from the same syllables (a vocabulary with a long tail, some capitalised,
// commas, lines of up to 70 characters). Three tables, each of sets made of
// the first N words of a list: the words (10 to 10,000 of them); the same
// words capitalised, so that the strings begin with bytes the text seldom
// holds; and the words of 8 letters or more, which the text seldom holds at
// all.
//
// Every engine walks all the leftmost-longest matches: each search resumes
// at the end of the last match (the walks of bench/walks.h). RE2 runs the
// alternation of the words with longest_match and 1 GB of memory for its
// automata (with its default 8 MB, 10,000 words take it seconds); PCRE2,
// which takes the first alternative that matches, runs them longest first,
// which gives the same matches for strings; grep -o -F -f words.txt
// (LC_ALL=C) prints one line per match, into a pipe this program drains
// (grep stops at the first match when its output is /dev/null); awklib's
// awk::Regex runs find_all on the words joined by "|". Every engine's
// matches are checked against the set's (their offsets and lengths; grep's
// count), and a difference is reported. Times are the best of --runs runs
// (default 5; 1 for RE2 and PCRE2 past 1,000 words). The peers run up to
// --peers-up-to words (default 10,000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "literals.h"
#include "walks.h"

namespace {

using bench::Budget;
using bench::Timing;
using bench::Walker;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The best of runs runs of the walker over the text; not run when it cannot
// say the words.
Timing time_peer(Walker w, int runs, const std::vector<std::string> &words, const std::string &text) {
  std::string why;
  std::unique_ptr<bench::Walk> walk = bench::make_walk(w, bench::word_list(words), &why);
  Timing t;
  if (!walk) {
    t.failure = std::string(bench::walker_name(w)) + ": " + why;
    return t;
  }
  return bench::time_walk(Budget{runs, bench::kNoLimit, bench::kNoLimit}, *walk, text);
}

// ---- The table ---------------------------------------------------------------------

std::string cell(const Timing &t) {
  if (!t.measured()) return "-";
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
               const Options &o, const std::string &text) {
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
    const Timing ours = bench::time_walk(
        Budget{o.runs, bench::kNoLimit, bench::kNoLimit}, [&](bench::Tally &t, const bench::Deadline &) {
          std::size_t len = 0;
          const char *end = text.data() + text.size();
          for (const char *c = text.data(); (c = set.find(c, end, &len)) != nullptr; c += len)
            t.add(static_cast<std::size_t>(c - text.data()), len);
          return true;
        });

    const int peer_runs = n > 1000 ? 1 : o.runs;
    Timing grep, re2, pcre2;
    if (n <= o.peers_up_to) {
      grep = time_peer(Walker::grep, o.runs, words, text);
      re2 = time_peer(Walker::re2, peer_runs, words, text);
      pcre2 = time_peer(Walker::pcre2_jit, peer_runs, words, text);
    }
    Timing regex = time_peer(Walker::regex_find_all, o.runs, words, text);
    for (const Timing *t : {&grep, &re2, &pcre2, &regex}) {
      if (!t->failure.empty()) std::fprintf(stderr, "%zu words: %s\n", n, t->failure.c_str());
      if (t->runs > 0 && !t->tally.same(ours.tally))
        std::fprintf(stderr, "%zu words: %ld matches against the set's %ld%s\n", n, t->tally.matches,
                     ours.tally.matches, t->tally.matches == ours.tally.matches ? ", at other places" : "");
    }
    char ratio[32] = "-";
    if (grep.measured()) std::snprintf(ratio, sizeof ratio, "%.2f", ours.ms / grep.ms);
    std::printf("| %zu | %zu | %ld | %.1f | %zu | %.0f | %s | %.2f | %s | %s | %s | %s | %s |\n", n, word_bytes,
                ours.tally.matches, build_ms, set.bytes(),
                static_cast<double>(set.bytes()) / static_cast<double>(word_bytes), cell(ours).c_str(),
                ours.ms * 1e6 / static_cast<double>(text.size()), cell(grep).c_str(), ratio, cell(re2).c_str(),
                cell(pcre2).c_str(), cell(regex).c_str());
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

  const std::vector<std::string> dictionary = bench::syllable_words();
  std::vector<std::string> capitalised, long_words;
  for (const std::string &w : dictionary) {
    capitalised.push_back(w);
    capitalised.back()[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (w.size() >= 8) long_words.push_back(w);
  }
  const std::string text = bench::syllable_text(static_cast<std::size_t>(text_mb * 1024 * 1024));
  std::printf("text: %zu bytes; times in ms, best of %d runs (1 for RE2 and PCRE2 past 1,000 words)\n", text.size(),
              o.runs);
  bool ok = true;
  if (only.empty() || only == "dictionary")
    ok = ok && run_table("Dictionary words, 2 to 12 letters", dictionary, {10, 64, 65, 160, 1000, 10000}, o, text);
  if (only.empty() || only == "capitalised")
    ok = ok &&
         run_table("The same, capitalised: strings that begin with rare bytes", capitalised, {3, 10, 64, 65}, o, text);
  if (only.empty() || only == "long")
    ok = ok && run_table("Words of 8 to 12 letters: few matches", long_words, {3, 10, 64, 65, 1000}, o, text);
  return ok ? 0 : 1;
}
