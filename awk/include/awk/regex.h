#if __cplusplus < 201703L
#error "<awk/regex.h> needs C++17 or later"
#endif
// awk::Regex: a compiled pattern as an object, for C++ programs.
//
// The same patterns, templates and matching rules as the classic functions
// of <awk/awklib.h> (see docs/awklib.md), on the same engine, with what
// those functions cannot give:
//
// - Threads: a Regex is built once and then only read. Every const member
//   may be called from many threads at once, on the same Regex or on
//   different ones, with no lock; none of them reads or writes RSTART,
//   RLENGTH, NF, FIELDS or any other of the library's globals, and each
//   call's working memory is its own.
// - No fixed sizes: a pattern of any size (thousands of alternatives, a
//   closure over a long group, a class of any members), an expansion of any
//   length, any number of fields. Only the heap limits them.
// - Bytes, not strings: a pattern, subject or template given as a
//   std::string or std::string_view is taken whole, and the byte 0 in it is
//   a character like any other, matched by itself ("\0" in a pattern), by
//   "." and by a negated class; the end of the view is the end of the
//   subject. A C string ends at its NUL, as it must.
// - Errors that say why: a pattern that does not compile has a PatternError
//   (where compiling stopped, a code, a message). Failures are told apart
//   from "no match": when the heap runs out, find, find_all, the iterators
//   and split throw std::bad_alloc (as the containers they return do),
//   replace and replace_all return -1.
// - Offsets into the whole subject, and "^" that holds at offset 0 of the
//   subject only, so that a loop over the matches of "^a" in "aaa" finds
//   one.
// - Walks that cost time linear in the subject: matches(), fields(),
//   find_all, replace_all and split keep one search state (and what the
//   matcher has learnt) from one match to the next; so does a loop of
//   find(s, pos) over a std::string or a view in one thread, which resumes
//   where the last match ended (see find).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <awk/export.h>

namespace awk {

// Why a pattern text does not compile.
struct PatternError {
  enum Code {
    kNone = 0,           // "" (the pattern compiles)
    kEmptyPattern,       // "empty pattern"
    kMissingOperand,     // "missing operand" (where a factor must be: at the end, before ")" or "|")
    kClosureOnNothing,   // "closure on nothing" ("*", "+" or "?" with nothing to repeat)
    kCaretInsideTerm,    // "'^' inside a term" (only a term's first character may be "^")
    kUnmatchedParen,     // "unmatched ')'"
    kUnmatchedBracket,   // "unmatched ']'"
    kMissingParen,       // "missing ')'"
    kMissingBracket,     // "missing ']'"
    kEmptyClass,         // "empty class" ("[]", "[^]"; for check_pattern also members that are all the byte 0)
    kClassTooLarge,      // "class of more than 255 members" (check_pattern only)
    kBodyTooLarge,       // "closure of more than 255 bytes" (check_pattern only)
    kZeroByte,           // "escape of the byte 0" (outside a class; check_pattern only)
    kTrailingBackslash,  // "lone backslash at the end"
    kTooLarge,           // "pattern too large" (compiled, more than 2047 bytes; check_pattern only)
    kOutOfMemory,        // "out of memory"
    kMovedFrom,          // "moved from" (a Regex whose pattern was moved to another)
  };
  std::size_t offset = 0;  // where in the pattern text compiling stopped
  Code code = kNone;
  std::string message;  // short English text naming the rule broken
};

// Whether makepat takes a pattern text, and if not why: nothing when it
// compiles to the classic byte code, else why not. Exactly the texts makepat
// rejects get one (and "out of memory" when the heap runs out while
// compiling). The text is read up to its first NUL, as makepat reads it.
// A Regex takes more: it has none of the byte code's limits.
AWKLIB_API std::optional<PatternError> check_pattern(std::string_view pattern);

// A match: offsets into the subject.
struct Match {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t end() const { return start + length; }
  bool operator==(const Match &o) const { return start == o.start && length == o.length; }
  bool operator!=(const Match &o) const { return !(*this == o); }
};

class AWKLIB_API Regex {
 public:
  // Compiles the pattern text (the whole view; a C string up to its NUL).
  // Check ok().
  explicit Regex(std::string_view pattern);
  Regex(const Regex &);
  // The moved-from Regex is not ok: its error says kMovedFrom.
  Regex(Regex &&) noexcept;
  Regex &operator=(const Regex &);
  Regex &operator=(Regex &&) noexcept;
  ~Regex();

  bool ok() const { return error_.code == PatternError::kNone; }
  // Why the pattern did not compile (code kNone when it did).
  const PatternError &error() const { return error_; }
  const std::string &pattern() const { return pattern_; }

  // The leftmost match that starts at or after from (an offset into the
  // subject), with "^" holding only at offset 0. Nothing when there is none,
  // when the pattern did not compile, or when from is past the end of the
  // subject. Reads nothing before from.
  //
  // A loop of calls over one std::string or view, each from where the last
  // match ended (one past an empty one), in one thread, keeps what the
  // matcher learnt from one call to the next, so that the loop costs what
  // one walk over the matches does: between such calls the subject's bytes
  // from the last match's end on must not change (those before it may: a
  // match replaced by one of the same length is fine). A C string is
  // measured at every call: to loop, pass a std::string_view.
  std::optional<Match> find(const char *subject, std::size_t from = 0) const;
  std::optional<Match> find(const std::string &subject, std::size_t from = 0) const;
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;

  // Every match, left to right, as gsub finds them: each search resumes at
  // the end of the last match, and one character later after an empty one;
  // "^" holds only at offset 0.
  std::vector<Match> find_all(const char *subject) const;
  std::vector<Match> find_all(const std::string &subject) const;
  std::vector<Match> find_all(std::string_view subject) const;

  // The same, one at a time: for (awk::Match m : re.matches(s)) ... The
  // subject and the Regex must outlive the loop: matches() takes neither a
  // temporary string nor a temporary Regex.
  class Iterator;
  class Range;
  Range matches(const char *subject) const &;
  Range matches(const std::string &subject) const &;
  Range matches(std::string_view subject) const &;
  Range matches(std::string &&) const & = delete;
  Range matches(const char *) const && = delete;
  Range matches(const std::string &) const && = delete;
  Range matches(std::string_view) const && = delete;
  Range matches(std::string &&) const && = delete;

  // Replaces the leftmost match in str by the expansion of the template, in
  // which "&" stands for the matched text and backslash escapes are decoded
  // as in patterns. Returns the number of replacements (0 or 1), or -1 when
  // the heap ran out or the pattern did not compile; str is unchanged then.
  int replace(std::string &str, std::string_view tmpl) const;

  // Replaces every match exactly as gsub does: each search resumes right
  // after the inserted text, which is never searched again, as a subject of
  // its own (so "^" matches again at each restart, unlike in find_all);
  // after an empty match the next character is kept and stepped over.
  // Returns the count, or -1 (str unchanged) on a failure: the heap ran
  // out, the pattern did not compile, or the result would be longer than
  // limit bytes. The result's size is worked out before it grows past about
  // twice the subject's, so a result past the limit or past the heap fails
  // before its bytes are had.
  int replace_all(std::string &str, std::string_view tmpl, std::size_t limit = SIZE_MAX) const;

  // The fields of subject separated by matches of the pattern, as split:
  // separators before the first field, after the last and in runs are
  // skipped, so no field is empty; a pattern that matches the empty string
  // delimits single characters; a pattern that did not compile never
  // matches (the whole subject is one field). Any number of fields.
  std::vector<std::string> split(const char *subject) const;
  std::vector<std::string> split(const std::string &subject) const;
  std::vector<std::string> split(std::string_view subject) const;

  // The same fields one at a time, as views into the subject, with no copy:
  // for (std::string_view f : re.fields(s)) ... The subject and the Regex
  // must outlive the loop.
  class FieldIterator;
  class FieldRange;
  FieldRange fields(const char *subject) const &;
  FieldRange fields(const std::string &subject) const &;
  FieldRange fields(std::string_view subject) const &;
  FieldRange fields(std::string &&) const & = delete;
  FieldRange fields(const char *) const && = delete;
  FieldRange fields(const std::string &) const && = delete;
  FieldRange fields(std::string_view) const && = delete;
  FieldRange fields(std::string &&) const && = delete;

 private:
  struct Compiled;  // the engine's program
  std::string pattern_;
  PatternError error_;
  std::shared_ptr<const Compiled> compiled_;  // shared by copies: it is never changed
};

// The state of a walk over one subject, shared by the copies of an iterator.
struct WalkState;

class AWKLIB_API Regex::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Match;
  using difference_type = std::ptrdiff_t;
  using pointer = const Match *;
  using reference = const Match &;

  Iterator() = default;  // the end
  reference operator*() const { return match_; }
  pointer operator->() const { return &match_; }
  Iterator &operator++();
  Iterator operator++(int) {
    Iterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const Iterator &o) const { return done_ == o.done_ && (done_ || match_ == o.match_); }
  bool operator!=(const Iterator &o) const { return !(*this == o); }

 private:
  friend class Regex::Range;
  Iterator(const std::shared_ptr<const Compiled> &compiled, const char *text, std::size_t size);
  void next(std::size_t from);
  std::shared_ptr<WalkState> walk_;
  Match match_;
  bool done_ = true;
};

class AWKLIB_API Regex::Range {
 public:
  Iterator begin() const { return Iterator(compiled_, text_, size_); }
  Iterator end() const { return Iterator(); }

 private:
  friend class Regex;
  Range(std::shared_ptr<const Compiled> compiled, const char *text, std::size_t size)
      : compiled_(std::move(compiled)), text_(text), size_(size) {}
  std::shared_ptr<const Compiled> compiled_;
  const char *text_;
  std::size_t size_;
};

class AWKLIB_API Regex::FieldIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string_view *;
  using reference = const std::string_view &;

  FieldIterator() = default;  // the end
  reference operator*() const { return field_; }
  pointer operator->() const { return &field_; }
  FieldIterator &operator++();
  FieldIterator operator++(int) {
    FieldIterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const FieldIterator &o) const {
    return done_ == o.done_ && (done_ || field_.data() == o.field_.data());
  }
  bool operator!=(const FieldIterator &o) const { return !(*this == o); }

 private:
  friend class Regex::FieldRange;
  FieldIterator(const std::shared_ptr<const Compiled> &compiled, const char *text, std::size_t size);
  std::shared_ptr<WalkState> walk_;
  std::string_view field_;
  bool done_ = true;
};

class AWKLIB_API Regex::FieldRange {
 public:
  FieldIterator begin() const { return FieldIterator(compiled_, text_, size_); }
  FieldIterator end() const { return FieldIterator(); }

 private:
  friend class Regex;
  FieldRange(std::shared_ptr<const Compiled> compiled, const char *text, std::size_t size)
      : compiled_(std::move(compiled)), text_(text), size_(size) {}
  std::shared_ptr<const Compiled> compiled_;
  const char *text_;
  std::size_t size_;
};

inline Regex::Range Regex::matches(const std::string &subject) const & {
  return Range(compiled_, subject.data(), subject.size());
}
inline Regex::Range Regex::matches(std::string_view subject) const & {
  return Range(compiled_, subject.data(), subject.size());
}
inline Regex::FieldRange Regex::fields(const std::string &subject) const & {
  return FieldRange(compiled_, subject.data(), subject.size());
}
inline Regex::FieldRange Regex::fields(std::string_view subject) const & {
  return FieldRange(compiled_, subject.data(), subject.size());
}

}  // namespace awk
