// awk::Regex (regex.h): the engine's face for threads and for patterns of
// any size.
//
// A Regex holds the program its pattern compiles to in the engine's mode
// (compile.cpp: no size limits, the byte 0 a character), made once by the
// constructor and never changed (copies share it). Each call runs the
// engine (search.h, engine.h) on a search state of its own, over the
// subject as a span, and turns what it finds into offsets; a walk keeps one
// search state from match to match. Nothing here reads or writes the
// classic interface's globals or caches.
#include <awk/regex.h>

#include <cstring>
#include <new>

#include "engine.h"
#include "internal.h"

namespace awk {

struct Regex::Compiled {
  Program program;
};

namespace {

const Tuning kTuning{};  // the library's own: a constant, only read

Match offsets(const char *text, Span m) { return Match{static_cast<std::size_t>(m.at - text), m.length()}; }

PatternError moved_from() {
  PatternError e;
  e.code = PatternError::kMovedFrom;
  e.message = "moved from";  // short enough not to allocate
  return e;
}

// A subject as the engine takes it: a span.
struct View {
  const char *p;
  std::size_t n;
};
View view(const char *s) { return View{s, std::strlen(s)}; }
View view(const std::string &s) { return View{s.data(), s.size()}; }
View view(std::string_view s) { return View{s.data(), s.size()}; }

// The search of a loop of find calls in this thread: kept while each call
// resumes where the last one's match ended, in the same subject (same
// place, same size) with the same program, which it keeps alive.
struct FindLoop {
  std::shared_ptr<const void> keep;
  const Program *program = nullptr;
  const char *text = nullptr;
  std::size_t size = 0, resume = 0;
  Scratch scratch;  // kept from loop to loop: a call that starts afresh allocates nothing
  std::optional<Search> search;
  void forget() {
    search.reset();
    if (keep) keep.reset();
    program = nullptr;
  }
};
thread_local FindLoop find_loop;

// Keep is the caller's pointer to its compiled pattern, taken by reference
// as it is: kept (and so copied) only while a walk may go on.
template <class Keep>
std::optional<Match> find_in(const Keep &keep, const Program &p, View v, std::size_t from) {
  if (from > v.n) return std::nullopt;
  if (!needs_matcher(p, kTuning)) {  // a scan learns nothing to keep
    const char *end = v.p + v.n;
    const Span m = scan(p, v.p + from, end);
    return m ? std::optional<Match>(offsets(v.p, m)) : std::nullopt;
  }
  FindLoop &loop = find_loop;
  if (!(loop.search && loop.program == &p && loop.text == v.p && loop.size == v.n && loop.resume == from)) {
    loop.search.emplace(p, v.p, v.p + v.n, &loop.scratch, kTuning);
    loop.program = &p;
    loop.text = v.p;
    loop.size = v.n;
  }
  const Span m = loop.search->find(v.p + from, v.p);
  if (loop.search->failed()) {
    loop.forget();
    throw std::bad_alloc();
  }
  if (!m) {  // the walk is over: what it learnt goes
    loop.forget();
    return std::nullopt;
  }
  // Kept only while a walk may go on: the caller's Regex holds it during
  // the call.
  if (loop.keep != keep) loop.keep = keep;
  loop.resume = static_cast<std::size_t>(m.end - v.p) + (m.length() == 0 ? 1 : 0);
  return offsets(v.p, m);
}

// Every match from the start as gsub finds them, with "^" at the start only.
std::vector<Match> all_in(const Program &p, View v) {
  std::vector<Match> found;
  Search s(p, v.p, v.p + v.n, nullptr, kTuning);
  for (const char *c = v.p; !s.at_end(c);) {
    const Span m = s.find(c, v.p);
    if (!m) break;
    found.push_back(offsets(v.p, m));
    c = m.end;
    if (m.length() == 0) ++c;  // after an empty match, the next character is stepped over
  }
  if (s.failed()) throw std::bad_alloc();
  return found;
}

// A program of nothing: the fields of a pattern that did not compile.
const Program &never() {
  static const Program p;
  return p;
}

std::vector<std::string> fields_of(const Program &p, View v) {
  std::vector<std::string> fields;
  Search s(p, v.p, v.p + v.n, nullptr, kTuning);
  Fields walk(s);
  while (const Span f = walk.next()) fields.emplace_back(f.at, f.length());
  if (walk.failed()) throw std::bad_alloc();
  return fields;
}

// The edits in place of the classic face, where they give what building
// the result gives: a string of characters by a plain template no longer
// than it, in a text and template that hold no byte 0 (the edits stop at
// it). The count, or -1 when they do not apply.
int edited_in_place(const Program &p, std::string &str, std::string_view tmpl) {
  if (p.literal_len <= 0 || tmpl.find('\0') != std::string_view::npos || tmpl.size() >= 256) return -1;
  if (std::strlen(str.c_str()) != str.size()) return -1;
  char plain[256];
  std::memcpy(plain, tmpl.data(), tmpl.size());
  plain[tmpl.size()] = '\0';
  const int n = replace_literal(p, plain, str.data(), str.size() + 1);
  if (n >= 0) str.resize(std::strlen(str.c_str()));
  return n;
}

}  // namespace

// ---- Life -------------------------------------------------------------------------

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  auto c = std::make_shared<Compiled>();
  if (!compile_program(pattern_, c->program, &error_)) return;
  compiled_ = std::move(c);
}

Regex::Regex(const Regex &) = default;
Regex &Regex::operator=(const Regex &) = default;
Regex::~Regex() = default;

Regex::Regex(Regex &&o) noexcept
    : pattern_(std::move(o.pattern_)), error_(std::move(o.error_)), compiled_(std::move(o.compiled_)) {
  o.error_ = moved_from();
}

Regex &Regex::operator=(Regex &&o) noexcept {
  if (this != &o) {
    pattern_ = std::move(o.pattern_);
    error_ = std::move(o.error_);
    compiled_ = std::move(o.compiled_);
    o.error_ = moved_from();
  }
  return *this;
}

// ---- Finding ----------------------------------------------------------------------

std::optional<Match> Regex::find(const char *subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_, compiled_->program, view(subject), from) : std::nullopt;
}
std::optional<Match> Regex::find(const std::string &subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_, compiled_->program, view(subject), from) : std::nullopt;
}
std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
  return compiled_ ? find_in(compiled_, compiled_->program, view(subject), from) : std::nullopt;
}

std::vector<Match> Regex::find_all(const char *subject) const {
  return compiled_ ? all_in(compiled_->program, view(subject)) : std::vector<Match>{};
}
std::vector<Match> Regex::find_all(const std::string &subject) const {
  return compiled_ ? all_in(compiled_->program, view(subject)) : std::vector<Match>{};
}
std::vector<Match> Regex::find_all(std::string_view subject) const {
  return compiled_ ? all_in(compiled_->program, view(subject)) : std::vector<Match>{};
}

// ---- Walks ---------------------------------------------------------------------------

struct WalkState {
  WalkState(std::shared_ptr<const void> keep, const Program &p, const char *text, std::size_t size)
      : keep(std::move(keep)), text(text), search(p, text, text + size, nullptr, kTuning), fields(search) {}
  std::shared_ptr<const void> keep;  // the program
  const char *text;
  Search search;
  Fields fields;
};

Regex::Range Regex::matches(const char *subject) const & { return Range(compiled_, subject, std::strlen(subject)); }

Regex::Iterator::Iterator(const std::shared_ptr<const Compiled> &compiled, const char *text, std::size_t size) {
  if (!compiled) return;
  walk_ = std::make_shared<WalkState>(compiled, compiled->program, text, size);
  next(0);
}

void Regex::Iterator::next(std::size_t from) {
  done_ = true;
  Search &s = walk_->search;
  const char *c = walk_->text + from;
  if (s.at_end(c) || c > s.end()) return;
  const Span m = s.find(c, walk_->text);
  if (s.failed()) throw std::bad_alloc();
  if (!m) return;
  match_ = offsets(walk_->text, m);
  done_ = false;
}

Regex::Iterator &Regex::Iterator::operator++() {
  if (!done_) next(match_.end() + (match_.length == 0 ? 1 : 0));
  return *this;
}

Regex::FieldRange Regex::fields(const char *subject) const & {
  return FieldRange(compiled_, subject, std::strlen(subject));
}

Regex::FieldIterator::FieldIterator(const std::shared_ptr<const Compiled> &compiled, const char *text,
                                    std::size_t size) {
  const Program &p = compiled ? compiled->program : never();
  walk_ = std::make_shared<WalkState>(compiled, p, text, size);
  ++*this;
}

Regex::FieldIterator &Regex::FieldIterator::operator++() {
  done_ = true;
  if (!walk_) return *this;
  const Span f = walk_->fields.next();
  if (walk_->fields.failed()) throw std::bad_alloc();
  if (!f) return *this;
  field_ = std::string_view(f.at, f.length());
  done_ = false;
  return *this;
}

// ---- Replacing ----------------------------------------------------------------------

namespace {

// Per thread, the template of the last replace or replace_all and the
// result of the last replace_all, kept so that short calls do not go to the
// heap; a result of more than kKept bytes is given back after its call.
struct Replacing {
  Template t;
  Out out;
  static constexpr std::size_t kKept = std::size_t{1} << 16;
  void trim() {
    if (out.capacity() > kKept) out.release();
  }
};
thread_local Replacing replacing;

}  // namespace

int Regex::replace(std::string &str, std::string_view tmpl) const {
  if (!compiled_) return -1;
  try {
    Search s(compiled_->program, str.data(), str.data() + str.size(), nullptr, kTuning);
    const Span m = first_match(s);
    if (s.failed()) return -1;
    if (!m) return 0;
    Template &t = replacing.t;
    if (!t.build(tmpl.data(), tmpl.size(), Template::Mode::engine)) return -1;
    const std::size_t n = t.size(m.length());
    if (n == SIZE_MAX) return -1;
    char few[256];  // most expansions are short: built here, else on the heap
    std::string many(n > sizeof few ? n : 0, '\0');
    char *w = n > sizeof few ? many.data() : few;
    t.write(w, m.at, m.length());
    str.replace(static_cast<std::size_t>(m.at - str.data()), m.length(), w, n);
    return 1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int Regex::replace_all(std::string &str, std::string_view tmpl, std::size_t limit) const {
  if (!compiled_) return -1;
  try {
    const Program &p = compiled_->program;
    if (kTuning.shortcuts && str.size() <= limit) {
      const int n = edited_in_place(p, str, tmpl);
      if (n >= 0) return n;
    }
    Replacing &r = replacing;
    if (!r.t.build(tmpl.data(), tmpl.size(), Template::Mode::engine)) return -1;
    Search s(p, str.data(), str.data() + str.size(), nullptr, kTuning);
    r.out.reset(limit);
    const long n = replace_matches(s, r.t, Limits{}, r.out);
    if (n > 0 && n <= INT32_MAX) str.assign(r.out.data(), r.out.size());
    r.trim();
    if (n < 0 || n > INT32_MAX) return -1;
    return static_cast<int>(n);
  } catch (const std::bad_alloc &) {
    replacing.trim();
    return -1;
  }
}

// ---- Fields -------------------------------------------------------------------------

std::vector<std::string> Regex::split(const char *subject) const {
  return fields_of(compiled_ ? compiled_->program : never(), view(subject));
}
std::vector<std::string> Regex::split(const std::string &subject) const {
  return fields_of(compiled_ ? compiled_->program : never(), view(subject));
}
std::vector<std::string> Regex::split(std::string_view subject) const {
  return fields_of(compiled_ ? compiled_->program : never(), view(subject));
}

}  // namespace awk
