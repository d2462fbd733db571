// In-place edits of NUL-terminated strings. The caller's buffer must have
// room for what they add; offsets past the end of the string mean its end.
#include <cstring>

#include "internal.h"

namespace awk {
namespace {
int clamp(const char *s, int pos) {
  int len = static_cast<int>(std::strlen(s));
  return pos < 0 ? 0 : pos > len ? len : pos;
}
}  // namespace

char *strccat(char *s, int ch) {
  if (ch != 0) {
    std::size_t len = std::strlen(s);
    s[len] = static_cast<char>(ch);
    s[len + 1] = '\0';
  }
  return s;
}

char *strcdel(char *s, int pos) { return strdel(s, pos, 1); }

char *strcins(char *s, int ch, int pos) {
  const char one[2] = {static_cast<char>(ch), '\0'};
  return strins(s, one, pos);
}

char *strdel(char *s, int pos, int n) {
  pos = clamp(s, pos);
  std::size_t len = std::strlen(s);
  std::size_t cut = n <= 0 ? 0 : static_cast<std::size_t>(n);
  if (cut > len - pos) cut = len - pos;
  std::memmove(s + pos, s + pos + cut, len - pos - cut + 1);
  return s;
}

char *strins(char *s, const char *i, int pos) {
  pos = clamp(s, pos);
  std::size_t len = std::strlen(s), n = std::strlen(i);
  std::memmove(s + pos + n, s + pos, len - pos + 1);
  std::memcpy(s + pos, i, n);
  return s;
}

}  // namespace awk
