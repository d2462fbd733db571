// What a search can know about a program before it starts: which strategy
// finds its leftmost match (program.h), and for the general one, what every
// match must look like.
//
// Each finding is a consequence of the matching rules for patterns of one
// shape; where a shape's rule is subtle it is said beside it. Anything the
// analysis is not sure of leaves the pattern to the general strategy.
//
// Limits: none of the pattern's size; every walk over the program is a
// loop, never a recursion, so a list of any number of alternatives costs no
// stack (a choice among strings of any number goes to a LiteralSet,
// literals.h).
//
// Tests: tests/awk/bounded_test.cpp (SpeedUpsAgreeWithTheGeneralMatcher...),
// tests/awk/differential_test.cpp and fuzz/fuzz_differential.cpp, which run
// every pattern with the strategies and prefilters and without them.
#include <cstring>
#include <new>

#include "internal.h"
#include "stacks.h"

namespace awk {
namespace {

bool is_closure(Op op) { return op == Op::kStar || op == Op::kPlus || op == Op::kOptional; }
const Inst *after(const Inst *p) { return p + 1 + (is_closure(p->op) ? p->n : 0); }
bool one_char(const Inst &b) { return b.op == Op::kChar || b.op == Op::kAny || b.op == Op::kSet; }

// Adds to set every byte that can begin a match of the program from p on.
// False when a match could begin with anything, or be empty.
//
// An alternation adds its first alternative's (with what follows the
// alternation) and those of the pattern from where that alternative's walk
// stopped, which is the next turn of the loop: so a list of any length costs
// no stack. When an alternative itself begins with an alternation, that one
// runs on into what follows the outer one, which the code as it lies does
// not show: then nothing is known.
bool first_bytes(const Program &prog, const Inst *p, ByteSet &set) {
  const Inst *end = prog.inst + prog.size;
  auto lead = [end](const Inst *q) {
    while (q < end && (q->op == Op::kClose || q->op == Op::kBegin)) ++q;  // these consume nothing
    return q;
  };
  // The bytes of a single item that consumes one: false for any other.
  auto item = [&](const Inst *q) {
    if (q >= end) return false;
    if (q->op == Op::kPlus) {  // a "+" closure starts with its body; a single-character body tells
      if (q->n != 1) return false;
      ++q;
    }
    if (q->op == Op::kChar) {
      set.add(q->c);
      return true;
    }
    if (q->op == Op::kSet) {
      set.add(prog.sets[q->n]);
      return true;
    }
    return false;
  };
  for (p = lead(p); p < end && p->op == Op::kOr; p = lead(prog.inst + p[1].skip)) {
    const Inst *first = lead(p + 1);
    if (first < end && first->op == Op::kOr) return false;
    if (!item(first)) return false;
  }
  return item(p);
}

// Bytes that every match must hold. A match walks every top-level item in
// order, so each top-level character's byte is in it, at or after where the
// match starts; items inside closures and optional items may be skipped. An
// alternation can leave out pieces of what follows it, so a top-level one,
// or one inside an optional item (whose body runs on into the rest of the
// pattern), makes the pattern tell nothing. Closure bodies are matched on
// their own: what they hold does not matter.
void required_bytes(const Program &prog, Prefilter &f) {
  f.required_count = 0;
  const Inst *end = prog.inst + prog.size;
  for (const Inst *q = prog.inst; q < end; q = after(q)) {
    if (q->op == Op::kOr) {
      f.required_count = 0;
      return;
    }
    if (q->op == Op::kOptional)
      for (const Inst *b = q + 1; b < after(q); ++b)
        if (b->op == Op::kOr) {
          f.required_count = 0;
          return;
        }
    if (q->op != Op::kChar) continue;
    const char b = static_cast<char>(q->c);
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

// A choice among strings of characters at q: "|" s1 "e" "|" s2 "e" ... sk
// "e", each si only characters, and nothing but the end (or "e" items, which
// consume nothing) before end when to_end. A string alone (k = 1) is one
// too. Builds w from them and returns how many, with after where the choice
// ends; 0 when the items are not so, -1 when the heap ran out.
long string_choice(const Inst *q, const Inst *end, bool to_end, Words &w, const Inst *&after) {
  Array<const char *> starts;
  Array<std::size_t> lens;
  Array<char> bytes;
  Array<std::size_t> offsets;
  for (;;) {
    const bool more = q < end && q->op == Op::kOr;
    if (more) ++q;
    if (q >= end || q->op != Op::kChar) return 0;
    const std::size_t from = bytes.size();
    for (; q < end && q->op == Op::kChar; ++q)
      if (!bytes.push(static_cast<char>(q->c))) return -1;
    if (!offsets.push(from) || !lens.push(bytes.size() - from)) return -1;
    if (more || !to_end) {
      if (q >= end || q->op != Op::kClose) return 0;
      ++q;
    }
    if (!more) break;
  }
  after = q;
  if (to_end) {
    while (q < end && q->op == Op::kClose) ++q;
    if (q != end) return 0;
  }
  for (std::size_t i = 0; i < lens.size(); ++i)
    if (lens[i] > w.longest) w.longest = lens[i];
  // A few short strings are compared in place, and need no automaton.
  if (offsets.size() <= Words::kFew && bytes.size() <= Words::kFewBytes) {
    w.few = static_cast<unsigned>(offsets.size());
    for (std::size_t i = 0; i < lens.size(); ++i) w.few_len[i] = static_cast<unsigned char>(lens[i]);
    std::memcpy(w.few_bytes, bytes.data(), bytes.size());
    return static_cast<long>(offsets.size());
  }
  for (std::size_t i = 0; i < offsets.size(); ++i)
    if (!starts.push(bytes.data() + offsets[i])) return -1;
  if (!w.set.build(starts.data(), lens.data(), starts.size())) return -1;
  return static_cast<long>(starts.size());
}

// A pattern that is such a choice (maybe in a group of its own) is matched
// directly: each alternative is tried with what follows (nothing), and the
// match that ends further wins. One that begins with such a choice and goes
// on: every match begins with one of the strings.
bool choices(Program &p) {
  const Inst *after_choice = nullptr;
  const long k = string_choice(p.inst, p.inst + p.size, false, p.words, after_choice);
  if (k < 0) return false;
  if (k < 2) {
    p.words = Words();
    return true;
  }
  // Every match begins with one of the strings: when each has a second
  // byte, places followed by none of those are no start either.
  bool second = p.words.few > 0;
  ByteSet seconds{};
  const char *w = p.words.few_bytes;
  for (unsigned i = 0; second && i < p.words.few; w += p.words.few_len[i++]) {
    second = p.words.few_len[i] >= 2;
    if (second) seconds.add(static_cast<unsigned char>(w[1]));
  }
  p.pre.has_second = second;
  p.pre.second = seconds;
  const Inst *q = after_choice;
  const Inst *end = p.inst + p.size;
  while (q < end && q->op == Op::kClose) ++q;  // a group around it all leaves its "e": it consumes nothing
  if (q == end) {
    p.strategy = Strategy::choice;
  } else if (p.words.few == 0) {
    p.pre.words = &p.words.set;  // a few are found as well by the bytes they start with
  }
  return true;
}

// The bytes the scans of a strategy look for.
void set_takes(Program &p, const ByteSet &takes) {
  p.takes = p.takes_stops = takes;
  p.takes_stops.add(0);
}

// The bytes a single-character item takes.
ByteSet taken_by(const Program &prog, const Inst &item) {
  ByteSet t{};
  switch (item.op) {
    case Op::kChar:
      t.add(item.c);
      break;
    case Op::kAny:
      t.invert();
      break;
    default:
      t = prog.sets[item.n];
  }
  return t;
}

// A "*" or "+" closure of one character or set, and nothing after it: what
// follows the repetitions is only "e", which matches anywhere, so the
// closure keeps all of them and a match is the longest run from its start.
// Followed by "$" instead, the closure may keep only what runs on to the
// end, and "*" takes no repetition only where there is none to take: the
// match is the run such bytes end the subject with, from its first byte.
bool single_run(Program &p) {
  const Inst *in = p.inst;
  if (p.size < 3 || !(in[0].op == Op::kStar || in[0].op == Op::kPlus) || in[0].n != 1 || !one_char(in[1])) return false;
  const std::size_t rest = p.size - 2;
  if (rest == 1 && in[2].op == Op::kClose) {
    p.strategy = in[0].op == Op::kStar ? Strategy::leading_run : Strategy::run;
  } else if (rest == 2 && in[2].op == Op::kEnd && in[3].op == Op::kClose) {
    p.strategy = Strategy::run_to_end;
  } else {
    return false;
  }
  set_takes(p, taken_by(p, in[1]));
  return true;
}

// How common a byte is in text, roughly: higher is more common.
int commonness(unsigned char c) {
  static const char by_frequency[] =  // most common last
      "QJZXVKWYFBGHMPDUCLSNTOIRAE0123456789qjzxvkbpygfwmucldrhsnioate \n";
  const char *at = c != 0 ? std::strchr(by_frequency, c) : nullptr;
  return at ? static_cast<int>(at - by_frequency) + 1 : 0;
}

// Which byte of a string to look for first: the one least common in text.
int rarest(const char *lit, int len) {
  int best = 0;
  for (int i = 1; i < len; ++i)
    if (commonness(static_cast<unsigned char>(lit[i])) < commonness(static_cast<unsigned char>(lit[best]))) best = i;
  return best;
}

// Only characters and the final "e": a string of characters. False when the
// heap ran out.
bool string_of_characters(Program &p) {
  const std::size_t n = p.size - 1;
  if (p.size < 2 || p.inst[n].op != Op::kClose || n > static_cast<std::size_t>(INT32_MAX)) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (p.inst[i].op != Op::kChar) return true;
  p.literal = static_cast<char *>(mem::alloc(n + 1));
  if (!p.literal) return false;
  for (std::size_t i = 0; i < n; ++i) p.literal[i] = static_cast<char>(p.inst[i].c);
  p.literal[n] = '\0';
  const int len = static_cast<int>(n);
  p.literal_len = len;
  p.rare = rarest(p.literal, len);
  bool run = true;
  for (int i = 1; i < len; ++i) run = run && p.literal[i] == p.literal[0];
  p.literal_run = run;
  p.strategy = len == 1 ? Strategy::one_char : Strategy::literal;
  return true;
}

// The general strategy's prefilter: the bytes a match starts with, and the
// bytes it must hold.
void prefilter(Program &p) {
  Prefilter &f = p.pre;
  f.anchored = p.inst[0].op == Op::kBegin;
  required_bytes(p, f);
  f.set = ByteSet{};
  if (!first_bytes(p, p.inst, f.set)) {
    f.words = nullptr;  // a match need not begin with a byte at all
    return;
  }
  const int members = f.set.count();
  if (members == 1) {
    const int last = f.set.lowest();
    f.first = last;
    // Every start the prefilter gives holds its first byte: no need to
    // look for it again among the bytes a match must hold.
    int kept = 0;
    for (int i = 0; i < f.required_count; ++i)
      if (static_cast<unsigned char>(f.required[i]) != last) f.required[kept++] = f.required[i];
    f.required_count = kept;
  } else if (members > 1 && members < 256) {
    f.has_set = true;
    f.stops = f.set;
    f.stops.add(0);
  }
}

// Marks the closures whose body is one character (runs.h) and numbers
// them, for their runs.
void number_runs(Program &p) {
  unsigned k = 0;
  for (std::size_t i = 0; i < p.size; ++i) {
    Inst &c = p.inst[i];
    if ((c.op == Op::kStar || c.op == Op::kPlus) && c.n == 1 && one_char(p.inst[i + 1])) {
      c.c = kOneChar;
      if (k < UINT16_MAX) c.run = static_cast<std::uint16_t>(++k);
    }
  }
}

// A closure whose body is a string of characters, or a choice among such
// strings, and nothing else: the body's match from x is x plus the longest
// of them that matches there (a choice's alternatives are each followed by
// nothing, and the one that ends further wins), found without the matcher.
// And a "|" item whose alternatives are strings of characters (with what
// follows them): only the strings that match where it is tried need the
// rest of the pattern. Marks them and gives each its strings. False when the
// heap ran out.
bool string_bodies(Program &p) {
  auto body_closure = [](const Inst &c) {
    return (c.op == Op::kStar || c.op == Op::kPlus) && c.c == kAnyBody && c.n > 0;
  };
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size; ++i) k += body_closure(p.inst[i]) || p.inst[i].op == Op::kOr;
  if (k == 0) return true;
  if (k > UINT16_MAX) k = UINT16_MAX;
  p.bodies = static_cast<Words *>(mem::alloc(k * sizeof(Words)));
  if (!p.bodies) return false;
  for (std::size_t i = 0; i < p.size && p.nbodies < k; ++i) {
    Inst &c = p.inst[i];
    const bool choice = c.op == Op::kOr;
    if (!choice && !body_closure(c)) continue;
    Words *w = new (&p.bodies[p.nbodies]) Words();
    const Inst *after = nullptr;
    const long n = choice ? string_choice(&c, p.inst + p.size, false, *w, after)
                          : string_choice(&c + 1, &c + 1 + c.n, true, *w, after);
    if (n < 0) {
      w->~Words();
      return false;
    }
    // A choice is worth it where its strings can be compared in place; a
    // long list goes on by the general rule, past a check that one of them
    // matches at all.
    if (n == 0 || (choice && n < 2)) {
      w->~Words();
      continue;
    }
    c.c = choice ? kStringsChoice : kStringsBody;
    c.run = static_cast<std::uint16_t>(++p.nbodies);
    if (choice) {
      c.n = static_cast<std::uint32_t>(after - p.inst);
      i = c.n - 1;  // the alternations within it are its own
    }
  }
  return true;
}

}  // namespace

bool analyze(Program &p) {
  p.strategy = Strategy::nothing;
  p.pre = Prefilter{};
  if (!p.usable || p.size == 0) return true;
  for (std::size_t i = 0; i < p.size; ++i) p.has_begin = p.has_begin || p.inst[i].op == Op::kBegin;
  number_runs(p);
  if (!string_of_characters(p)) return false;
  if (p.strategy != Strategy::nothing) return true;

  p.strategy = Strategy::general;
  if (p.inst[0].op == Op::kOr && !choices(p)) return false;
  if (!string_bodies(p)) return false;
  if (p.strategy == Strategy::general && !single_run(p)) {
    // A set and nothing else: every match is one byte of it.
    if (p.size == 2 && p.inst[0].op == Op::kSet && p.inst[1].op == Op::kClose) {
      p.strategy = Strategy::one_byte;
      set_takes(p, p.sets[p.inst[0].n]);
    }
  }
  prefilter(p);
  return true;
}

}  // namespace awk
