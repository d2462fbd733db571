// A compiled pattern with what a search can know about it in advance
// (analyze.cpp), and the caches that keep that knowledge from call to call
// (cache.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace awk {

// How a search goes about a pattern: one of these, chosen by the analysis.
// Every one but general gives what the matcher would give at each start
// position in turn, found without it.
enum class Strategy : unsigned char {
  nothing,      // not well formed: nothing matches anywhere
  one_char,     // one character: its first place
  literal,      // a string of characters: its first place
  choice,       // a choice among strings of characters: the longest at the first place one matches
  leading_run,  // X* alone: a match at the start, of every repetition there is (maybe none)
  run,          // X+ alone: the first run of X
  run_to_end,   // X* or X+, then "$": the run of X the subject ends with
  one_byte,     // a class alone: the first byte of its set
  general,      // the matcher, at each start the prefilter lets through
};

// What every match of a general pattern must look like, so that start
// positions can be passed over without trying the matcher.
struct Prefilter {
  bool anchored = false;  // the pattern begins with "^": only the search's start can match
  int first = -1;         // >= 0: every match starts with this byte
  bool has_set = false;   // every match starts with a byte of set
  unsigned char set[256];
  bool has_second = false;  // every match's second byte is one of second
  unsigned char second[256];
  int required_count = 0;  // bytes every match holds, at or after its start
  char required[4] = {};
};

struct Program {
  const char *code = nullptr;  // the compiled pattern
  std::size_t size = 0;        // its length
  Strategy strategy = Strategy::nothing;
  bool usable = false;     // well formed: its items lie within it
  bool has_begin = false;  // it holds "^" (a match may depend on where the attempt began)

  // literal, one_char: the string; choice: the alternatives, each at
  // literal + alt_at[i], of alt_len[i] bytes. (The arrays are filled only
  // as far as the analysis found them.)
  int literal_len = 0;  // > 0: the pattern is exactly these characters
  int rare = 0;         // ... of which this one is likely the rarest in text
  char literal[1024];
  bool literal_run = false;           // ... all of them the same character
  std::uint32_t literal_inverse = 0;  // ... 2^24 / literal_len + 1, when literal_len < 256
  int alternatives = 0;
  short alt_at[64], alt_len[64];

  // leading_run, run, run_to_end: the bytes the repeated item takes;
  // one_byte: the bytes of the class.
  unsigned char takes[256];

  Prefilter pre;

  // The members of the classes that are the bodies of single-character
  // closures (the first few), worked out once: at is the class item's offset
  // in code.
  struct Members {
    std::size_t at;
    unsigned char takes[256];
  };
  static constexpr int kClassTables = 4;
  Members classes[kClassTables];
  int nclasses = 0;
  // The table of the class item at item, or null when it has none here.
  const unsigned char *members_of(const char *item) const {
    for (int i = 0; i < nclasses; ++i)
      if (code + classes[i].at == item) return classes[i].takes;
    return nullptr;
  }
};

// Fills p for the compiled pattern code, which must outlive p.
void analyze(const char *code, Program &p);

// The program of the pattern text re, compiled once and kept in a small
// cache keyed by the text; null when re does not compile. Leaves _re_ptr
// where compiling re leaves it. Valid until the next call.
const Program *compile_cached(const char *re);

// The program of a compiled pattern handed in by a caller, analysed once
// and kept in a small cache keyed by the code's bytes (the caller's buffer
// may change; the program holds its own copy). Valid until the next call.
const Program *analyzed(const char *code);

}  // namespace awk
