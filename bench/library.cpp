// The library benchmark, in three parts:
//
// - table: awklib's makepat, match, sub, gsub and split on a table of
//   patterns and subjects, and the same work in the same process by Lua 5.4
//   patterns, PCRE2 (interpreter and JIT), RE2, POSIX regexec and
//   std::regex, through Google Benchmark;
// - walks: every match of a common literal and of hard patterns walked, on
//   subjects of n and 2n bytes, by awk::Regex (its iterator, a loop of find
//   from a moving offset, find_all), the classic re_match from a moving
//   pointer, RE2 and PCRE2 (the walks of bench/walks.h);
// - words: k words joined by "|" (64 to 10,000), every match in 4 MB of
//   text, by awk::Regex's find_all, grep -o -F, RE2 and PCRE2 JIT, and on
//   five-letter words by the classic gsub too, while its code holds them.
//
//   library [--out DIR] [--parts table,walks,words] [--walk-runs N]
//           [--walk-passes P] [--walk-limit S] [Google Benchmark flags]
//
// Before measuring, every engine's answer is checked against awklib's (the
// match's offset and length, the edited text, the fields; for the walks,
// the offsets and lengths of every match, or their count where the engine
// gives no more); only the combinations that agree are measured, and the
// others are listed with both answers. A second list shows, on small
// probes, where the engines differ in meaning. A walk's time is the fastest
// of up to --walk-runs runs (default 10; none more once they have taken 2 s
// together) in each of --walk-passes passes over the walks and the words
// (default 3; the later passes time again the walks under a second, so
// that a busy moment of the machine weighs less), and a run is stopped
// after --walk-limit seconds (default 30), where the table says how many of
// the matches it found. With --out, the
// figures also go to DIR/library.tsv and DIR/walks.tsv, and markdown tables
// to DIR/library.md, DIR/walks.md and DIR/words.md.
//
// Everything runs on a thread with an 8 MB stack. std::regex recurses once
// per character of some matches, so its checks on large subjects run in a
// child process first: a crash there is reported and that case skipped.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <awk/awklib.h>
#include <awk/regex.h>

#include "peers.h"
#include "walks.h"

using namespace bench;

namespace {

struct Case {
  const char *kind;  // what the pattern exercises
  Pattern p;
};

// Lua's classes (%d, %a, %w) read the C locale, as the benchmark runs.
#define SAME(x) x, x, x
const Case kPatterns[] = {
    {"literal, late", {SAME("needle")}},
    {"literal, absent", {SAME("zqj")}},
    {"class", {SAME("[aeiou]")}},
    {"class closure", {"[0-9]+", "[0-9]+", "%d+"}},
    {"class, closure, literal", {SAME("[A-Z][a-z]+ing")}},
    {"optional", {SAME("colou?r")}},
    {"dot closure", {SAME("x.*y")}},
    {"negated class", {"[^a-zA-Z0-9 \t.,]", "[^a-zA-Z0-9 \t.,]", "[^%w \t.,]"}},
    {"blank run", {SAME("[ \t][ \t]+")}},
    {"alternation", {"(cats|dogs|birds)", "(cats|dogs|birds)", nullptr}},
    {"alternation, closure", {"(th|ch|sh)[aeiou]+", "(th|ch|sh)[aeiou]+", nullptr}},
    {"anchored start", {"^[A-Za-z]+", "^[A-Za-z]+", "^%a+"}},
    {"anchored end", {"[0-9]+$", "[0-9]+$", "%d+$"}},
};

struct Edit {
  const char *kind;
  Pattern p;
  Replacement r;
};

const Edit kEdits[] = {
    {"vowels bracketed", {SAME("[aeiou]")}, {"<", true, ">"}},
    {"blank runs folded", {SAME("[ \t]+")}, {" ", false, ""}},
    {"literal word", {SAME("the")}, {"THE", false, ""}},
    {"three blanks by one", {SAME("   ")}, {" ", false, ""}},
};

const Case kSeparators[] = {
    {"blanks", {SAME("[ \t]+")}},
    {"comma", {SAME(",")}},
    {"punctuation run", {SAME("[.,;:!?]+")}},
};
#undef SAME

// ---- Answers, compared as strings -----------------------------------------------------

enum class Task { makepat, match, sub, gsub, split, headline };
const char *task_name(Task t) {
  switch (t) {
    case Task::makepat:
      return "makepat";
    case Task::match:
      return "match";
    case Task::sub:
      return "sub";
    case Task::gsub:
      return "gsub";
    case Task::split:
      return "split";
    case Task::headline:
      return "gsub8MB";
  }
  return "?";
}

std::string answer(Task t, Matcher &m, const Subject &s, const Replacement *r) {
  switch (t) {
    case Task::match:
      return describe(m.find(s));
    case Task::sub:
    case Task::gsub:
    case Task::headline: {
      std::string out;
      m.replace(s, *r, t != Task::sub, &out);
      return out;
    }
    case Task::split: {
      std::vector<std::string> f;
      long n = m.split(s, &f);
      std::string out = std::to_string(n) + " fields";
      for (auto &x : f) (out += '\x1f') += x;
      return out;
    }
    case Task::makepat:
      break;
  }
  return {};
}

// Where two answers part, in a line.
std::string difference(Task t, const std::string &a, const std::string &b) {
  if (t == Task::match) return a + " / " + b;
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto around = [&](const std::string &x) {
    std::string piece = x.substr(i, 24);
    for (char &c : piece)
      if (c == '\x1f') c = '|';
    return "\"" + piece + "\"";
  };
  if (t == Task::split)
    return a.substr(0, a.find('\x1f')) + " / " + b.substr(0, b.find('\x1f')) + ", first difference at byte " +
           std::to_string(i) + ": " + around(a) + " / " + around(b);
  return std::to_string(a.size()) + " / " + std::to_string(b.size()) + " bytes, first difference at byte " +
         std::to_string(i) + ": " + around(a) + " / " + around(b);
}

// ---- The table of results ------------------------------------------------------------------

struct Cell {
  enum State { unmeasured, measured, not_expressible, differs, crashed } state = unmeasured;
  double ns = 0;
};

struct Row {
  Task task;
  std::string kind, pattern, subject;
  std::size_t bytes = 0;
  std::map<Engine, Cell> cells;
};

std::vector<Row> rows;
std::map<std::string, std::pair<std::size_t, Engine>> by_name;  // benchmark name -> cell
std::vector<std::string> disagreements;
std::vector<std::unique_ptr<Matcher>> keep;  // the matchers the benchmarks use

std::string shown(const char *pat) {
  std::string s;
  for (const char *c = pat; *c; ++c) {
    if (*c == '\t') {
      s += "\\t";
    } else {
      s += *c;
    }
  }
  return s;
}

double min_time = 0.1;

void add_benchmark(std::size_t row, Engine e, std::function<void(benchmark::State &)> fn, int repetitions = 0) {
  const Row &r = rows[row];
  std::string name = std::string(task_name(r.task)) + "/" + r.kind + "/" + r.subject + "/" + engine_name(e);
  by_name[name] = {row, e};
  auto *b = benchmark::RegisterBenchmark(name.c_str(), fn);
  if (min_time > 0) b->MinTime(min_time);
  if (repetitions) b->Repetitions(repetitions);
}

// Checks every engine against awklib on one row and registers what agrees.
void check_and_register(Task t, const Pattern &p, const Subject &s, const Replacement *rep, std::size_t row) {
  std::string ref;
  for (Engine e : kEngines) {
    std::string why;
    std::unique_ptr<Matcher> m = make_matcher(e, p, &why);
    Cell &cell = rows[row].cells[e];
    if (!m) {
      cell.state = Cell::not_expressible;
      continue;
    }
    std::string got;
    if (e == Engine::stdregex && s.text.size() > 100000) {
      Isolated r = run_isolated([&] { return answer(t, *m, s, rep); }, 300);
      if (!r.ok) {
        cell.state = Cell::crashed;
        disagreements.push_back(
            std::string(task_name(t)) + " `" + shown(p.awk) + "` on " + s.name + ": " + engine_name(e) + " " +
            (r.signal == SIGALRM ? std::string("took over 300 s")
                                 : "crashed (signal " + std::to_string(r.signal) + ") on an 8 MB stack"));
        continue;
      }
      got = r.output;
    } else {
      got = answer(t, *m, s, rep);
    }
    if (e == Engine::awklib) {
      ref = got;
    } else if (got != ref) {
      cell.state = Cell::differs;
      disagreements.push_back(std::string(task_name(t)) + " `" + shown(p.awk) + "` on " + s.name + ": awklib / " +
                              engine_name(e) + ": " + difference(t, ref, got));
      continue;
    }
    Matcher *mp = m.get();
    keep.push_back(std::move(m));
    const Subject *sp = &s;
    switch (t) {
      case Task::match:
        add_benchmark(row, e, [mp, sp](benchmark::State &st) {
          for (auto _ : st) benchmark::DoNotOptimize(mp->find(*sp));
        });
        break;
      case Task::sub:
      case Task::gsub:
      case Task::headline: {
        bool global = t != Task::sub;
        add_benchmark(
            row, e,
            [mp, sp, rep, global](benchmark::State &st) {
              for (auto _ : st) benchmark::DoNotOptimize(mp->replace(*sp, *rep, global, nullptr));
              st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * sp->text.size()));
            },
            t == Task::headline ? 3 : 0);
        break;
      }
      case Task::split:
        add_benchmark(row, e, [mp, sp](benchmark::State &st) {
          for (auto _ : st) benchmark::DoNotOptimize(mp->split(*sp, nullptr));
          st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * sp->text.size()));
        });
        break;
      case Task::makepat:
        break;
    }
  }
}

// ---- Differences in meaning, shown on probes ------------------------------------------------

struct Probe {
  const char *what;
  Pattern p;
  const char *subject;
  const Replacement *rep;  // null: a match
};

const Replacement kX{"x", false, ""};
const Replacement kDash{"-", false, ""};

const Probe kProbes[] = {
    {"alternation: awklib keeps the alternative that ends further (POSIX: leftmost-longest; "
     "PCRE2, RE2, std::regex: leftmost-first)",
     {"(ab|abcd)", "(ab|abcd)", nullptr},
     "abcde",
     nullptr},
    {"a closure gives back repetitions down to one, never to none", {"xa*a", "xa*a", "xa*a"}, "xa", nullptr},
    {"\"$\" alone never matches", {"$", "$", "$"}, "abc", nullptr},
    {"no attempt at the end of the subject", {"[0-9]*$", "[0-9]*$", "[0-9]*$"}, "abc", nullptr},
    {"an empty subject never matches", {"a*", "a*", "a*"}, "", nullptr},
    {"gsub: each search restarts as a subject of its own, so \"^\" matches again", {"^a", "^a", "^a"}, "aaab", &kX},
    {"gsub with a pattern that matches empty: nothing is tried at the end", {"x*", "x*", "x*"}, "abc", &kDash},
};

// A quoted text, built up in place (GCC 12 warns, wrongly, on "\"" + s + "\"").
std::string quoted(const std::string &s) {
  std::string q(1, '"');
  q += s;
  q += '"';
  return q;
}

std::string probe_answer(Matcher &m, const Subject &s, const Replacement *rep) {
  if (!rep) {
    Hit h = m.find(s);
    if (!h.found) return "no match";
    return quoted(s.text.substr(static_cast<std::size_t>(h.off), static_cast<std::size_t>(h.len))) + " at " +
           std::to_string(h.off);
  }
  std::string out;
  m.replace(s, *rep, true, &out);
  return quoted(out);
}

std::string md_escape(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '|') o += '\\';
    o += c;
  }
  return o;
}

std::string probes_markdown() {
  std::ostringstream o;
  o << "| difference | pattern | subject |";
  for (Engine e : kEngines) o << ' ' << engine_name(e) << " |";
  o << "\n|---|---|---|";
  for (Engine e : kEngines) (void)e, o << "---|";
  o << '\n';
  for (const Probe &pr : kProbes) {
    Subject s = make_subject("probe", pr.subject);
    o << "| " << md_escape(pr.what) << " | `" << md_escape(pr.p.awk) << "`"
      << (pr.rep ? " by `" + pr.rep->awk() + "`" : std::string()) << " | \"" << pr.subject << "\" |";
    for (Engine e : kEngines) {
      auto m = make_matcher(e, pr.p);
      o << ' ' << (m ? md_escape(probe_answer(*m, s, pr.rep)) : "—") << " |";
    }
    o << '\n';
  }
  return o.str();
}

// ---- Walks: every match of a pattern ------------------------------------------------------

struct WalkCell {
  enum State { absent, measured, cut, failed, differs, not_run } state = absent;
  Timing t;
  std::string why;    // why absent or failed
  bool seen = false;  // by a first pass
};
using WalkCells = std::map<Walker, WalkCell>;

Budget walk_budget;
// What was not measured and why, a line each: of the walks, of the words.
std::vector<std::string> walk_notes, word_notes;

// "80000" as "80,000".
std::string grouped(long n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ms_text(double ms) { return format_time(ms * 1e6); }

const char *state_name(WalkCell::State s) {
  switch (s) {
    case WalkCell::measured:
      return "measured";
    case WalkCell::cut:
      return "cut";
    case WalkCell::failed:
      return "fails";
    case WalkCell::differs:
      return "differs";
    case WalkCell::not_run:
      return "not run";
    case WalkCell::absent:
      return "absent";
  }
  return "?";
}

// Passes after the first time again the cells whose walk takes less than
// this, so that each cell's runs are spread over the whole benchmark and
// a moment when the machine is busy weighs less.
constexpr double kRetimeMs = 1000;
int walk_passes = 3;

bool retimed(const WalkCell &c) { return c.state == WalkCell::measured && c.t.ms < kRetimeMs; }

// Times a measured cell by one run more, keeping the fastest; the seconds
// it took.
double one_more(WalkCell &cell, Walk &walk, const std::string &s, const std::string &where,
                std::vector<std::string> &notes) {
  const Timing t = time_walk(Budget{1, walk_budget.seconds, walk_budget.deadline}, walk, s);
  if (!t.measured() || !t.tally.same(cell.t.tally)) {
    cell.state = WalkCell::differs;
    notes.push_back(where + " found other matches on a later pass: " + grouped(t.tally.matches) + " against " +
                    grouped(cell.t.tally.matches));
    return 0;
  }
  cell.t.ms = std::min(cell.t.ms, t.ms);
  ++cell.t.runs;
  return t.ms / 1e3;
}

// Times the cells of one walker again, a run of each in turn, so that
// cells compared with each other (a walk at n and at 2n) meet the same
// moments of the machine.
void retime(const std::vector<WalkCell *> &cells, Walker w, const WalkPattern &p,
            const std::vector<const std::string *> &subjects, const std::string &where,
            std::vector<std::string> &notes) {
  std::unique_ptr<Walk> walk = make_walk(w, p);
  if (!walk) return;
  double spent = 0;
  for (int run = 0; run < walk_budget.runs && spent < walk_budget.seconds; ++run)
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (retimed(*cells[i])) spent += one_more(*cells[i], *walk, *subjects[i], where, notes);
}

// Runs the walkers on one subject, the first of them the reference that the
// others' matches are checked against; the reference's count of matches. A
// walker that failed or ran out of time on a smaller subject (in skip) is
// not run again.
long walk_cells(WalkCells &cells, const std::vector<Walker> &walkers, const WalkPattern &p, const std::string &s,
                const std::string &label, std::vector<std::string> &notes, const WalkCells *skip = nullptr) {
  const Tally *ref = nullptr;
  for (Walker w : walkers) {
    WalkCell &cell = cells[w];
    const std::string where = label + ", " + walker_name(w);
    if (cell.seen) {  // a later pass
      retime({&cell}, w, p, {&s}, where, notes);
      continue;
    }
    cell.seen = true;
    if (skip && skip->count(w) && skip->at(w).state != WalkCell::measured) {
      cell.state = skip->at(w).state == WalkCell::absent ? WalkCell::absent : WalkCell::not_run;
      continue;
    }
    std::unique_ptr<Walk> walk = make_walk(w, p, &cell.why);
    if (!walk) {
      if (!skip) notes.push_back(where + ": " + cell.why);
      continue;
    }
    std::printf("  %s ...", where.c_str());
    std::fflush(stdout);
    cell.t = time_walk(walk_budget, *walk, s);
    const Tally &got = cell.t.tally;
    if (!cell.t.failure.empty()) {
      cell.state = WalkCell::failed;
      cell.why = cell.t.failure;
      notes.push_back(where + " fails: " + cell.why + ", after " + grouped(got.matches) +
                      (ref ? " of the " + grouped(ref->matches) : "") + " matches");
    } else if (got.cut) {
      cell.state = WalkCell::cut;  // the table says how far it went
    } else if (ref && !got.same(*ref)) {
      cell.state = WalkCell::differs;
      notes.push_back(where + " differs: " + grouped(got.matches) + " matches against " + grouped(ref->matches) +
                      (got.matches == ref->matches ? ", at other places" : ""));
    } else {
      cell.state = WalkCell::measured;
      if (!ref) ref = &cell.t.tally;
    }
    std::printf(" %s\n", cell.state == WalkCell::measured ? ms_text(cell.t.ms).c_str() : state_name(cell.state));
  }
  if (!ref)
    for (Walker w : walkers)
      if (cells[w].state == WalkCell::measured) return cells[w].t.tally.matches;
  return ref ? ref->matches : -1;
}

std::string walk_cell_text(const WalkCell &c, long matches) {
  switch (c.state) {
    case WalkCell::measured:
      return ms_text(c.t.ms);
    case WalkCell::cut:
      return "> " + ms_text(c.t.ms) + " (" + grouped(c.t.tally.matches) + " of " + grouped(matches) + ")";
    case WalkCell::failed:
      return "fails: " + md_escape(c.why.substr(0, c.why.find(" at offset")));
    case WalkCell::differs:
      return "differs";
    case WalkCell::not_run:
      return "not run";
    case WalkCell::absent:
      return "—";
  }
  return "";
}

// Nanoseconds per byte of the subject.
std::string per_byte(const WalkCell &c, std::size_t bytes) {
  if (c.state != WalkCell::measured) return "·";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", c.t.ms * 1e6 / static_cast<double>(bytes));
  return buf;
}

std::string ratio_text(const WalkCell &a, const WalkCell &b) {  // a's time over b's
  if (a.state != WalkCell::measured || b.state != WalkCell::measured) return "·";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a.t.ms / b.t.ms);
  return buf;
}

// A line a cell: table, pattern, subject, bytes, walker, ms (or the cell's
// state), runs, matches.
void walks_tsv(std::ostream &o, const char *table, const std::string &pattern, const std::string &subject,
               std::size_t bytes, const WalkCells &cells) {
  for (auto &[w, c] : cells) {
    o << table << '\t' << pattern << '\t' << subject << '\t' << bytes << '\t' << walker_name(w) << '\t';
    if (c.state == WalkCell::measured) {
      o << c.t.ms;
    } else {
      o << state_name(c.state);
    }
    o << '\t' << c.t.runs << '\t' << c.t.tally.matches << '\n';
  }
}

// The hard patterns and a common literal, each on a subject of n and of 2n.
struct WalkCase {
  const char *pattern;
  const char *what;  // the subject, after its size
  std::string (*make)(std::size_t);
  std::size_t n;
  bool in_mb;  // sizes shown in MB, else as a count
};

std::string run_of_a(std::size_t n) { return std::string(n, 'a'); }
std::string run_of_y(std::size_t n) { return std::string(n, 'y'); }

const WalkCase kWalkCases[] = {
    {"alice", "of log lines", log_text, 8u << 20, true},
    {"a(a*b)?", "a's", run_of_a, 80000, false},
    {"(a|aa)*b|a", "a's", run_of_a, 80000, false},
    {"y*y*x|y", "y's", run_of_y, 80000, false},
};

// The reference first.
const std::vector<Walker> kWalkers = {Walker::regex_find_all,   Walker::regex_matches, Walker::regex_find,
                                      Walker::classic_re_match, Walker::re2,           Walker::pcre2,
                                      Walker::pcre2_jit};
const Walker kWalkColumns[] = {Walker::regex_matches,    Walker::regex_find, Walker::regex_find_all,
                               Walker::classic_re_match, Walker::re2,        Walker::pcre2,
                               Walker::pcre2_jit};

struct WalkRow {
  std::string pattern, subject;
  std::size_t bytes = 0;
  long matches = -1;
  WalkCells cells;
};
std::vector<WalkRow> walk_rows;  // a case's two sizes side by side

// The first pass makes the rows; the later ones time each walker again at
// n and 2n in turn.
void run_walks(int pass) {
  std::printf("\nWalking every match, pass %d of %d:\n", pass + 1, walk_passes);
  for (std::size_t i = 0; i < std::size(kWalkCases); ++i) {
    const WalkCase &c = kWalkCases[i];
    const WalkPattern p = same_pattern(c.pattern);
    const std::string small = c.make(c.n), large = c.make(2 * c.n);
    if (pass == 0) {
      for (const std::string *s : {&small, &large}) {
        const std::size_t n = s->size();
        WalkRow row{c.pattern,
                    (c.in_mb ? std::to_string(n >> 20) + " MB" : grouped(static_cast<long>(n))) + " " + c.what,
                    n,
                    -1,
                    {}};
        row.matches = walk_cells(row.cells, kWalkers, p, *s, "`" + md_escape(c.pattern) + "` on " + row.subject,
                                 walk_notes, s == &large ? &walk_rows.back().cells : nullptr);
        walk_rows.push_back(std::move(row));
      }
      continue;
    }
    WalkRow &at_n = walk_rows[2 * i], &at_2n = walk_rows[2 * i + 1];
    for (Walker w : kWalkers) {
      if (!retimed(at_n.cells.at(w)) && !retimed(at_2n.cells.at(w))) continue;
      std::printf("  `%s`, %s at n and 2n again\n", c.pattern, walker_name(w));
      retime({&at_n.cells.at(w), &at_2n.cells.at(w)}, w, p, {&small, &large},
             "`" + md_escape(c.pattern) + "`, " + walker_name(w), walk_notes);
    }
  }
}

std::string walks_markdown() {
  std::ostringstream o;
  o << "#### Every match walked: the time of one walk\n\n| pattern | subject | matches |";
  for (Walker w : kWalkColumns) o << ' ' << walker_name(w) << " |";
  o << "\n|---|---|---:|";
  for (Walker w : kWalkColumns) (void)w, o << "---:|";
  o << '\n';
  for (std::size_t i = 0; i < walk_rows.size(); ++i) {
    const WalkRow &r = walk_rows[i];
    const bool larger = i % 2 == 1;
    o << "| " << (larger ? "" : "`" + md_escape(r.pattern) + "`") << " | " << r.subject << " | "
      << (r.matches >= 0 ? grouped(r.matches) : "·") << " |";
    for (Walker w : kWalkColumns) o << ' ' << walk_cell_text(r.cells.at(w), r.matches) << " |";
    o << '\n';
    if (!larger) continue;
    o << "| | 2n ÷ n | |";
    for (Walker w : kWalkColumns) o << ' ' << ratio_text(r.cells.at(w), walk_rows[i - 1].cells.at(w)) << " |";
    o << '\n';
  }
  return o.str();
}

// ---- Walks: long lists of words --------------------------------------------------------------

struct WordRow {
  std::size_t words = 0, pattern_bytes = 0, code_bytes = 0;  // code_bytes: makepat's, 0 when it refuses
  double compile_ms = -1;                                    // awk::Regex's
  long matches = -1;
  WalkCells cells;
};
std::vector<WordRow> dictionary_rows, five_letter_rows;
std::size_t word_text_bytes = 0;

// The first k words of list in row, made on the first pass.
void word_row(WordRow &row, const std::vector<std::string> &list, std::size_t k, const std::vector<Walker> &walkers,
              const std::string &text) {
  const std::vector<std::string> words(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k));
  const WalkPattern p = word_list(words);
  row.words = k;
  row.pattern_bytes = p.awk.size();
  char code[awk::PATSIZE];
  if (awk::makepat(p.awk.c_str(), code)) row.code_bytes = std::strlen(code);
  const double compile_ms =
      time_walk(walk_budget, [&](Tally &, const Deadline &) { return awk::Regex(p.awk).ok(); }).ms;
  if (row.compile_ms < 0 || compile_ms < row.compile_ms) row.compile_ms = compile_ms;
  row.matches = walk_cells(row.cells, walkers, p, text, grouped(static_cast<long>(k)) + " words", word_notes);
}

void run_words(int pass) {
  const std::vector<std::string> dictionary = syllable_words();
  std::vector<std::string> five;
  for (const std::string &w : dictionary)
    if (w.size() == 5) five.push_back(w);
  const std::string text = syllable_text(4u << 20);
  word_text_bytes = text.size();
  std::printf("\nLong lists of words on %s bytes, pass %d of %d:\n", grouped(static_cast<long>(text.size())).c_str(),
              pass + 1, walk_passes);
  const std::vector<Walker> peers = {Walker::regex_find_all, Walker::grep, Walker::re2, Walker::pcre2_jit};
  std::vector<Walker> with_gsub = peers;
  with_gsub.insert(with_gsub.begin() + 1, Walker::classic_gsub);
  const std::size_t dictionary_sizes[] = {64, 65, 100, 160, 1000, 10000}, five_letter_sizes[] = {64, 65, 100, 160};
  dictionary_rows.resize(std::size(dictionary_sizes));
  five_letter_rows.resize(std::size(five_letter_sizes));
  for (std::size_t i = 0; i < std::size(dictionary_sizes); ++i)
    word_row(dictionary_rows[i], dictionary, dictionary_sizes[i], peers, text);
  for (std::size_t i = 0; i < std::size(five_letter_sizes); ++i)
    word_row(five_letter_rows[i], five, five_letter_sizes[i], with_gsub, text);
}

std::string words_markdown() {
  std::ostringstream o;
  const std::size_t bytes = word_text_bytes;
  o << "#### k words joined by `|`: every match in " << bytes / (1 << 20) << " MB of text\n\n"
    << "| words | pattern | matches | awk::Regex compiled in | find_all | ns/byte | grep -F | find_all ÷ grep "
       "| RE2 | PCRE2 JIT |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const WordRow &r : dictionary_rows) {
    const WalkCell &ours = r.cells.at(Walker::regex_find_all), &grep = r.cells.at(Walker::grep);
    o << "| " << grouped(static_cast<long>(r.words)) << " | " << grouped(static_cast<long>(r.pattern_bytes)) << " B | "
      << grouped(r.matches) << " | " << ms_text(r.compile_ms) << " | " << walk_cell_text(ours, r.matches) << " | "
      << per_byte(ours, bytes) << " | " << walk_cell_text(grep, r.matches) << " | " << ratio_text(ours, grep) << " | "
      << walk_cell_text(r.cells.at(Walker::re2), r.matches) << " | "
      << walk_cell_text(r.cells.at(Walker::pcre2_jit), r.matches) << " |\n";
  }
  const WordRow &last = dictionary_rows.back();
  const WalkCell &ours = last.cells.at(Walker::regex_find_all), &grep = last.cells.at(Walker::grep);
  if (ours.state == WalkCell::measured && grep.state == WalkCell::measured) {
    const double r = ours.t.ms / grep.t.ms;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\nawk::Regex by %s words: %s, %.2f times grep -F's %s (the aim: at most 3 times): %s.\n",
                  grouped(static_cast<long>(last.words)).c_str(), ms_text(ours.t.ms).c_str(), r,
                  ms_text(grep.t.ms).c_str(), r <= 3 ? "met" : "**not met**");
    o << buf;
  }
  o << "\n#### The same with five-letter words, and gsub by `<&>` where the classic code holds the pattern\n\n"
    << "| words | pattern | makepat's code | matches | gsub | ns/byte | find_all | ns/byte | grep -F | RE2 | "
       "PCRE2 JIT |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const WordRow &r : five_letter_rows) {
    const WalkCell &gsub = r.cells.at(Walker::classic_gsub), &find_all = r.cells.at(Walker::regex_find_all);
    o << "| " << r.words << " | " << grouped(static_cast<long>(r.pattern_bytes)) << " B | "
      << (r.code_bytes ? grouped(static_cast<long>(r.code_bytes)) + " B" : "refused") << " | " << grouped(r.matches)
      << " | " << walk_cell_text(gsub, r.matches) << " | " << per_byte(gsub, bytes) << " | "
      << walk_cell_text(find_all, r.matches) << " | " << per_byte(find_all, bytes) << " | "
      << walk_cell_text(r.cells.at(Walker::grep), r.matches) << " | "
      << walk_cell_text(r.cells.at(Walker::re2), r.matches) << " | "
      << walk_cell_text(r.cells.at(Walker::pcre2_jit), r.matches) << " |\n";
  }
  return o.str();
}

// How the tables were timed, and what was not measured.
std::string notes_markdown(const std::vector<std::string> &notes) {
  std::ostringstream o;
  o << "\nEach time is the fastest of "
    << (walk_budget.runs > 1 ? "up to " + std::to_string(walk_budget.runs) + " runs" : "one run")
    << (walk_passes > 1 ? " in each of " + std::to_string(walk_passes) + " passes over the tables" : "")
    << " (no run more in a pass once they have taken " << walk_budget.seconds << " s";
  if (walk_passes > 1) o << "; the later passes only time the walks under " << kRetimeMs / 1000 << " s";
  o << "); a run stops after " << walk_budget.deadline << " s.";
  if (notes.empty()) {
    o << " Every engine found the reference's matches.\n";
  } else {
    o << " Not measured:\n\n";
    for (const std::string &n : notes) o << "- " << n << '\n';
  }
  return o.str();
}

// ---- Reporting ----------------------------------------------------------------------------

// Keeps, for every benchmark, the fastest of its runs in nanoseconds per call.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(OutputOptions o) : ConsoleReporter(o) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = by_name.find(r.run_name.function_name);
      if (it == by_name.end()) continue;
      double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      Cell &c = rows[it->second.first].cells[it->second.second];
      if (c.state != Cell::measured || ns < c.ns) c.ns = ns;
      c.state = Cell::measured;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string cell_text(const Cell &c) {
  switch (c.state) {
    case Cell::measured:
      return format_time(c.ns);
    case Cell::not_expressible:
      return "—";
    case Cell::differs:
      return "differs";
    case Cell::crashed:
      return "crashed";
    case Cell::unmeasured:
      return "·";
  }
  return "";
}

// A markdown table of the rows of task t, with the speed-up of awklib over
// the engine `over` (its time divided by awklib's).
std::string table(Task t, Engine over, bool show_mbs) {
  std::ostringstream o;
  std::vector<Engine> cols;
  for (Engine e : kEngines)
    if (t != Task::makepat || has_compile_step(e)) cols.push_back(e);
  const bool with_subject = t != Task::makepat;
  o << "| "
    << (t == Task::split                         ? "separator"
        : t == Task::match || t == Task::makepat ? "pattern"
                                                 : "edit")
    << (with_subject ? " | subject |" : " |");
  for (Engine e : cols) o << ' ' << engine_name(e) << " |";
  o << ' ' << engine_name(over) << " ÷ awklib |\n|---|" << (with_subject ? "---|" : "");
  for (std::size_t i = 0; i <= cols.size(); ++i) o << "---:|";
  o << '\n';
  double log_sum = 0;
  int n = 0, wins = 0;
  for (const Row &r : rows) {
    if (r.task != t) continue;
    o << "| `" << md_escape(r.pattern) << "` |" << (with_subject ? " " + r.subject + " |" : "");
    for (Engine e : cols) {
      auto it = r.cells.find(e);
      Cell c = it == r.cells.end() ? Cell{} : it->second;
      std::string text = cell_text(c);
      if (show_mbs && c.state == Cell::measured) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " (%.0f MB/s)", r.bytes / (c.ns / 1e9) / 1e6);
        text += buf;
      }
      o << ' ' << text << " |";
    }
    auto a = r.cells.find(Engine::awklib), b = r.cells.find(over);
    if (a != r.cells.end() && b != r.cells.end() && a->second.state == Cell::measured &&
        b->second.state == Cell::measured) {
      double ratio = b->second.ns / a->second.ns;
      log_sum += std::log(ratio);
      ++n;
      if (ratio >= 1) ++wins;
      char buf[32];
      std::snprintf(buf, sizeof buf, ratio >= 0.1 ? "%.2f" : "%.2g", ratio);
      o << ' ' << buf << " |\n";
    } else {
      o << " · |\n";
    }
  }
  if (n > 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "\n%s ÷ awklib: geometric mean %.2f over %d rows; awklib as fast or faster on %d of them.\n",
                  engine_name(over), std::exp(log_sum / n), n, wins);
    o << buf;
  }
  return o.str();
}

void write_outputs(const std::string &dir, const std::string &probes) {
  {
    std::ofstream tsv(dir + "/library.tsv");
    tsv << "task\tkind\tpattern\tsubject\tbytes\tengine\tns_per_call\n";
    for (const Row &r : rows)
      for (auto &[e, c] : r.cells) {
        tsv << task_name(r.task) << '\t' << r.kind << '\t' << r.pattern << '\t' << r.subject << '\t' << r.bytes << '\t'
            << engine_name(e) << '\t';
        if (c.state == Cell::measured) {
          tsv << c.ns;
        } else {
          tsv << cell_text(c);
        }
        tsv << '\n';
      }
  }
  std::ofstream md(dir + "/library.md");
  md << "#### gsub on 8 MB of text (fastest of 3 repetitions)\n\n" << table(Task::headline, Engine::lua, true);
  md << "\n#### match: time per call (the leftmost match)\n\n" << table(Task::match, Engine::pcre2, false);
  std::string spelled;
  for (const Case &c : kPatterns)
    if (c.p.lua && std::strcmp(c.p.lua, c.p.awk) != 0)
      spelled += std::string(spelled.empty() ? "" : ", ") + "`" + md_escape(shown(c.p.awk)) + "` as `" +
                 md_escape(shown(c.p.lua)) + "`";
  if (!spelled.empty()) md << "\nLua gets " << spelled << "; every other pattern is spelled the same.\n";
  md << "\n#### sub: time per call (the first match replaced)\n\n" << table(Task::sub, Engine::lua, false);
  md << "\n#### gsub: time per call (every match replaced)\n\n" << table(Task::gsub, Engine::lua, false);
  md << "\n#### split: time per call\n\n" << table(Task::split, Engine::lua, false);
  md << "\n#### makepat: compiling a pattern (and freeing it)\n\n" << table(Task::makepat, Engine::pcre2, false);
  md << "\n#### Where the answers differ (not measured)\n\n";
  if (disagreements.empty()) md << "None: every engine that can say a pattern gives awklib's answer.\n";
  for (auto &d : disagreements) md << "- " << md_escape(d) << '\n';
  md << "\n#### Differences in meaning, on small probes\n\n" << probes;
}

// The table of tasks by every engine, run through Google Benchmark; its
// outputs go to dir when dir is not empty.
void run_table(const std::string &dir) {
  static std::vector<Subject> subjects;
  subjects.reserve(4);
  subjects.push_back(make_subject("80 B", make_text(80, 1)));
  subjects.push_back(make_subject("1 KB", make_text(1024, 2)));
  subjects.push_back(make_subject("1 MB", make_text(1 << 20, 3)));
  static Subject big = make_subject("8 MB", make_text(8 << 20, 4));

  auto add_row = [](Task t, const char *kind, const char *pat, const Subject *s) {
    rows.push_back(Row{t, kind, shown(pat), s ? s->name : "", s ? s->text.size() : 0, {}});
    return rows.size() - 1;
  };

  std::printf("Checking every engine against awklib...\n");
  for (const Edit &e : kEdits)
    check_and_register(Task::headline, e.p, big, &e.r, add_row(Task::headline, e.kind, e.p.awk, &big));
  for (const Subject &s : subjects)
    for (const Case &c : kPatterns)
      check_and_register(Task::match, c.p, s, nullptr, add_row(Task::match, c.kind, c.p.awk, &s));
  for (Task t : {Task::sub, Task::gsub})
    for (const Subject &s : subjects)
      for (const Edit &e : kEdits) check_and_register(t, e.p, s, &e.r, add_row(t, e.kind, e.p.awk, &s));
  for (const Subject &s : subjects)
    for (const Case &c : kSeparators)
      check_and_register(Task::split, c.p, s, nullptr, add_row(Task::split, c.kind, c.p.awk, &s));
  for (const Case &c : kPatterns) {
    std::size_t row = add_row(Task::makepat, c.kind, c.p.awk, nullptr);
    for (Engine e : kEngines) {
      if (!has_compile_step(e)) continue;
      if (!make_matcher(e, c.p)) {
        rows[row].cells[e].state = Cell::not_expressible;
        continue;
      }
      const Pattern *p = &c.p;
      add_benchmark(row, e, [e, p](benchmark::State &st) {
        for (auto _ : st) benchmark::DoNotOptimize(compile_once(e, *p));
      });
    }
  }

  if (disagreements.empty()) {
    std::printf("All engines agree with awklib wherever they can say the pattern.\n");
  } else {
    std::printf("Not measured (the answers differ, awklib's first, or the engine failed):\n");
    for (auto &d : disagreements) std::printf("  %s\n", d.c_str());
  }
  std::string probes = probes_markdown();
  std::printf("\nDifferences in meaning, on small probes:\n%s\n", probes.c_str());
  std::fflush(stdout);

  using benchmark::ConsoleReporter;
  Collector reporter(isatty(1) ? ConsoleReporter::OO_Defaults : ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (!dir.empty()) write_outputs(dir, probes);
}

const char kUsage[] =
    "usage: library [--out DIR] [--parts table,walks,words] [--walk-runs N] [--walk-passes P] [--walk-limit S] "
    "[Google Benchmark flags]\n";

int run(int argc, char **argv) {
  std::string out_dir, parts = "table,walks,words";
  std::vector<char *> args{argv[0]};
  bool min_time_given = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--out") == 0 && has_value) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--parts") == 0 && has_value) {
      parts = argv[++i];
    } else if (std::strcmp(argv[i], "--walk-runs") == 0 && has_value) {
      walk_budget.runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--walk-passes") == 0 && has_value) {
      walk_passes = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--walk-limit") == 0 && has_value) {
      walk_budget.deadline = std::max(0.1, std::atof(argv[++i]));
    } else {
      if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) min_time_given = true;
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (min_time_given) min_time = 0;  // 0 leaves the flag in charge
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto wants = [&](const char *part) {
    return ("," + parts + ",").find(std::string(",") + part + ",") != std::string::npos;
  };

  awk::awk_init();
  if (wants("table")) run_table(out_dir);
  for (int pass = 0; pass < walk_passes; ++pass) {
    if (wants("walks")) run_walks(pass);
    if (wants("words")) run_words(pass);
  }
  const std::string walks = wants("walks") ? walks_markdown() + notes_markdown(walk_notes) : "";
  const std::string words = wants("words") ? words_markdown() + notes_markdown(word_notes) : "";
  std::printf("\n%s\n%s", walks.c_str(), words.c_str());
  if (!out_dir.empty() && (wants("walks") || wants("words"))) {
    std::ofstream tsv(out_dir + "/walks.tsv");
    tsv << "table\tpattern\tsubject\tbytes\tengine\tms\truns\tmatches\n";
    for (const WalkRow &r : walk_rows) walks_tsv(tsv, "walks", r.pattern, r.subject, r.bytes, r.cells);
    for (const WordRow &r : dictionary_rows)
      walks_tsv(tsv, "words", std::to_string(r.words) + " words", "4 MB", word_text_bytes, r.cells);
    for (const WordRow &r : five_letter_rows)
      walks_tsv(tsv, "five-letter words", std::to_string(r.words) + " words", "4 MB", word_text_bytes, r.cells);
    if (wants("walks")) std::ofstream(out_dir + "/walks.md") << walks;
    if (wants("words")) std::ofstream(out_dir + "/words.md") << words;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  run_with_stack(kStack, [&] { status = run(argc, argv); });
  return status;
}
