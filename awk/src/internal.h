// The library's inner functions: the compiler's entry points below both
// faces, the heap seam, and what tests reach. Not part of the installed
// interface.
//
// The layers, bottom up:
//   compile.cpp          pattern text to byte code (bytecode.h), in the classic
//                        mode or the engine's
//   program.cpp          byte code to the engine's program (program.h), and
//   analyze.cpp          how to search for it
//   search.cpp, scan.cpp the search over start positions (search.h), and
//   live.cpp             beside it, where a match can begin
//   match.cpp            the matcher's rules (matcher.h), beside them its
//                        speed-ups: memo.cpp, runs.cpp, repetitions.cpp
//   replace.cpp          templates, replacing, fields (engine.h)
//   classic.cpp          the classic face: its globals, sizes and entry points,
//                        with cache.cpp, strings.cpp and the in-place edits
//                        (literal*.cpp)
//   regex.cpp            awk::Regex
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <awk/awklib.h>
#include <awk/regex.h>

#include "heap.h"
#include "program.h"

namespace awk {

// ---- Compiler ---------------------------------------------------------------

// Compiles the pattern text [re, end) by the classic rules into out (PATSIZE
// bytes) exactly as makepat does, and returns true; false, out untouched,
// when it does not compile. *cursor is where compiling stopped; *oom says
// whether the heap ran out. Sets no global.
bool compile_classic(const char *re, const char *end, char *out, const char **cursor, bool *oom);

// As compile_classic on the text up to its first NUL (if it holds one),
// filling *err (when not null) on a failure (kOutOfMemory when the heap ran
// out; filling its message may throw std::bad_alloc).
bool compile_pattern(std::string_view re, char *out, PatternError *err);

// Compiles the whole view re in the engine's mode (no size limits, the byte
// 0 an ordinary character) into p. False, filling *err when not null, when
// it does not compile or the heap runs out.
bool compile_program(std::string_view re, Program &p, PatternError *err);

// One level of the classic grammar, from text on (to its NUL): its code as
// a heap string (the caller frees it), or null. *cursor is where it
// stopped; *oom says whether the heap ran out.
enum class ClassicLevel { expression, term, factor, ccl };
char *compile_classic_level(ClassicLevel level, const char *text, const char **cursor, bool *oom);

// The message of a code, as regex.h lists them ("" for kNone).
const char *pattern_error_message(PatternError::Code code);

// Decodes the escape whose first character (after the backslash) is at p,
// reading nothing at or past end, and advances p past it: \b \t \n \f \r,
// up to three octal digits taken in 8 bits, any other character as itself.
// At the end of the text returns 0 and leaves p alone; an escape that
// yields the byte 0 also returns 0, with p advanced.
char decode_escape(const char *&p, const char *end);

// The classic levels (classic.cpp). Each compiles one level of the grammar
// starting at _re_ptr, advances _re_ptr, and returns a heap string (the
// caller frees it) or null.
char *parse_expression();  // term { "|" term }
char *parse_term();        // [ "^" ] factor { factor }
char *parse_factor();      // atom [ "*" | "+" | "?" ]
char *parse_ccl();         // class members, entered just after "["

// True when c can begin a factor: neither NUL nor one of "^|)]+?*".
bool isfactor(int c);

// decode_escape on the text at _re_ptr, advancing _re_ptr. At the end of
// the text returns 0 and does not advance.
char parse_escape();

// Turns the compiled factor in pat (a PATSIZE buffer) into a closure with
// opcode c ('*', '+' or '?'). False, pat unchanged, when the factor is longer
// than 255 bytes.
bool parse_closure(char *pat, int c);

// Appends to the class being built in pat the range from the character after
// its last member up to ch. Returns pat.
char *parse_dash(char *pat, int ch);

// True when the last makepat failed because the heap ran out.
bool compile_ran_out_of_memory();
// Forgets that: a pattern found not to compile in the cache was not the heap's fault.
void forget_compile_out_of_memory();
// Notes it: the heap ran out while building the program of a compiled pattern.
void note_compile_out_of_memory();

// ---- The classic face's speed paths --------------------------------------------

// gsub of a string of characters by a template without "&" or escapes that
// is no longer, in place, in a buffer of cap bytes (SIZE_MAX: unknown). The
// count of replacements, or -1 when the pattern or the template is not of
// that kind, or when the text's NUL lies past cap; nothing is written then.
int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap);

// replace_literal runs a second build of its edits (literal_fast.cpp) where
// the processor has what that build needs. Chooses it (on) or the first build;
// returns whether the second is now in use. For tests, which run both.
bool use_fast_edits(bool on);

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a word from each end:
// both loads first, so the ranges may overlap.
template <class Word>
inline void copy_two_words(char *to, const char *from, std::size_t n) {
  Word a, b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// Copies n bytes and returns the end of the copy: most pieces of an
// expansion or an edit are a few bytes long, too short for memcpy's call.
// Up to 16 bytes go as two loads and two stores that may overlap (all
// loads first, so the two ranges may overlap too).
// The shortest are asked about first.
inline char *copy_short(char *to, const char *from, std::size_t n) {
  if (n < 4) {
    if (n > 0) {
      const char a = from[0], b = from[n / 2], c = from[n - 1];
      to[0] = a;
      to[n / 2] = b;
      to[n - 1] = c;
    }
  } else if (n < 8) {
    copy_two_words<std::uint32_t>(to, from, n);
  } else if (n <= 16) {
    copy_two_words<std::uint64_t>(to, from, n);
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// ---- Scratch storage ------------------------------------------------------------
// The classic face's storage, the substitution buffer and the caches live
// from call to call, so that hot loops do not allocate. This gives them back
// (and empties the caches); the next call builds them again.
void release_scratch();
void release_caches();

// ---- Text-stream faults -------------------------------------------------------------
// For tests: once a stream has read (written) bytes bytes, its next read
// (write) fails with err, as a failing disk would. A negative count: never.
namespace faults {
void fail_reads_after(long long bytes, int err);
void fail_writes_after(long long bytes, int err);
}  // namespace faults

}  // namespace awk
