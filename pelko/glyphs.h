// Characters as the window kit shows them: what a byte sequence written
// with wputs shows as in a cell, and how a plain line writes it.
//
// In a UTF-8 locale, well-formed UTF-8 of width 1 or 2 shows as itself,
// together with the combining marks that follow it (the locale's class
// "combining", of width 0: U+0301 after "e" shows as one "é"), a control
// byte (0x00-0x1F, 0x7F) as its code page 437 glyph (ESC as U+2190), and
// anything else (ill-formed, C1 controls, format characters such as the
// bidirectional controls, a combining mark with no character before it) as
// U+FFFD; in any other locale every byte from 0x80 up and every control byte
// shows as '?'. Plain lines show controls as ^X and undecodable bytes as
// \xHH.
#pragma once

#include <cstddef>
#include <string>

namespace kit::glyphs {

// Combining marks kept with one character; further ones are dropped.
constexpr int kMarks = 2;

// One visible character, the number of cells it takes (1 or 2), and the
// combining marks shown with it (0 for none).
struct Glyph {
  char32_t cp;
  int width;
  char32_t marks[kMarks] = {};
};

constexpr char32_t kReplacement = U'\uFFFD';

// The pieces of a window's border.
enum Box { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kHorizontal, kVertical };

// Decodes the UTF-8 sequence at p, which is NUL-terminated. Returns its code
// point and sets len to its length; for an ill-formed sequence returns -1
// and sets len to the length of its maximal ill-formed prefix (at least 1),
// the bytes that one replacement character stands for. Overlong forms,
// surrogates and values above U+10FFFF are ill-formed.
long decode_utf8(const unsigned char *p, size_t &len);

void append_utf8(std::string &out, char32_t cp);

// What the byte sequence at p (NUL-terminated) shows as in a cell; len is
// set to the number of bytes it stands for, the combining marks after a
// character included. Control bytes show as their
// glyphs here; callers that interpret some of them check for those first.
Glyph glyph_at(const unsigned char *p, size_t &len, bool utf8);

// Appends the bytes at p as a plain line shows them, a character with its
// combining marks. Returns the number of bytes used.
size_t append_plain(std::string &line, const unsigned char *p, bool utf8);

}  // namespace kit::glyphs
