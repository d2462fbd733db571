// The screen model of the window kit.
#include "screen.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace kit {
namespace screen {
namespace {

using glyphs::Glyph;

struct State {
  // Each Window lives behind its own pointer, so growing the vector never moves a wrec and
  // info.active stays valid.
  std::vector<std::unique_ptr<Window>> windows;
  winfo info;  // the active window's record
};

State st;

Cell blank(int attr) { return Cell{U' ', static_cast<std::uint8_t>(attr & 0xFF), Kind::text}; }

// A cell that shows g, or the first half of it when it is wide.
Cell cell_of(const Glyph &g, std::uint8_t attr) {
  Cell c{g.cp, attr, g.width == 2 ? Kind::wide : Kind::text};
  std::copy(std::begin(g.marks), std::end(g.marks), std::begin(c.marks));
  return c;
}

// Redraws one outer row's border cells: the whole row at top and bottom, which wipes a title or
// bottom text there, but just the two edge cells elsewhere, leaving the interior alone.
void set_border_row(Window &w, int r) {
  auto attr = static_cast<std::uint8_t>(w.rec.battr & 0xFF);
  bool top = r == 0, bottom = r == w.height - 1;
  for (int c = 0; c < w.width; ++c) {
    bool edge = c == 0 || c == w.width - 1;
    glyphs::Box piece;
    if (top || bottom) {
      if (!edge) piece = glyphs::kHorizontal;
      else if (top) piece = c == 0 ? glyphs::kTopLeft : glyphs::kTopRight;
      else piece = c == 0 ? glyphs::kBottomLeft : glyphs::kBottomRight;
    } else if (edge) {
      piece = glyphs::kVertical;
    } else {
      continue;
    }
    // For Kind::box, ch holds the Box number and not a character, so kind must be checked before
    // ch is read.
    w.at(r, c) = Cell{static_cast<char32_t>(piece), attr, Kind::box};
  }
}

// Interior cells, counted from the interior's top left.
Cell &inner(Window &w, int row, int col) { return w.at(row + 1, col + 1); }

Rows interior_rows(const Window &w) {
  Rows rows = Rows::none();
  for (int r = 1; r + 1 < w.height; ++r) rows.add(r);
  return rows;
}

// Rows are copied from the top down, each from the one below it, so no row is overwritten before
// it has been moved. The cursor's row is left as it is.
Rows scroll(Window &w) {
  int rows = w.inner_rows(), cols = w.inner_cols();
  for (int r = 0; r + 1 < rows; ++r)
    for (int c = 0; c < cols; ++c) inner(w, r, c) = inner(w, r + 1, c);
  for (int c = 0; c < cols; ++c) inner(w, rows - 1, c) = blank(w.rec.wattr);
  return interior_rows(w);
}

// Reports no rows when the cursor merely moves down, since no cell has changed; a scroll reports
// the whole interior.
Rows next_row(Window &w) {
  w.rec.column = 0;
  if (w.rec.row + 1 >= w.inner_rows()) return scroll(w);
  ++w.rec.row;
  return Rows::none();
}

// Breaks up a wide character of which one half is about to be overwritten.
void unpair(Window &w, int row, int col) {
  // The orphaned half becomes a blank in its own attribute, so the neighbour keeps its colour.
  Cell &x = inner(w, row, col);
  if (x.kind == Kind::continuation && col > 0) {
    inner(w, row, col - 1) = blank(inner(w, row, col - 1).attr);
  } else if (x.kind == Kind::wide && col + 1 < w.inner_cols()) {
    inner(w, row, col + 1) = blank(inner(w, row, col + 1).attr);
  }
  x.kind = Kind::text;
}

}  // namespace

int open(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr) {
  // A difference of 2 makes three outer rows or columns, the least that leaves one interior cell
  // between the borders; clamp_cursor and scroll rely on there being one.
  if (srow < 0 || scol < 0 || erow - srow < 2 || ecol - scol < 2) return 0;
  Window *w;
  try {
    auto win = std::make_unique<Window>();
    // Both corners are inside the rectangle: rows 2 to 7 make a height of 6, of which 4 are
    // interior.
    win->height = erow - srow + 1;
    win->width = ecol - scol + 1;
    win->cells.resize(static_cast<size_t>(win->height) * win->width);
    st.windows.push_back(std::move(win));
    w = st.windows.back().get();
  } catch (const std::bad_alloc &) {
    return 0;
  }
  w->rec = wrec{srow, scol, erow, ecol, btype, battr & 0xFF, wattr & 0xFF, wattr & 0xFF, 0, 0};
  for (auto &c : w->cells) c = blank(wattr);
  for (int r = 0; r < w->height; ++r) set_border_row(*w, r);
  st.info.active = &w->rec;
  return static_cast<int>(st.windows.size());
}

Window *active() {
  if (st.info.active == nullptr) return nullptr;
  // The record is matched by address, to get from the wrec back to the Window that contains it.
  for (auto &w : st.windows)
    if (&w->rec == st.info.active) return w.get();
  return nullptr;
}

winfo &info() { return st.info; }

const std::vector<std::unique_ptr<Window>> &windows() { return st.windows; }

Rows set_title(Window &w, const char *title, int tattr, bool utf8) {
  set_border_row(w, 0);
  if (title != nullptr) {
    // Lay the title out in cells first: its length is its width in cells.
    std::vector<Glyph> laid;
    int len = 0;
    for (auto p = reinterpret_cast<const unsigned char *>(title); *p != '\0';) {
      size_t n;
      Glyph g = glyphs::glyph_at(p, n, utf8);
      p += n;
      laid.push_back(g);
      len += g.width;
    }
    int inner_cols = w.inner_cols();
    // The title starts one cell in from the corner when it leaves at least 3 interior columns
    // free, otherwise right beside the corner. With 35 columns, 32 cells still start at 2, and 33
    // start at 1.
    int c = len <= inner_cols - 3 ? 2 : 1;
    auto attr = static_cast<std::uint8_t>(tattr & 0xFF);
    for (const Glyph &g : laid) {
      // Stops before the right corner; a wide glyph that would reach it is left out whole, and the
      // title ends there.
      if (c - 1 + g.width > inner_cols) break;
      w.at(0, c) = cell_of(g, attr);
      if (g.width == 2) w.at(0, c + 1) = Cell{U' ', attr, Kind::continuation};
      c += g.width;
    }
  }
  return Rows::one(0);
}

Rows set_bottom_text(Window &w, const char *text) {
  int bottom = w.height - 1;
  set_border_row(w, bottom);
  if (text != nullptr) {
    int inner_cols = w.inner_cols();
    int n = static_cast<int>(std::strlen(text));
    if (n > inner_cols) n = inner_cols;
    // An odd spare column goes to the right: 12 characters in 35 columns leave 23, so 11 stay on
    // the left and the text starts at outer column 12.
    int c = 1 + (inner_cols - n) / 2;
    auto attr = static_cast<std::uint8_t>(w.rec.battr & 0xFF);
    for (int i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      char32_t ch = b >= 0x20 && b < 0x7F ? b : U'?';
      w.at(bottom, c + i) = Cell{ch, attr, Kind::text};
    }
  }
  return Rows::one(bottom);
}

void clamp_cursor(Window &w) {
  if (w.rec.row < 0) w.rec.row = 0;
  if (w.rec.row >= w.inner_rows()) w.rec.row = w.inner_rows() - 1;
  if (w.rec.column < 0) w.rec.column = 0;
  if (w.rec.column >= w.inner_cols()) w.rec.column = w.inner_cols() - 1;
}

// Expects the cursor inside the interior, as clamp_cursor leaves it, and leaves it inside again.
Rows put(Window &w, Glyph g) {
  Rows changed = Rows::none();
  int cols = w.inner_cols();
  // A single-column interior can never hold both halves, not even on the next row.
  if (g.width == 2 && cols < 2) g = {glyphs::kReplacement, 1};
  if (g.width == 2 && w.rec.column == cols - 1) changed.add(next_row(w));
  // Read only now, because the wrap above may have moved the cursor.
  int row = w.rec.row, col = w.rec.column;
  auto attr = static_cast<std::uint8_t>(w.rec.attr & 0xFF);
  unpair(w, row, col);
  if (g.width == 2) {
    // The second cell may itself begin another wide character, whose right half must then go too.
    unpair(w, row, col + 1);
    inner(w, row, col + 1) = Cell{U' ', attr, Kind::continuation};
  }
  inner(w, row, col) = cell_of(g, attr);
  changed.add(row + 1);
  w.rec.column += g.width;
  // Wrapping happens at once, not at the next glyph: in 35 columns, a narrow glyph at column 34
  // leaves the cursor at column 0 of the next row.
  if (w.rec.column >= cols) changed.add(next_row(w));
  return changed;
}

Rows line_break(Window &w) { return next_row(w); }

Rows tab(Window &w) {
  Rows changed = Rows::none();
  int stop = (w.rec.column / 8 + 1) * 8;
  if (stop > w.inner_cols()) stop = w.inner_cols();
  // The count is fixed before the loop, since put resets the column when it wraps. From column 33
  // of 35, the stop 40 is cut to 35, and two blanks end on the next row.
  for (int n = stop - w.rec.column; n > 0; --n) changed.add(put(w, {U' ', 1}));
  return changed;
}

// Erases nothing and may land on the right half of a wide character; the next put breaks that pair
// up.
void backspace(Window &w) {
  if (w.rec.column > 0) --w.rec.column;
}

void carriage_return(Window &w) { w.rec.column = 0; }

Rows clear(Window &w, int attr) {
  for (int r = 1; r + 1 < w.height; ++r)
    for (int c = 1; c + 1 < w.width; ++c) w.at(r, c) = blank(attr);
  w.rec.row = 0;
  w.rec.column = 0;
  return interior_rows(w);
}

}  // namespace screen

winfo &_winfo() { return screen::info(); }

}  // namespace kit
