// The engine's loops above the search, which both faces use: expanding a
// template, replacing the first or every match, and walking the fields of a
// split. Each works on a text as a span (search.h's Search), knows no
// global and no fixed size, and reports failures by its result; a face adds
// only its own sizes and globals (classic.cpp, regex.cpp).
//
// Tests: tests/awk/subst_test.cpp, split_test.cpp (through the classic
// face), regex_test.cpp (through awk::Regex), differential_test.cpp and the
// fuzzers (the two faces against each other and the reference).
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal.h"
#include "search.h"
#include "stacks.h"

namespace awk {

// ---- Results ------------------------------------------------------------------------

// A result built piece by piece on the library's heap, never larger than
// its limit: growing past it, or running out of heap, fails it for good.
class Out {
 public:
  explicit Out(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool ok() const { return !failed_; }
  bool out_of_memory() const { return oom_; }  // it failed for want of heap, not of room
  const char *data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t limit() const { return limit_; }
  std::size_t capacity() const { return bytes_.capacity(); }
  void clear() {
    bytes_.clear();
    failed_ = oom_ = false;
  }
  // Empty, with a new limit.
  void reset(std::size_t limit) {
    clear();
    limit_ = limit;
  }
  void release() {
    bytes_.release();
    failed_ = oom_ = false;
  }
  // Room for n more bytes, counted in the size: where to write them, or null.
  char *extend(std::size_t n) {
    if (failed_ || n > limit_ - bytes_.size()) return fail();
    char *w = bytes_.extend(n);
    if (!w) oom_ = true;
    return w ? w : fail();
  }
  void add(const char *p, std::size_t n);
  // Room for n bytes in all, made at once (never past the limit).
  bool reserve(std::size_t n) {
    if (failed_ || n > limit_) return fail() != nullptr;
    if (!bytes_.reserve(n)) {
      oom_ = true;
      return fail() != nullptr;
    }
    return true;
  }

 private:
  char *fail() {
    failed_ = true;
    return nullptr;
  }
  Array<char> bytes_;
  std::size_t limit_;
  bool failed_ = false, oom_ = false;
};

// ---- Templates ----------------------------------------------------------------------

// A template made ready for many matches: "&" stands for the matched text,
// and a backslash starts an escape, decoded as in patterns. The classic
// face reads it up to its NUL, and an escape that yields the byte 0 adds
// nothing; the engine's takes its whole view, the byte 0 included.
class Template {
 public:
  enum class Mode : unsigned char { classic, engine };
  // False when the heap ran out. The same template built again, as a loop
  // of calls does, is only compared with the last.
  bool build(const char *t, std::size_t size, Mode mode);
  // The same for a template that ends at its NUL.
  bool build(const char *t, Mode mode);

  bool plain() const { return amps_ == 0; }
  const char *bytes() const { return bytes_.data(); }  // when plain: the whole expansion
  std::size_t fixed() const { return bytes_.size(); }  // bytes of its own
  std::size_t amps() const { return amps_; }
  // Where the classic decoder's cursor stops after the last escape (an
  // offset into the template), or -1 when it has none.
  long after_last_escape() const { return after_escape_; }
  // With one "&": the bytes before it.
  std::size_t before() const { return amps_ == 1 ? amp_at_[0] : 0; }

  // The length of the expansion against a match of len bytes; SIZE_MAX when
  // it would not fit in a size_t.
  std::size_t size(std::size_t len) const {
    if (len > longest_) return SIZE_MAX;
    return fixed() + amps_ * len;
  }
  // Writes the expansion against the len bytes at found at w (size(len) bytes).
  void write(char *w, const char *found, std::size_t len) const {
    if (amps_ == 0) {
      copy_short(w, bytes_.data(), bytes_.size());
      return;
    }
    if (amps_ != 1) return write_any(w, found, len);
    // The usual template: what stands before the match, the match, what
    // stands after.
    const std::size_t at = amp_at_[0];
    w = copy_short(w, bytes_.data(), at);
    w = copy_short(w, found, len);
    copy_short(w, bytes_.data() + at, bytes_.size() - at);
  }
  // With one "&": the template's own bytes written around the len bytes of
  // a match that already stand at w + before(), as the expansion.
  void write_around(char *w, std::size_t len) const {
    const std::size_t at = amp_at_[0];
    copy_short(w, bytes_.data(), at);
    copy_short(w + at + len, bytes_.data() + at, bytes_.size() - at);
  }

 private:
  bool parse(const char *t, std::size_t size, Mode mode);
  void write_any(char *w, const char *found, std::size_t len) const;

  Array<char> bytes_;
  Array<std::uint32_t> amp_at_;  // where each "&" goes: before bytes_[amp_at_[i]]
  std::size_t amps_ = 0;
  std::size_t longest_ = SIZE_MAX;  // the longest match whose expansion's length fits in a size_t
  long after_escape_ = -1;
  Array<char> source_;  // the template last built, when built is true
  Mode mode_ = Mode::classic;
  bool built_ = false;
};

// ---- Replacing ----------------------------------------------------------------------

struct Limits {
  std::size_t expansion = SIZE_MAX;  // bytes of one expansion (the result's are out's)
};

// The leftmost match of the text, by the first search from its start.
inline Span first_match(Search &s) { return s.find(s.text(), s.text()); }

// replace_matches: every match replaced, into out: left to right, each search resuming right
// after the last match as a search of its own (so "^" holds again at each
// restart); after an empty match the next character is kept and stepped
// over. The result is worked out before it is built once it grows past the
// text's size, so that a result over the limit fails before its bytes are
// had. The count of replacements (out holds the whole result, even for 0),
// or -1 when an expansion or the result passes its limit (out.limit()) or
// the heap runs out.
long replace_matches(Search &s, const Template &t, const Limits &limits, Out &out);

// ---- Fields ---------------------------------------------------------------------------

// The fields of a text split by a pattern, as split gives them: separators
// before the first field, after the last and in runs are skipped, so no
// field is empty; a pattern that matches the empty string delimits single
// characters.
class Fields {
 public:
  explicit Fields(Search &s) : s_(s), c_(s.text()) {}
  // The next field; none at the end, or when the heap ran out (failed()).
  Span next();
  // True when another field follows the last one given.
  bool another();
  // The rest of the text from c on.
  Span rest_from(const char *c) { return Span{c, s_.end()}; }
  bool failed() const { return s_.failed(); }

 private:
  Span skip_separators(const char *&c);
  Search &s_;
  const char *c_;
  Span sep_;  // the separator that ended the last field
};

}  // namespace awk
