// Every match of a string of characters replaced by a plain template (no
// "&", no escape) that is no longer: the common edits of text clean-up, done
// without the general search-and-rebuild loop. Each gives exactly what the
// general loop gives: matches are found left to right, each search resuming
// right after the previous match, and the text only shrinks, so it is edited
// where it lies.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "internal.h"
#include "literal_fast.h"

namespace awk {
namespace {

#include "literal_edits.inc"

// The second build of these edits, where the processor runs it.
bool choose_fast() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // this may run before the compiler's own start-up check
  return fast::built() && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
const bool fast_runs = choose_fast();
bool use_fast = fast_runs;

}  // namespace

bool use_fast_edits(bool on) {
  use_fast = on && fast_runs;
  return use_fast;
}

int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap) {
  return use_fast ? fast::replace_literal(p, rep, str, cap) : replace_in_place(p, rep, str, cap);
}

}  // namespace awk
