// The engines behind bench::Matcher. Every engine gets what it needs ready
// before a call (a compiled pattern, reusable match data, the subject already
// in the Lua state), so that a call measures the search and the edit.
#include "peers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>

#include <poll.h>
#include <pthread.h>
#include <regex.h>
#include <sys/wait.h>
#include <unistd.h>

// Must be defined before pcre2.h is included: it maps the unsuffixed names, such as pcre2_compile,
// to the 8-bit functions, which read a std::string's bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <lua.hpp>

#include <awk/awklib.h>
#include <awk/regex.h>

namespace bench {

const char *engine_name(Engine e) {
  switch (e) {
    case Engine::awklib:
      return "awklib";
    case Engine::awklib_re:
      return "awklib re_";
    case Engine::awklib_regex:
      return "awk::Regex";
    case Engine::lua:
      return "Lua 5.4";
    case Engine::pcre2:
      return "PCRE2";
    case Engine::pcre2_jit:
      return "PCRE2 JIT";
    case Engine::re2:
      return "RE2";
    case Engine::posix:
      return "POSIX regexec";
    case Engine::stdregex:
      return "std::regex";
  }
  // Reached only by a value outside the enumerators, since each of them has a case above.
  return "?";
}

std::string Replacement::awk() const { return std::string(before) + (whole ? "&" : "") + after; }
std::string Replacement::lua() const { return std::string(before) + (whole ? "%0" : "") + after; }

std::string describe(const Hit &h) {
  if (!h.found) return "no match";
  return "at " + std::to_string(h.off) + " length " + std::to_string(h.len);
}

// ---- Lua ------------------------------------------------------------------------

namespace {

// The chunk, compiled once: the two library functions called directly, and a
// split written the way a Lua program would, on string.find.
const char kLuaChunk[] = R"lua(
local find, sub = string.find, string.sub
local function split(s, sep)
  local t, n, i, len = {}, 0, 1, #s
  while i <= len do
    local a, b = find(s, sep, i)
    if a == i and b >= a then  -- a separator at the cursor
      i = b + 1
    else
      local e  -- the field's last byte
      if not a then e = len elseif a == i then e = i else e = a - 1 end
      n = n + 1
      t[n] = sub(s, i, e)
      if not a then break end
      i = e + 1
    end
  end
  return n, t
end
return string.find, string.gsub, split
)lua";

// Holds the interpreter and registry references to the three functions the chunk returns. A
// reference is an integer key that keeps its value from being collected while it sits off the
// stack.
struct LuaState {
  lua_State *L;
  int find = LUA_NOREF, gsub = LUA_NOREF, split = LUA_NOREF;
  LuaState() {
    L = luaL_newstate();
    luaL_openlibs(L);
    // Loading only pushes the chunk as a function; the call runs it and leaves its three results.
    // If either step fails, the error message is on top of the stack instead.
    if (luaL_loadstring(L, kLuaChunk) != LUA_OK || lua_pcall(L, 0, 3, 0) != LUA_OK) {
      std::fprintf(stderr, "bench: Lua chunk: %s\n", lua_tostring(L, -1));
      std::exit(1);
    }
    // luaL_ref pops the top of the stack, so the references are taken in the reverse of the
    // chunk's return order. Changing one order without the other would swap the functions.
    split = luaL_ref(L, LUA_REGISTRYINDEX);
    gsub = luaL_ref(L, LUA_REGISTRYINDEX);
    find = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  // Passes the length, so zero bytes in s survive. Lua makes its own copy, and luaL_ref pops it
  // again, which leaves the stack as it was.
  int ref(const std::string &s) {
    lua_pushlstring(L, s.data(), s.size());
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }
  void get(int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }
};

// One state, built on first use, serves the Lua matchers and make_subject. They share its stack,
// so each call has to pop what it leaves there, and two threads must not use it at once.
LuaState &lua() {
  static LuaState state;
  return state;
}

class LuaMatcher : public Matcher {
 public:
  explicit LuaMatcher(const char *pat) : pat_(lua().ref(pat)) {}

  Hit find(const Subject &s) override {
    LuaState &l = lua();
    l.get(l.find);
    l.get(s.lua_ref);
    l.get(pat_);
    // Asking for two results fixes the stack layout: a failed find returns one nil, which is
    // padded to two, and captures after the two positions are dropped.
    lua_call(l.L, 2, 2);
    Hit h;
    if (!lua_isnil(l.L, -2)) {
      long a = static_cast<long>(lua_tointeger(l.L, -2)), b = static_cast<long>(lua_tointeger(l.L, -1));
      // Lua's positions start at 1 and the end is inclusive. Finding "ell" in "hello" gives a = 2,
      // b = 4, hence offset 1 and length 3; an empty match has b = a - 1, hence length 0.
      h = Hit{true, a - 1, b - a + 1};
    }
    lua_pop(l.L, 2);
    return h;
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    LuaState &l = lua();
    // The template is rebuilt only when the address of r changes, so a Replacement must keep its
    // contents for as long as a matcher is used with it.
    if (&r != rep_for_) {
      // Gives the old template's registry slot back, so that switching replacements does not pile
      // up strings in the state.
      if (rep_ != LUA_NOREF) luaL_unref(l.L, LUA_REGISTRYINDEX, rep_);
      rep_ = l.ref(r.lua());
      rep_for_ = &r;
    }
    l.get(l.gsub);
    l.get(s.lua_ref);
    l.get(pat_);
    l.get(rep_);
    // gsub's optional fourth argument limits the number of replacements; without it all matches
    // are replaced. The argument count in the call has to follow.
    if (!global) lua_pushinteger(l.L, 1);
    lua_call(l.L, global ? 3 : 4, 2);
    long n = static_cast<long>(lua_tointeger(l.L, -1));
    if (out) {
      std::size_t len = 0;
      // The pointer belongs to the Lua string and holds only while that string is reachable, so
      // the bytes are copied before the pop below.
      const char *t = lua_tolstring(l.L, -2, &len);
      out->assign(t, len);
    }
    lua_pop(l.L, 2);
    return n;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    LuaState &l = lua();
    l.get(l.split);
    l.get(s.lua_ref);
    l.get(pat_);
    lua_call(l.L, 2, 2);
    // The chunk's split returns the count first and the table second, so the count is at -2 and
    // the table stays at -1 for the loop.
    long n = static_cast<long>(lua_tointeger(l.L, -2));
    if (out) {
      out->clear();
      for (long i = 1; i <= n; ++i) {
        lua_rawgeti(l.L, -1, i);
        std::size_t len = 0;
        const char *t = lua_tolstring(l.L, -1, &len);
        out->emplace_back(t, len);
        // Removes the field just copied, so that the table is at -1 again for the next
        // lua_rawgeti.
        lua_pop(l.L, 1);
      }
    }
    lua_pop(l.L, 2);
    return n;
  }

 private:
  int pat_;
  int rep_ = LUA_NOREF;
  const Replacement *rep_for_ = nullptr;
};

// ---- Shared loops for the engines that find from an offset -------------------------

// Splits [0, len) of s with find(start, &b, &e), awklib's way.
template <class Find>
long split_loop(const std::string &s, Find &&find, std::vector<std::string> *out) {
  if (out) out->clear();
  const std::size_t len = s.size();
  std::size_t pos = 0, b = 0, e = 0;
  long n = 0;
  while (pos < len) {
    bool found = find(pos, &b, &e);
    // A non-empty match at the cursor yields no field, which is how leading, trailing and repeated
    // separators vanish. With "a,,b" and ",", the cursor takes "a", skips bytes 1 and 2 one at a
    // time, then takes "b": two fields.
    if (found && b == pos && e > b) {  // a separator at the cursor
      pos = e;
      continue;
    }
    // Three cases: no match makes the rest the last field; an empty match at the cursor makes a
    // field of one byte, so the loop advances; otherwise the field ends where the match begins.
    std::size_t end = !found ? len : b == pos ? pos + 1 : b;
    ++n;
    if (out) out->emplace_back(s, pos, end - pos);
    if (!found) break;
    // Moves to the start of the separator, not past it; the next round finds it at the cursor and
    // skips it there.
    pos = end;
  }
  return n;
}

// Replaces with find(start, &b, &e) into buf; the count.
template <class Find>
long replace_loop(const std::string &s, const Replacement &r, bool global, Find &&find, std::string &buf) {
  buf.clear();
  const std::size_t len = s.size();
  std::size_t pos = 0, b = 0, e = 0;
  long n = 0;
  // The bound is inclusive so that an empty match at the very end of the subject is still found
  // and replaced.
  while (pos <= len && find(pos, &b, &e)) {
    buf.append(s, pos, b - pos);
    buf.append(r.before);
    if (r.whole) buf.append(s, b, e - b);
    buf.append(r.after);
    ++n;
    // An empty match would be found again at the same place, so the byte after it is copied and
    // the cursor steps over it. An empty pattern with "-" turns "ab" into "-a-b-", three
    // replacements; pos then is 3, past len, and ends the loop.
    if (e == b) {
      if (b < len) buf.push_back(s[b]);
      pos = b + 1;
    } else {
      pos = e;
    }
    if (!global) break;
  }
  // Copies what follows the last match, or the whole subject when nothing matched. The test also
  // keeps pos = len + 1, left by an empty match at the end, out of the subtraction.
  if (pos < len) buf.append(s, pos, len - pos);
  return n;
}

// ---- awklib ----------------------------------------------------------------------

// The classic calls take the pattern as text (TextForm) or compiled once by
// makepat (CompiledForm); the matcher below is the same for both.
struct TextForm {
  explicit TextForm(const char *re) : re(re) {}
  const char *match(const char *s) const { return awk::match(s, re); }
  int sub(const char *t, std::string &w) const { return awk::sub(re, t, w); }
  int gsub(const char *t, std::string &w) const { return awk::gsub(re, t, w); }
  int split(const char *s, char **a, int n) const { return awk::split(s, a, n, re); }
  // Only the pointer is kept, so the pattern text has to outlive the matcher.
  const char *re;
};

struct CompiledForm {
  // The result is not looked at here because make_matcher has already compiled the same text and
  // refuses a pattern that fails.
  explicit CompiledForm(const char *re) { awk::makepat(re, code); }
  const char *match(const char *s) const { return awk::re_match(s, code); }
  int sub(const char *t, std::string &w) const { return awk::re_sub(code, t, w); }
  int gsub(const char *t, std::string &w) const { return awk::re_gsub(code, t, w); }
  int split(const char *s, char **a, int n) const { return awk::re_split(s, a, n, code); }
  char code[awk::PATSIZE] = {};
};

// Form supplies match, sub, gsub and split with the same signatures in both variants, so the
// choice between text and compiled pattern is made at compile time and adds no branch to a
// measured call.
template <class Form>
class AwkClassicMatcher : public Matcher {
 public:
  explicit AwkClassicMatcher(const char *re) : form_(re) {}
  ~AwkClassicMatcher() override {
    // Releases the field strings that split left in the table. Slots that were not filled are
    // null, which free accepts.
    for (char *p : table_) std::free(p);
  }

  Hit find(const Subject &s) override {
    const char *f = form_.match(s.text.c_str());
    if (!f) return Hit{};
    // match itself returns only a pointer; the position and length are read from awklib's
    // variables at once, before another match can change them.
    return Hit{true, awk::RSTART, awk::RLENGTH};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    if (&r != rep_for_) {
      rep_ = r.awk();
      rep_for_ = &r;
    }
    // sub and gsub edit their target in place, so they get a copy and the subject stays intact for
    // the next call. Reusing work_ keeps its capacity between calls.
    work_.assign(s.text);
    long n = global ? form_.gsub(rep_.c_str(), work_) : form_.sub(rep_.c_str(), work_);
    if (out) *out = work_;
    return n;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    // A field takes at least one byte, so there are at most size() of them, and they are stored
    // from index 1. A text of 3 bytes gets 5 slots, of which 1 to 3 can hold fields.
    const std::size_t slots = s.text.size() + 2;  // room for every field
    // The table only grows, and new slots start as null so that the destructor can free each entry
    // whether or not it was used.
    if (table_.size() < slots) table_.resize(slots, nullptr);
    long n = form_.split(s.text.c_str(), table_.data(), static_cast<int>(slots));
    if (out) {
      out->clear();
      for (long i = 1; i <= n; ++i) out->emplace_back(table_[i]);
    }
    return n;
  }

 private:
  Form form_;
  std::string rep_, work_;
  const Replacement *rep_for_ = nullptr;
  std::vector<char *> table_;
};

// The same through an awk::Regex, made once.
class AwkRegexMatcher : public Matcher {
 public:
  explicit AwkRegexMatcher(const char *re) : re_(re) {}
  bool ok() const { return re_.ok(); }

  Hit find(const Subject &s) override {
    const std::optional<awk::Match> m = re_.find(s.text);
    if (!m) return Hit{};
    return Hit{true, static_cast<long>(m->start), static_cast<long>(m->length)};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    if (&r != rep_for_) {
      rep_ = r.awk();
      rep_for_ = &r;
    }
    work_.assign(s.text);
    long n = global ? re_.replace_all(work_, rep_) : re_.replace(work_, rep_);
    if (out) *out = work_;
    return n;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    std::vector<std::string> fields = re_.split(s.text);
    if (out) *out = std::move(fields);
    // Once the fields have been moved to out, the local vector no longer has the count, so the
    // size is taken from whichever vector holds them.
    return static_cast<long>(out ? out->size() : fields.size());
  }

 private:
  awk::Regex re_;
  std::string rep_, work_;
  const Replacement *rep_for_ = nullptr;
};

// ---- PCRE2 ---------------------------------------------------------------------

class Pcre2Matcher : public Matcher {
 public:
  // A failure leaves code_ null, which is what ok() reports, with the reason in *why. Destroying
  // such an object is fine, as PCRE2's free functions accept null.
  Pcre2Matcher(const char *re, bool jit, std::string *why) : jit_(jit) {
    int err = 0;
    PCRE2_SIZE at = 0;
    // PCRE2_DOTALL lets a dot match a newline, in line with set_dot_nl for RE2 below.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, PCRE2_DOTALL, &err, &at, nullptr);
    if (!code_) {
      if (why) *why = "does not compile: " + message(err);
      return;
    }
    if (jit_) {
      int rc = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
      // Without JIT code the pattern is given up altogether, rather than timed through the
      // interpreter under the JIT engine's name; exec also relies on the code being there when
      // jit_ is set.
      if (rc != 0) {
        if (why) *why = "JIT unavailable: " + message(rc);
        pcre2_code_free(code_);
        code_ = nullptr;
        return;
      }
    }
    // Sized for the pattern's groups and made once, so that find, split and replace allocate no
    // match data of their own.
    md_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Pcre2Matcher() override {
    pcre2_match_data_free(md_);
    pcre2_code_free(code_);
  }
  bool ok() const { return code_ != nullptr; }

  Hit find(const Subject &s) override {
    std::size_t b, e;
    if (!exec(s.text, 0, &b, &e)) return Hit{};
    return Hit{true, static_cast<long>(b), static_cast<long>(e - b)};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    if (&r != rep_for_) {
      rep_ = std::string(r.before) + (r.whole ? "$0" : "") + r.after;
      rep_for_ = &r;
    }
    // With the overflow option a buffer that is too small still makes PCRE2 work out the length
    // needed and store it in outlen, which the retry below depends on.
    std::uint32_t opts = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | (global ? PCRE2_SUBSTITUTE_GLOBAL : 0);
    // A first guess that spares most calls the retry: a subject of 100 bytes needs at least 101,
    // and a smaller buffer grows to 264.
    if (buf_.size() < s.text.size() + 1) buf_.resize(s.text.size() * 2 + 64);
    for (;;) {
      // Capacity on the way in, result length on the way out, so it has to be set again for each
      // attempt.
      PCRE2_SIZE outlen = buf_.size();
      // One call serves both engines: pcre2_substitute matches through pcre2_match, which uses JIT
      // code when the pattern has it.
      int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(s.text.data()), s.text.size(), 0, opts, md_,
                                nullptr, reinterpret_cast<PCRE2_SPTR>(rep_.data()), rep_.size(),
                                reinterpret_cast<PCRE2_UCHAR *>(buf_.data()), &outlen);
      if (rc == PCRE2_ERROR_NOMEMORY) {
        buf_.resize(outlen + 1);
        continue;
      }
      // The result is -1 with the reason in last_error, and out is left untouched. On success rc
      // is the number of replacements, 0 when nothing matched.
      if (rc < 0) {
        last_error = message(rc);
        return -1;
      }
      if (out) out->assign(buf_.data(), outlen);
      return rc;
    }
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    return split_loop(
        s.text, [&](std::size_t at, std::size_t *b, std::size_t *e) { return exec(s.text, at, b, e); }, out);
  }

 private:
  static std::string message(int code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(code, text, sizeof text);
    return reinterpret_cast<char *>(text);
  }
  // Searches from at but passes the whole subject, so anchors and lookbehind see what comes before
  // the start. False means no match or an error; only an error sets last_error.
  bool exec(const std::string &s, std::size_t at, std::size_t *b, std::size_t *e) {
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(s.data());
    int rc = jit_ ? pcre2_jit_match(code_, subject, s.size(), at, 0, md_, nullptr)
                  : pcre2_match(code_, subject, s.size(), at, 0, md_, nullptr);
    if (rc < 0) {
      if (rc != PCRE2_ERROR_NOMATCH) last_error = message(rc);
      return false;
    }
    // The first pair of the vector bounds the whole match. It lives in md_ and the next match
    // overwrites it, so both values are copied out.
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md_);
    *b = ov[0];
    *e = ov[1];
    return true;
  }

  bool jit_;
  pcre2_code *code_ = nullptr;
  pcre2_match_data *md_ = nullptr;
  std::string rep_;
  const Replacement *rep_for_ = nullptr;
  std::vector<char> buf_;
};

// ---- RE2 -------------------------------------------------------------------------

RE2::Options re2_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as the others
  o.set_dot_nl(true);
  // A pattern that fails is reported through *why, so RE2 need not log it as well.
  o.set_log_errors(false);
  // 256 << 20 is 268,435,456 bytes. The budget covers the compiled program and the DFA's cached
  // states; when it is short, RE2 has to flush states or fall back to slower matching.
  o.set_max_mem(256 << 20);
  return o;
}

class Re2Matcher : public Matcher {
 public:
  Re2Matcher(const char *re, std::string *why) : re_(re, re2_options()) {
    if (!re_.ok() && why) *why = "does not compile: " + re_.error();
  }
  bool ok() const { return re_.ok(); }

  Hit find(const Subject &s) override {
    std::size_t b, e;
    if (!exec(s.text, 0, &b, &e)) return Hit{};
    return Hit{true, static_cast<long>(b), static_cast<long>(e - b)};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    if (&r != rep_for_) {
      // The C++ literal "\\0" is backslash and zero, RE2's notation for the whole match in a
      // rewrite string.
      rep_ = std::string(r.before) + (r.whole ? "\\0" : "") + r.after;
      rep_for_ = &r;
    }
    work_.assign(s.text);
    // Replace reports only whether it replaced something, which becomes a count of 1 or 0;
    // GlobalReplace returns the count itself.
    long n = global ? RE2::GlobalReplace(&work_, re_, rep_) : (RE2::Replace(&work_, re_, rep_) ? 1 : 0);
    if (out) *out = work_;
    return n;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    return split_loop(
        s.text, [&](std::size_t at, std::size_t *b, std::size_t *e) { return exec(s.text, at, b, e); }, out);
  }

 private:
  bool exec(const std::string &s, std::size_t at, std::size_t *b, std::size_t *e) {
    re2::StringPiece text(s), m;
    // Asks for one submatch, the whole match, so RE2 need not locate the groups. m is a view into
    // text, which is why subtracting the data pointers gives the offset.
    if (!re_.Match(text, at, text.size(), RE2::UNANCHORED, &m, 1)) return false;
    *b = static_cast<std::size_t>(m.data() - text.data());
    *e = *b + m.size();
    return true;
  }

  RE2 re_;
  std::string rep_, work_;
  const Replacement *rep_for_ = nullptr;
};

// ---- POSIX regcomp/regexec ---------------------------------------------------------

class PosixMatcher : public Matcher {
 public:
  PosixMatcher(const char *re, std::string *why) {
    int rc = regcomp(&re_, re, REG_EXTENDED);
    // Remembered for the destructor too: regfree may be called only on a pattern that regcomp
    // accepted.
    ok_ = rc == 0;
    if (!ok_ && why) {
      char text[256];
      regerror(rc, &re_, text, sizeof text);
      *why = std::string("does not compile: ") + text;
    }
  }
  ~PosixMatcher() override {
    if (ok_) regfree(&re_);
  }
  bool ok() const { return ok_; }

  Hit find(const Subject &s) override {
    std::size_t b, e;
    if (!exec(s.text, 0, &b, &e)) return Hit{};
    return Hit{true, static_cast<long>(b), static_cast<long>(e - b)};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    auto find = [&](std::size_t at, std::size_t *b, std::size_t *e) { return exec(s.text, at, b, e); };
    // regexec only searches, so the edit is made by replace_loop, which calls exec once per match.
    long n = replace_loop(s.text, r, global, find, buf_);
    if (out) *out = buf_;
    return n;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    return split_loop(
        s.text, [&](std::size_t at, std::size_t *b, std::size_t *e) { return exec(s.text, at, b, e); }, out);
  }

 private:
  // REG_STARTEND: the subject's length is given, so no call measures it.
  bool exec(const std::string &s, std::size_t at, std::size_t *b, std::size_t *e) {
    regmatch_t m[1];
    // The array is both input and output: it carries the range to search into regexec and comes
    // back with the match, as offsets from the start of the string, not from at.
    m[0].rm_so = static_cast<regoff_t>(at);
    m[0].rm_eo = static_cast<regoff_t>(s.size());
    // Past the start of the subject REG_NOTBOL keeps ^ from matching at the cursor, which would
    // otherwise count as the beginning of a line.
    if (regexec(&re_, s.c_str(), 1, m, REG_STARTEND | (at > 0 ? REG_NOTBOL : 0)) != 0) return false;
    *b = static_cast<std::size_t>(m[0].rm_so);
    *e = static_cast<std::size_t>(m[0].rm_eo);
    return true;
  }

  regex_t re_{};
  bool ok_ = false;
  std::string buf_;
};

// ---- std::regex ----------------------------------------------------------------------

class StdMatcher : public Matcher {
 public:
  StdMatcher(const char *re, std::string *why) {
    try {
      // std::regex reports a bad pattern by throwing, so ok_ becomes true only after the
      // assignment has succeeded.
      re_ = std::regex(re, std::regex::ECMAScript);
      ok_ = true;
    } catch (const std::regex_error &e) {
      if (why) *why = std::string("does not compile: ") + e.what();
    }
  }
  bool ok() const { return ok_; }

  Hit find(const Subject &s) override {
    std::size_t b, e;
    if (!exec(s.text, 0, &b, &e)) return Hit{};
    return Hit{true, static_cast<long>(b), static_cast<long>(e - b)};
  }

  long replace(const Subject &s, const Replacement &r, bool global, std::string *out) override {
    if (&r != rep_for_) {
      rep_ = std::string(r.before) + (r.whole ? "$&" : "") + r.after;
      rep_for_ = &r;
    }
    // regex_replace does not count its replacements.
    std::string result;
    auto flags = global ? std::regex_constants::match_default : std::regex_constants::format_first_only;
    std::regex_replace(std::back_inserter(result), s.text.begin(), s.text.end(), re_, rep_, flags);
    if (out) *out = std::move(result);
    return -1;
  }

  long split(const Subject &s, std::vector<std::string> *out) override {
    return split_loop(
        s.text, [&](std::size_t at, std::size_t *b, std::size_t *e) { return exec(s.text, at, b, e); }, out);
  }

 private:
  bool exec(const std::string &s, std::size_t at, std::size_t *b, std::size_t *e) {
    std::smatch m;
    // match_prev_avail says that the byte before the start exists and may be read, so a search
    // from the middle is judged in its context, for instance at a word boundary.
    auto flags = at > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
    if (!std::regex_search(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(), m, re_, flags)) return false;
    *b = at + static_cast<std::size_t>(m.position(0));
    *e = *b + static_cast<std::size_t>(m.length(0));
    return true;
  }

  std::regex re_;
  bool ok_ = false;
  std::string rep_;
  const Replacement *rep_for_ = nullptr;
};

}  // namespace

// ---- Factory and one-shot compiles -----------------------------------------------------

Subject make_subject(std::string name, std::string text) {
  Subject s{std::move(name), std::move(text), -1};
  // Lua keeps its own copy of the text, so changing text afterwards would leave the Lua matcher
  // working on the old bytes.
  s.lua_ref = lua().ref(s.text);
  return s;
}

std::unique_ptr<Matcher> make_matcher(Engine e, const Pattern &p, std::string *why) {
  switch (e) {
    case Engine::awklib: {
      char code[awk::PATSIZE];
      // A trial compile into a scratch buffer, since the classic matcher has no way of saying that
      // its pattern failed.
      if (!awk::makepat(p.awk, code)) {
        if (why) *why = "does not compile";
        return nullptr;
      }
      return std::make_unique<AwkClassicMatcher<TextForm>>(p.awk);
    }
    case Engine::awklib_re: {
      char code[awk::PATSIZE];
      if (!awk::makepat(p.awk, code)) {
        if (why) *why = "does not compile";
        return nullptr;
      }
      return std::make_unique<AwkClassicMatcher<CompiledForm>>(p.awk);
    }
    case Engine::awklib_regex: {
      auto m = std::make_unique<AwkRegexMatcher>(p.awk);
      if (!m->ok()) {
        // The matcher keeps its Regex private, so the pattern is compiled once more to fetch the
        // message; this costs time only on the failure path.
        if (why) *why = "does not compile: " + awk::Regex(p.awk).error().message;
        return nullptr;
      }
      return m;
    }
    case Engine::lua:
      if (!p.lua) {
        if (why) *why = "not a Lua pattern";
        return nullptr;
      }
      return std::make_unique<LuaMatcher>(p.lua);
    case Engine::pcre2:
    case Engine::pcre2_jit: {
      auto m = std::make_unique<Pcre2Matcher>(p.ere, e == Engine::pcre2_jit, why);
      // The constructor has already filled *why; returning null here destroys the half-made
      // matcher.
      if (!m->ok()) return nullptr;
      return m;
    }
    case Engine::re2: {
      auto m = std::make_unique<Re2Matcher>(p.ere, why);
      if (!m->ok()) return nullptr;
      return m;
    }
    case Engine::posix: {
      auto m = std::make_unique<PosixMatcher>(p.ere, why);
      if (!m->ok()) return nullptr;
      return m;
    }
    case Engine::stdregex: {
      auto m = std::make_unique<StdMatcher>(p.ere, why);
      if (!m->ok()) return nullptr;
      return m;
    }
  }
  return nullptr;
}

// awklib_re compiles with the same makepat as awklib, so it is left out together with Lua.
// compile_once returns false for both, which makes this the way to tell "no such step" from "does
// not compile".
bool has_compile_step(Engine e) { return e != Engine::lua && e != Engine::awklib_re; }

bool compile_once(Engine e, const Pattern &p) {
  switch (e) {
    case Engine::awklib: {
      char code[awk::PATSIZE];
      return awk::makepat(p.awk, code) != nullptr;
    }
    case Engine::awklib_regex:
      return awk::Regex(p.awk).ok();
    case Engine::awklib_re:
    case Engine::lua:
      return false;
    case Engine::pcre2:
    case Engine::pcre2_jit: {
      int err = 0;
      PCRE2_SIZE at = 0;
      pcre2_code *c =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.ere), PCRE2_ZERO_TERMINATED, PCRE2_DOTALL, &err, &at, nullptr);
      if (!c) return false;
      // The JIT pass counts only for the JIT engine; for plain PCRE2 the test stops at its first
      // half. The code is freed in either case.
      bool ok = e == Engine::pcre2 || pcre2_jit_compile(c, PCRE2_JIT_COMPLETE) == 0;
      pcre2_code_free(c);
      return ok;
    }
    case Engine::re2: {
      RE2 re(p.ere, re2_options());
      return re.ok();
    }
    case Engine::posix: {
      regex_t re;
      if (regcomp(&re, p.ere, REG_EXTENDED) != 0) return false;
      regfree(&re);
      return true;
    }
    case Engine::stdregex:
      try {
        std::regex re(p.ere, std::regex::ECMAScript);
        return true;
      } catch (const std::regex_error &) {
        return false;
      }
  }
  return false;
}

// ---- Threads and children ------------------------------------------------------------

void run_with_stack(std::size_t bytes, const std::function<void()> &fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // A lambda without captures converts to the plain function pointer pthread_create wants; fn
  // travels as the void pointer and gets its const back inside.
  auto call = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  if (pthread_create(&t, &attr, call, const_cast<std::function<void()> *>(&fn)) != 0) {
    std::perror("bench: pthread_create");
    std::exit(1);
  }
  // fn is passed by address, so the caller's object must stay alive until the thread ends. The
  // join ensures that, and makes what fn wrote visible to the caller.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

Isolated run_isolated(const std::function<std::string()> &fn, unsigned seconds) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("bench: pipe");
    std::exit(1);
  }
  // The child inherits a copy of the stdio buffers; text still pending in them could come out
  // twice if fn flushed in the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench: fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(fds[0]);
    // An inherited handler or an ignored SIGALRM would defeat the time limit; with the default
    // action the alarm ends the child, and the parent sees the signal.
    std::signal(SIGALRM, SIG_DFL);
    if (seconds) alarm(seconds);
    std::string out;
    run_with_stack(kStack, [&] { out = fn(); });
    for (std::size_t done = 0; done < out.size();) {
      // A pipe may take only part of a large string, so the loop goes on from the bytes already
      // written.
      ssize_t w = write(fds[1], out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    // Leaves without running exit handlers or static destructors and without flushing stdio, all
    // of which belong to the parent.
    _exit(0);
  }
  // As long as the parent held a write end, read would not report the end of the data and the loop
  // below would wait forever.
  close(fds[1]);
  Isolated r;
  char buf[4096];
  for (;;) {
    // The pipe is drained before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it to exit.
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that exits with another status, as when run_with_stack cannot start its thread, has ok
  // false and signal 0; one that ran out of time has signal set to SIGALRM.
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

std::string format_time(double ns) {
  char buf[32];
  // Values under a microsecond are rounded to whole nanoseconds. The larger units keep three
  // significant digits without trailing zeros: 4,500,000 ns gives "4.5 ms".
  if (ns < 1e3) {
    std::snprintf(buf, sizeof buf, "%.0f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.3g µs", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(buf, sizeof buf, "%.3g ms", ns / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.3g s", ns / 1e9);
  }
  return buf;
}

// ---- Text ------------------------------------------------------------------------------

std::string make_text(std::size_t n, unsigned seed) {
  static const char *const words[] = {
      "the",   "of",    "and",     "to",      "in",       "is",      "that",    "it",    "was",    "for",   "on",
      "are",   "with",  "as",      "his",     "they",     "at",      "be",      "this",  "from",   "have",  "or",
      "by",    "one",   "had",     "not",     "but",      "what",    "all",     "were",  "when",   "we",    "there",
      "can",   "an",    "your",    "which",   "their",    "said",    "if",      "do",    "will",   "each",  "about",
      "how",   "up",    "out",     "them",    "then",     "she",     "many",    "some",  "so",     "these", "would",
      "other", "into",  "has",     "more",    "her",      "two",     "like",    "him",   "see",    "time",  "could",
      "no",    "make",  "than",    "first",   "been",     "its",     "who",     "now",   "people", "my",    "made",
      "over",  "did",   "down",    "only",    "way",      "find",    "use",     "may",   "water",  "long",  "little",
      "very",  "after", "words",   "called",  "just",     "where",   "most",    "know",  "colour", "color", "cats",
      "dogs",  "birds", "Running", "Singing", "Thinking", "Morning", "box",     "axe",   "six",    "fox",   "exactly",
      "lazy",  "quick", "brown",   "jumps",   "shop",     "church",  "thought", "chair", "shine",  "Paris", "London",
      "Oslo",  "Anna",  "Bob"};
  static const char punct[] = ",.;:!?";
  std::mt19937 rng(seed);
  // A plain remainder instead of a standard distribution, whose results may differ between
  // libraries; mt19937's own sequence is fixed by the standard. Adding, dropping or reordering a
  // draw changes all the text after it.
  auto pick = [&](unsigned k) { return static_cast<unsigned>(rng() % k); };
  std::string t;
  t.reserve(n + 64);
  bool sentence_start = true;
  // Appends a separator and a word at a time until the size is reached, so it may overshoot; the
  // callers cut the text back to the exact length.
  auto add_words = [&](std::size_t until) {
    while (t.size() < until) {
      if (!t.empty()) {
        unsigned r = pick(100);
        // Of 100 draws, 80 give one space, 12 a run of 2 to 6 spaces and 8 a tab.
        if (r < 80) {
          t += ' ';
        } else if (r < 92) {
          t.append(2 + pick(5), ' ');
        } else {
          t += '\t';
        }
      }
      unsigned r = pick(100);
      std::string w;
      if (r < 6) {
        // Six draws in 100 give a number: 0 to 2 one below 100, 3 to 5 one below 100,000.
        w = std::to_string(pick(r < 3 ? 100 : 100000));
      } else {
        w = words[pick(sizeof words / sizeof *words)];
        if (sentence_start && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
      }
      sentence_start = false;
      t += w;
      if (pick(100) < 12) {
        // The - 1 leaves out the literal's terminating zero, which would otherwise be drawn as a
        // seventh mark.
        char p = punct[pick(sizeof punct - 1)];
        t += p;
        sentence_start = p == '.' || p == '!' || p == '?';
      }
    }
  };
  // " needle " takes 8 bytes and " 2024" 5, so n - 14 leaves room for both and one byte between.
  // For n = 1000 the result is 900; for n = 28 nine tenths would be 25, so 14 is used.
  const std::size_t needle_at = n >= 28 ? std::min(n * 9 / 10, n - 14) : 0;
  if (n >= 28) {
    t = "The";
    add_words(needle_at);
    // Cuts off the overshoot, in the middle of a word if need be, so that the needle's leading
    // space falls exactly at needle_at.
    t.resize(needle_at);
    t += " needle ";
  }
  add_words(n >= 5 ? n - 5 : n);
  // Cut to n - 5, the text reaches exactly n with the five bytes of " 2024": 995 + 5 for n = 1000.
  // Below 5 bytes there is no room for the digits, and the text is simply cut to n.
  t.resize(n >= 5 ? n - 5 : n);
  if (n >= 5) t += " 2024";
  return t;
}

}  // namespace bench
