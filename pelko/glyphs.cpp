// Characters as the window kit shows them.
#include "glyphs.h"

#include <cwchar>
#include <cwctype>

namespace kit::glyphs {
namespace {

// Code page 437 glyphs of the control bytes 0x00-0x1F; 0x7F is U+2302.
constexpr char32_t kCp437Controls[32] = {U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
                                         U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
                                         U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
                                         U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
                                         U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// A mark that terminals draw over the character before it.
bool is_mark(long cp) {
  static const std::wctype_t combining = std::wctype("combining");
  return cp >= 0x300 && combining != 0 && wcwidth(static_cast<wchar_t>(cp)) == 0 &&
         std::iswctype(static_cast<std::wint_t>(cp), combining) != 0;
}

// Takes the combining marks that follow a character at p into g (the first
// kMarks of them). Returns the bytes they take.
size_t take_marks(const unsigned char *p, Glyph &g) {
  size_t used = 0;
  int kept = 0;
  while (p[used] >= 0x80) {
    size_t n = 1;
    long cp = decode_utf8(p + used, n);
    if (!is_mark(cp)) break;
    if (kept < kMarks) g.marks[kept++] = static_cast<char32_t>(cp);
    used += n;
  }
  return used;
}

}  // namespace

// NUL is never a continuation byte, so the scan cannot run past the end.
long decode_utf8(const unsigned char *p, size_t &len) {
  unsigned char b = p[0];
  int need;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  long cp;
  if (b < 0x80) {
    len = 1;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    unsigned c = p[i];
    if (c < lo || c > hi) {
      len = static_cast<size_t>(i);
      return -1;
    }
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = static_cast<size_t>(need) + 1;
  return cp;
}

void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Glyph glyph_at(const unsigned char *p, size_t &len, bool utf8) {
  unsigned char b = p[0];
  if (is_control(b)) {
    len = 1;
    if (!utf8) return {U'?', 1};
    return {b == 0x7F ? U'\u2302' : kCp437Controls[b], 1};
  }
  if (b < 0x80) {
    Glyph g{b, 1};
    len = 1;
    if (utf8) len += take_marks(p + 1, g);
    return g;
  }
  if (!utf8) {
    len = 1;
    return {U'?', 1};
  }
  long cp = decode_utf8(p, len);
  if (cp < 0xA0) return {kReplacement, 1};  // ill-formed, or a C1 control
  int w = wcwidth(static_cast<wchar_t>(cp));
  if (w != 1 && w != 2) return {kReplacement, 1};  // a lone mark, format or unassigned
  Glyph g{static_cast<char32_t>(cp), w};
  len += take_marks(p + len, g);
  return g;
}

size_t append_plain(std::string &line, const unsigned char *p, bool utf8) {
  static const char hex[] = "0123456789ABCDEF";
  unsigned char b = p[0];
  if (is_control(b)) {
    line.push_back('^');
    line.push_back(static_cast<char>(b ^ 0x40));
    return 1;
  }
  size_t len = 1;
  long cp = b < 0x80 ? b : utf8 ? decode_utf8(p, len) : -1;
  if (b < 0x80 || (cp >= 0xA0 && wcwidth(static_cast<wchar_t>(cp)) > 0)) {
    line.append(reinterpret_cast<const char *>(p), len);
    if (!utf8) return len;
    Glyph g{static_cast<char32_t>(cp), 1};
    len += take_marks(p + len, g);
    for (char32_t mark : g.marks)
      if (mark != 0) append_utf8(line, mark);
    return len;
  }
  for (size_t i = 0; i < len; ++i) {
    line += "\\x";
    line.push_back(hex[p[i] >> 4]);
    line.push_back(hex[p[i] & 15]);
  }
  return len;
}

}  // namespace kit::glyphs
