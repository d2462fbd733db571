// AWKLIB: AWK-style patterns for C++.
//
// A pattern is compiled from its text into a compact byte code (makepat),
// searched for with a backtracking matcher that reports the leftmost match in
// RSTART and RLENGTH (match, re_match), replaced once or everywhere by a
// template in which "&" stands for the matched text (sub, gsub), and used as
// a field separator to split records into fields (split, getline).
//
// Pattern syntax: c (a character), \c (an escape: \b \t \n \f \r, \ddd octal,
// or the character itself), . (any character), ^ (at the start of a term:
// only where the search began), $ (the end of the subject), [abc] [a-z]
// [^0-9] (classes), ( ) (groups), x* x+ x? (closures; one per factor), a|b.
//
// Conventions:
// - Strings are NUL-terminated bytes. Offsets, lengths and counts are ints.
// - A compiled pattern fits in PATSIZE (2048) bytes with its NUL; buffers
//   handed to makepat must hold PATSIZE bytes.
// - A function that returns a heap string hands it to the caller, who
//   releases it with std::free.
// - Failures are reported by a null pointer or a 0 result; the library
//   prints nothing and never ends the process. A compiled pattern that is
//   not one (items cut short, a byte that is no opcode, such as a pattern's
//   text passed where its code is wanted) never matches. When a call fails
//   because the heap ran out, it also sets errno to ENOMEM (which tells that
//   0 from "no match"); it leaves errno alone otherwise.
// - One thread at a time: the functions share the globals below.
//
// The pattern and template syntax, the byte code and the differences from
// POSIX regular expressions and AWK are in docs/awklib.md.
#pragma once

#include <cstddef>
#include <string>

#include <awk/export.h>
#include <awk/textstream.h>

namespace awk {

inline constexpr int PATSIZE = 2048;   // compiled pattern buffer, NUL included
inline constexpr int SUBSIZE = 1024;   // expanded replacement, NUL included
inline constexpr int MAXFIELDS = 128;  // slots of a field table, slot 0 included
inline constexpr int RECSIZE = 1024;   // longest record getline reads, NUL included

// ---- Library state -------------------------------------------------------
// Written by the functions below and read by the caller. The strings belong
// to the library: FS and FS_PAT until the next successful setfs, each
// FIELDS slot until a later getline replaces or resizes it. Do not free or
// assign them; change the separator with setfs. _re_ptr and _s_end are the
// working cursors that the compiler and the matcher share; callers have no
// need to read or set them.

AWKLIB_API extern int RSTART;               // offset of the last match found; 0 after a failed search
AWKLIB_API extern int RLENGTH;              // length of that match; 0 after a failed search
AWKLIB_API extern int NF;                   // number of fields of the last split
AWKLIB_API extern char *FS;                 // heap copy of the field separator's pattern text
AWKLIB_API extern char *FS_PAT;             // heap copy of its compiled form
AWKLIB_API extern char *FIELDS[MAXFIELDS];  // getline's field table: 0 the record, 1..NF fields
AWKLIB_API extern const char *_re_ptr;      // compiler cursor: next unread pattern character
AWKLIB_API extern const char *_s_end;       // matcher cursor: end of the last match step

// Sets FS and FS_PAT to null (without freeing), installs the default field
// separator "[ \t]+", zeroes NF, RLENGTH and RSTART and empties FIELDS
// (without freeing). Call it once, before anything else.
AWKLIB_API void awk_init();

// Compiles fs and, when it compiles, makes it the field separator: FS and
// FS_PAT get fresh heap copies (the old ones are freed) and FS_PAT is
// returned (the library's string: do not free it). Returns null and changes
// nothing when fs does not compile or the heap is exhausted. setfs(FS) is
// allowed.
AWKLIB_API char *setfs(const char *fs);

// ---- Compiler ------------------------------------------------------------

// Compiles the pattern text re into pat and returns pat, or returns null,
// leaving pat as it was, when re is not a valid pattern (see docs/awklib.md)
// or the heap is exhausted. pat is the caller's buffer of PATSIZE bytes; the
// compiled pattern is NUL-terminated and holds no other 0 byte, so it can be
// copied as a string and kept for the re_ functions. Nothing is left
// allocated. check_pattern (<awk/regex.h>) tells why a text does not compile.
AWKLIB_API char *makepat(const char *re, char *pat);

// ---- String edit helpers --------------------------------------------------
// In place, on the caller's buffer, which must have room for the growth;
// each returns s. Offsets beyond the end of the string are taken as its end,
// negative offsets as 0; a count of 0 or less deletes nothing.

AWKLIB_API char *strccat(char *s, int ch);                 // appends ch (0 appends nothing)
AWKLIB_API char *strcdel(char *s, int pos);                // removes the character at pos
AWKLIB_API char *strcins(char *s, int ch, int pos);        // inserts ch at pos (0 inserts nothing)
AWKLIB_API char *strdel(char *s, int pos, int n);          // removes n characters from pos
AWKLIB_API char *strins(char *s, const char *i, int pos);  // inserts the string i at pos

// ---- Matching -------------------------------------------------------------

// Searches s for the compiled pattern pat: tries each start position from the
// left (never the terminating NUL, so an empty subject never matches) and
// returns a pointer to the leftmost match, setting RSTART and RLENGTH, or
// returns null, setting both to 0. pat must come from makepat; other byte
// strings (items that run past their end, bytes that are no opcode) never
// match. The result points into s (nothing to free); the char * form
// returns it as a char *. s is read only as far as the search needs: a
// match found early never reads the rest of a long subject.
AWKLIB_API const char *re_match(const char *s, const char *pat);
AWKLIB_API char *re_match(char *s, const char *pat);

// Compiles re and searches s for it as re_match does, returning a pointer
// into s. Returns null without touching RSTART and RLENGTH when re does not
// compile. Test the result, not RSTART: a match at offset 0 sets it to 0 too.
AWKLIB_API const char *match(const char *s, const char *re);
AWKLIB_API char *match(char *s, const char *re);

// ---- Substitution ---------------------------------------------------------
// A template is copied into the subject for each match with "&" standing for
// the matched text and backslash escapes decoded as in patterns ("\&" is a
// literal ampersand, "\\" a backslash); an escape that yields the byte 0 adds
// nothing. An expansion longer than SUBSIZE - 1 bytes makes the substitution
// fail, and the subject is left as it was.
//
// The char * forms edit str in place and do not know its size: the caller
// guarantees room for the growth. The forms with cap take the size of the
// buffer (NUL included) and refuse, leaving str unchanged and returning 0, a
// result that would not fit. The std::string forms grow the string as needed
// (they work on the text up to its first NUL and keep anything after it).

// Replaces the leftmost match of re in str. Returns 1, or 0 when re does not
// compile or does not match. RSTART and RLENGTH then describe the match as
// found before the replacement.
AWKLIB_API int sub(const char *re, const char *replace, char *str);
AWKLIB_API int sub(const char *re, const char *replace, char *str, std::size_t cap);
AWKLIB_API int sub(const char *re, const char *replace, std::string &str);

// As sub, with a compiled pattern.
AWKLIB_API int re_sub(const char *pat, const char *replace, char *str);
AWKLIB_API int re_sub(const char *pat, const char *replace, char *str, std::size_t cap);
AWKLIB_API int re_sub(const char *pat, const char *replace, std::string &str);

// Replaces every match of re in str, left to right; each search resumes right
// after the inserted text (which is never searched again) as a subject of its
// own, so "^" matches again at each restart. After an empty match the next
// character is kept and stepped over. Returns the number of replacements;
// 0 when re does not compile (RSTART and RLENGTH are then left as they
// were). Leaves RSTART and RLENGTH 0.
AWKLIB_API int gsub(const char *re, const char *replace, char *str);
AWKLIB_API int gsub(const char *re, const char *replace, char *str, std::size_t cap);
AWKLIB_API int gsub(const char *re, const char *replace, std::string &str);

// As gsub, with a compiled pattern.
AWKLIB_API int re_gsub(const char *pat, const char *replace, char *str);
AWKLIB_API int re_gsub(const char *pat, const char *replace, char *str, std::size_t cap);
AWKLIB_API int re_gsub(const char *pat, const char *replace, std::string &str);

// Replaces the len bytes at offset inx of str by the expansion of replace
// against them, and returns the expansion as a heap string (the caller frees
// it with std::free). Returns null, leaving str unchanged, when the expansion
// fails. The caller guarantees room in str: its text grows by the length of
// the expansion less len.
AWKLIB_API char *do_sub(char *str, int inx, int len, const char *replace);

// Expands the template replace against the len bytes at found (which need
// not be NUL-terminated). Returns a heap string (the caller frees it with
// std::free), or null when the expansion does not fit in SUBSIZE bytes or
// the heap is exhausted.
AWKLIB_API char *makesub(const char *replace, const char *found, int len);

// ---- Fields and records -----------------------------------------------------

// Splits s into fields separated by matches of the pattern text fs, into the
// field table a of MAXFIELDS slots: slot 0 gets a heap copy of s, slots 1..NF
// heap copies of the fields. Separators before the first field, after the
// last and in runs are skipped, so no field is empty; a separator that
// matches the empty string delimits single characters. The table is the
// caller's, and each slot owns its string: every slot must be null or a
// string from std::malloc (start with char *a[MAXFIELDS] = {}), the split
// frees or reuses what it replaces, slots above NF keep what earlier splits
// left there, and the caller frees the strings when done with the table.
// When there are more fields than slots, the last slot holds the rest of s
// from its field on. A separator that does not compile never matches: s
// becomes one field. Returns NF, which is also stored in NF; RSTART and
// RLENGTH are preserved. Returns 0 when the heap is exhausted.
AWKLIB_API int split(const char *s, char **a, const char *fs);
// As split, with a table of slots entries (at least 1).
AWKLIB_API int split(const char *s, char **a, int slots, const char *fs);

// As split, with a compiled separator.
AWKLIB_API int re_split(const char *s, char **a, const char *pat);
AWKLIB_API int re_split(const char *s, char **a, int slots, const char *pat);

// Reads the next record of infile. A line of at most RECSIZE - 2 bytes
// (carriage returns are dropped and not counted) is one record, cut at its
// "\n". A longer line comes in pieces of RECSIZE - 1 bytes, one per call,
// then its rest; when its length is a multiple of RECSIZE - 1, the rest is
// the line end alone, an empty record (NF 0): a line of exactly 1023 bytes
// gives two records, the line and then an empty one. Splits the record into
// FIELDS with FS_PAT: FIELDS[0] is the record, FIELDS[1..NF] its fields, all
// owned by the library. Returns 0, or -1 at the end of the stream, on a read
// error or when the heap is exhausted, leaving FIELDS and NF as they were.
// awk_init must have run; infile stays the caller's.
AWKLIB_API int getline(TextStream *infile);

}  // namespace awk
