// Walks over compiled patterns (bytecode.h).
#include "bytecode.h"

namespace awk::code {

bool items_fit(const char *p, const char *end) {
  while (p < end) {
    if (*p == kChar && end - p < 2) return false;
    if (counted(*p)) {
      // Checked before next() steps by the count: "[", 3, "a", "b" leaves 2 bytes for 3 members,
      // so it fails.
      if (end - p < 2 || count(p) > static_cast<unsigned>(end - p - 2)) return false;
      if (!is_class(*p) && !items_fit(body(p), body_end(p))) return false;
    }
    p = next(p);
  }
  return true;
}

const char *skip_alternative(const char *p, const char *end) {
  // Depth 1 means p is already past the opening "|"; a nested "|" must meet its own "e" first.
  for (int depth = 1; p < end;) {
    const char op = *p;
    p = next(p);
    if (op == kOr) {
      ++depth;
    } else if (op == kClose && --depth == 0) {
      break;
    }
  }
  return p;
}

bool holds(const char *p, const char *end, Op op) {
  for (; p < end; p = next(p)) {
    if (*p == op) return true;
    // Class members are plain bytes, not items, so one equal to op must not count.
    if (counted(*p) && !is_class(*p) && holds(body(p), body_end(p), op)) return true;
  }
  return false;
}

}  // namespace awk::code
