// Linked into a test build of pelko: reads PELKO_FAIL_READ_AFTER and
// PELKO_FAIL_WRITE_AFTER (byte counts) at start-up and makes the text
// streams fail there with EIO, so the command's handling of a disk that
// fails in the middle of a copy can be tested end to end.
#include <cerrno>
#include <cstdlib>

#include "internal.h"

namespace {

const bool installed = [] {
  if (const char *v = std::getenv("PELKO_FAIL_READ_AFTER")) awk::faults::fail_reads_after(std::atoll(v), EIO);
  if (const char *v = std::getenv("PELKO_FAIL_WRITE_AFTER")) awk::faults::fail_writes_after(std::atoll(v), EIO);
  return true;
}();

}  // namespace
