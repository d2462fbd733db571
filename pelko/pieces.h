// The pieces the copy loop cleans: the next line of the input with its
// "\n" when it has at most 78 bytes before it, else its next 79 bytes, as
// fgets(piece, 80, in) gives them; except that a piece never ends inside a
// well-formed UTF-8 character. Where the 79th byte would split one, the
// piece ends before that character, which begins the next piece. Bytes that
// are not part of a well-formed sequence (Latin-1, code page 437, stray
// bytes) are cut as they come, and so is a piece that holds a NUL (its text
// ends there anyway). Counting stays in bytes: a piece of UTF-8 text has 76
// to 79 of them.
//
// To tell a character from bytes that only look like its beginning, the
// reader reads up to three bytes past the cut, one at a time, and keeps
// what it read for the next piece.
#pragma once

#include <awk/textstream.h>

namespace pieces {

// The bytes of a piece at most; the buffer it goes into holds one more for
// the NUL, and another that the reader uses.
constexpr int kMax = 79;

class Reader {
 public:
  explicit Reader(awk::TextStream *in) : in_(in) {}

  // Reads the next piece into piece (at least kMax + 2 bytes), NUL-terminated.
  // False at the end of the input or on a read error (awk::text_error tells
  // which), as text_gets.
  bool next(char *piece) {
    if (held_ > 0) return next_after_held(piece);
    // text_gets leaves a NUL at piece[kMax] after kMax bytes; otherwise it
    // may leave anything there but never needs to look at it.
    piece[kMax] = 1;
    if (awk::text_gets(piece, kMax + 1, in_) == nullptr) return false;
    // A cut that may split a character ends in a byte from 0x80 up.
    if (piece[kMax] == '\0' && static_cast<unsigned char>(piece[kMax - 1]) >= 0x80) keep_character_whole(piece);
    return true;
  }

 private:
  bool next_after_held(char *piece);
  void keep_character_whole(char *piece);

  awk::TextStream *in_;
  char held_bytes_[4] = {};  // read already: the next piece begins with them
  int held_ = 0;
};

}  // namespace pieces
