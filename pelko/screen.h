// The screen model of the window kit: the open windows, each a grid of
// cells over its whole outer rectangle (border, title and interior), and
// the rules by which text lands in a window's interior.
//
// A window's rectangle, attributes and cursor are its wrec, the record the
// command sees through _winfo(), which the screen's state holds;
// _winfo().active alone says which window is the active one. The grid is
// sized when the window opens.
//
// Writing into the interior, as the command relies on it:
// - each glyph goes at the window cursor, in the current text attribute,
//   and moves the cursor right by its width (a wide glyph that would not fit
//   on the row goes to the next one whole);
// - once the last column has been written, the cursor moves to the first
//   column of the next row; so does a line break;
// - moving below the last row scrolls the interior up by one row, the new
//   bottom row blank in the window attribute, the cursor on the last row;
// - a tab writes blanks up to the next column that is a multiple of 8, or
//   to the row's end; backspace and carriage return move the cursor back
//   within its row;
// - nothing lands on the border or the title.
//
// Every change reports the outer rows it touched (Rows), for the sinks to
// draw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "glyphs.h"
#include "window.h"

namespace kit {

enum class Kind : std::uint8_t { text, wide, continuation, box };

struct Cell {
  char32_t ch = U' ';  // the character, or a glyphs::Box piece for Kind::box
  std::uint8_t attr = 0x07;
  Kind kind = Kind::text;
  char32_t marks[glyphs::kMarks] = {};  // combining marks drawn with ch (0 for none)
};

// A set of a window's outer rows. Windows are at most a screen high; rows
// from 63 on share one member, so that one of them makes all of them drawn.
class Rows {
 public:
  static Rows none() { return Rows{0}; }
  static Rows all() { return Rows{~std::uint64_t{0}}; }
  static Rows one(int row) { return none().add(row); }
  Rows &add(int row) {
    bits_ |= row < 64 ? std::uint64_t{1} << row : std::uint64_t{1} << 63;
    return *this;
  }
  Rows &add(Rows other) {
    bits_ |= other.bits_;
    return *this;
  }
  bool has(int row) const { return ((bits_ >> (row < 64 ? row : 63)) & 1) != 0; }
  bool empty() const { return bits_ == 0; }

 private:
  explicit Rows(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_;
};

struct Window {
  wrec rec{};
  int height = 0, width = 0;  // outer size
  std::vector<Cell> cells;    // height * width, row by row

  Cell &at(int r, int c) { return cells[static_cast<size_t>(r) * width + c]; }
  const Cell &at(int r, int c) const { return cells[static_cast<size_t>(r) * width + c]; }
  int inner_rows() const { return height - 2; }
  int inner_cols() const { return width - 2; }
};

namespace screen {

// Opens a window and makes it the active one: border drawn in battr,
// interior blank in wattr, text attribute wattr, cursor at interior row 0,
// column 0. Returns its handle (1 for the first), or 0 when there is no
// memory for it or the rectangle has no interior or negative coordinates.
int open(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr);

// The active window, or null.
Window *active();

// The kit's bookkeeping (window.h's _winfo).
winfo &info();

// Every window, in the order opened (later ones drawn over earlier ones).
const std::vector<std::unique_ptr<Window>> &windows();

// The top border again, with title over it in tattr.
Rows set_title(Window &w, const char *title, int tattr, bool utf8);

// The bottom border again, with text (printable ASCII; anything else shows
// as '?') centred over it in the border attribute; null for none.
Rows set_bottom_text(Window &w, const char *text);

// Writing into the interior at the window cursor (see above). The cursor is
// first brought inside the interior, whatever the wrec says.
void clamp_cursor(Window &w);
Rows put(Window &w, glyphs::Glyph g);
Rows line_break(Window &w);
Rows tab(Window &w);
void backspace(Window &w);
void carriage_return(Window &w);

// The whole interior blank in attr, the cursor at row 0, column 0.
Rows clear(Window &w, int attr);

}  // namespace screen
}  // namespace kit
