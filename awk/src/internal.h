// The library's inner functions: the levels of the compiler, the steps of
// the matcher, and the heap seam. Not part of the installed interface.
#pragma once

#include <cstddef>

#include <awk/awklib.h>

namespace awk {

// ---- Compiler levels --------------------------------------------------------
// Each compiles one level of the grammar starting at _re_ptr, advances
// _re_ptr, and returns a heap string (the caller frees it) or null.
char *parse_expression();  // term { "|" term }
char *parse_term();        // [ "^" ] factor { factor }
char *parse_factor();      // atom [ "*" | "+" | "?" ]
char *parse_ccl();         // class members, entered just after "["

// True when c can begin a factor: neither NUL nor one of "^|)]+?*".
bool isfactor(int c);

// Decodes the escape whose first character (after the backslash) is at
// _re_ptr and advances past it. At the end of the text returns 0 and does not
// advance.
char parse_escape();

// Turns the compiled factor in pat (a PATSIZE buffer) into a closure with
// opcode c ('*', '+' or '?'). False, pat unchanged, when the factor is longer
// than 255 bytes.
bool parse_closure(char *pat, int c);

// Appends to the class being built in pat the range from the character after
// its last member up to ch. Returns pat.
char *parse_dash(char *pat, int ch);

// ---- Matcher steps ----------------------------------------------------------
// inx is the offset at which the current attempt began (only "^" reads it).
// On success _s_end marks the end of the match.

bool match_term(int inx, const char *s, const char *pat);
bool match_or(int inx, const char *s, const char *pat);      // pat on "|"
bool match_0_1(int inx, const char *s, const char *pat);     // pat on "?"
bool match_closure(int inx, const char *s, const char *pat,  // pat on "*"/"+"
                   const char *clopat);                      // its body
bool match_ccl(int c, const char *pat);                      // pat on "["/"]"
const char *skip_term(const char *pat);

// re_match for a pattern already known to be well formed.
const char *search(const char *s, const char *pat);

// True when the compiled pattern's items all lie within it: counts that do
// not run past the NUL, closure bodies made of whole items.
bool well_formed(const char *pat);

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

}  // namespace awk
