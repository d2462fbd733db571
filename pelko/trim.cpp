// The window kit's string trimming.
#include "window.h"

#include <cstdint>
#include <cstring>

namespace kit {
namespace {

// The blank set: the blank, and tab to carriage return. One test of a bit.
bool is_blank(char ch) {
  constexpr std::uint64_t kBlanks =
      1ULL << ' ' | 1ULL << '\t' | 1ULL << '\n' | 1ULL << '\v' | 1ULL << '\f' | 1ULL << '\r';
  auto b = static_cast<unsigned char>(ch);
  return b <= ' ' && ((kBlanks >> b) & 1) != 0;
}

}  // namespace

char *strltrim(char *s) {
  if (s == nullptr) return s;
  char *p = s;
  while (is_blank(*p)) ++p;
  if (p != s) std::memmove(s, p, std::strlen(p) + 1);
  return s;
}

char *strtrim(char *s) {
  if (s == nullptr) return s;
  char *end = s + std::strlen(s);
  while (end > s && is_blank(end[-1])) --end;
  *end = '\0';
  return s;
}

}  // namespace kit
