// Linked into a test build of pelko: reads at start-up
// - PELKO_FAIL_READ_AFTER and PELKO_FAIL_WRITE_AFTER (byte counts), and makes
//   the text streams fail there with EIO, so the command's handling of a disk
//   that fails in the middle of a copy can be tested end to end;
// - PELKO_FAIL_ALLOC=N: the library's N-th allocation fails (null);
// - PELKO_FAIL_NEW=N: the N-th operator new of the program throws
//   std::bad_alloc (the window kit's strings and vectors among them).
#include <cerrno>
#include <cstdlib>
#include <new>

#include "internal.h"

namespace {

long news_left = 0;  // operator new calls until the failing one; 0: none fails

const bool installed = [] {
  if (const char *v = std::getenv("PELKO_FAIL_READ_AFTER")) awk::faults::fail_reads_after(std::atoll(v), EIO);
  if (const char *v = std::getenv("PELKO_FAIL_WRITE_AFTER")) awk::faults::fail_writes_after(std::atoll(v), EIO);
  if (const char *v = std::getenv("PELKO_FAIL_ALLOC")) awk::mem::fail_after(std::atol(v));
  if (const char *v = std::getenv("PELKO_FAIL_NEW")) news_left = std::atol(v);
  return true;
}();

}  // namespace

void *operator new(std::size_t n) {
  if (news_left > 0 && --news_left == 0) throw std::bad_alloc();
  if (void *p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
