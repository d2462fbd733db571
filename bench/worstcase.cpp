// The matcher's worst cases, with the time per call as the input grows:
//
//   - nested closures: a*a*a*a*a*b on runs of n a's;
//   - chains of alternations: (a|a) k times, then b, on a run of k a's;
//   - a closure over the whole subject before a literal tail:
//     [ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$ on 1 KB, 10 KB and 100 KB of
//     printable text holding no match.
//
// Each case runs on two subjects: the one it names, which lacks bytes that
// every match needs (a "b", letters of the tail), and one that holds them
// where they cannot complete a match, which no such check can dismiss.
//
//   worstcase [--out DIR] [--budget SECONDS] [--limit SECONDS]
//
// Every engine that can say the pattern runs it (Lua has no alternation).
// Each measurement runs in a child process on an 8 MB stack, stopped after
// --limit seconds (default 300): a crash is reported as such, never taken for
// a time. A series stops growing for an engine once one call takes more than
// --budget seconds (default 1); awklib and Lua run the last two series
// through, since their ratio there is a figure of its own. With --out, the
// figures also go to DIR/worstcase.tsv and markdown tables to
// DIR/worstcase.md.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <awk/awklib.h>

#include "peers.h"

using namespace bench;

namespace {

// Keeps the compiler from dropping a call whose result is not used.
template <class T>
void keep_result(const T &v) {
  asm volatile("" : : "g"(&v) : "memory");
}

double budget = 1.0;   // seconds a call may take before a series stops growing
unsigned limit = 300;  // seconds a measurement may take at all

struct Measure {
  enum State { skipped, measured, crashed, timed_out, not_expressible } state = skipped;
  double ns = 0;       // per call
  std::string answer;  // the engine's answer, or its complaint
};

// Times calls of the matcher on s in a child: one call, then as many as fit
// in a fifth of a second. The child reports "ns answer".
Measure measure(Engine e, const Pattern &p, const Subject &s) {
  Measure m;
  if (!make_matcher(e, p)) {
    m.state = Measure::not_expressible;
    return m;
  }
  Isolated r = run_isolated(
      [&] {
        auto mt = make_matcher(e, p);
        using clock = std::chrono::steady_clock;
        auto t0 = clock::now();
        Hit h = mt->find(s);
        double first = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        long calls = 0;
        double total = 0;
        if (first < 2e8) {
          auto t1 = clock::now();
          do {
            Hit again = mt->find(s);
            keep_result(again);
            ++calls;
            total = std::chrono::duration<double, std::nano>(clock::now() - t1).count();
          } while (total < 2e8);
        }
        double ns = calls ? total / calls : first;
        std::string ans = mt->last_error.empty() ? describe(h) : "error: " + mt->last_error;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g ", ns);
        return buf + ans;
      },
      limit);
  if (r.ok) {
    m.state = Measure::measured;
    char *end = nullptr;
    m.ns = std::strtod(r.output.c_str(), &end);
    m.answer = end && *end == ' ' ? end + 1 : "";
  } else if (r.signal == SIGALRM) {
    m.state = Measure::timed_out;
  } else {
    m.state = Measure::crashed;
    m.answer = "signal " + std::to_string(r.signal);
  }
  return m;
}

struct Series {
  std::string title;               // for the console and the TSV
  std::string heading;             // for the markdown
  std::string column;              // what grows, as a column heading
  bool vs_lua = false;             // add awklib's time over Lua's
  std::vector<std::string> steps;  // the value of each step, shown
  std::vector<Pattern> patterns;   // per step
  std::vector<std::string> texts;  // the subject of each step
  std::map<Engine, std::vector<Measure>> results;
  std::string growth_note;     // how the growth column reads
  std::vector<Engine> always;  // engines run at every step, whatever the budget
};

std::string cell(const Measure &m) {
  switch (m.state) {
    case Measure::measured: {
      std::string t = format_time(m.ns);
      if (m.answer.rfind("error: ", 0) == 0) t += " (" + m.answer + ")";
      return t;
    }
    case Measure::crashed:
      return "crashed (" + m.answer + ")";
    case Measure::timed_out:
      return "over " + std::to_string(limit) + " s";
    case Measure::not_expressible:
      return "—";
    case Measure::skipped:
      return "·";
  }
  return "";
}

void run_series(Series &s) {
  std::printf("\n%s\n", s.title.c_str());
  std::vector<Subject> subjects;
  subjects.reserve(s.texts.size());
  for (std::size_t i = 0; i < s.texts.size(); ++i) subjects.push_back(make_subject(s.steps[i], s.texts[i]));
  for (Engine e : kEngines) {
    auto &row = s.results[e];
    row.resize(s.steps.size());
    bool stopped = false;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      if (stopped) continue;  // stays "skipped"
      row[i] = measure(e, s.patterns[i], subjects[i]);
      if (row[i].state == Measure::not_expressible) {
        for (auto &m : row) m.state = Measure::not_expressible;
        std::printf("  %-14s cannot say the pattern\n", engine_name(e));
        break;
      }
      std::printf("  %-14s %-10s %s%s\n", engine_name(e), s.steps[i].c_str(), cell(row[i]).c_str(),
                  row[i].state == Measure::measured ? ("  (" + row[i].answer + ")").c_str() : "");
      std::fflush(stdout);
      bool always = std::find(s.always.begin(), s.always.end(), e) != s.always.end();
      if (row[i].state != Measure::measured || (row[i].ns > budget * 1e9 && !always)) stopped = true;
    }
  }
}

std::string md_escape(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '|') o += '\\';
    o += c;
  }
  return o;
}

// Rows: the steps; columns: the engines, then awklib's growth from the
// step before, then (when asked) awklib's time over another engine's.
std::string table(const Series &s) {
  const bool vs_lua = s.vs_lua;
  std::ostringstream o;
  o << "| " << s.column << " |";
  for (Engine e : kEngines) o << ' ' << engine_name(e) << " |";
  o << " awklib growth |" << (vs_lua ? " awklib ÷ Lua |" : "") << "\n|---:|";
  for (std::size_t i = 0; i < std::size(kEngines) + 1 + (vs_lua ? 1 : 0); ++i) o << "---:|";
  o << '\n';
  const auto &awk = s.results.at(Engine::awklib);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    o << "| " << md_escape(s.steps[i]) << " |";
    for (Engine e : kEngines) o << ' ' << md_escape(cell(s.results.at(e)[i])) << " |";
    char buf[48] = "·";
    if (i > 0 && awk[i].state == Measure::measured && awk[i - 1].state == Measure::measured)
      std::snprintf(buf, sizeof buf, "× %.3g", awk[i].ns / awk[i - 1].ns);
    o << ' ' << buf << " |";
    if (vs_lua) {
      const Measure &l = s.results.at(Engine::lua)[i];
      char r[32] = "·";
      if (awk[i].state == Measure::measured && l.state == Measure::measured)
        std::snprintf(r, sizeof r, awk[i].ns / l.ns >= 0.1 ? "%.2f" : "%.2g", awk[i].ns / l.ns);
      o << ' ' << r << " |";
    }
    o << '\n';
  }
  o << '\n' << s.growth_note << '\n';
  return o.str();
}

// Printable text (no tab), with no match of the alphabet at its end.
std::string printable(std::size_t n, unsigned seed) {
  std::string t = make_text(n, seed);
  for (char &c : t)
    if (c == '\t') c = ' ';
  return t;
}

int run(int argc, char **argv) {
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      budget = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limit = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: worstcase [--out DIR] [--budget SECONDS] [--limit SECONDS]\n");
      return 2;
    }
  }
  awk::awk_init();
  std::printf("Time per call; each series stops for an engine once a call takes over %g s.\n", budget);

  static std::vector<std::string> texts;  // patterns point into these
  texts.reserve(64);
  std::vector<Series> all;
  all.reserve(6);

  // Each case twice: on the subject as the case names it, which a check for
  // bytes every match needs (here "b", or the letters of the tail) rejects
  // at once; and with those bytes added where they cannot complete a match,
  // so that the matcher itself has to do the work.
  for (const char *after : {"", "cb"}) {
    Series s;
    s.title = std::string("Nested closures: a*a*a*a*a*b on a run of n a's") +
              (*after ? ", then \"cb\" (the match is the final b)" : "");
    s.heading = std::string("Nested closures: `a*a*a*a*a*b` on a run of n a's") +
                (*after ? ", then `cb` (the match: the final `b`)" : "");
    s.column = "n";
    for (int n = 8; n <= 4096; n *= 2) {
      s.steps.push_back(std::to_string(n));
      s.patterns.push_back(Pattern{"a*a*a*a*a*b", "a*a*a*a*a*b", "a*a*a*a*a*b"});
      s.texts.push_back(std::string(static_cast<std::size_t>(n), 'a') + after);
    }
    s.growth_note =
        "Growth: awklib's time over the row before, n doubling each row (× 2 is linear, × 4 quadratic, × 64 the "
        "sixth power).";
    all.push_back(std::move(s));
  }
  for (const char *after : {"", "cb"}) {
    Series s;
    s.title = std::string("Chains of alternations: (a|a) k times, then b, on a run of k a's") +
              (*after ? ", then \"cb\"" : "");
    s.heading = std::string("Chains of alternations: `(a\\|a)` k times, then `b`, on a run of k a's") +
                (*after ? ", then `cb`" : "");
    s.column = "k";
    for (int k = 10; k <= 24; k += 2) {
      std::string pat;
      for (int i = 0; i < k; ++i) pat += "(a|a)";
      pat += "b";
      texts.push_back(pat);
      const char *p = texts.back().c_str();
      s.steps.push_back(std::to_string(k));
      s.patterns.push_back(Pattern{p, p, nullptr});
      s.texts.push_back(std::string(static_cast<std::size_t>(k), 'a') + after);
    }
    s.growth_note =
        "Growth: awklib's time over the row before, k growing by 2 each row (× 4 is 2 to the power k: "
        "exponential).";
    all.push_back(std::move(s));
  }
  for (bool alphabet : {false, true}) {
    Series s;
    const char *alpha = "[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$";
    s.title = std::string("[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$ on printable text ") +
              (alphabet ? "that starts with the alphabet" : "lacking some letters of the tail");
    s.heading = std::string("`[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$` on printable text ") +
                (alphabet ? "that starts with the alphabet (no match)" : "lacking some letters of the tail");
    s.column = "subject";
    const std::pair<const char *, std::size_t> sizes[] = {{"1 KB", 1000}, {"10 KB", 10000}, {"100 KB", 100000}};
    unsigned seed = 10;
    for (auto [name, n] : sizes) {
      s.steps.push_back(name);
      s.patterns.push_back(Pattern{alpha, alpha, alpha});
      std::string t = printable(n, seed++);
      if (alphabet) t.replace(0, 27, "ABCDEFGHIJKLMNOPQRSTUVWXYZ ");
      s.texts.push_back(t);
    }
    s.always = {Engine::awklib, Engine::lua};  // the figures the comparison needs
    s.vs_lua = true;
    s.growth_note =
        "Growth: awklib's time over the row before, the subject ten times longer each row (× 100 is "
        "quadratic).";
    all.push_back(std::move(s));
  }
  for (Series &s : all) run_series(s);

  if (!out_dir.empty()) {
    std::ofstream md(out_dir + "/worstcase.md");
    bool first = true;
    for (const Series &s : all) {
      md << (first ? "" : "\n") << "#### " << s.heading << " (time per call)\n\n" << table(s);
      first = false;
    }
    // Every engine that finished a step should have given the same answer.
    std::string odd;
    for (const Series &s : all)
      for (std::size_t i = 0; i < s.steps.size(); ++i) {
        std::map<std::string, std::string> by_answer;
        for (auto &[e, row] : s.results)
          if (row[i].state == Measure::measured && row[i].answer.rfind("error: ", 0) != 0) {
            auto &names = by_answer[row[i].answer];
            names += std::string(names.empty() ? "" : ", ") + engine_name(e);
          }
        if (by_answer.size() > 1) {
          odd += (odd.empty() ? "" : "; ") + s.title + ", " + s.steps[i] + ":";
          for (auto &[a, names] : by_answer) odd += " " + names + " " + a + ";";
          odd.pop_back();
        }
      }
    md << "\n\"·\": not run, the series having stopped for that engine (a call over " << budget
       << " s, or a crash); \"—\": the engine cannot say the pattern. "
       << (odd.empty() ? std::string("On every step, every engine that finished gave the same answer")
                       : "Answers that differ: " + md_escape(odd))
       << " (an error, such as PCRE2's match limit, is no answer: it is shown in its cell).\n";
    std::ofstream tsv(out_dir + "/worstcase.tsv");
    tsv << "series\tstep\tengine\tns_per_call\tanswer\n";
    for (const Series &s : all)
      for (auto &[e, row] : s.results)
        for (std::size_t i = 0; i < row.size(); ++i)
          tsv << s.title << '\t' << s.steps[i] << '\t' << engine_name(e) << '\t'
              << (row[i].state == Measure::measured ? std::to_string(row[i].ns) : cell(row[i])) << '\t' << row[i].answer
              << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  run_with_stack(kStack, [&] { status = run(argc, argv); });
  return status;
}
