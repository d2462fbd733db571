/*
 * Decides whether bytes are a whole expression of the compiled pattern format, in two stages.
 * Reader first cuts a range into items, checking operands and counts, and then tests the resulting
 * token string against the grammar. A closure stands in that string as one atom, its body having
 * been checked by recursion over the body's own range. The two looser walks at the end repeat the
 * item stepping without the grammar: one checks bounds and opcodes, the other looks for a caret
 * and relies on bounds that already hold.
 */
#include "format.h"

#include <cstdint>
#include <vector>

namespace fuzzfmt {
namespace {

// Counts the final NUL. The message in check_compiled spells out 2047, so change both together.
constexpr std::size_t kPatSize = 2048;

enum Tok : unsigned char { kAtom, kBar, kEnd, kCaret };

// The cast keeps counts of 128 to 255 from turning negative where char is signed.
unsigned count_at(const char *p) { return static_cast<unsigned char>(p[1]); }

bool simple_atom(char op) { return op == 'c' || op == '.' || op == '$' || op == '[' || op == ']'; }

class Reader {
 public:
  explicit Reader(const char *base) : base_(base) {}
  const std::string &error() const { return err_; }

  // [from, to) is one whole expression.
  bool expression(std::size_t from, std::size_t to) {
    std::vector<Tok> t;
    if (!tokens(from, to, t)) return false;
    if (!derives(t)) return fail(from, "not an expression of the format");
    return true;
  }

 private:
  bool fail(std::size_t at, const char *what) {
    // The first failure stays, so a precise error inside a closure body outlives the general one
    // its callers add. Offsets count from base_, even in nested ranges.
    if (err_.empty()) err_ = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }

  // Splits [from, to) into items; closures are single atoms whose bodies are
  // checked on their own.
  bool tokens(std::size_t from, std::size_t to, std::vector<Tok> &out) {
    std::size_t i = from;
    while (i < to) {
      const char *p = base_ + i;
      switch (*p) {
        case 'c':
          // The limit is the end of the current range, so an item in a closure body cannot take
          // its operand from the bytes after the body.
          if (i + 2 > to) return fail(i, "\"c\" without its character");
          if (p[1] == '\0') return fail(i, "byte 0 as a character");
          out.push_back(kAtom);
          i += 2;
          break;
        case '.':
        case '$':
          out.push_back(kAtom);
          ++i;
          break;
        case '^':
          out.push_back(kCaret);
          ++i;
          break;
        case '|':
          out.push_back(kBar);
          ++i;
          break;
        case 'e':
          out.push_back(kEnd);
          ++i;
          break;
        case '[':
        case ']':
        case '*':
        case '+':
        case '?': {
          if (i + 2 > to) return fail(i, "item without its count");
          const unsigned n = count_at(p);
          if (n < 1 || n > 255) return fail(i, "count out of 1..255");
          if (i + 2 + n > to) return fail(i, "item runs past its enclosing range");
          if (*p == '[' || *p == ']') {
            for (unsigned k = 0; k < n; ++k)
              if (p[2 + k] == '\0') return fail(i + 2 + k, "byte 0 as a class member");
          } else if (!closure_body(i + 2, i + 2 + n)) {
            return false;
          }
          // The body's tokens stay out of the list: "* 2 c a" adds one kAtom and moves i by 4.
          out.push_back(kAtom);
          i += 2 + n;
          break;
        }
        default:
          return fail(i, "byte that is not an opcode");
      }
    }
    return true;
  }

  // A closure body is exactly one atom: a single plain item, or a group.
  bool closure_body(std::size_t from, std::size_t to) {
    const char *p = base_ + from;
    if (simple_atom(*p)) {
      // A plain item must fill the body exactly. "c a" has size 2 and fits a count of 2; "c a e"
      // has 3 bytes, so it is tried as a group instead.
      std::size_t size = *p == 'c' ? 2 : (*p == '.' || *p == '$') ? 1 : 2 + (to - from >= 2 ? count_at(p) : 0);
      if (from + size == to) {
        std::vector<Tok> one;
        return tokens(from, to, one);
      }
    }
    if (!expression(from, to)) return fail(from, "closure body that is not one atom");
    return true;
  }

  // Whether the whole token string t derives from "expression". For every
  // start i (right to left) it computes the sets of ends of: a factor
  // sequence (R), a term (T) and an expression (E). A group makes a factor
  // that is an expression starting at the same place, so each start is
  // iterated to its fixed point with a worklist.
  static bool derives(const std::vector<Tok> &t) {
    const std::size_t m = t.size();
    if (m == 0) return false;
    // Ends run from 0 to m, so a row needs m + 1 bits: m = 63 takes one word, m = 64 takes two.
    const std::size_t words = (m + 1 + 63) / 64;
    // Bit k of row i means that tokens i to k - 1 form the rule. Row m stays zero, which makes
    // lookups at i + 1, j + 1 and x valid even at the end.
    std::vector<std::uint64_t> R((m + 1) * words), T((m + 1) * words), E((m + 1) * words);
    std::vector<std::uint64_t> ends(words), F(words);
    for (std::size_t j = 0; j < m; ++j)
      if (t[j] == kEnd) ends[j / 64] |= 1ULL << (j % 64);

    auto row = [words](std::vector<std::uint64_t> &v, std::size_t i) { return &v[i * words]; };
    auto has = [](const std::uint64_t *s, std::size_t k) { return (s[k / 64] >> (k % 64)) & 1; };

    std::vector<std::size_t> pending;
    for (std::size_t i = m; i-- > 0;) {
      std::uint64_t *Ri = row(R, i), *Ti = row(T, i), *Ei = row(E, i);
      std::fill(F.begin(), F.end(), 0);
      pending.clear();

      auto add_e = [&](std::size_t z) {
        if (!has(Ei, z)) {
          Ei[z / 64] |= 1ULL << (z % 64);
          pending.push_back(z);  // a group ending at z is a factor
        }
      };
      // New term ends in word w; every one standing on "e" ends an expression.
      auto add_t_word = [&](std::size_t w, std::uint64_t bits) {
        std::uint64_t fresh = bits & ~Ti[w];
        Ti[w] |= fresh;
        // A term ending at j with t[j] == kEnd makes an expression ending at j + 1, past the "e".
        for (std::uint64_t x = fresh & ends[w]; x; x &= x - 1)
          add_e(w * 64 + static_cast<std::size_t>(__builtin_ctzll(x)) + 1);
      };
      auto add_r_word = [&](std::size_t w, std::uint64_t bits) {
        std::uint64_t fresh = bits & ~Ri[w];
        Ri[w] |= fresh;
        add_t_word(w, fresh);
      };

      // The caret feeds T but not R, so it cannot stand between factors. It can still open a
      // group, because the resulting expression end goes back through pending as a factor.
      if (t[i] == kCaret) {
        const std::uint64_t *next = row(R, i + 1);
        for (std::size_t w = 0; w < words; ++w) add_t_word(w, next[w]);
      }
      if (t[i] == kBar) {
        // "|" term "e" followed by the rest of the expression.
        const std::uint64_t *term = row(T, i + 1);
        // For bar, atom, end, atom, end, the term at 1 ends at j = 2 and row 3 of E holds 5, so 5
        // becomes an end for start 0.
        for (std::size_t w = 0; w < words; ++w)
          for (std::uint64_t x = term[w] & ends[w]; x; x &= x - 1) {
            const std::size_t j = w * 64 + static_cast<std::size_t>(__builtin_ctzll(x));
            const std::uint64_t *rest = row(E, j + 1);
            for (std::size_t v = 0; v < words; ++v)
              for (std::uint64_t y = rest[v] & ~Ei[v]; y; y &= y - 1)
                add_e(v * 64 + static_cast<std::size_t>(__builtin_ctzll(y)));
          }
      }
      if (t[i] == kAtom) pending.push_back(i + 1);

      while (!pending.empty()) {
        const std::size_t x = pending.back();
        pending.pop_back();
        // F lets each end be expanded once per start, which bounds the loop.
        if (has(F.data(), x)) continue;
        F[x / 64] |= 1ULL << (x % 64);
        add_r_word(x / 64, 1ULL << (x % 64));
        if (x < m) {
          // x is greater than i, so row x is already final. For atom, atom, end, start 0 takes end
          // 1, then 2 and 3 from row 1; the "e" at 2 gives expression end 3, which is m.
          const std::uint64_t *more = row(R, x);
          for (std::size_t w = 0; w < words; ++w) add_r_word(w, more[w]);
        }
      }
    }
    return has(row(E, 0), m);
  }

  // Borrowed: the code must outlive the Reader.
  const char *base_;
  std::string err_;
};

// Looser than Reader::tokens: zero counts and NUL operands pass, and so does an empty range.
// Recursing with the body's own end keeps nested items inside their closure.
bool items_in(const char *code, std::size_t from, std::size_t to) {
  std::size_t i = from;
  while (i < to) {
    const char *p = code + i;
    switch (*p) {
      case 'c':
        if (i + 2 > to) return false;
        i += 2;
        break;
      case '.':
      case '$':
      case '^':
      case '|':
      case 'e':
        ++i;
        break;
      case '[':
      case ']':
      case '*':
      case '+':
      case '?': {
        if (i + 2 > to) return false;
        const unsigned n = count_at(p);
        if (i + 2 + n > to) return false;
        if (*p != '[' && *p != ']' && !items_in(code, i + 2, i + 2 + n)) return false;
        i += 2 + n;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Checks no bounds, so the range must already satisfy items_in; otherwise a count could carry the
// walk past the end.
bool caret_in(const char *code, std::size_t from, std::size_t to) {
  std::size_t i = from;
  while (i < to) {
    const char *p = code + i;
    switch (*p) {
      case '^':
        return true;
      case 'c':
        i += 2;
        break;
      case '[':
      case ']':
        // Skips the members whole, so a "^" inside a class is not taken for the item.
        i += 2 + count_at(p);
        break;
      case '*':
      case '+':
      case '?':
        if (caret_in(code, i + 2, i + 2 + count_at(p))) return true;
        i += 2 + count_at(p);
        break;
      default:
        ++i;
    }
  }
  return false;
}

}  // namespace

std::string check_compiled(const char *code, std::size_t len) {
  if (len + 1 > kPatSize) return "longer than 2047 bytes: " + std::to_string(len);
  if (len == 0) return "empty";
  Reader r(code);
  if (r.expression(0, len)) return {};
  return r.error().empty() ? "not an expression of the format" : r.error();
}

bool items_valid(const char *code, std::size_t len) { return items_in(code, 0, len); }

bool has_caret(const char *code, std::size_t len) { return caret_in(code, 0, len); }

}  // namespace fuzzfmt
