#if __cplusplus < 201703L
#error "<awk/regex.h> needs C++17 or later"
#endif
// awk::Regex: a compiled pattern as an object, for C++ programs.
//
// The same patterns, templates and matching rules as the classic functions
// of <awk/awklib.h> (see docs/awklib.md), and the same answers case for
// case, with what those functions cannot give:
//
// - Threads: a Regex is built once and then only read. Every const member
//   may be called from many threads at once, on the same Regex or on
//   different ones, with no lock; none of them reads or writes RSTART,
//   RLENGTH, NF, FIELDS or any other of the library's globals, and each
//   call's working memory is its own.
// - Errors that say why: a pattern that does not compile has a PatternError
//   (where compiling stopped, a code, a message).
// - No fixed sizes: an expansion of any length, any number of fields, and
//   failures told apart from "no match": when the heap runs out, find,
//   find_all, the iterator and split throw std::bad_alloc (as the containers
//   they return do), replace and replace_all return -1.
// - Offsets into the whole subject, and "^" that holds at offset 0 of the
//   subject only, so that a loop over the matches of "^a" in "aaa" finds
//   one.
//
// Subjects are taken up to their first NUL, as everywhere in the library.
// Needs C++17.
#pragma once

#include <cstddef>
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
    kEmptyClass,         // "empty class" ("[]", "[^]", or members that are all the byte 0)
    kClassTooLarge,      // "class of more than 255 members"
    kBodyTooLarge,       // "closure of more than 255 bytes"
    kZeroByte,           // "escape of the byte 0" (outside a class)
    kTrailingBackslash,  // "lone backslash at the end"
    kTooLarge,           // "pattern too large" (compiled, more than 2047 bytes)
    kOutOfMemory,        // "out of memory"
  };
  std::size_t offset = 0;  // where in the pattern text compiling stopped
  Code code = kNone;
  std::string message;  // short English text naming the rule broken
};

// The diagnosis of a pattern text, without building a Regex: nothing when it
// compiles, else why not. Exactly the texts makepat rejects get one (and
// "out of memory" when the heap runs out while compiling).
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
  // Compiles the pattern text (up to its first NUL). Check ok().
  explicit Regex(std::string_view pattern);
  Regex(const Regex &);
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
  // subject's text (its first NUL). A C string or a std::string is searched
  // where it lies; a view that holds no NUL is copied first, as nothing may
  // be read past its end. find reads the text before from too (for its
  // NUL): to walk every match, use matches() or find_all, which read the
  // subject once.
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
  // subject must outlive the loop: a C string or a std::string that is not
  // a temporary.
  class Iterator;
  class Range;
  Range matches(const char *subject) const;
  Range matches(const std::string &subject) const;
  Range matches(std::string &&) const = delete;
  Range matches(std::string_view) const = delete;

  // Replaces the leftmost match in str (its text up to its first NUL; what
  // follows a NUL is kept) by the expansion of the template, in which "&"
  // stands for the matched text and backslash escapes are decoded as in
  // patterns; an expansion may be of any length. Returns the number of
  // replacements (0 or 1), or -1 when the heap ran out or the pattern did not
  // compile; str is unchanged then.
  int replace(std::string &str, std::string_view tmpl) const;

  // Replaces every match exactly as gsub does: each search resumes right
  // after the inserted text, which is never searched again, as a subject of
  // its own (so "^" matches again at each restart, unlike in find_all);
  // after an empty match the next character is kept and stepped over.
  // Returns the count, or -1 (str unchanged) on a failure.
  int replace_all(std::string &str, std::string_view tmpl) const;

  // The fields of subject separated by matches of the pattern, as split:
  // separators before the first field, after the last and in runs are
  // skipped, so no field is empty; a pattern that matches the empty string
  // delimits single characters; a pattern that did not compile never
  // matches (the whole subject is one field). Any number of fields.
  std::vector<std::string> split(const char *subject) const;
  std::vector<std::string> split(const std::string &subject) const;
  std::vector<std::string> split(std::string_view subject) const;

 private:
  struct Compiled;
  std::string pattern_;
  PatternError error_;
  std::shared_ptr<const Compiled> compiled_;  // shared by copies: it is never changed
};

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
  Iterator(const Regex *re, const char *text);
  void find(std::size_t from);
  const Regex *re_ = nullptr;
  const char *text_ = nullptr;
  Match match_;
  bool done_ = true;
};

class AWKLIB_API Regex::Range {
 public:
  Iterator begin() const { return Iterator(re_, text_); }
  Iterator end() const { return Iterator(); }

 private:
  friend class Regex;
  Range(const Regex *re, const char *text) : re_(re), text_(text) {}
  const Regex *re_;
  const char *text_;
};

inline Regex::Range Regex::matches(const char *subject) const { return Range(this, subject); }
inline Regex::Range Regex::matches(const std::string &subject) const { return Range(this, subject.c_str()); }

}  // namespace awk
