// literal_edits.inc once more, compiled with -mssse3 -mpopcnt -mbmi -mbmi2
// -mavx2 where the processor family has them (cmake/FastEdits.cmake). Nothing
// here runs before literal.cpp has checked the processor: the file
// initialises nothing at run time, and emits no inline function of a shared
// header (it calls none), which the linker could pick for the rest.
#include "literal_fast.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "internal.h"

namespace awk::fast {
namespace {

#include "literal_edits.inc"

}  // namespace

bool built() {
#if defined(__SSSE3__) && defined(__POPCNT__) && defined(__BMI__) && defined(__BMI2__) && defined(__AVX2__)
  return true;
#else
  return false;
#endif
}

int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap) {
  return replace_in_place(p, rep, str, cap);
}

}  // namespace awk::fast
