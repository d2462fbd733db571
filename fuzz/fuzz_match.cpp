// Matching, substitution and splitting on one input:
//
//   byte 0     mode: bit 0 takes the pattern piece as compiled code, bit 1
//              splits with the three-argument form as well, bit 2 makes
//              the matcher remember sub-match results from the first step
//              (normally only once a search runs long), bit 3 runs the
//              first build of the in-place edits of plain strings instead of
//              the second (where the processor runs the second), bit 4 the
//              general matcher only (no strategy, prefilter or shortcut)
//   byte 1     spare room given to the sized forms, and a start offset
//   byte 2     number of slots of the field table (1..130)
//   then       pattern NUL subject NUL template NUL tail
//
// The tail (which may hold NULs) is put after a NUL at the end of the
// subject for the std::string forms, which must keep it.
//
// Every result is compared with what re_match on the compiled pattern says
// should happen: the match re-found from its own start, sub and gsub done by
// hand with the search loop the library documents (each search starts right
// after the inserted text, as a subject of its own; after an empty match the
// next character is kept and stepped over), and split checked for what any
// split must give. The sized forms must either give the same result as the
// std::string forms or refuse, leaving every byte of the buffer as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "format.h"
#include "internal.h"
#include "search.h"

namespace {

using namespace awk;
using fuzzkit::expand;
using fuzzkit::show;

constexpr std::size_t kRememberAfter = std::size_t{1} << 12;  // the library's own setting
constexpr int kSentinelStart = -12345;
constexpr int kSentinelLength = -54321;

// An exact-size heap buffer holding s, the bytes after its NUL filled with
// junk, and a copy of all of it to compare with.
struct Buffer {
  char *p;
  std::size_t cap;
  std::string before;
  Buffer(const std::string &s, std::size_t capacity) : p(static_cast<char *>(std::malloc(capacity))), cap(capacity) {
    for (std::size_t i = 0; i < cap; ++i) p[i] = static_cast<char>(0xA0 + i % 32);
    std::memcpy(p, s.c_str(), s.size() + 1);
    before.assign(p, cap);
  }
  ~Buffer() { std::free(p); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  bool untouched() const { return std::memcmp(p, before.data(), cap) == 0; }
};

// What an edit should give: n replacements and the text after them; n == 0
// means the subject stays as it is.
struct Edit {
  int n = 0;
  std::string text;
};

Edit sub_by_hand(const std::string &s, const char *pat, const std::string &t) {
  const fuzzkit::Exact subject(s);
  const char *f = re_match(subject.c_str(), pat);
  if (!f) return {0, s};
  const std::string e = expand(t, std::string(f, static_cast<std::size_t>(RLENGTH)));
  if (e.size() > fuzzkit::kLongestExpansion) return {0, s};
  return {1, s.substr(0, static_cast<std::size_t>(RSTART)) + e + s.substr(static_cast<std::size_t>(RSTART + RLENGTH))};
}

Edit gsub_by_hand(const std::string &s, const char *pat, const std::string &t) {
  std::string out;
  int n = 0;
  const fuzzkit::Exact subject(s);
  const char *m = subject.c_str();
  while (const char *f = re_match(m, pat)) {
    FUZZ_CHECK(f == m + RSTART);
    const std::size_t len = static_cast<std::size_t>(RLENGTH);
    const std::string e = expand(t, std::string(f, len));
    if (e.size() > fuzzkit::kLongestExpansion) return {0, s};
    out.append(m, static_cast<std::size_t>(f - m));
    out += e;
    ++n;
    m = f + len;
    if (len == 0) {
      FUZZ_CHECK(*m != '\0');  // no search is tried at the terminating NUL
      out += *m++;
    }
  }
  out += m;
  if (n == 0) return {0, s};
  return {n, out};
}

// The three forms of one edit against what it should give.
template <class Unsized, class Sized, class Str>
void check_edit(const char *name, const Edit &want, const std::string &s, const std::string &tail, bool has_tail,
                std::size_t slack, Unsized unsized, Sized sized, Str str) {
  auto &ctx = fuzzkit::context();
  ctx.emplace_back("form", name);
  ctx.emplace_back("expected", std::to_string(want.n) + " " + show(want.text));

  {
    Buffer b(s, std::max(s.size(), want.text.size()) + 1);
    const int r = unsized(b.p);
    ctx.emplace_back("char* result", std::to_string(r) + " " + show(b.p));
    FUZZ_CHECK(r == want.n);
    if (r == 0) {
      FUZZ_CHECK(b.untouched());
    } else {
      FUZZ_CHECK(want.text == b.p);
    }
    ctx.pop_back();
  }
  {
    const std::size_t cap = s.size() + 1 + slack;
    Buffer b(s, cap);
    const int r = sized(b.p, cap);
    ctx.emplace_back("sized result", std::to_string(r) + " cap " + std::to_string(cap));
    if (want.n > 0 && want.text.size() < cap) {
      FUZZ_CHECK(r == want.n);
      FUZZ_CHECK(want.text == b.p);
    } else {
      FUZZ_CHECK(r == 0);
      FUZZ_CHECK(b.untouched());
    }
    ctx.pop_back();
  }
  {
    std::string x = s;
    if (has_tail) x += std::string(1, '\0') + tail;
    const int r = str(x);
    ctx.emplace_back("string result", std::to_string(r) + " " + show(x));
    FUZZ_CHECK(r == want.n);
    std::string expect = want.n > 0 ? want.text : s;
    if (has_tail) expect += std::string(1, '\0') + tail;
    FUZZ_CHECK(x == expect);
    ctx.pop_back();
  }
  ctx.pop_back();
  ctx.pop_back();
}

struct Table {
  char **a;
  int slots;
  explicit Table(int n) : a(static_cast<char **>(std::calloc(static_cast<std::size_t>(n), sizeof(char *)))), slots(n) {}
  ~Table() {
    for (int i = 0; i < slots; ++i) std::free(a[i]);
    std::free(a);
  }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  std::vector<std::string> fields(int nf) const { return {a + 1, a + 1 + nf}; }
};

// What every split must give: NF fields, none empty, found in s in order
// without overlapping, slot 0 a copy of s, RSTART and RLENGTH as they were.
void check_split(const std::string &s, const Table &t, int nf) {
  FUZZ_CHECK(RSTART == kSentinelStart);
  FUZZ_CHECK(RLENGTH == kSentinelLength);
  FUZZ_CHECK(nf == NF);
  FUZZ_CHECK(nf >= 0 && nf <= t.slots - 1);
  FUZZ_CHECK(t.a[0] != nullptr && s == t.a[0]);
  std::size_t pos = 0;
  for (int k = 1; k <= nf; ++k) {
    FUZZ_CHECK(t.a[k] != nullptr && t.a[k][0] != '\0');
    const std::size_t at = s.find(t.a[k], pos);
    FUZZ_CHECK(at != std::string::npos);
    pos = at + std::strlen(t.a[k]);
  }
}

void splits(const std::string &re, const char *pat, const std::string &s, const std::string &other, int slots,
            bool three_argument) {
  auto &ctx = fuzzkit::context();
  const fuzzkit::Exact subject(s), second(other), text(re);
  Table t(slots);
  RSTART = kSentinelStart;
  RLENGTH = kSentinelLength;
  const int nf = split(subject.c_str(), t.a, slots, text.c_str());
  ctx.emplace_back("split fields", std::to_string(nf));
  check_split(s, t, nf);
  if (!pat) {
    // A separator that does not compile never matches: s is one field.
    FUZZ_CHECK(nf == (s.empty() || slots == 1 ? 0 : 1));
    if (nf == 1) FUZZ_CHECK(s == t.a[1]);
  } else {
    Table u(slots);
    RSTART = kSentinelStart;
    RLENGTH = kSentinelLength;
    const int nu = re_split(subject.c_str(), u.a, slots, pat);
    check_split(s, u, nu);
    FUZZ_CHECK(nu == nf && u.fields(nu) == t.fields(nf));
  }
  if (three_argument) {
    Table w(MAXFIELDS);
    RSTART = kSentinelStart;
    RLENGTH = kSentinelLength;
    const int nw = split(subject.c_str(), w.a, text.c_str());
    check_split(s, w, nw);
    if (slots == MAXFIELDS) FUZZ_CHECK(nw == nf && w.fields(nw) == t.fields(nf));
  }

  // A second split into the same table leaves the slots above its NF alone.
  std::vector<char *> ptrs(t.a, t.a + slots);
  std::vector<std::string> texts;
  for (char *p : ptrs) texts.emplace_back(p ? p : "");
  RSTART = kSentinelStart;
  RLENGTH = kSentinelLength;
  const int n2 = split(second.c_str(), t.a, slots, text.c_str());
  check_split(other, t, n2);
  for (int k = n2 + 1; k < slots; ++k) {
    FUZZ_CHECK(t.a[k] == ptrs[static_cast<std::size_t>(k)]);
    if (t.a[k]) FUZZ_CHECK(texts[static_cast<std::size_t>(k)] == t.a[k]);
  }
  ctx.pop_back();
}

void check_match(const std::string &re, const char *pat, const std::string &subject, std::size_t offset) {
  const fuzzkit::Exact s(subject);
  const std::size_t size = subject.size();
  RSTART = kSentinelStart;
  RLENGTH = kSentinelLength;
  const char *at = match(s.c_str(), re.c_str());
  if (!pat) {
    FUZZ_CHECK(at == nullptr);
    FUZZ_CHECK(RSTART == kSentinelStart && RLENGTH == kSentinelLength);
    return;
  }
  const int rs = RSTART, rl = RLENGTH;
  fuzzkit::context().emplace_back("match", std::to_string(rs) + "+" + std::to_string(rl));
  if (at) {
    FUZZ_CHECK(at == s.c_str() + rs);
    FUZZ_CHECK(rs >= 0 && rl >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(rs) < size);  // never at the NUL
    FUZZ_CHECK(static_cast<std::size_t>(rs) + static_cast<std::size_t>(rl) <= size);
    FUZZ_CHECK(_s_end == at + rl);
  } else {
    FUZZ_CHECK(rs == 0 && rl == 0);
  }

  // The compiled pattern, analysed afresh, finds the same.
  const char *again = re_match(s.c_str(), pat);
  FUZZ_CHECK(again == at && RSTART == rs && RLENGTH == rl);

  // Without "^", an attempt does not depend on where the search began: a
  // search from any place up to the match finds it at the same place, and a
  // search from anywhere in a subject without a match finds none.
  const std::size_t len = std::strlen(pat);
  if (!fuzzfmt::has_caret(pat, len)) {
    if (at) {
      const char *refound = re_match(s.c_str() + rs, pat);
      FUZZ_CHECK(refound == at && RSTART == 0 && RLENGTH == rl);
      const std::size_t k = offset % (static_cast<std::size_t>(rs) + 1);
      const char *from_k = re_match(s.c_str() + k, pat);
      FUZZ_CHECK(from_k == at && RSTART == rs - static_cast<int>(k) && RLENGTH == rl);
    } else {
      const std::size_t k = offset % (size + 1);
      FUZZ_CHECK(re_match(s.c_str() + k, pat) == nullptr);
    }
  }
  fuzzkit::context().pop_back();
}

void edits(const std::string &re, const char *pat, const std::string &s, const std::string &t, const std::string &tail,
           bool has_tail, std::size_t slack) {
  const char *rp = re.c_str(), *tp = t.c_str();
  if (!pat) {
    const Edit none{0, s};
    check_edit(
        "sub", none, s, tail, has_tail, slack, [&](char *b) { return sub(rp, tp, b); },
        [&](char *b, std::size_t c) { return sub(rp, tp, b, c); }, [&](std::string &x) { return sub(rp, tp, x); });
    check_edit(
        "gsub", none, s, tail, has_tail, slack, [&](char *b) { return gsub(rp, tp, b); },
        [&](char *b, std::size_t c) { return gsub(rp, tp, b, c); }, [&](std::string &x) { return gsub(rp, tp, x); });
    return;
  }

  const char *first = re_match(fuzzkit::Exact(s).c_str(), pat);
  const int rs = RSTART, rl = RLENGTH;
  const Edit one = sub_by_hand(s, pat, t);
  auto after_sub = [&](int r) {
    if (r == 1) FUZZ_CHECK(first && RSTART == rs && RLENGTH == rl);
    return r;
  };
  check_edit(
      "sub", one, s, tail, has_tail, slack, [&](char *b) { return after_sub(sub(rp, tp, b)); },
      [&](char *b, std::size_t c) { return after_sub(sub(rp, tp, b, c)); },
      [&](std::string &x) { return after_sub(sub(rp, tp, x)); });
  check_edit(
      "re_sub", one, s, tail, has_tail, slack, [&](char *b) { return after_sub(re_sub(pat, tp, b)); },
      [&](char *b, std::size_t c) { return after_sub(re_sub(pat, tp, b, c)); },
      [&](std::string &x) { return after_sub(re_sub(pat, tp, x)); });

  const Edit all = gsub_by_hand(s, pat, t);
  auto after_gsub = [&](int r) {
    FUZZ_CHECK(RSTART == 0 && RLENGTH == 0);
    return r;
  };
  check_edit(
      "gsub", all, s, tail, has_tail, slack, [&](char *b) { return after_gsub(gsub(rp, tp, b)); },
      [&](char *b, std::size_t c) { return after_gsub(gsub(rp, tp, b, c)); },
      [&](std::string &x) { return after_gsub(gsub(rp, tp, x)); });
  check_edit(
      "re_gsub", all, s, tail, has_tail, slack, [&](char *b) { return after_gsub(re_gsub(pat, tp, b)); },
      [&](char *b, std::size_t c) { return after_gsub(re_gsub(pat, tp, b, c)); },
      [&](std::string &x) { return after_gsub(re_gsub(pat, tp, x)); });
}

// The pattern piece taken as compiled code, as a caller could hand it over.
void raw_code(const std::string &code_text, const std::string &subject, int slots) {
  const fuzzkit::Exact code(code_text), s(subject);
  const std::size_t size = subject.size();
  Program p;
  // No compiled pattern is longer than PATSIZE - 1 bytes: a longer code is none.
  const bool fits = code_text.size() < static_cast<std::size_t>(PATSIZE);
  const bool valid = fits && build_program(code.c_str(), code_text.size(), Width::classic, p) && p.usable;
  FUZZ_CHECK(valid == (fits && fuzzfmt::items_valid(code.c_str(), code_text.size())));
  RSTART = kSentinelStart;
  RLENGTH = kSentinelLength;
  if (!valid) {
    // Items that run past the end, or bytes that are no opcode, never match.
    FUZZ_CHECK(re_match(s.c_str(), code.c_str()) == nullptr);
    FUZZ_CHECK(RSTART == 0 && RLENGTH == 0);
    return;
  }
  const char *at = re_match(s.c_str(), code.c_str());
  if (at) {
    FUZZ_CHECK(at == s.c_str() + RSTART);
    FUZZ_CHECK(RSTART >= 0 && RLENGTH >= 0 && static_cast<std::size_t>(RSTART + RLENGTH) <= size);
  } else {
    FUZZ_CHECK(RSTART == 0 && RLENGTH == 0);
  }
  Table t(slots);
  RSTART = kSentinelStart;
  RLENGTH = kSentinelLength;
  const int nf = re_split(s.c_str(), t.a, slots, code.c_str());
  check_split(subject, t, nf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  awk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  const std::uint8_t slack = size > 1 ? data[1] : 0;
  const int slots = 1 + (size > 2 ? data[2] : 127) % 130;
  const std::size_t head = std::min<std::size_t>(size, 3);
  const auto parts = fuzzkit::pieces(data + head, size - head, 4);
  const std::string re = parts[0];
  const std::string s = parts.size() > 1 ? parts[1] : "";
  const std::string t = parts.size() > 2 ? parts[2] : "";
  const bool has_tail = parts.size() > 3;
  const std::string tail = has_tail ? parts[3] : "";

  auto &ctx = fuzzkit::context();
  ctx.clear();
  ctx.emplace_back("pattern", show(re));
  ctx.emplace_back("subject", show(s));
  ctx.emplace_back("template", show(t));
  ctx.emplace_back("mode/slack/slots",
                   std::to_string(mode) + "/" + std::to_string(slack) + "/" + std::to_string(slots));

  classic_tuning().memo_after = (mode & 4) ? 0 : kRememberAfter;
  use_fast_edits((mode & 8) == 0);
  classic_tuning().shortcuts = (mode & 16) == 0;

  if (mode & 1) {
    raw_code(re, s, slots);
    return 0;
  }

  char pat[PATSIZE];
  const fuzzkit::Exact text(re);
  const char *compiled = makepat(text.c_str(), pat);
  if (compiled) ctx.emplace_back("code", show(pat));

  check_match(re, compiled, s, slack);
  edits(re, compiled, s, t, tail, has_tail, slack);
  splits(re, compiled, s, t, slots, (mode & 2) != 0);
  return 0;
}
