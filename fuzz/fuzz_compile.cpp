// The compiler on any bytes. The input up to its first NUL is the pattern
// text; if there is a NUL, what follows (to the next NUL) is a second text.
//
// A text that compiles must give a code the format allows (checked by the
// reader in format.cpp, which knows nothing of the compiler), that the
// library's own matcher accepts, and that compiles the same way again.
// Compositions are then predicted from the parts: a group around a text
// adds one "e", a closure of that group adds "* n" when the body fits in a
// count, and two groups joined by "|" give "|" A "e" B "e", each exactly
// when the result fits in 2047 bytes. A text that does not compile leaves
// every byte of the output buffer as it was.
//
// The compiler that sets no global must agree: check_pattern finds an error
// exactly when makepat fails (a code, its message, an offset within the
// text), and compile_pattern, given the text as an exact-size view with no
// NUL after it (or as one that runs on past a NUL), writes makepat's code
// or leaves its buffer alone, with _re_ptr and the classic out-of-memory
// flag untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common.h"
#include "format.h"
#include "internal.h"

namespace {

using namespace awk;
using fuzzkit::show;

// An exact-size heap copy, so that reading past the NUL is caught.
struct Text {
  char *p;
  explicit Text(const std::string &s) : p(static_cast<char *>(std::malloc(s.size() + 1))) {
    std::memcpy(p, s.c_str(), s.size() + 1);
  }
  ~Text() { std::free(p); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
};

// A PATSIZE output buffer on the heap, prefilled with non-zero junk.
struct Out {
  char *p;
  char before[PATSIZE];
  explicit Out(unsigned seed) : p(static_cast<char *>(std::malloc(PATSIZE))) {
    for (int i = 0; i < PATSIZE; ++i) before[i] = static_cast<char>(1 + (seed + 7u * static_cast<unsigned>(i)) % 255u);
    std::memcpy(p, before, PATSIZE);
  }
  ~Out() { std::free(p); }
  Out(const Out &) = delete;
  Out &operator=(const Out &) = delete;
  bool untouched() const { return std::memcmp(p, before, PATSIZE) == 0; }
};

// Compiles re; returns whether it compiled, with the code in *code. Checks
// the buffer rules on the way.
bool compile(const std::string &re, std::string *code, unsigned seed) {
  Text text(re);
  Out out(seed);
  char *r = makepat(text.p, out.p);
  if (!r) {
    FUZZ_CHECK(out.untouched());
    return false;
  }
  FUZZ_CHECK(r == out.p);
  const std::size_t len = strnlen(out.p, PATSIZE);
  FUZZ_CHECK(len < static_cast<std::size_t>(PATSIZE));
  code->assign(out.p, len);
  return true;
}

// The compiler that sets no global on re, against makepat's verdict and code.
void check_reentrant(const std::string &re, bool compiles, const std::string &code, unsigned seed) {
  const std::unique_ptr<char[]> view(new char[re.size()]);  // no NUL after it
  std::memcpy(view.get(), re.data(), re.size());
  const std::string_view text(view.get(), re.size());
  const char *const cursor = _re_ptr;
  const bool oom = compile_ran_out_of_memory();
  Out out(seed);
  PatternError err;
  const bool ok = compile_pattern(text, out.p, &err);
  FUZZ_CHECK(ok == compiles);
  if (ok) {
    FUZZ_CHECK(std::memcmp(out.p, code.c_str(), code.size() + 1) == 0);
    FUZZ_CHECK(std::memcmp(out.p + code.size() + 1, out.before + code.size() + 1, PATSIZE - code.size() - 1) == 0);
  } else {
    FUZZ_CHECK(out.untouched());
    fuzzkit::context().emplace_back("error", err.message + " at " + std::to_string(err.offset));
    FUZZ_CHECK(err.code != PatternError::kNone && err.code != PatternError::kOutOfMemory);
    FUZZ_CHECK(err.message == pattern_error_message(err.code));
    FUZZ_CHECK(err.offset <= re.size());
  }
  const std::optional<PatternError> checked = check_pattern(text);
  FUZZ_CHECK(checked.has_value() == !compiles);
  if (checked) FUZZ_CHECK(checked->code == err.code && checked->offset == err.offset);
  FUZZ_CHECK(_re_ptr == cursor);
  FUZZ_CHECK(compile_ran_out_of_memory() == oom);
}

void check_code(const std::string &code) {
  const std::string err = fuzzfmt::check_compiled(code.data(), code.size());
  if (!err.empty()) {
    fuzzkit::context().emplace_back("code", show(code));
    fuzzkit::context().emplace_back("reader says", err);
  }
  FUZZ_CHECK(err.empty());
  Program p;
  FUZZ_CHECK(build_program(code.c_str(), code.size(), Width::classic, p));
  FUZZ_CHECK(p.usable);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  awk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto parts = fuzzkit::pieces(data, size, 3);
  const std::string &re = parts[0];
  const unsigned seed = size > 0 ? data[size - 1] : 0;
  auto &ctx = fuzzkit::context();
  ctx.clear();
  ctx.emplace_back("pattern", show(re));

  std::string code;
  const bool compiles = compile(re, &code, seed);
  check_reentrant(re, compiles, code, seed + 6);
  if (compiles) {
    check_code(code);

    std::string again;
    FUZZ_CHECK(compile(re, &again, seed + 1));
    FUZZ_CHECK(again == code);

    // "(" re ")": the same code and the group's "e".
    std::string group;
    const bool group_ok = compile("(" + re + ")", &group, seed + 2);
    FUZZ_CHECK(group_ok == (code.size() + 1 <= 2047));
    if (group_ok) FUZZ_CHECK(group == code + "e");

    // "(" re ")*": a closure over the group's code, whose count must fit.
    std::string star;
    const bool star_ok = compile("(" + re + ")*", &star, seed + 3);
    FUZZ_CHECK(star_ok == (code.size() <= 255));
    if (star_ok) FUZZ_CHECK(star == std::string("*") + static_cast<char>(code.size()) + code + "e");
  }

  if (parts.size() >= 2) {
    const std::string &re2 = parts[1];
    ctx.emplace_back("second pattern", show(re2));
    // A view that runs on past a NUL ends at it.
    const std::string both_texts = re + '\0' + re2;
    Out cut(seed + 7);
    FUZZ_CHECK(compile_pattern(both_texts, cut.p, nullptr) == compiles);
    if (compiles) FUZZ_CHECK(code == cut.p);

    std::string code2;
    if (compile(re2, &code2, seed + 4)) {
      check_code(code2);
      if (compiles) {
        std::string both;
        const bool both_ok = compile("(" + re + ")|(" + re2 + ")", &both, seed + 5);
        FUZZ_CHECK(both_ok == (code.size() + code2.size() + 3 <= 2047));
        if (both_ok) FUZZ_CHECK(both == "|" + code + "e" + code2 + "e");
      }
    }
  }
  return 0;
}
