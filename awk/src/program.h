// The engine's program: a compiled pattern as the search, the analysis and
// the matcher read it, with what is known of it in advance.
//
// Both faces compile to it. The classic byte code (bytecode.h; makepat's
// format, 1-byte counts, at most PATSIZE bytes) and the engine's own byte
// code (4-byte counts, any size, the byte 0 an ordinary character) are two
// spellings of the same items; build_program (program.cpp) turns either
// into instructions, one per item, and analyze (analyze.cpp) finds how to
// search for it.
//
// The instructions keep the items' order and nesting: a closure is followed
// by the instructions of its body, then by what comes after it. So a place in
// the pattern is a pointer to an instruction, and the matcher's chains of
// pattern pieces (chain.h) are ranges of instructions, as they were ranges
// of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "literals.h"

namespace awk {

enum class Op : unsigned char {
  kChar,      // the character c
  kAny,       // any character; never the end of the subject
  kBegin,     // "^": the attempt began where the search did
  kEnd,       // "$": the end of the subject
  kSet,       // one character of the set sets[n]; never the end
  kStar,      // zero or more of the n instructions that follow (the body)
  kPlus,      // one or more of them
  kOptional,  // zero or one of them
  kOr,        // alternation: "|" A1 "e" "|" A2 "e" ... Ak "e", as in the byte code
  kClose,     // "e": ends an alternative or an expression; matches nothing
};

// What a closure's body is, when it is one of the shapes the matcher has a
// speed-up for (Inst::c of a "*" or "+"); and of a "|" item, kStringsChoice
// when its alternatives are strings of characters, each ended by its "e"
// (Inst::run: its strings in Program::bodies, from 1; Inst::n: the
// instruction after the choice).
enum Body : unsigned char {
  kAnyBody = 0,        // the general rule
  kOneChar = 1,        // one character, ".", or a set (runs.h)
  kStringsBody = 2,    // a string of characters, or a choice among such strings
  kStringsChoice = 3,  // "|": a choice among strings
};

struct Inst {
  Op op;
  unsigned char c;     // kChar: the character; "*", "+": its Body
  std::uint16_t run;   // closures of one shape: their number among those of it, from 1 (0: none, or too many)
  std::uint32_t n;     // kSet: the set's index; closures: the instructions of the body; a choice: see Body
  std::uint32_t skip;  // see below
  std::int32_t walk;   // see below
};

// skip and walk. skip_term walks items from a place with a level of 1, one
// more for every "|" and one less for every "e", and stops just after the
// item that brings it to 0. Every walk steps from an item to the one after
// it (a closure's body whole), so the walks from all places form a tree
// whose root is the end of the program. walk is the sum of the steps (+1 for
// "|", -1 for "e") from the instruction to the end, and skip the index where
// a walk from it with a level of 1 stops (the size of the program when it
// runs off the end). A walk with level d stops at skip applied d times; one
// that reaches a place q with level d there has level d + walk(from) -
// walk(q). These make an alternation step take its alternative in constant
// time, whatever follows it (match.cpp).

// A set of bytes, as a table: a scan tests a byte with one load.
struct ByteSet {
  unsigned char t[256];
  bool has(unsigned char c) const { return t[c] != 0; }
  void add(unsigned char c) { t[c] = 1; }
  void remove(unsigned char c) { t[c] = 0; }
  void add(const ByteSet &o) {
    for (int c = 0; c < 256; ++c) t[c] |= o.t[c];
  }
  void invert() {
    for (auto &b : t) b = !b;
  }
  // How many bytes it holds, eight entries at a time: each is 0 or 1, so a
  // multiplication adds the eight up in the top byte.
  int count() const {
    int n = 0;
    for (int i = 0; i < 256; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t + i, sizeof w);
      n += static_cast<int>((w * 0x0101010101010101u) >> 56);
    }
    return n;
  }
  // The lowest byte it holds, or -1.
  int lowest() const {
    for (int c = 0; c < 256; ++c)
      if (t[c]) return c;
    return -1;
  }
};

// How a search goes about a pattern: one of these, chosen by the analysis.
// Every one but general gives what the matcher would give at each start
// position in turn, found without it.
enum class Strategy : unsigned char {
  nothing,      // not a valid program: nothing matches anywhere
  one_char,     // one character: its first place
  literal,      // a string of characters: its first place
  choice,       // a choice among strings of characters: the longest at the first place one matches
  leading_run,  // X* alone: a match at the start, of every repetition there is (maybe none)
  run,          // X+ alone: the first run of X
  run_to_end,   // X* or X+, then "$": the run of X the subject ends with
  one_byte,     // a set alone: the first byte of it
  general,      // the matcher, at each start the prefilter lets through
};

// What every match of a general pattern must look like, so that start
// positions can be passed over without trying the matcher.
struct Prefilter {
  bool anchored = false;  // the pattern begins with "^": only the search's start can match
  int first = -1;         // >= 0: every match starts with this byte
  bool has_set = false;   // every match starts with a byte of set
  ByteSet set{};
  ByteSet stops{};          // set and the byte 0: where a scan for it in a text that ends at its NUL stops
  bool has_second = false;  // every match's second byte is one of second
  ByteSet second{};
  const LiteralSet *words = nullptr;  // every match starts with one of these strings
  int required_count = 0;             // bytes every match holds, at or after its start
  char required[4] = {};
};

// A set of strings, and the length of the longest. A few short ones are
// kept in place instead of in the automaton, where comparing each beats
// it; only more get one.
struct Words {
  LiteralSet set;
  std::size_t longest = 0;
  static constexpr unsigned kFew = 8, kFewBytes = 64;
  unsigned few = 0;  // > 0: the strings are these, and set is empty
  unsigned char few_len[kFew] = {};
  char few_bytes[kFewBytes] = {};  // one after the other
  // The length of the longest of them that matches at c, or -1; end, when
  // null, is the text's NUL, which none of the strings of a classic program
  // holds.
  long longest_at(const char *c, const char *end) const;
  // Calls f(n) with the length of each of the few kept in place that
  // matches at c, in order, until f returns false; end as above.
  template <class F>
  void each_few_at(const char *c, const char *end, F f) const {
    const std::size_t room = end ? static_cast<std::size_t>(end - c) : SIZE_MAX;
    const char *w = few_bytes;
    for (unsigned i = 0; i < few; w += few_len[i++]) {
      const std::size_t n = few_len[i];
      if (n > room) continue;
      std::size_t k = 0;
      while (k < n && c[k] == w[k]) ++k;  // at a text's NUL, no classic string goes on
      if (k == n && !f(n)) return;
    }
  }
};

struct Program {
  Program() = default;
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;
  ~Program() { clear(); }

  // The instructions, and one more at [size]: the end, which no chain
  // reaches (its skip and walk close the tables).
  Inst *inst = nullptr;
  std::size_t size = 0;
  // For each instruction (and the end), the first branching one ("*", "+",
  // "?", "|") at or after it, or size.
  std::uint32_t *next_branch = nullptr;
  ByteSet *sets = nullptr;
  std::size_t nsets = 0;

  Strategy strategy = Strategy::nothing;
  bool usable = false;     // a valid program
  bool has_begin = false;  // it holds "^" (a match may depend on where the attempt began)

  // literal, one_char: the string, of literal_len bytes.
  char *literal = nullptr;
  int literal_len = 0;
  int rare = 0;              // ... of which this one is likely the rarest in text
  bool literal_run = false;  // ... all of them the same character

  // choice: the strings; also the words of the prefilter.
  Words words;

  // The strings of the closures whose body is of strings, by their number.
  Words *bodies = nullptr;
  std::size_t nbodies = 0;

  // leading_run, run, run_to_end: the bytes the repeated item takes;
  // one_byte: the bytes of the set. With the byte 0 added: where a scan for
  // them in a text that ends at its NUL stops.
  ByteSet takes{}, takes_stops{};

  Prefilter pre;

  // Empties it: a program of nothing.
  void clear();
};

// Byte code as the classic interface writes it (1-byte counts, the byte 0
// ends it) or as the engine's compiler does (4-byte counts, size bytes).
enum class Width : unsigned char { classic = 1, wide = 4 };

// Turns the byte code [code, code + size) into p, and analyses it. A code
// whose items do not lie within it, or hold a byte that is no opcode, makes
// a program of nothing (strategy nothing, usable false), as does any other
// code that is not a valid program. False only when the heap ran out (p is
// then a program of nothing).
bool build_program(const char *code, std::size_t size, Width width, Program &p);

// Finds how to search for p (analyze.cpp): its strategy and prefilter.
// False when the heap ran out.
bool analyze(Program &p);

// The program of the pattern text re, compiled once and kept in a small
// cache keyed by the text; null when re does not compile (or the heap ran
// out: compile_ran_out_of_memory() says). Leaves _re_ptr where compiling re
// leaves it. Valid until the next call.
const Program *compile_cached(const char *re);

// The program of a compiled pattern handed in by a caller, built once and
// kept in a small cache keyed by the code's bytes (the caller's buffer may
// change). Null when the heap ran out. Valid until the next call.
const Program *analyzed(const char *code);

}  // namespace awk
