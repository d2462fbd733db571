/*
 * Interprets compiled pattern bytes by recursion. search tries match_term at each character from
 * the left; closures, options and alternation call back into match_term with a body or with all
 * that follows it, so true means the whole pattern handed over matched. The end of the match comes
 * back in s_end, shared by all these calls. Substitution and splitting work from the offsets
 * search returns.
 */
#include "oracle.h"

#include <cstdlib>
#include <cstring>

namespace oracle {
namespace {

// Meaningful only after a successful match_term, and the next call overwrites it, so callers copy
// it before they match again.
const char *s_end = nullptr;

// Unsigned, as a length byte above 127 would turn negative where char is signed.
unsigned count(const char *p) { return static_cast<unsigned char>(p[1]); }

bool match_term(int inx, const char *s, const char *pat);

// Each '|' owes one more 'e'. Operands and closure bodies are jumped over, so an 'e' inside them
// ends nothing: from "caecbe" it returns the address of "cbe".
const char *skip_term(const char *p) {
  int depth = 1;
  while (*p) {
    char op = *p;
    switch (op) {
      case 'c':
        p += 2;
        break;
      case '*':
      case '+':
      case '?':
      case '[':
      case ']':
        p += count(p) + 2;
        break;
      default:
        p += 1;
        break;
    }
    if (op == '|') {
      ++depth;
    } else if (op == 'e' && --depth == 0) {
      return p;
    }
  }
  return p;
}

bool match_ccl(char c, const char *pat) {
  bool found = std::memchr(pat + 2, c, count(pat)) != nullptr;
  return pat[0] == '[' ? found : !found;
}

bool match_closure(int inx, const char *s, const char *pat, const char *clopat) {
  const char *rest = pat + 2 + count(pat);
  if (match_term(inx, s, clopat)) {
    // Saved because the recursion below overwrites s_end.
    const char *e = s_end;
    // A repetition that consumed nothing is not repeated.
    if (e != s && match_closure(inx, e, pat, clopat)) return true;
    return match_term(inx, e, rest);
  }
  return *pat == '*' ? match_term(inx, s, rest) : false;
}

bool match_0_1(int inx, const char *s, const char *pat) {
  std::string body_and_rest(pat + 2);
  if (match_term(inx, s, body_and_rest.c_str())) return true;
  return match_term(inx, s, pat + 2 + count(pat));
}

bool match_or(int inx, const char *s, const char *pat) {
  const char *q = pat + 1;
  const char *p1 = skip_term(q);
  const char *p2 = skip_term(p1);
  // The left branch is not followed by the rest in memory, so the two are joined; the right branch
  // at p1 already is.
  std::string work = std::string(q, p1) + std::string(p2);
  bool ok1 = match_term(inx, s, work.c_str());
  const char *t1 = s_end;
  bool ok2 = false;
  const char *t2 = nullptr;
  // A left match that reaches the end of the text cannot be beaten, so the right is tried only
  // otherwise; the longer one wins.
  if (!ok1 || *t1 != '\0') {
    ok2 = match_term(inx, s, p1);
    t2 = s_end;
  }
  if (ok1 && ok2) {
    s_end = t1 > t2 ? t1 : t2;
  } else if (ok1) {
    s_end = t1;
  }
  return ok1 || ok2;
}

// inx is where the attempt began, passed down unchanged, so '^' tests that and not how far s has
// moved.
bool match_term(int inx, const char *s, const char *pat) {
  s_end = s;
  if (*pat == '\0') return false;
  while (*pat) {
    switch (*pat) {
      case 'c':
        if (*s != pat[1]) return false;
        ++s;
        pat += 2;
        break;
      case '.':
        if (*s == '\0') return false;
        ++s;
        ++pat;
        break;
      case '^':
        if (inx != 0) return false;
        ++pat;
        break;
      case '$':
        if (*s != '\0') return false;
        ++pat;
        break;
      case '[':
      case ']':
        // The NUL test comes first, since a negated class would accept the terminator and run past
        // the text.
        if (*s == '\0' || !match_ccl(*s, pat)) return false;
        ++s;
        pat += 2 + count(pat);
        break;
      case 'e':
        ++pat;
        break;
      case '*':
      case '+': {
        std::string clopat(pat + 2, count(pat));
        // The helper matches the rest of the pattern too, so its answer is final here.
        return match_closure(inx, s, pat, clopat.c_str());
      }
      case '?':
        return match_0_1(inx, s, pat);
      case '|':
        return match_or(inx, s, pat);
      default:
        std::abort();
    }
    s_end = s;
  }
  return true;
}

Found search(const char *s, const char *pat) {
  for (const char *c = s; *c; ++c) {
    if (match_term(static_cast<int>(c - s), c, pat))
      return Found{true, static_cast<int>(c - s), static_cast<int>(s_end - c)};
  }
  return Found{};
}

// Template expansion, decoded by hand: & the match, \b \t \n \f \r, up to
// three octal digits in 8 bits, any other escaped character itself.
bool makesub(const std::string &replace, const char *found, int len, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < replace.size();) {
    char c = replace[i++];
    if (c == '&') {
      out.append(found, len);
    } else if (c == '\\') {
      if (i == replace.size()) break;
      char e = replace[i++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            for (int k = 0; k < 2 && i < replace.size() && replace[i] >= '0' && replace[i] <= '7'; ++k)
              v = v * 8 + (replace[i++] - '0');
            // "\101" gives 65, 'A'; "\400" is 256, which masks to 0 and adds nothing.
            if ((v & 0xFF) != 0) out += static_cast<char>(v & 0xFF);
          } else {
            out += e;
          }
      }
    } else {
      out += c;
    }
  }
  return out.size() < 1024;
}

}  // namespace

Found re_match(const std::string &s, const std::string &pat) { return search(s.c_str(), pat.c_str()); }

int re_gsub(const std::string &pat, const std::string &replace, std::string &str) {
  std::string buf = str.c_str();  // the text up to its first NUL, edited in place
  std::size_t m = 0;
  int n = 0;
  std::string exp;
  for (;;) {
    Found f = search(buf.c_str() + m, pat.c_str());
    if (!f.found) break;
    std::size_t at = m + f.rstart;
    if (!makesub(replace, buf.c_str() + at, f.rlength, exp)) return -1;
    buf.erase(at, f.rlength);
    buf.insert(at, exp);
    ++n;
    // Resumes after the inserted text, so a replacement is never matched again. With "x*" and "-",
    // "ab" becomes "-a-b".
    m = at + exp.size();
    if (f.rlength == 0) ++m;  // step over the character after an empty match
  }
  // Only the text before the first NUL is replaced; what follows it stays.
  if (n > 0) str.replace(0, std::strlen(str.c_str()), buf);
  return n;
}

int re_sub(const std::string &pat, const std::string &replace, std::string &str) {
  std::string buf = str.c_str();
  Found f = search(buf.c_str(), pat.c_str());
  if (!f.found) return 0;
  std::string exp;
  if (!makesub(replace, buf.c_str() + f.rstart, f.rlength, exp)) return -1;
  buf.erase(f.rstart, f.rlength);
  buf.insert(f.rstart, exp);
  str.replace(0, std::strlen(str.c_str()), buf);
  return 1;
}

std::vector<std::string> re_split(const std::string &s, const std::string &pat, int slots) {
  std::vector<std::string> fields;
  const char *c = s.c_str();
  while (*c && static_cast<int>(fields.size()) + 1 < slots) {
    Found f;
    for (;;) {
      f = search(c, pat.c_str());
      // Separators at the front are skipped, but an empty match must stop the loop, as it would
      // never advance.
      if (!f.found || f.rstart != 0 || f.rlength == 0) break;
      c += f.rlength;
    }
    if (!*c) break;
    const char *end = !f.found ? c + std::strlen(c) : f.rstart == 0 ? c + 1 : c + f.rstart;
    // The last field allowed takes all the remaining text, unless only separators follow: with 3
    // slots, "a,b,c" gives "a" and "b,c", but "a,b,," gives "a" and "b".
    if (static_cast<int>(fields.size()) + 2 == slots) {
      const char *after = end;
      for (;;) {
        Found g = search(after, pat.c_str());
        if (!g.found || g.rstart != 0 || g.rlength == 0) break;
        after += g.rlength;
      }
      if (*after) end = c + std::strlen(c);
    }
    fields.emplace_back(c, end);
    c = end;
  }
  return fields;
}

}  // namespace oracle
