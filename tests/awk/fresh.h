// awk_init takes over FS, FS_PAT and FIELDS without freeing what they held,
// as a program's one call at start-up should. Tests that start afresh give
// the old strings back first.
#pragma once

#include <cstdlib>

#include <awk/awklib.h>

inline void fresh_init() {
  std::free(awk::FS);
  std::free(awk::FS_PAT);
  for (char *&f : awk::FIELDS) {
    std::free(f);
    f = nullptr;
  }
  awk::awk_init();
}
