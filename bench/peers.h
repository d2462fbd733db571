// The engines the library is measured against, behind one small interface:
// find the leftmost match, replace the first or every match by a template,
// split into fields. awklib itself is one of them, through its text forms
// (match, sub, gsub, split), so that every engine does the same work.
//
// Each engine gets the pattern in its own syntax: awklib's, an extended
// regular expression (PCRE2, RE2, POSIX regcomp with REG_EXTENDED and
// std::regex's ECMAScript grammar all read the patterns used here the same
// way), and a Lua pattern where Lua can say it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// awklib_re is awklib through its re_ forms, on the pattern compiled once
// with makepat; awklib_regex through an awk::Regex (find, replace_all,
// split).
enum class Engine { awklib, awklib_re, awklib_regex, lua, pcre2, pcre2_jit, re2, posix, stdregex };
inline constexpr Engine kEngines[] = {Engine::awklib, Engine::awklib_re, Engine::awklib_regex,
                                      Engine::lua,    Engine::pcre2,     Engine::pcre2_jit,
                                      Engine::re2,    Engine::posix,     Engine::stdregex};
const char *engine_name(Engine e);

// A pattern in each syntax; lua is null when Lua patterns cannot say it.
struct Pattern {
  const char *awk;
  const char *ere;
  const char *lua;
};

// A replacement: before, the whole match (when whole), after. Kept free of
// every engine's special characters, so each builds its template from it.
struct Replacement {
  const char *before;
  bool whole;
  const char *after;
  std::string awk() const;  // "<&>"
  std::string lua() const;  // "<%0>"
};

// A subject, registered once with the Lua state so that a call passes a
// reference, not a copy.
struct Subject {
  std::string name;
  std::string text;
  int lua_ref = -1;
};
Subject make_subject(std::string name, std::string text);

struct Hit {
  bool found = false;
  long off = 0;
  long len = 0;
  bool operator==(const Hit &o) const { return found == o.found && (!found || (off == o.off && len == o.len)); }
};
std::string describe(const Hit &h);

// A compiled pattern of one engine.
class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual Hit find(const Subject &s) = 0;
  // Replaces every match (or the first, when !global); the number of
  // replacements (-1: the engine does not count them). The result goes to
  // out when out is not null.
  virtual long replace(const Subject &s, const Replacement &r, bool global, std::string *out) = 0;
  // Splits into fields as awklib's split does: separators before the first
  // field, after the last and in runs are skipped. The number of fields; the
  // fields go to out when out is not null.
  virtual long split(const Subject &s, std::vector<std::string> *out) = 0;

  std::string last_error;  // the engine's complaint about the last call, if any
};

// Null when the engine cannot say the pattern or does not compile it; why
// goes to *why when why is not null.
std::unique_ptr<Matcher> make_matcher(Engine e, const Pattern &p, std::string *why = nullptr);

// Compiles and frees the pattern once (makepat for awklib); false when it
// does not compile or the engine has no compile step (Lua).
bool compile_once(Engine e, const Pattern &p);
bool has_compile_step(Engine e);

// Runs fn in a thread with a stack of the given size and waits for it.
void run_with_stack(std::size_t bytes, const std::function<void()> &fn);
inline constexpr std::size_t kStack = 8u << 20;  // a normal 8 MB stack

// Runs fn in a forked child (itself on an 8 MB stack), with a time limit in
// seconds (0: none). fn's string goes back to the parent. The result says
// how the child ended.
struct Isolated {
  bool ok = false;     // the child returned normally
  int signal = 0;      // the signal that ended it (SIGALRM on time out)
  std::string output;  // what fn returned
};
Isolated run_isolated(const std::function<std::string()> &fn, unsigned seconds);

// A time in nanoseconds as "85 ns", "1.23 µs", "4.5 ms", "1.20 s".
std::string format_time(double ns);

// Deterministic text: words, numbers, punctuation, runs of blanks and tabs,
// "needle" once at nine tenths, digits at the very end; exactly n bytes, no
// newline.
std::string make_text(std::size_t n, unsigned seed);

}  // namespace bench
