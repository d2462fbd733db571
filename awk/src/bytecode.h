// The byte code: a compiled pattern as a string of items, each an opcode
// byte and its operands.
//
//   c X        the character X           .     any character, never the end
//   ^          the attempt began at 0    $     the end of the subject
//   [ n m...   one of the n members      ] n m...  none of them, never the end
//   * n body   zero or more              + n body  one or more
//   ? n body   zero or one               e     ends an alternative
//   | A e ...  alternation: "|" A1 "e" "|" A2 "e" ... Ak "e"
//
// It comes in two widths. The classic one, which makepat writes and the
// re_ functions read, has count bytes n of 1 to 255, holds no byte 0 and
// ends at its NUL; the engine's own, which awk::Regex compiles to, has
// counts of 4 bytes (least significant first), any byte as X or as a member,
// and a size of its own. A closure's body is n bytes of whole items.
//
// The compiler writes these items and build_program (program.cpp) reads
// them: this header is the one place that knows how long an item is.
#pragma once

#include <cstddef>
#include <cstdint>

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

// True for the items followed by a count.
inline bool counted(char op) {
  return op == kClass || op == kNotClass || op == kStar || op == kPlus || op == kOptional;
}
inline bool is_class(char op) { return op == kClass || op == kNotClass; }

// The count of the counted item at p, written in w bytes.
inline std::size_t count(const char *p, unsigned w) {
  std::size_t n = 0;
  for (unsigned i = w; i > 0; --i) n = n << 8 | static_cast<unsigned char>(p[i]);
  return n;
}

// Writes the count n in w bytes at p (after the opcode).
inline void put_count(char *p, std::size_t n, unsigned w) {
  for (unsigned i = 1; i <= w; ++i, n >>= 8) p[i] = static_cast<char>(n & 0xFF);
}

}  // namespace awk::code
