// The library's inner functions: the levels of the compiler, the steps of
// the matcher, and the heap seam. Not part of the installed interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include <awk/awklib.h>
#include <awk/regex.h>

#include "program.h"

namespace awk {

// ---- Compiler ---------------------------------------------------------------
// One compiler (compile.cpp) serves both interfaces. Its state is its own
// object, so compile_pattern and decode_escape touch no global; makepat and
// the levels below run it over the text at _re_ptr and leave _re_ptr where
// it stopped.

// Compiles the pattern text re (up to its first NUL, if it holds one) into
// out (PATSIZE bytes) exactly as makepat does, and returns true. When the
// text does not compile (or the heap runs out: code kOutOfMemory) returns
// false, leaves out as it was and, when err is not null, fills *err (filling
// its message may throw std::bad_alloc). Reads no byte outside re; sets no
// global: not _re_ptr, not compile_ran_out_of_memory().
bool compile_pattern(std::string_view re, char *out, PatternError *err);

// The message of a code, as regex.h lists them ("" for kNone).
const char *pattern_error_message(PatternError::Code code);

// Decodes the escape whose first character (after the backslash) is at p,
// reading nothing at or past end and stopping at a NUL, and advances p past
// it: \b \t \n \f \r, up to three octal digits taken in 8 bits, any other
// character as itself. At the end of the text returns 0 and leaves p alone;
// an escape that yields the byte 0 also returns 0, with p advanced.
char decode_escape(const char *&p, const char *end);

// The classic levels. Each compiles one level of the grammar starting at
// _re_ptr, advances _re_ptr, and returns a heap string (the caller frees it)
// or null.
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

// ---- Matcher steps ----------------------------------------------------------
// The classic interface's names for the matcher's steps, on NUL-terminated
// patterns (classic.cpp; the matcher itself is match.cpp). inx is the offset
// at which the current attempt began (only "^" reads it). On success _s_end
// marks the end of the match.

bool match_term(int inx, const char *s, const char *pat);
bool match_or(int inx, const char *s, const char *pat);      // pat on "|"
bool match_0_1(int inx, const char *s, const char *pat);     // pat on "?"
bool match_closure(int inx, const char *s, const char *pat,  // pat on "*"/"+"
                   const char *clopat);                      // its body
bool match_ccl(int c, const char *pat);                      // pat on "["/"]"
const char *skip_term(const char *pat);

// How many steps a call takes before the matcher starts remembering the
// results of its sub-matches (tests set 0 to remember from the start).
void remember_after(std::size_t steps);

// ---- Search -------------------------------------------------------------------
// Programs (a compiled pattern and its analysis) are in program.h; the search
// over start positions and the search state in search.h.

// The classic search of p in s (nul, when known, is s's NUL), with the
// classic interface's search state; sets no global.
struct Span;
Span classic_search(const Program &p, const char *s, const char *nul = nullptr);

// True when the last classic search gave up because the heap ran out (it
// then found nothing).
bool search_ran_out_of_memory();

// gsub of a string of characters by a template without "&" or escapes that
// is no longer, in place, in a buffer of cap bytes (SIZE_MAX: unknown). The
// count of replacements, or -1 when the pattern or the template is not of
// that kind, or when the text's NUL lies past cap; nothing is written then.
int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap);

// Copies n bytes and returns the end of the copy: most pieces of an
// expansion or an edit are a few bytes long, too short for memcpy's call.
inline char *copy_short(char *to, const char *from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
  return to + n;
}

// replace_literal runs a second build of its edits (literal_fast.cpp) where
// the processor has what that build needs. Chooses it (on) or the first build;
// returns whether the second is now in use. For tests, which run both.
bool use_fast_edits(bool on);

// True when the compiled pattern's items all lie within it: counts that do
// not run past the NUL, closure bodies made of whole items.
bool well_formed(const char *pat);

// ---- Scratch storage ------------------------------------------------------------
// The matcher's storage, the substitution buffer and the caches live from
// call to call, so that hot loops do not allocate. This gives them back (and
// empties the caches); the next call builds them again.
void release_scratch();
void release_match_scratch();
void release_subst_scratch();
void release_caches();

// ---- Heap seam ----------------------------------------------------------------
// Every allocation of the library goes through these. Tests can make the
// n-th allocation from now fail.
namespace mem {
void *alloc(std::size_t n);
void *grow(void *p, std::size_t n);  // realloc; null and p untouched on failure
char *dup(const char *s);
char *dup(const char *s, std::size_t n);  // n bytes and a NUL
void release(void *p);

void fail_after(long n);  // n >= 1: the n-th allocation from now fails; 0: never
long allocations();       // allocations attempted since the process started
}  // namespace mem

// ---- Text-stream faults -------------------------------------------------------------
// For tests: once a stream has read (written) bytes bytes, its next read
// (write) fails with err, as a failing disk would. A negative count: never.
namespace faults {
void fail_reads_after(long long bytes, int err);
void fail_writes_after(long long bytes, int err);
}  // namespace faults

}  // namespace awk
