// The edits of literal_edits.inc as built by literal_fast.cpp, for
// processors with SSSE3, POPCNT, BMI1, BMI2 and AVX2: the counts, shuffles
// and shifts by a variable of the squeeze then take one instruction each,
// and the marking reads thirty-two bytes at a time. Only to be called
// where literal.cpp has found all of those on the processor.
#pragma once

#include <cstddef>

namespace awk {

struct Program;

namespace fast {

// True when this build holds them: an x86 compiler that took the flags.
bool built();

// replace_literal.
int replace_literal(const Program &p, const char *rep, char *str, std::size_t cap);

}  // namespace fast
}  // namespace awk
