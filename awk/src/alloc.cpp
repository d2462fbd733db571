// The heap seam: one place where the library allocates, so that running out
// of memory can be provoked on purpose and every failure path tested.
//
// The count is atomic: compiled-pattern objects allocate from many threads
// at once. (Provoking a failure is for tests that run one thread.)
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace awk::mem {
namespace {
std::atomic<long> attempts{0};
std::atomic<long> fail_at{0};  // attempt number that fails; 0: none

bool should_fail() {
  const long n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
  long at = fail_at.load(std::memory_order_relaxed);
  return at != 0 && n == at && fail_at.compare_exchange_strong(at, 0, std::memory_order_relaxed);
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

void fail_after(long n) { fail_at = n > 0 ? attempts.load() + n : 0; }

long allocations() { return attempts; }

}  // namespace awk::mem
