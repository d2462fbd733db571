// The compiled pattern: a NUL-terminated string of items, each an opcode
// byte and its operands.
//
//   c X        the character X           .     any character, never the NUL
//   ^          the attempt began at 0    $     the end of the subject
//   [ n m...   one of the n members      ] n m...  none of them, never the NUL
//   * n body   zero or more              + n body  one or more
//   ? n body   zero or one               e     ends an alternative
//   | A e ...  alternation: "|" A1 "e" "|" A2 "e" ... Ak "e"
//
// A count byte n runs from 1 to 255; a closure's body is n bytes of whole
// items. The byte 0 occurs nowhere but at the end.
//
// The compiler writes these items, the matcher and the analysis read them:
// this header is the one place that knows how long an item is.
#pragma once

#include <cstddef>
#include <cstring>

namespace awk::code {

enum Op : char {
  kChar = 'c',
  kAny = '.',
  kBegin = '^',
  kEnd = '$',
  kClass = '[',
  kNotClass = ']',
  kStar = '*',
  kPlus = '+',
  kOptional = '?',
  kOr = '|',
  kClose = 'e',
};

// The count byte of an item that has one.
inline unsigned count(const char *item) { return static_cast<unsigned char>(item[1]); }

// True for the items followed by a count byte.
inline bool counted(char op) {
  return op == kClass || op == kNotClass || op == kStar || op == kPlus || op == kOptional;
}
inline bool is_class(char op) { return op == kClass || op == kNotClass; }
inline bool is_repeat(char op) { return op == kStar || op == kPlus; }  // the closures that repeat

// Bytes taken by the item at p: its opcode and operands.
inline std::size_t item_size(const char *p) {
  if (*p == kChar) return 2;
  return counted(*p) ? 2 + count(p) : 1;
}

// The item after the one at p.
inline const char *next(const char *p) { return p + item_size(p); }

// The body of a closure item ("*", "+", "?"): [body(p), body_end(p)).
inline const char *body(const char *p) { return p + 2; }
inline const char *body_end(const char *p) { return p + 2 + count(p); }

// True when the class item at p takes the byte c (the matcher never asks
// for the NUL).
inline bool class_takes(const char *p, char c) {
  const bool found = std::memchr(p + 2, c, count(p)) != nullptr;
  return *p == kClass ? found : !found;
}

// True when the items of [p, end) all lie within it: counts that do not run
// past end, closure bodies made of whole items. Code that passes can be
// walked with next() without leaving it.
bool items_fit(const char *p, const char *end);

// skip_term: walks one alternative from p ("|" opens one more level, "e"
// closes one) and returns the place just after the item that closes the
// level it started in, or end.
const char *skip_alternative(const char *p, const char *end);

// True when an item op lies in [p, end), closure bodies included (the items
// must fit).
bool holds(const char *p, const char *end, Op op);

}  // namespace awk::code
