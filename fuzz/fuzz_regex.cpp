// awk::Regex against the classic interface on one input:
//
//   pattern NUL subject NUL template
//
// The pattern text must compile as a Regex whenever makepat takes it, and
// otherwise only when makepat refuses it for a limit of the classic byte
// code alone; then find (from 0 and from a later offset, and in a loop),
// find_all and the iterators, replace and replace_all, and split must give
// the classic functions' answers: re_match, the search loop gsub documents,
// re_sub, re_gsub (when its expansions fit in its 1024 bytes; replace_all
// has no such limit and must give the same text the classic loop would, an
// escape of the byte 0 in the template giving that byte), and re_split with
// a table large enough for every field.
#include <awk/regex.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "internal.h"

namespace {

using namespace awk;
using fuzzkit::show;

std::string found_text(const std::optional<Match> &m) {
  return m ? std::to_string(m->start) + "+" + std::to_string(m->length) : "none";
}

// The classic search from offset from, "^" holding at offset 0 only: an
// attempt at from as a subject of its own when from is 0, else the matcher
// can only say where a match starts after from without "^"; so patterns with
// "^" are compared from 0 alone.
std::optional<Match> classic_find(const std::string &s, const char *code, std::size_t from) {
  if (from > s.size() || !re_match(s.c_str() + from, code)) return std::nullopt;
  return Match{from + static_cast<std::size_t>(RSTART), static_cast<std::size_t>(RLENGTH)};
}

// True when a range of a class starts from an escape that yields the byte
// 0. The classic format leaves such a member out, so that the range starts
// from the member before; the engine's holds it, and the range starts from
// it. The two faces take such a class apart by design (elsewhere the member
// differs only in the byte 0, which no subject here holds).
bool zero_in_class(const std::string &re) {
  const char *p = re.data(), *end = p + re.size();
  bool in_class = false, first = false;
  while (p < end) {
    const char c = *p++;
    if (c == '\\') {
      const bool zero = p < end && decode_escape(p, end) == '\0';
      if (zero && in_class && end - p >= 2 && p[0] == '-' && p[1] != ']') return true;
      first = false;
    } else if (!in_class) {
      if (c == '[') {
        in_class = first = true;
        if (p < end && *p == '^') ++p;
      }
    } else if (c == ']') {
      in_class = false;
    } else {
      if (c == '-' && !first && p < end && *p != ']') ++p;  // a range's end is taken raw
      first = false;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  awk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto parts = fuzzkit::pieces(data, size, 4);  // a fourth piece is ignored
  const std::string re = parts[0].substr(0, 64);
  const std::string s = parts.size() > 1 ? parts[1].substr(0, 256) : "";
  const std::string t = parts.size() > 2 ? parts[2].substr(0, 16) : "";
  auto &ctx = fuzzkit::context();
  ctx.clear();
  ctx.emplace_back("pattern", show(re));
  ctx.emplace_back("subject", show(s));
  ctx.emplace_back("template", show(t));

  char code[PATSIZE];
  const bool compiles = makepat(re.c_str(), code) != nullptr;
  const Regex rx(re);
  const auto why = check_pattern(re);
  FUZZ_CHECK(why.has_value() == !compiles);
  if (!compiles) {
    // Refused by a limit of the classic format alone, the engine's mode may
    // take the text, or refuse it for a rule broken further on; refused by
    // the grammar, it is refused for the same rule at the same place.
    auto is_limit = [](PatternError::Code c) {
      return c == PatternError::kTooLarge || c == PatternError::kBodyTooLarge || c == PatternError::kClassTooLarge ||
             c == PatternError::kZeroByte;
    };
    ctx.emplace_back("makepat refuses it", why->message);
    // A class whose members are all escapes of the byte 0 is empty in the
    // classic format, and holds the byte 0 in the engine's.
    const std::size_t open = re.rfind('[', why->offset);
    const bool zero_class =
        why->code == PatternError::kEmptyClass && open != std::string::npos && re.find('\\', open) < why->offset;
    if (zero_class) {
      if (rx.ok()) return 0;
    } else if (!is_limit(why->code)) {
      FUZZ_CHECK(!rx.ok() && rx.error().code == why->code && rx.error().offset == why->offset);
    } else if (rx.ok()) {
      return 0;
    }
    FUZZ_CHECK(!is_limit(rx.error().code));
    FUZZ_CHECK(!rx.find(s) && rx.find_all(s).empty());
    std::string x = s;
    FUZZ_CHECK(rx.replace_all(x, t) == -1 && x == s);
    return 0;
  }
  FUZZ_CHECK(rx.ok());
  if (zero_in_class(re)) return 0;
  ctx.emplace_back("code", show(code));
  const bool caret = std::strchr(code, '^') != nullptr;

  // Finding.
  const std::optional<Match> want = classic_find(s, code, 0);
  ctx.emplace_back("classic finds", found_text(want));
  FUZZ_CHECK(rx.find(s) == want);
  FUZZ_CHECK(rx.find(std::string_view(s)) == want);
  FUZZ_CHECK(rx.find(s.c_str()) == want);
  if (!caret) {
    const std::size_t from = s.empty() ? 0 : data[0] % (s.size() + 1);
    FUZZ_CHECK(rx.find(s, from) == classic_find(s, code, from));
    std::vector<Match> loop;
    for (std::size_t m = 0; m < s.size();) {
      const std::optional<Match> f = classic_find(s, code, m);
      if (!f) break;
      loop.push_back(*f);
      m = f->end() + (f->length == 0 ? 1 : 0);
    }
    FUZZ_CHECK(rx.find_all(s) == loop);
    // A loop of find calls, each from the last match's end.
    std::vector<Match> finds;
    for (std::size_t at = 0; auto f = rx.find(std::string_view(s), at);) {
      finds.push_back(*f);
      at = f->end() + (f->length == 0 ? 1 : 0);
    }
    FUZZ_CHECK(finds == loop);
  }
  std::vector<Match> walked;
  for (const Match &m : rx.matches(s)) walked.push_back(m);
  FUZZ_CHECK(walked == rx.find_all(s));

  // Replacing: what gsub's search loop gives, with expansions of any length.
  std::string expect;
  int count = 0;
  std::size_t m = 0;
  while (m < s.size() && re_match(s.c_str() + m, code)) {
    const std::size_t at = m + static_cast<std::size_t>(RSTART), len = static_cast<std::size_t>(RLENGTH);
    expect.append(s, m, at - m).append(fuzzkit::expand(t, s.substr(at, len), true));
    ++count;
    m = at + len;
    if (len == 0) expect += s[m++];
  }
  expect.append(s, std::min(m, s.size()), std::string::npos);
  std::string mine = s;
  const int got = rx.replace_all(mine, t);
  ctx.emplace_back("by hand", std::to_string(count) + " " + show(count ? expect : s));
  ctx.emplace_back("replace_all", std::to_string(got) + " " + show(mine));
  FUZZ_CHECK(got == count && mine == (count ? expect : s));
  ctx.resize(ctx.size() - 2);
  std::string mine1 = s;
  const int got1 = rx.replace(mine1, t);
  const std::string expect1 = want ? s.substr(0, want->start) +
                                         fuzzkit::expand(t, s.substr(want->start, want->length), true) +
                                         s.substr(want->end())
                                   : s;
  FUZZ_CHECK(got1 == (want ? 1 : 0) && mine1 == expect1);

  // Fields.
  std::vector<char *> table(s.size() + 2, nullptr);
  const int nf = re_split(s.c_str(), table.data(), static_cast<int>(table.size()), code);
  const std::vector<std::string> fields(table.begin() + 1, table.begin() + 1 + nf);
  for (char *f : table) std::free(f);
  FUZZ_CHECK(rx.split(s) == fields);
  std::vector<std::string> viewed;
  for (std::string_view f : rx.fields(s)) viewed.emplace_back(f);
  FUZZ_CHECK(viewed == fields);
  return 0;
}
