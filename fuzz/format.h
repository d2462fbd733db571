// An independent reader of the compiled pattern format, used by the fuzz
// targets to decide whether a byte string is something the compiler may
// produce. It knows the format only from its description:
//
//   c X        a character            .  any character
//   ^          start of a term        $  end of the subject
//   [ n m...   n members              ]  n m...  none of the n members
//   * n body   + n body   ? n body    closures of one atom of n bytes
//   e          ends an alternative
//
// and the grammar the compiler's levels produce:
//
//   expression := ( "|" term "e" )* term "e"
//   term       := [ "^" ] factor { factor }
//   factor     := atom | closure
//   closure    := ( "*" | "+" | "?" ) n atom        (the atom is n bytes)
//   atom       := "c" X | "." | "$" | "[" n m... | "]" n m... | expression
//
// A group leaves no opening mark (its expression is inlined, with its own
// final "e"), so the grammar is ambiguous as to where groups begin; the
// reader computes, for every position, every place each rule can end there.
#pragma once

#include <cstddef>
#include <string>

namespace fuzzfmt {

// Empty when code[0, len) is a whole expression of the format and fits a
// compiled-pattern buffer (len + 1 <= 2048); otherwise what is wrong, with
// the byte offset.
std::string check_compiled(const char *code, std::size_t len);

// The items of code[0, len) all lie within it, closure bodies included, and
// every item is one of the opcodes above; this is weaker than
// check_compiled (no grammar), and is what a matcher needs to walk a code.
bool items_valid(const char *code, std::size_t len);

// True when code (a whole valid expression) holds the item "^" anywhere,
// closure bodies included; false for "^" only as the operand of "c".
bool has_caret(const char *code, std::size_t len);

}  // namespace fuzzfmt
