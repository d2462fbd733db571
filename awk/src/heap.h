// The heap seam: every allocation of the library goes through these, so
// that running out of memory can be provoked on purpose and every failure
// path tested (alloc.cpp). Tests can make the n-th allocation from now fail.
#pragma once

#include <cstddef>

namespace awk::mem {

void *alloc(std::size_t n);
void *grow(void *p, std::size_t n);  // realloc; null and p untouched on failure
char *dup(const char *s);
char *dup(const char *s, std::size_t n);  // n bytes and a NUL
void release(void *p);

void fail_after(long n);  // n >= 1: the n-th allocation from now fails; 0: never
long allocations();       // allocations attempted since the process started

}  // namespace awk::mem

namespace awk {

// Storage kept from call to call and never destroyed (the classic face's
// state, caches and results): a call from a static object's destructor at
// exit may come after the file's own destructors would have run, and its
// memory stays reachable to the end.
template <class T>
union Kept {
  T value;
  Kept() : value() {}
  ~Kept() {}
};

}  // namespace awk
