// The library against the reference transcription in tests/awk/oracle.cpp:
//
//   byte 0     bits 0-6: the number of slots for the split (1..128); bit 7:
//              the matcher remembers sub-match results from the first step
//              (normally only once a search runs long, which inputs this
//              small rarely do)
//   byte 1     how the library searches: bit 0 with the general matcher
//              only (no strategy, prefilter or single-character closure
//              shortcut), bit 1 without the memory of results, bit 2 with
//              a memory budget of 12 KB (a few pages) and closures holding one
//              repetition end at a time (so that every give-back and every
//              re-found chunk is exercised), bit 3 with the map of where a
//              match can begin made at every search's first step
//   then       pattern NUL subject NUL template
//
// The pattern text is cut to 20 bytes, the subject to 16 and the template to
// 16. The transcription tries every way of sharing a run among consecutive
// closures: k closures over a run of n bytes take C(n + k, k) paths (about
// 20 ns each here), and an input searches, substitutes and splits. At these
// bounds the worst chain ("a*" nine times, then "b", on sixteen a's) takes
// a quarter of a second; with a 40-byte pattern and a 64-byte subject it
// would take hours. Nothing is skipped: a slow input is for libFuzzer's
// -timeout to report.
//
// Compared exactly: the search (found, RSTART, RLENGTH) by the matcher
// alone (an attempt at each place), by re_match and by match on the text;
// every-match substitution by re_gsub and by gsub on the text in both of its
// string kinds (the text forms take the fast paths for plain strings); the
// first match replaced by sub in a string and by re_sub in a buffer just the
// text's size; and the fields of a split.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytecode.h"
#include "common.h"
#include "internal.h"
#include "oracle.h"
#include "search.h"

namespace {

using namespace awk;
using fuzzkit::show;

constexpr std::size_t kMaxPattern = 20;
constexpr std::size_t kMaxSubject = 16;
constexpr std::size_t kMaxTemplate = 16;
constexpr std::size_t kRememberAfter = std::size_t{1} << 12;  // the library's own setting

std::string found_text(const oracle::Found &f) {
  return f.found ? std::to_string(f.rstart) + "+" + std::to_string(f.rlength) : "none";
}

// The leftmost match by attempts at every place, without the search's
// strategies and prefilters, under the tuning of this input.
oracle::Found attempts(const std::string &text, const char *pat) {
  const fuzzkit::Exact s(text);
  Tuning plain = classic_tuning();
  plain.shortcuts = false;
  Program p;
  FUZZ_CHECK(build_program(pat, std::strlen(pat), Width::classic, p) && p.usable);
  MatchState ms(classic_scratch(), plain);
  ms.begin(p, s.c_str(), nullptr);
  for (std::size_t i = 0; i < text.size(); ++i) {
    ms.attempt_at(s.c_str() + i, i == 0);
    const char *e = attempt(ms, s.c_str() + i);
    FUZZ_CHECK(!ms.out_of_memory);  // the heap is not exhausted here
    if (e) return {true, static_cast<int>(i), static_cast<int>(e - (s.c_str() + i))};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  awk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::uint8_t control = size > 0 ? data[0] : 127;
  const std::uint8_t how = size > 1 ? data[1] : 0;
  const int slots = 1 + (control & 0x7F);
  const bool remember = (control & 0x80) != 0;
  Tuning &tuning = classic_tuning();
  tuning = Tuning{};
  tuning.memo_after = remember ? 0 : kRememberAfter;
  tuning.shortcuts = (how & 1) == 0;
  tuning.memo = (how & 2) == 0;
  if (how & 4) {
    tuning.memo_budget = 12 << 10;
    tuning.repetitions_held = 1;
  }
  if (how & 8) {
    tuning.live = Live::eager;
    tuning.live_after = 1;
  }
  const std::size_t head = std::min<std::size_t>(size, 2);
  const auto parts = fuzzkit::pieces(data + head, size - head, 4);  // a fourth piece is ignored
  const std::string re = parts[0].substr(0, kMaxPattern);
  const std::string s = parts.size() > 1 ? parts[1].substr(0, kMaxSubject) : "";
  const std::string t = parts.size() > 2 ? parts[2].substr(0, kMaxTemplate) : "";

  auto &ctx = fuzzkit::context();
  ctx.clear();
  ctx.emplace_back("pattern", show(re));
  ctx.emplace_back("subject", show(s));
  ctx.emplace_back("template", show(t));
  ctx.emplace_back("slots", std::to_string(slots));
  ctx.emplace_back("remembering from the start", remember ? "yes" : "no");
  ctx.emplace_back("general matcher only / no memory / tiny budget / map at once",
                   std::to_string(how & 1) + "/" + std::to_string((how >> 1) & 1) + "/" +
                       std::to_string((how >> 2) & 1) + "/" + std::to_string((how >> 3) & 1));

  char pat[PATSIZE];
  if (!makepat(re.c_str(), pat)) return 0;
  ctx.emplace_back("code", show(pat));

  // The search: first the matcher alone, an attempt at each place in turn,
  // then the search with everything it knows in advance about the pattern.
  const oracle::Found want = oracle::re_match(s, pat);
  ctx.emplace_back("oracle finds", found_text(want));
  const oracle::Found bare = attempts(s, pat);
  ctx.emplace_back("matcher alone finds", found_text(bare));
  FUZZ_CHECK(bare == want);
  const fuzzkit::Exact subject(s);
  const char *at = re_match(subject.c_str(), pat);
  const oracle::Found got{at != nullptr, RSTART, RLENGTH};
  ctx.emplace_back("library finds", found_text(got));
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(!at || at == subject.c_str() + RSTART);
  const char *by_text = match(subject.c_str(), re.c_str());
  FUZZ_CHECK(by_text == at && RSTART == want.rstart && RLENGTH == want.rlength);
  ctx.resize(ctx.size() - 3);

  // Every match replaced.
  std::string expect = s;
  const int n = oracle::re_gsub(pat, t, expect);
  const int want_n = n < 0 ? 0 : n;
  if (n <= 0) expect = s;
  ctx.emplace_back("oracle gsub", std::to_string(n) + " " + show(expect));
  {
    std::string x = s;
    const int r = re_gsub(pat, t.c_str(), x);
    ctx.emplace_back("re_gsub", std::to_string(r) + " " + show(x));
    FUZZ_CHECK(r == want_n && x == expect);
    ctx.pop_back();
  }
  {
    std::string x = s;
    const int r = gsub(re.c_str(), t.c_str(), x);
    ctx.emplace_back("gsub string", std::to_string(r) + " " + show(x));
    FUZZ_CHECK(r == want_n && x == expect);
    ctx.pop_back();
  }
  {
    std::vector<char> buf(std::max(s.size(), expect.size()) + 1);
    std::memcpy(buf.data(), s.c_str(), s.size() + 1);
    const int r = gsub(re.c_str(), t.c_str(), buf.data());
    ctx.emplace_back("gsub char*", std::to_string(r) + " " + show(buf.data()));
    FUZZ_CHECK(r == want_n && expect == buf.data());
    ctx.pop_back();
  }
  ctx.pop_back();

  // The first match replaced, where it lies.
  std::string expect1 = s;
  const int n1 = oracle::re_sub(pat, t, expect1);
  const int want1 = n1 < 0 ? 0 : n1;
  if (n1 <= 0) expect1 = s;
  ctx.emplace_back("oracle sub", std::to_string(n1) + " " + show(expect1));
  {
    std::string x = s;
    const int r = sub(re.c_str(), t.c_str(), x);
    ctx.emplace_back("sub string", std::to_string(r) + " " + show(x));
    FUZZ_CHECK(r == want1 && x == expect1);
    ctx.pop_back();
  }
  {
    std::vector<char> buf(s.size() + 1);  // room for a result no longer than the text
    std::memcpy(buf.data(), s.c_str(), s.size() + 1);
    const bool fits = expect1.size() <= s.size();
    const int r = re_sub(pat, t.c_str(), buf.data(), buf.size());
    ctx.emplace_back("re_sub sized", std::to_string(r) + " " + show(buf.data()));
    FUZZ_CHECK(r == (fits ? want1 : 0) && (fits ? expect1 : s) == buf.data());
    ctx.pop_back();
  }
  ctx.pop_back();

  // The fields.
  const std::vector<std::string> fields = oracle::re_split(s, pat, slots);
  std::vector<char *> table(static_cast<std::size_t>(slots), nullptr);
  const int nf = re_split(subject.c_str(), table.data(), slots, pat);
  FUZZ_CHECK(nf >= 0 && nf <= slots - 1);
  for (int k = 1; k <= nf; ++k) FUZZ_CHECK(table[static_cast<std::size_t>(k)] != nullptr);
  std::vector<std::string> got_fields(table.begin() + 1, table.begin() + 1 + std::max(nf, 0));
  std::string listed;
  for (const std::string &f : fields) listed += show(f) + " ";
  ctx.emplace_back("oracle fields", listed);
  listed.clear();
  for (const std::string &f : got_fields) listed += show(f) + " ";
  ctx.emplace_back("library fields", listed);
  FUZZ_CHECK(got_fields == fields);
  for (char *f : table) std::free(f);
  return 0;
}
