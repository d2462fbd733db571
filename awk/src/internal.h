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

// True when the last makepat failed because the heap ran out.
bool compile_ran_out_of_memory();
// Forgets that: a pattern found not to compile in the cache was not the heap's fault.
void forget_compile_out_of_memory();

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

// Starts a search of a new subject: what the matcher remembers of the last
// one is forgotten. Call before the first attempt at each subject.
void begin_search();

// How many steps a search takes before the matcher starts remembering the
// results of its sub-matches (tests set 0 to remember from the start).
void remember_after(std::size_t steps);

// One match attempt of the compiled pattern code (size bytes, well formed)
// at s, whose offset from the start of the subject is inx. 1 when it
// matches (_s_end then marks the end), 0 when not, -1 when out of memory.
int attempt(const char *s, std::ptrdiff_t inx, const char *code, std::size_t size);

// ---- Search -------------------------------------------------------------------

// A compiled pattern, with what a search can know about it in advance.
struct Program {
  const char *code = nullptr;  // the compiled pattern
  std::size_t size = 0;        // its length
  bool usable = false;         // well formed: its items lie within it
  bool anchored = false;       // its first item is "^": only offset 0 can match
  int literal_len = 0;         // > 0: the pattern is exactly these characters
  int rare = 0;                // ... of which this one is likely the rarest in text
  char literal[PATSIZE / 2];
  bool literal_run = false;           // ... all of them the same character
  std::uint32_t literal_inverse = 0;  // ... 2^24 / literal_len + 1, when literal_len < 256
  char run = 0;                       // '*' or '+': the pattern is that closure of one character
  unsigned char in_run[256];          // ... and these are the characters it takes
  bool run_to_end = false;            // the pattern is such a closure, then "$"
  int alternatives = 0;               // > 0: the pattern is a choice among strings of characters
  short alt_at[64], alt_len[64];      // ... each at literal + alt_at, of alt_len bytes
  int first = -1;                     // >= 0: every match starts with this byte
  int required_count = 0;             // bytes every match holds, at or after its start
  char required[4];
  bool has_set = false;  // every match starts with a byte of set
  unsigned char set[256];
  bool one_byte = false;    // the pattern is one class: a match is a byte of set
  bool has_second = false;  // every match's second byte is one of second
  unsigned char second[256];
};

// Fills p for the compiled pattern code, which must outlive p.
void analyze(const char *code, Program &p);

// The program of the pattern text re, compiled once and kept in a small
// cache keyed by the text; null when re does not compile. Leaves _re_ptr
// where compiling re leaves it. Valid until the next call.
const Program *compile_cached(const char *re);

// re_match with a program. end, when known, points at the subject's NUL.
const char *search(const char *s, const Program &p, const char *end = nullptr);

// True when the last search gave up because the heap ran out (it then
// returned null as if nothing matched).
bool search_ran_out_of_memory();

// gsub of a string of characters by a template without "&" or escapes that
// is no longer, in place, in a buffer of cap bytes (SIZE_MAX: unknown). The
// count of replacements, or -1 when the pattern or the template is not of
// that kind, or when the text's NUL lies past cap; nothing is written then.
int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap);

// replace_literal runs a second build of its edits (literal_fast.cpp) where
// the processor has what that build needs. Chooses it (on) or the first build;
// returns whether the second is now in use. For tests, which run both.
bool use_fast_edits(bool on);

// True when the compiled pattern's items all lie within it: counts that do
// not run past the NUL, closure bodies made of whole items.
bool well_formed(const char *pat);

// ---- Scratch storage ------------------------------------------------------------
// The matcher's stacks, the substitution buffer and the compile cache live
// from call to call, so that hot loops do not allocate. This gives them back
// (and empties the cache); the next call builds them again.
void release_scratch();
void release_match_scratch();
void release_subst_scratch();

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
