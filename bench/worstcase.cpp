// The matcher's worst cases, with the time per call as the input grows.
//
// First, awklib alone, on the patterns that hurt backtracking matchers most:
// each case is timed at a size n and at 2n in the same run, and the growth
// exponent log2(t(2n) / t(n)) is shown beside the goal (1 is linear, 2
// quadratic). Then the peak memory a search takes on a 100 MB subject. Then
// the hard cases on subjects of 4 to 64 MiB, past the memory of results'
// budget, with that memory on, on a small budget and off, beside RE2. Then
// every engine on three series:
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
//   worstcase [--out DIR] [--budget SECONDS] [--limit SECONDS] [--only growth|big|engines] [--big-cases N,N,...]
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

#include <sys/resource.h>

#include <awk/awklib.h>

#include "peers.h"
#include "search.h"  // the memory of results' peak

using namespace bench;

namespace {

// Keeps the compiler from dropping a call whose result is not used.
template <class T>
void keep_result(const T &v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// The engines of the series: awklib's re_ forms search as its text forms do.
constexpr Engine kSeriesEngines[] = {Engine::awklib, Engine::lua,   Engine::pcre2,   Engine::pcre2_jit,
                                     Engine::re2,    Engine::posix, Engine::stdregex};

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
  for (Engine e : kSeriesEngines) {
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
  for (Engine e : kSeriesEngines) o << ' ' << engine_name(e) << " |";
  o << " awklib growth |" << (vs_lua ? " awklib ÷ Lua |" : "") << "\n|---:|";
  for (std::size_t i = 0; i < std::size(kSeriesEngines) + 1 + (vs_lua ? 1 : 0); ++i) o << "---:|";
  o << '\n';
  const auto &awk = s.results.at(Engine::awklib);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    o << "| " << md_escape(s.steps[i]) << " |";
    for (Engine e : kSeriesEngines) o << ' ' << md_escape(cell(s.results.at(e)[i])) << " |";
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

// ---- Growth exponents -------------------------------------------------------------------
// awklib's own calls on the hard cases, each timed at n and at 2n back to
// back in one child process, so that both figures come from the same state
// of the machine.

enum class Call { match, gsub, split };

struct GrowthCase {
  const char *name;   // as the table shows it
  const char *grows;  // what n counts
  double goal;        // the exponent not to exceed
  Call call;
  std::string (*pattern)(std::size_t n);
  std::string (*subject)(std::size_t n);
  std::vector<std::size_t> sizes;  // each measured at n and 2n
};

std::string repeat(const char *piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// "ab" repeated, the last "b" made "c": the only match is that "c".
std::string ab_then_c(std::size_t n) {
  std::string s = repeat("ab", n / 2);
  s.back() = 'c';
  return s;
}
std::string ys_then_z(std::size_t n) { return std::string(n - 1, 'y') + "z"; }
std::string ys(std::size_t n) { return std::string(n, 'y'); }
std::string as_then_cb(std::size_t n) { return std::string(n, 'a') + "cb"; }
std::string as_then_dc(std::size_t n) { return std::string(n, 'a') + "dc"; }
std::string alphabet_then_text(std::size_t n) {
  std::string t = printable(n, 10);
  t.replace(0, 27, "ABCDEFGHIJKLMNOPQRSTUVWXYZ ");
  return t;
}
std::string optional_chain(std::size_t k) { return "(" + repeat("a?", k) + repeat("a", k) + "|b)c"; }
std::string alternation_chain(std::size_t k) { return repeat("(a|a)", k) + "b"; }

const GrowthCase kGrowth[] = {
    {"match `(ab)*c` on `ab`… with the last `b` made `c`",
     "subject bytes",
     1.2,
     Call::match,
     [](std::size_t) { return std::string("(ab)*c"); },
     ab_then_c,
     {4096, 16384, 65536, 1 << 20}},
    {"match `(y*y*x|y)z` on n-1 `y` then `z`",
     "subject bytes",
     1.2,
     Call::match,
     [](std::size_t) { return std::string("(y*y*x|y)z"); },
     ys_then_z,
     {1024, 4096, 65536, 1 << 20}},
    {"match `a*a*a*a*a*b` on n `a` then `cb`",
     "subject bytes",
     1.2,
     Call::match,
     [](std::size_t) { return std::string("a*a*a*a*a*b"); },
     as_then_cb,
     {1024, 4096, 65536, 1 << 20}},
    {"match `[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$` on text that starts with the alphabet",
     "subject bytes",
     1.2,
     Call::match,
     [](std::size_t) { return std::string("[ -~]*ABCDEFGHIJKLMNOPQRSTUVWXYZ$"); },
     alphabet_then_text,
     {10000, 100000, 1 << 20}},
    {"match `(` k×`a?` k×`a` `|b)c` on k `a` then `dc`",
     "k",
     2,
     Call::match,
     optional_chain,
     as_then_dc,
     {8, 12, 16, 32, 64, 128}},
    {"match `(a|a)`×k `b` on k `a` then `cb`",
     "k",
     2,
     Call::match,
     alternation_chain,
     as_then_cb,
     {8, 16, 32, 64, 128}},
    {"gsub of `y*y*x|y` by `X` on n `y`",
     "subject bytes",
     2.2,
     Call::gsub,
     [](std::size_t) { return std::string("y*y*x|y"); },
     ys,
     {256, 1024, 4096, 65536}},
    {"split by `y*y*x|y` of n `y`, then `z`",
     "subject bytes",
     2.2,
     Call::split,
     [](std::size_t) { return std::string("y*y*x|y"); },
     ys_then_z,
     {256, 1024, 4096, 65536}},
    {"gsub of `(ab)*c` by `X` on `ab`… with the last `b` made `c`",
     "subject bytes",
     2.2,
     Call::gsub,
     [](std::size_t) { return std::string("(ab)*c"); },
     ab_then_c,
     {4096, 16384, 65536}},
};

// A field table with a slot for every field a subject could split into,
// as a caller who wants them all would make it: zeroed by the system, so
// that only the slots split writes take memory.
class FieldTable {
 public:
  FieldTable() = default;
  FieldTable(const FieldTable &) = delete;
  FieldTable &operator=(const FieldTable &) = delete;
  ~FieldTable() { clear(); }
  char **slots(std::size_t n) {
    if (n > n_) {
      clear();
      a_ = static_cast<char **>(std::calloc(n, sizeof(char *)));
      if (!a_) throw std::bad_alloc();
      n_ = n;
    }
    return a_;
  }
  std::size_t size() const { return n_; }
  void clear() {
    for (std::size_t i = 0; i < n_; ++i) std::free(a_[i]);
    std::free(a_);
    a_ = nullptr;
    n_ = 0;
  }

 private:
  char **a_ = nullptr;
  std::size_t n_ = 0;
};

// One call of the case's function on the pattern and subject; the answer.
std::string call_once(const GrowthCase &c, const std::string &pat, const std::string &subject, FieldTable &table) {
  switch (c.call) {
    case Call::match: {
      const char *f = awk::match(subject.c_str(), pat.c_str());
      return f ? std::to_string(awk::RSTART) + "+" + std::to_string(awk::RLENGTH) : "none";
    }
    case Call::gsub: {
      std::string s = subject;
      int n = awk::gsub(pat.c_str(), "X", s);
      return std::to_string(n) + " replaced";
    }
    case Call::split: {
      char **a = table.slots(subject.size() + 2);
      int n = awk::split(subject.c_str(), a, static_cast<int>(table.size()), pat.c_str());
      return std::to_string(n) + " fields";
    }
  }
  return {};
}

// Seconds per call: one call, then as many as fit in a fifth of a second.
double time_calls(const GrowthCase &c, const std::string &pat, const std::string &subject, std::string &answer) {
  using clock = std::chrono::steady_clock;
  FieldTable table;
  auto t0 = clock::now();
  answer = call_once(c, pat, subject, table);
  double first = std::chrono::duration<double>(clock::now() - t0).count();
  long calls = 0;
  double total = 0;
  if (first < 0.05) {
    auto t1 = clock::now();
    do {
      std::string again = call_once(c, pat, subject, table);
      keep_result(again);
      ++calls;
      total = std::chrono::duration<double>(clock::now() - t1).count();
    } while (total < 0.2);
  }
  return calls ? total / calls : first;
}

struct GrowthRow {
  const GrowthCase *c = nullptr;
  std::size_t n = 0;
  bool ok = false;
  double t1 = 0, t2 = 0;  // seconds at n and 2n
  std::string a1, a2;     // answers
  std::string failure;    // why there are no figures
};

GrowthRow measure_growth(const GrowthCase &c, std::size_t n) {
  GrowthRow row;
  row.c = &c;
  row.n = n;
  Isolated r = run_isolated(
      [&] {
        awk::awk_init();
        // n and 2n in turn, three times: the fastest of each counts, so that
        // a slow moment of the machine does not make a slope.
        const std::string p1 = c.pattern(n), s1 = c.subject(n), p2 = c.pattern(2 * n), s2 = c.subject(2 * n);
        double t1 = 1e300, t2 = 1e300;
        std::string a1, a2;
        for (int round = 0; round < 3; ++round) {
          t1 = std::min(t1, time_calls(c, p1, s1, a1));
          t2 = std::min(t2, time_calls(c, p2, s2, a2));
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.9g\t", t1);
        std::string out = buf + a1 + "\n";
        std::snprintf(buf, sizeof buf, "%.9g\t", t2);
        return out + buf + a2 + "\n";
      },
      limit);
  if (!r.ok) {
    row.failure = r.signal == SIGALRM ? "over " + std::to_string(limit) + " s" : "signal " + std::to_string(r.signal);
    return row;
  }
  std::istringstream in(r.output);
  std::string line1, line2;
  std::getline(in, line1);
  std::getline(in, line2);
  auto parse = [](const std::string &line, double &t, std::string &a) {
    std::size_t tab = line.find('\t');
    t = std::atof(line.substr(0, tab).c_str());
    a = tab == std::string::npos ? "" : line.substr(tab + 1);
  };
  parse(line1, row.t1, row.a1);
  parse(line2, row.t2, row.a2);
  row.ok = true;
  return row;
}

std::string size_text(std::size_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return std::to_string(n >> 20) + " Mi";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " Ki";
  return std::to_string(n);
}

std::vector<GrowthRow> run_growth() {
  std::printf("\nGrowth: awklib's time at n and at 2n, and the exponent log2(t(2n) / t(n))\n");
  std::vector<GrowthRow> rows;
  for (const GrowthCase &c : kGrowth) {
    std::printf("  %s\n", c.name);
    for (std::size_t n : c.sizes) {
      GrowthRow row = measure_growth(c, n);
      if (row.ok) {
        std::printf("    n %-8s %12s %12s  exponent %5.2f  (%s; %s)\n", size_text(n).c_str(),
                    format_time(row.t1 * 1e9).c_str(), format_time(row.t2 * 1e9).c_str(), std::log2(row.t2 / row.t1),
                    row.a1.c_str(), row.a2.c_str());
      } else {
        std::printf("    n %-8s %s\n", size_text(n).c_str(), row.failure.c_str());
      }
      std::fflush(stdout);
      rows.push_back(row);
      if (!row.ok || row.t2 > budget) break;  // larger sizes would take longer still
    }
  }
  return rows;
}

std::string growth_table(const std::vector<GrowthRow> &rows) {
  std::ostringstream o;
  o << "| case | n | t(n) | t(2n) | exponent | goal |\n|---|---:|---:|---:|---:|---:|\n";
  const GrowthCase *last = nullptr;
  for (const GrowthRow &r : rows) {
    o << "| " << (r.c == last ? "" : md_escape(r.c->name) + " (n: " + r.c->grows + ")") << " | " << size_text(r.n)
      << " |";
    if (r.ok) {
      char e[32];
      std::snprintf(e, sizeof e, "%.2f", std::log2(r.t2 / r.t1));
      o << ' ' << format_time(r.t1 * 1e9) << " | " << format_time(r.t2 * 1e9) << " | " << e << " |";
    } else {
      o << ' ' << r.failure << " | · | · |";
    }
    char g[16];
    std::snprintf(g, sizeof g, "≤ %.1f", r.c->goal);
    o << ' ' << g << " |\n";
    last = r.c;
  }
  o << "\nEach row times calls at n and at 2n in turn, three times, in the same child process (each time as many "
       "calls as fit in 0.2 s, or one call when it takes longer), and keeps the fastest of each. A case stops growing "
       "once a call takes over "
    << budget << " s.\n";
  return o.str();
}

// ---- Peak memory of one search on a big subject ---------------------------------------
// The child builds the subject, clears the kernel's peak resident figure and
// makes one call; the peak afterwards, less what it was before the call, is
// what the call took (heap and stack).

long resident_peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
long resident_now_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct MemoryRow {
  const GrowthCase *c = nullptr;
  std::size_t n = 0;
  bool ok = false;
  double seconds = 0;
  long kb = 0;
  long memo_kb = 0;  // the most the memory of results held
  std::string answer, failure;
};

std::vector<MemoryRow> run_memory() {
  std::printf("\nPeak memory of one call on a 100 MB subject\n");
  std::vector<MemoryRow> rows;
  const std::size_t n = 100u << 20;
  for (const GrowthCase &c : kGrowth) {
    if (c.grows[0] == 'k') continue;  // the pattern grows, not the subject
    MemoryRow row;
    row.c = &c;
    row.n = n;
    Isolated r = run_isolated(
        [&] {
          awk::awk_init();
          std::string pat = c.pattern(n), subject = c.subject(n);
          FieldTable table;
          std::ofstream("/proc/self/clear_refs") << "5";
          long before = resident_now_kb();
          using clock = std::chrono::steady_clock;
          auto t0 = clock::now();
          std::string answer = call_once(c, pat, subject, table);
          double t = std::chrono::duration<double>(clock::now() - t0).count();
          long peak = resident_peak_kb();
          const auto memo = static_cast<long>(awk::classic_scratch().memo.peak_bytes() / 1024);
          char buf[128];
          std::snprintf(buf, sizeof buf, "%ld\t%ld\t%.6g\t", peak - before, memo, t);
          return buf + answer;
        },
        limit);
    if (r.ok) {
      std::istringstream in(r.output);
      std::string kb, memo, secs;
      std::getline(in, kb, '\t');
      std::getline(in, memo, '\t');
      std::getline(in, secs, '\t');
      std::getline(in, row.answer);
      row.kb = std::atol(kb.c_str());
      row.memo_kb = std::atol(memo.c_str());
      row.seconds = std::atof(secs.c_str());
      row.ok = true;
      std::printf("  %-80s %8.1f MB (remembered results %.1f MB) %10s  (%s)\n", c.name, row.kb / 1024.0,
                  row.memo_kb / 1024.0, format_time(row.seconds * 1e9).c_str(), row.answer.c_str());
    } else {
      row.failure = r.signal == SIGALRM ? "over " + std::to_string(limit) + " s" : "signal " + std::to_string(r.signal);
      std::printf("  %-80s %s\n", c.name, row.failure.c_str());
    }
    std::fflush(stdout);
    rows.push_back(row);
  }
  return rows;
}

std::string memory_table(const std::vector<MemoryRow> &rows) {
  std::ostringstream o;
  o << "| case | subject | time | peak memory of the call | of which remembered results |\n|---|---:|---:|---:|---:|\n";
  for (const MemoryRow &r : rows) {
    o << "| " << md_escape(r.c->name) << " | 100 MB | ";
    if (r.ok) {
      char mb[32], memo[32];
      std::snprintf(mb, sizeof mb, "%.1f MB", r.kb / 1024.0);
      std::snprintf(memo, sizeof memo, "%.1f MB", r.memo_kb / 1024.0);
      o << format_time(r.seconds * 1e9) << " | " << mb << " | " << memo << " |\n";
    } else {
      o << r.failure << " | · | · |\n";
    }
  }
  o << "\nPeak resident memory of the one call, less the process's before it: the subject (and gsub's copy of it) "
       "are not counted; what the call builds is (gsub's result, in a buffer that grows by doubling, and the string "
       "it replaces the text with; split's copy of the subject). The last column is the most the matcher's memory "
       "of results held, within its budget of 32 MB.\n";
  return o.str();
}

// ---- The hard cases at sizes past the memory's budget -----------------------------------
// Each case at subjects of 4 to 64 MiB, one call in a child per figure:
// awklib with its default budget, with a budget of 1 MiB (so past it from
// the smallest size on), and with the memory of results off; RE2 (Latin-1,
// "." matching newlines) on the same call. The patterns of many branching
// steps (groups of 60 "a?") run at smaller sizes: their budget is reached
// at some hundreds of KB at a bit a place.

std::string as_then_xb(std::size_t n) { return std::string(n, 'a') + "xb"; }
std::string abab_then_xc(std::size_t n) {
  std::string s;
  s.reserve(n + 2);
  while (s.size() < n) s += "ab";
  return s + "xc";
}
std::string groups_then_b(std::size_t times) {
  std::string p;
  for (std::size_t i = 0; i < times; ++i) p += "(" + repeat("a?", 60) + ")*";
  return p + "b";
}

struct BigCase {
  const char *name;
  Call call;
  std::string pattern;
  std::string (*subject)(std::size_t n);
  std::vector<std::size_t> sizes;
};

std::vector<BigCase> big_cases() {
  const std::vector<std::size_t> mb = {4u << 20, 8u << 20, 16u << 20, 32u << 20, 64u << 20};
  const std::vector<std::size_t> kb = {16u << 10, 32u << 10, 64u << 10, 128u << 10, 256u << 10, 1u << 20};
  return {
      {"match `(a|aa)*b` on n `a` then `xb`", Call::match, "(a|aa)*b", as_then_xb, mb},
      {"match `((a|b)*)*c` on `abab`… then `xc`", Call::match, "((a|b)*)*c", abab_then_xc, mb},
      {"match `((ab)*)*c` on `ab`… with the last `b` made `c`", Call::match, "((ab)*)*c", ab_then_c, mb},
      {"match `(a|b)*(a|b)*c` on `abab`… then `xc`", Call::match, "(a|b)*(a|b)*c", abab_then_xc, mb},
      {"gsub of `(a|aa)*b|a` by `X` on n `a`", Call::gsub, "(a|aa)*b|a",
       [](std::size_t n) { return std::string(n, 'a'); }, mb},
      {"gsub of `y*y*x|y` by `X` on n-1 `y` then `z`", Call::gsub, "y*y*x|y", ys_then_z, mb},
      {"split by `y*y*x|y` of n-1 `y` then `z`", Call::split, "y*y*x|y", ys_then_z, mb},
      {"gsub of `(y*y*x|y)z` by `X` on n-1 `y` then `z`", Call::gsub, "(y*y*x|y)z", ys_then_z, mb},
      {"split by `(y*y*x|y)z` of n-1 `y` then `z`", Call::split, "(y*y*x|y)z", ys_then_z, mb},
      {"match (60×`a?`)* twice, then `b`, on n `a` then `xb`", Call::match, groups_then_b(2), as_then_xb, kb},
      {"match (60×`a?`)* seven times, then `b`, on n `a` then `xb`", Call::match, groups_then_b(7), as_then_xb, kb},
  };
}

enum class Mode { memo, small_budget, off, re2 };
constexpr Mode kModes[] = {Mode::memo, Mode::small_budget, Mode::off, Mode::re2};
const char *mode_name(Mode m) {
  switch (m) {
    case Mode::memo:
      return "awklib";
    case Mode::small_budget:
      return "awklib, 1 MiB budget";
    case Mode::off:
      return "awklib, memory off";
    case Mode::re2:
      return "RE2";
  }
  return "";
}

struct BigCell {
  bool ok = false;
  double seconds = 0;
  double memo_mb = 0;  // most the memory of results held
  double rss_mb = 0;   // the child's peak resident set
  std::string answer, failure;
};

BigCell measure_big(const BigCase &c, std::size_t n, Mode mode, unsigned seconds) {
  BigCell cell;
  Isolated r = run_isolated(
      [&] {
        awk::awk_init();
        awk::Tuning &t = awk::classic_tuning();
        if (mode == Mode::small_budget) t.memo_budget = std::size_t{1} << 20;
        if (mode == Mode::off) t.memo = false;
        const std::string subject = c.subject(n);
        std::string answer;
        double s = 0;
        if (mode == Mode::re2) {
          const Pattern p{c.pattern.c_str(), c.pattern.c_str(), nullptr};
          auto mt = make_matcher(Engine::re2, p);
          if (!mt) return std::string("0\t0\tdoes not compile");
          Subject sub;
          sub.text = subject;
          const auto t0 = std::chrono::steady_clock::now();
          switch (c.call) {
            case Call::match:
              answer = describe(mt->find(sub));
              break;
            case Call::gsub:
              answer = std::to_string(mt->replace(sub, Replacement{"X", false, ""}, true, nullptr)) + " replaced";
              break;
            case Call::split:
              answer = std::to_string(mt->split(sub, nullptr)) + " fields";
              break;
          }
          s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          if (!mt->last_error.empty()) answer = "error: " + mt->last_error;
        } else {
          const GrowthCase g{c.name, "", 0, c.call, nullptr, nullptr, {}};
          FieldTable table;
          const auto t0 = std::chrono::steady_clock::now();
          answer = call_once(g, c.pattern, subject, table);
          s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.6g\t%.3g\t%.4g\t", s, awk::classic_scratch().memo.peak_bytes() / 1048576.0,
                      static_cast<double>(ru.ru_maxrss) / 1024.0);
        return buf + answer;
      },
      seconds);
  if (!r.ok) {
    cell.failure =
        r.signal == SIGALRM ? "over " + std::to_string(seconds) + " s" : "signal " + std::to_string(r.signal);
    return cell;
  }
  std::istringstream in(r.output);
  std::string f1, f2, f3;
  std::getline(in, f1, '\t');
  std::getline(in, f2, '\t');
  std::getline(in, f3, '\t');
  std::getline(in, cell.answer);
  cell.seconds = std::atof(f1.c_str());
  cell.memo_mb = std::atof(f2.c_str());
  cell.rss_mb = std::atof(f3.c_str());
  cell.ok = true;
  return cell;
}

struct BigRow {
  const BigCase *c;
  std::size_t n;
  std::map<Mode, BigCell> cells;
};

std::string big_cases_wanted;  // --big-cases: the numbers (from 1) of the cases to run, "3,4"; all when empty

std::vector<BigRow> run_big(const std::vector<BigCase> &cases) {
  std::printf("\nThe hard cases on big subjects: one call each, awklib three ways and RE2\n");
  std::vector<BigRow> rows;
  int number = 0;
  for (const BigCase &c : cases) {
    ++number;
    if (!big_cases_wanted.empty() &&
        ("," + big_cases_wanted + ",").find("," + std::to_string(number) + ",") == std::string::npos)
      continue;
    std::printf("  %s\n", c.name);
    std::map<Mode, bool> stopped;
    for (std::size_t n : c.sizes) {
      BigRow row{&c, n, {}};
      std::printf("    n %-8s", size_text(n).c_str());
      for (Mode m : kModes) {
        if (stopped[m]) continue;
        // The memory off is exponential on most of these, and RE2 searches
        // again from every start of a gsub or split (quadratic): short limits.
        BigCell cell = measure_big(c, n, m,
                                   m == Mode::off   ? std::min(limit, 20u)
                                   : m == Mode::re2 ? std::min(limit, 30u)
                                                    : limit);
        if (cell.ok) {
          std::printf("  %s %s", mode_name(m), format_time(cell.seconds * 1e9).c_str());
          if (m == Mode::memo)
            std::printf(" (memo %.1f MB, rss %.0f MB, %s)", cell.memo_mb, cell.rss_mb, cell.answer.c_str());
        } else {
          std::printf("  %s %s", mode_name(m), cell.failure.c_str());
        }
        if (!cell.ok || cell.seconds > 20 * budget) stopped[m] = true;
        row.cells[m] = cell;
      }
      std::printf("\n");
      std::fflush(stdout);
      rows.push_back(row);
    }
  }
  return rows;
}

std::string big_table(const std::vector<BigRow> &rows) {
  std::ostringstream o;
  o << "| case | n | awklib | memory held | process peak | exponent | × RE2 | 1 MiB budget | exponent | memory off "
       "| RE2 |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  const BigCase *last = nullptr;
  const BigRow *prev = nullptr;
  auto time_of = [](const BigRow &r, Mode m) -> std::string {
    auto it = r.cells.find(m);
    if (it == r.cells.end()) return "·";
    return it->second.ok ? format_time(it->second.seconds * 1e9) : it->second.failure;
  };
  auto exponent = [&](const BigRow &r, Mode m) -> std::string {
    if (!prev || prev->c != r.c) return "";
    auto a = prev->cells.find(m), b = r.cells.find(m);
    if (a == prev->cells.end() || b == r.cells.end() || !a->second.ok || !b->second.ok) return "";
    char e[16];
    std::snprintf(e, sizeof e, "%.2f",
                  std::log(b->second.seconds / a->second.seconds) / std::log(double(r.n) / double(prev->n)));
    return e;
  };
  for (const BigRow &r : rows) {
    o << "| " << (r.c == last ? "" : md_escape(r.c->name)) << " | " << size_text(r.n) << " | " << time_of(r, Mode::memo)
      << " | ";
    auto m = r.cells.find(Mode::memo);
    auto re2 = r.cells.find(Mode::re2);
    if (m != r.cells.end() && m->second.ok) {
      char b[64];
      std::snprintf(b, sizeof b, "%.1f MB | %.0f MB", m->second.memo_mb, m->second.rss_mb);
      o << b;
    } else {
      o << "· | ·";
    }
    o << " | " << exponent(r, Mode::memo) << " | ";
    if (m != r.cells.end() && m->second.ok && re2 != r.cells.end() && re2->second.ok && re2->second.seconds > 0) {
      char b[16];
      std::snprintf(b, sizeof b, "%.0f", m->second.seconds / re2->second.seconds);
      o << b;
    }
    o << " | " << time_of(r, Mode::small_budget) << " | " << exponent(r, Mode::small_budget) << " | "
      << time_of(r, Mode::off) << " | " << time_of(r, Mode::re2) << " |\n";
    last = r.c;
    prev = &r;
  }
  o << "\nOne call per figure, each in a child process of its own. The exponents compare each size with the one "
       "before it (1 is linear). \"Memory held\" is the most the memory of results held (its default budget is "
       "32 MB); \"process peak\" is the child's peak resident set, the subject and the call's result included. "
       "With the memory off a figure is given up after 20 s, RE2's after 30 s.\n";
  return o.str();
}

int run(int argc, char **argv) {
  std::string out_dir, only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      budget = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limit = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--big-cases") == 0 && i + 1 < argc) {
      big_cases_wanted = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: worstcase [--out DIR] [--budget SECONDS] [--limit SECONDS] [--only growth|big|engines] "
                   "[--big-cases N,N,...]\n");
      return 2;
    }
  }
  awk::awk_init();
  std::vector<GrowthRow> growth;
  std::vector<MemoryRow> memory;
  if (only.empty() || only == "growth") {
    growth = run_growth();
    memory = run_memory();
  }
  if (!out_dir.empty() && !growth.empty()) {
    std::ofstream md(out_dir + "/growth.md");
    md << "#### Growth exponents (awklib)\n\n"
       << growth_table(growth) << "\n#### Peak memory of one call\n\n"
       << memory_table(memory);
    std::ofstream tsv(out_dir + "/growth.tsv");
    tsv << "case\tn\tseconds_n\tseconds_2n\texponent\tgoal\n";
    for (const GrowthRow &r : growth)
      tsv << r.c->name << '\t' << r.n << '\t' << (r.ok ? std::to_string(r.t1) : r.failure) << '\t'
          << (r.ok ? std::to_string(r.t2) : "") << '\t' << (r.ok ? std::to_string(std::log2(r.t2 / r.t1)) : "") << '\t'
          << r.c->goal << '\n';
    for (const MemoryRow &r : memory)
      tsv << r.c->name << " (peak memory, KB)\t" << r.n << '\t' << (r.ok ? std::to_string(r.seconds) : r.failure)
          << "\t\t" << r.kb << "\t\n";
  }
  if (only == "growth") return 0;
  if (only.empty() || only == "big") {
    const std::vector<BigCase> cases = big_cases();
    const std::vector<BigRow> big = run_big(cases);
    if (!out_dir.empty()) {
      std::ofstream md(out_dir + "/big.md");
      md << "#### The hard cases on big subjects\n\n" << big_table(big);
      std::ofstream tsv(out_dir + "/big.tsv");
      tsv << "case\tn\tmode\tseconds\tmemo_mb\trss_mb\tanswer\n";
      for (const BigRow &r : big)
        for (const auto &[m, cell] : r.cells)
          tsv << r.c->name << '\t' << r.n << '\t' << mode_name(m) << '\t'
              << (cell.ok ? std::to_string(cell.seconds) : cell.failure) << '\t' << cell.memo_mb << '\t' << cell.rss_mb
              << '\t' << cell.answer << '\n';
    }
  }
  if (only == "big") return 0;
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
