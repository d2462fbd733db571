// awk::Regex (regex.h): the compiled pattern, its analysis and every call's
// search state kept apart, so that calls share nothing they write.
//
// A Regex holds its compiled code and the analysis of it (program.h), made
// once by the constructor and never changed (copies share them). Each call
// makes its own search state (a MatchState over a Scratch on its stack),
// runs the same search as the classic interface (search.h) and turns what
// it finds into offsets. Nothing here reads or writes the classic
// interface's globals or caches; the compiler and the escapes of templates
// are read without _re_ptr (compile_pattern, decode_escape).
#include <awk/regex.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"
#include "search.h"

namespace awk {

struct Regex::Compiled {
  char code[PATSIZE];
  Program program;
};

namespace {

const Tuning kTuning{};  // the library's own: a constant, only read

// A subject as the searches need it: its text up to its first NUL, and that
// NUL after it. A C string or a std::string has it in place; a view that
// holds no NUL is copied, as nothing may be read past its end.
class Text {
 public:
  explicit Text(const char *s) : p_(s) {}
  explicit Text(const std::string &s) : p_(s.c_str()) {}
  explicit Text(std::string_view s) {
    if (const void *nul = std::memchr(s.data(), '\0', s.size())) {
      p_ = s.data();
      nul_ = static_cast<const char *>(nul);
    } else {
      copy_.assign(s.data(), s.size());
      p_ = copy_.c_str();
      nul_ = p_ + copy_.size();
    }
  }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;

  const char *begin() const { return p_; }
  const char *nul() const { return nul_; }  // when known, else null
  // The place of offset from, or null when the text ends before it.
  const char *at(std::size_t from) const {
    if (nul_) return from <= static_cast<std::size_t>(nul_ - p_) ? p_ + from : nullptr;
    return strnlen(p_, from) == from ? p_ + from : nullptr;
  }

 private:
  std::string copy_;
  const char *p_ = nullptr;
  const char *nul_ = nullptr;
};

// The search state of one call: what the matcher learns in one search
// serves the next over the same text. It is made only when the strategy
// needs the matcher.
class Searcher {
 public:
  Searcher(const Program &p, const Text &t) : p_(p), t_(t), nul_(t.nul()) {}
  Searcher(const Searcher &) = delete;
  Searcher &operator=(const Searcher &) = delete;

  // The leftmost match at or after from, in a search that began at start
  // ("^" holds there only). Nothing, and failed(), when the heap ran out.
  Span find(const char *from, const char *start) {
    if (!needs_matcher(p_, kTuning)) return scan(p_, from, nul_);
    if (!ms_) {
      scratch_.emplace();
      ms_.emplace(*scratch_, kTuning);
      ms_->begin(t_.begin(), p_.has_begin, nul_);
    }
    return search(*ms_, p_, from, start);
  }
  bool failed() const { return ms_ && ms_->out_of_memory; }

 private:
  const Program &p_;
  const Text &t_;
  const char *nul_;  // the text's NUL, once known
  std::optional<Scratch> scratch_;
  std::optional<MatchState> ms_;
};

// A growing result: a string grown by doubling, its bytes after size()
// spare, so that each piece is written without a check per byte; taken()
// hands the string over whole.
class Out {
 public:
  std::size_t size() const { return n_; }
  // Room for n more bytes: where to write them.
  char *extend(std::size_t n) {
    if (n_ + n > s_.size()) s_.resize(std::max(2 * s_.size(), n_ + n + 256));
    char *w = &s_[n_];
    n_ += n;
    return w;
  }
  void add(const char *p, std::size_t n) {
    if (n > 0) std::memcpy(extend(n), p, n);
  }
  // Room for n bytes in all, made at once.
  void reserve(std::size_t n) {
    if (n > s_.size()) s_.resize(n);
  }
  std::string &taken() {
    s_.resize(n_);
    return s_;
  }

 private:
  std::string s_;
  std::size_t n_ = 0;
};

// A template made ready for many matches: its bytes with the escapes
// decoded, and where the match goes ("&") among them, as a shape: a byte
// of the template, or the match.
class Template {
 public:
  explicit Template(std::string_view t) {
    const char *p = t.data(), *end = t.data() + t.size();
    while (p < end && *p != '\0') {
      const char c = *p++;
      if (c == '&') {
        add('\0', true);
      } else if (c != '\\') {
        add(c, false);
      } else if (const char e = decode_escape(p, end)) {  // an escape giving the byte 0 adds nothing
        add(e, false);
      }
    }
  }
  bool plain() const { return amps_ == 0; }
  // The bytes, when plain.
  const std::string &text() const { return bytes_; }

  // The length of the expansion against a match of len bytes.
  std::size_t size(std::size_t len) const { return bytes_.size() - amps_ + amps_ * len; }
  // Writes the expansion against the len bytes at found at w (size(len) bytes).
  void write(char *w, const char *found, std::size_t len) const {
    const char *b = bytes_.data(), *m = is_match_.data();
    for (std::size_t i = 0, n = bytes_.size(); i < n; ++i) {
      if (m[i]) {
        w = copy_short(w, found, len);
      } else {
        *w++ = b[i];
      }
    }
  }
  // Appends the expansion against the len bytes at found.
  void expand(const char *found, std::size_t len, Out &out) const { write(out.extend(size(len)), found, len); }

 private:
  void add(char c, bool match) {
    bytes_ += c;
    is_match_ += static_cast<char>(match);
    amps_ += match;
  }
  std::string bytes_, is_match_;
  std::size_t amps_ = 0;
};

Match offsets(const Text &t, Span m) { return Match{static_cast<std::size_t>(m.at - t.begin()), m.length()}; }

std::optional<Match> find_in(const Program &p, const Text &t, std::size_t from) {
  const char *c = t.at(from);
  if (!c) return std::nullopt;
  Searcher s(p, t);
  const Span m = s.find(c, t.begin());
  if (s.failed()) throw std::bad_alloc();
  if (!m) return std::nullopt;
  return offsets(t, m);
}

// Every match from the start as gsub finds them, with "^" at the start only.
std::vector<Match> all_in(const Program &p, const Text &t) {
  std::vector<Match> found;
  Searcher s(p, t);
  for (const char *c = t.begin(); *c != '\0';) {
    const Span m = s.find(c, t.begin());
    if (!m) break;
    found.push_back(offsets(t, m));
    c = m.end;
    if (m.length() == 0) ++c;  // after an empty match, the next character is stepped over
  }
  if (s.failed()) throw std::bad_alloc();
  return found;
}

// The fields as split gives them, with no limit on their number.
std::vector<std::string> fields_of(const Program *p, const Text &t) {
  std::vector<std::string> fields;
  const char *c = t.begin();
  if (!p) {  // a pattern that does not compile never matches
    if (*c != '\0') fields.emplace_back(c);
    return fields;
  }
  Searcher s(*p, t);
  // Moves c past every separator that starts right at it; the last search's
  // match.
  auto skip_separators = [&](const char *&at) {
    for (;;) {
      const Span m = s.find(at, at);
      if (s.failed()) throw std::bad_alloc();
      if (m.at != at || m.length() == 0) return m;
      at = m.end;
    }
  };
  while (*c != '\0') {
    const Span m = skip_separators(c);
    if (*c == '\0') break;
    // The field runs to the next separator; after a separator that matched
    // nothing at the cursor, it is one character long.
    const char *stop = !m ? c + std::strlen(c) : m.at == c ? c + 1 : m.at;
    fields.emplace_back(c, static_cast<std::size_t>(stop - c));
    c = stop;
  }
  return fields;
}

}  // namespace

// ---- Life -------------------------------------------------------------------------

Regex::Regex(std::string_view pattern) : pattern_(pattern.substr(0, pattern.find('\0'))) {
  auto c = std::make_shared<Compiled>();
  if (!compile_pattern(pattern_, c->code, &error_)) return;
  analyze(c->code, c->program);
  compiled_ = std::move(c);
}

Regex::Regex(const Regex &) = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(const Regex &) = default;
Regex &Regex::operator=(Regex &&) noexcept = default;
Regex::~Regex() = default;

// ---- Finding ----------------------------------------------------------------------

std::optional<Match> Regex::find(const char *subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_->program, Text(subject), from) : std::nullopt;
}
std::optional<Match> Regex::find(const std::string &subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_->program, Text(subject), from) : std::nullopt;
}
std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_->program, Text(subject), from) : std::nullopt;
}

std::vector<Match> Regex::find_all(const char *subject) const {
  return compiled_ ? all_in(compiled_->program, Text(subject)) : std::vector<Match>{};
}
std::vector<Match> Regex::find_all(const std::string &subject) const {
  return compiled_ ? all_in(compiled_->program, Text(subject)) : std::vector<Match>{};
}
std::vector<Match> Regex::find_all(std::string_view subject) const {
  return compiled_ ? all_in(compiled_->program, Text(subject)) : std::vector<Match>{};
}

Regex::Iterator::Iterator(const Regex *re, const char *text) : re_(re), text_(text) {
  if (re_->compiled_) find(0);
}

void Regex::Iterator::find(std::size_t from) {
  done_ = true;
  if (text_[from] == '\0') return;
  const Text t(text_);
  Searcher s(re_->compiled_->program, t);
  const Span m = s.find(text_ + from, text_);
  if (s.failed()) throw std::bad_alloc();
  if (!m) return;
  match_ = offsets(t, m);
  done_ = false;
}

Regex::Iterator &Regex::Iterator::operator++() {
  if (!done_) find(match_.end() + (match_.length == 0 ? 1 : 0));
  return *this;
}

// ---- Replacing ----------------------------------------------------------------------

int Regex::replace(std::string &str, std::string_view tmpl) const {
  if (!compiled_) return -1;
  try {
    const Text t(str);
    Searcher s(compiled_->program, t);
    const Span m = s.find(t.begin(), t.begin());
    if (s.failed()) return -1;
    if (!m) return 0;
    const Template expand(tmpl);
    const std::size_t n = expand.size(m.length());
    char few[256];  // most expansions are short: built here, else on the heap
    std::string many(n > sizeof few ? n : 0, '\0');
    char *w = n > sizeof few ? many.data() : few;
    expand.write(w, m.at, m.length());
    str.replace(static_cast<std::size_t>(m.at - t.begin()), m.length(), w, n);
    return 1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int Regex::replace_all(std::string &str, std::string_view tmpl) const {
  if (!compiled_) return -1;
  try {
    const Template expand(tmpl);
    const std::size_t text = std::strlen(str.c_str());
    // Runs of one character by a plain template no longer than them, or one
    // character by another: edited where they lie, as gsub does (the edits
    // read and write only the text), which beats building the result.
    if (compiled_->program.literal_run && expand.plain()) {
      const int n = replace_literal(compiled_->program, expand.text().c_str(), str.data(), text + 1);
      if (n >= 0) {
        str.erase(std::strlen(str.c_str()), text - std::strlen(str.c_str()));
        return n;
      }
    }
    // As gsub: the result is built apart from the text, which every search
    // reads as it was after the last match.
    const Text t(str);
    Out out;
    Searcher s(compiled_->program, t);
    int n = 0;
    const char *m = t.begin();
    while (const Span f = s.find(m, m)) {
      if (n == 0) out.reserve(text + text / 8 + 64);  // most results are about the text's size
      out.add(m, static_cast<std::size_t>(f.at - m));
      expand.expand(f.at, f.length(), out);
      ++n;
      m = f.end;
      if (f.length() == 0) out.add(m++, 1);  // an empty match: keep the next character
    }
    if (s.failed()) return -1;
    if (n == 0) return 0;
    out.add(m, static_cast<std::size_t>(t.begin() + text - m));
    if (text == str.size()) {
      str.swap(out.taken());  // no NUL and bytes after it to keep: the result is the string
    } else {
      str.replace(0, text, out.taken());
    }
    return n;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// ---- Fields -------------------------------------------------------------------------

std::vector<std::string> Regex::split(const char *subject) const {
  return fields_of(compiled_ ? &compiled_->program : nullptr, Text(subject));
}
std::vector<std::string> Regex::split(const std::string &subject) const {
  return fields_of(compiled_ ? &compiled_->program : nullptr, Text(subject));
}
std::vector<std::string> Regex::split(std::string_view subject) const {
  return fields_of(compiled_ ? &compiled_->program : nullptr, Text(subject));
}

}  // namespace awk
