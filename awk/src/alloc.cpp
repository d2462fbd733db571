// The heap seam: one place where the library allocates, so that running out
// of memory can be provoked on purpose and every failure path tested.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace awk::mem {
namespace {
long attempts = 0;
long fail_at = 0;  // attempt number that fails; 0: none

bool should_fail() {
  ++attempts;
  if (fail_at != 0 && attempts == fail_at) {
    fail_at = 0;
    return true;
  }
  return false;
}
}  // namespace

void *alloc(std::size_t n) { return should_fail() ? nullptr : std::malloc(n ? n : 1); }

void *grow(void *p, std::size_t n) { return should_fail() ? nullptr : std::realloc(p, n ? n : 1); }

char *dup(const char *s, std::size_t n) {
  auto *d = static_cast<char *>(alloc(n + 1));
  if (d) {
    std::memcpy(d, s, n);
    d[n] = '\0';
  }
  return d;
}

char *dup(const char *s) { return dup(s, std::strlen(s)); }

void release(void *p) { std::free(p); }

void fail_after(long n) { fail_at = n > 0 ? attempts + n : 0; }

long allocations() { return attempts; }

}  // namespace awk::mem
