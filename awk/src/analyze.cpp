// What a search can know about a compiled pattern before it starts: which
// strategy finds its leftmost match (program.h), and for the general one,
// what every match must look like.
//
// Each finding is a consequence of the matching rules for patterns of one
// shape; where a shape's rule is subtle it is said beside it. Anything the
// analysis is not sure of leaves the pattern to the general strategy.
#include <cstring>

#include "bytecode.h"
#include "internal.h"

namespace awk {
namespace {

using namespace code;

// Adds to set every byte that can begin a match of the code from p on.
// False when a match could begin with anything, or be empty.
bool first_bytes(const char *p, unsigned char *set) {
  while (*p == kClose || *p == kBegin) ++p;  // these consume nothing
  switch (*p) {
    case kChar:
      set[static_cast<unsigned char>(p[1])] = 1;
      return true;
    case kClass:
      for (unsigned i = 0; i < count(p); ++i) set[static_cast<unsigned char>(p[2 + i])] = 1;
      return true;
    case kNotClass: {
      unsigned char not_in[256] = {};
      for (unsigned i = 0; i < count(p); ++i) not_in[static_cast<unsigned char>(p[2 + i])] = 1;
      for (int c = 1; c < 256; ++c)
        if (!not_in[c]) set[c] = 1;
      return true;
    }
    case kPlus: {
      // A "+" closure starts with its body; a single-character body tells.
      const char *b = body(p);
      const bool single = (*b == kChar || is_class(*b)) && next(b) == body_end(p);
      return single && first_bytes(b, set);
    }
    case kOr: {
      // The first alternative (with what follows the alternation), or the
      // pattern from where the first alternative's walk stopped. When the
      // first alternative itself begins with an alternation, that one runs
      // on into what follows the outer one, which the code as it lies does
      // not show: then nothing is known.
      const char *q = p + 1;
      const char *lead = q;
      while (*lead == kClose || *lead == kBegin) ++lead;
      if (*lead == kOr) return false;
      return first_bytes(q, set) && first_bytes(skip_term(q), set);
    }
    default:
      return false;
  }
}

// Bytes that every match must hold. A match walks every top-level item in
// order, so each top-level "c" item's byte is in it, at or after where the
// match starts; items inside closures and optional items may be skipped. An
// alternation can leave out pieces of what follows it, so a top-level one,
// or one inside an optional item (whose body runs on into the rest of the
// pattern), makes the pattern tell nothing. Closure bodies are matched on
// their own: what they hold does not matter.
void required_bytes(const char *code, std::size_t size, Prefilter &f) {
  f.required_count = 0;
  for (const char *q = code; q < code + size; q = next(q)) {
    if (*q == kOr || (*q == kOptional && holds(body(q), body_end(q), kOr))) {
      f.required_count = 0;
      return;
    }
    if (*q != kChar) continue;
    const char b = q[1];
    bool seen = false;
    for (int i = 0; i < f.required_count; ++i) seen = seen || f.required[i] == b;
    if (seen) continue;
    if (f.required_count == 4) {  // keep the last four: a pattern's end tends to be rarer
      std::memmove(f.required, f.required + 1, 3);
      f.required_count = 3;
    }
    f.required[f.required_count++] = b;
  }
}

// A choice among strings of characters at the start of code: "|" s1 "e"
// "|" s2 "e" ... sk "e", each si only "c" items. Collects them into
// p.literal, one after the other (alt_at, alt_len), and returns how many,
// with after where the choice ends; 0 when code does not begin so.
int string_choice(const char *code, Program &p, const char *&after) {
  int n = 0, k = 0;
  const char *q = code;
  for (;;) {
    const bool more = *q == kOr;
    if (more) ++q;
    if (k == 64 || *q != kChar) return 0;
    p.alt_at[k] = static_cast<short>(n);
    while (*q == kChar) {
      p.literal[n++] = q[1];
      q += 2;
    }
    p.alt_len[k] = static_cast<short>(n - p.alt_at[k]);
    ++k;
    if (*q++ != kClose) return 0;
    if (!more) break;
  }
  after = q;
  return k;
}

// A pattern that is such a choice (maybe in a group of its own) is matched
// directly: each alternative is tried with what follows (nothing), and the
// match that ends further wins. One that begins with such a choice, each
// string of two or more characters, and goes on: every match begins with
// one of the strings, so its second byte is one of theirs.
void choices(const char *code, Program &p) {
  const char *after = nullptr;
  const int k = string_choice(code, p, after);
  if (k < 2) return;
  const char *q = after;
  while (*q == kClose) ++q;  // a group around it all leaves its "e": it consumes nothing
  if (*q == '\0') {
    p.alternatives = k;
    p.strategy = Strategy::choice;
    return;
  }
  std::memset(p.pre.second, 0, sizeof p.pre.second);
  for (int i = 0; i < k; ++i) {
    if (p.alt_len[i] < 2) return;
    p.pre.second[static_cast<unsigned char>(p.literal[p.alt_at[i] + 1])] = 1;
  }
  p.pre.has_second = true;
}

// The bytes a single-character item takes (never the NUL).
void taken_by(const char *item, unsigned char *takes) {
  switch (*item) {
    case kChar:
      std::memset(takes, 0, 256);
      takes[static_cast<unsigned char>(item[1])] = 1;
      break;
    case kAny:
      std::memset(takes, 1, 256);
      break;
    default:
      std::memset(takes, *item == kNotClass, 256);
      for (unsigned i = 0; i < count(item); ++i) takes[static_cast<unsigned char>(item[2 + i])] = *item == kClass;
  }
  takes[0] = 0;
}

// A "*" or "+" closure of one character or class, and nothing after it: what
// follows the repetitions is only "e", which matches anywhere, so the
// closure keeps all of them and a match is the longest run from its start.
// Followed by "$" instead, the closure may keep only what runs on to the
// end, and "*" takes no repetition only where there is none to take: the
// match is the run such bytes end the subject with, from its first byte.
bool single_run(const char *code, Program &p) {
  if (!is_repeat(code[0])) return false;
  const char *b = body(code);
  if (!(*b == kChar || *b == kAny || is_class(*b)) || next(b) != body_end(code)) return false;
  const char *rest = body_end(code);
  if (std::strcmp(rest, "e") == 0) {
    p.strategy = code[0] == kStar ? Strategy::leading_run : Strategy::run;
  } else if (std::strcmp(rest, "$e") == 0) {
    p.strategy = Strategy::run_to_end;
  } else {
    return false;
  }
  taken_by(b, p.takes);
  return true;
}

// How common a byte is in text, roughly: higher is more common.
int commonness(unsigned char c) {
  static const char by_frequency[] =  // most common last
      "QJZXVKWYFBGHMPDUCLSNTOIRAE0123456789qjzxvkbpygfwmucldrhsnioate \n";
  const char *at = std::strchr(by_frequency, c);
  return at && c != 0 ? static_cast<int>(at - by_frequency) + 1 : 0;
}

// Which byte of a string to look for first: the one least common in text.
int rarest(const char *lit, int len) {
  int best = 0;
  for (int i = 1; i < len; ++i)
    if (commonness(static_cast<unsigned char>(lit[i])) < commonness(static_cast<unsigned char>(lit[best]))) best = i;
  return best;
}

// Only "c" items and the final "e": a string of characters.
bool string_of_characters(const char *code, Program &p) {
  std::size_t i = 0;
  int n = 0;
  while (i + 1 < p.size && code[i] == kChar) {
    p.literal[n++] = code[i + 1];
    i += 2;
  }
  if (n == 0 || i + 1 != p.size || code[i] != kClose) return false;
  p.literal_len = n;
  p.literal[n] = '\0';
  p.rare = rarest(p.literal, n);
  p.literal_run = std::strspn(p.literal, p.literal + n - 1) == static_cast<std::size_t>(n);
  p.literal_inverse = n < 256 ? (1u << 24) / static_cast<unsigned>(n) + 1 : 0;
  p.strategy = n == 1 ? Strategy::one_char : Strategy::literal;
  return true;
}

// The members of the classes that single-character closures repeat, for
// the matcher's runs (runs.h).
void class_tables(const char *p, const char *end, Program &prog) {
  for (; p < end && prog.nclasses < Program::kClassTables; p = next(p)) {
    if (!counted(*p) || is_class(*p)) continue;
    const char *b = body(p);
    if (is_repeat(*p) && is_class(*b) && next(b) == body_end(p)) {
      Program::Members &m = prog.classes[prog.nclasses++];
      m.at = static_cast<std::size_t>(b - prog.code);
      taken_by(b, m.takes);
    } else {
      class_tables(b, body_end(p), prog);
    }
  }
}

// The general strategy's prefilter: the bytes a match starts with, and the
// bytes it must hold.
void prefilter(const char *code, Program &p) {
  Prefilter &f = p.pre;
  f.anchored = code[0] == kBegin;
  required_bytes(code, p.size, f);
  std::memset(f.set, 0, sizeof f.set);
  if (!first_bytes(code, f.set)) return;
  int members = 0, last = -1;
  for (int c = 1; c < 256; ++c)
    if (f.set[c]) {
      ++members;
      last = c;
    }
  if (members == 1) {
    f.first = last;
  } else if (members > 1 && members < 255) {
    f.has_set = true;
  }
}

}  // namespace

void analyze(const char *code, Program &p) {
  p.code = code;
  p.size = std::strlen(code);
  p.usable = p.size < static_cast<std::size_t>(PATSIZE) && well_formed(code);  // no compiled pattern is longer
  p.strategy = Strategy::nothing;
  p.literal_len = 0;
  p.literal_run = false;
  p.rare = 0;
  p.alternatives = 0;
  p.has_begin = false;
  p.nclasses = 0;
  p.pre = Prefilter{};
  if (!p.usable) return;
  p.has_begin = holds(code, code + p.size, kBegin);
  if (string_of_characters(code, p)) return;

  p.strategy = Strategy::general;
  if (code[0] == kOr) choices(code, p);
  if (p.strategy == Strategy::general && !single_run(code, p)) {
    // A class and nothing else: every match is one byte of its set.
    if (is_class(code[0]) && p.size == 3 + count(code) && code[p.size - 1] == kClose) {
      p.strategy = Strategy::one_byte;
      taken_by(code, p.takes);
    }
  }
  prefilter(code, p);
  class_tables(code, code + p.size, p);
}

}  // namespace awk
