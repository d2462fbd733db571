// The pieces the copy loop cleans, cut so that UTF-8 characters stay whole.
#include "pieces.h"

#include <cstring>

#include "glyphs.h"

namespace pieces {
namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence that lead begins, were it well formed.
int sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return lead >= 0xC0 ? 2 : 1;
}

}  // namespace

bool Reader::next_after_held(char *piece) {
  const int k = held_;
  std::memcpy(piece, held_bytes_, static_cast<std::size_t>(k));
  held_ = 0;
  piece[k] = '\0';
  // What was read past a cut ends at the first byte that cannot go on a
  // character: a line end among them ends this piece too.
  if (piece[k - 1] == '\n') return true;
  piece[kMax] = 1;
  if (awk::text_gets(piece + k, kMax + 1 - k, in_) == nullptr) {
    piece[k] = '\0';  // the held bytes were the input's last, or a read error follows them
    return true;
  }
  if (piece[kMax] == '\0' && static_cast<unsigned char>(piece[kMax - 1]) >= 0x80) keep_character_whole(piece);
  return true;
}

void Reader::keep_character_whole(char *piece) {
  auto *p = reinterpret_cast<unsigned char *>(piece);
  if (std::strlen(piece) != kMax) return;  // shorter: not a cut, or a NUL inside
  // The last character's first byte, among the last three.
  int start = kMax - 1;
  while (start > kMax - 4 && continuation(p[start])) --start;
  const int have = kMax - start, need = sequence_length(p[start]);
  if (have >= need) return;  // it ends with the piece

  unsigned char seq[5] = {};
  std::memcpy(seq, p + start, static_cast<std::size_t>(have));
  int got = 0;
  while (have + got < need) {
    char one[2];
    if (awk::text_gets(one, 2, in_) == nullptr) break;
    seq[have + got] = static_cast<unsigned char>(one[0]);
    held_bytes_[got++] = one[0];
    if (!continuation(static_cast<unsigned char>(one[0]))) break;
  }
  seq[have + got] = '\0';
  std::size_t len = 0;
  if (have + got == need && kit::glyphs::decode_utf8(seq, len) >= 0 && len == static_cast<std::size_t>(need)) {
    // A character: it moves whole to the next piece.
    std::memcpy(held_bytes_, seq, static_cast<std::size_t>(need));
    held_ = need;
    piece[start] = '\0';
  } else {
    held_ = got;  // bytes as they come: the cut stays where it was
  }
}

}  // namespace pieces
