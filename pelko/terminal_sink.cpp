// The terminal sink: the screen model drawn on the controlling terminal.
//
// A call that changed the model draws the rows it changed, puts the
// terminal's cursor at the active window's cursor and writes the bytes,
// which the sink collects in a buffer of its own, in one go. Cells are drawn from the model only, as terminfo
// capabilities and printable text, so no byte handed to wputs can act as a control sequence.
//
// Drawing again when the size changes. The SIGWINCH handler may run at any
// moment, also while the program waits in a read, and may only do what is
// async-signal-safe. So after every call the sink makes, while it is the
// only one drawing, a repaint: the bytes that clear the screen and draw
// every window again from plain attributes, each row on its own, with the
// place in them where each cell ends; the handler writes what fits the new
// size, rows cut at the last cell that fits. When the handler comes while a
// call is drawing, it only tells that call, which draws everything again at
// its end.
#include "sink.h"

#include "terminal.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace kit {
namespace {

namespace t = terminal;

// What the SIGWINCH handler writes; see the file comment.
struct Repaint {
  struct Piece {
    int col_end;      // the screen column after the cell
    std::size_t end;  // the end of its bytes in Repaint::bytes
  };
  struct Row {
    int row;                          // screen row
    std::size_t begin;                // the start of its bytes in Repaint::bytes
    std::size_t first_piece, pieces;  // its cells in Repaint::pieces
  };
  std::string bytes;
  std::size_t head = 0;  // bytes [0, head): attributes off, the screen cleared
  std::vector<Row> rows;
  std::vector<Piece> pieces;
  std::string row_end;  // after each row: attributes and line drawing off
  std::string tail;     // the cursor where the kit left it, hidden or shown
};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler takes the flag");

struct State {
  std::atomic<bool> busy{false};       // a call or the handler is drawing
  volatile sig_atomic_t resized = 0;   // the size changed while busy
  volatile sig_atomic_t stale = 0;     // the program went on after a stop
  volatile sig_atomic_t released = 0;  // the terminal is the shell's: no repaint
  int shift = 0;                       // rows the screen was moved up by (gotoxy)
  int cursor_row = 0, cursor_col = 0;  // where the kit left the terminal's cursor
  std::string out;                     // the bytes of the current call
  Repaint repaint;
};

State st;

// Appends outer row r of w to out as the model has it, clipped to the screen
// unless pieces is given, in which case each cell's end goes there.
void draw_row(std::string &out, const Window &w, int r, std::vector<Repaint::Piece> *pieces = nullptr) {
  int srow = w.rec.srow + r - st.shift;
  bool clip = pieces == nullptr;
  if (srow < 0 || (clip && srow >= t::rows())) return;
  bool synced = false;  // the terminal's cursor is known to be at column c
  for (int c = 0; c < w.width; ++c) {
    const Cell &cell = w.at(r, c);
    int scol = w.rec.scol + c;
    int cw = cell.kind == Kind::wide ? 2 : 1;
    if (cell.kind == Kind::continuation) continue;  // drawn with its first half
    if (clip && scol + cw > t::cols()) break;
    if (clip && t::last_cell_scrolls() && srow == t::rows() - 1 && scol + cw == t::cols()) break;
    if (!synced) t::put_cursor(out, srow, scol);
    t::put_style(out, t::style_of(cell.attr));
    // Terminals disagree about the width of some characters (box pieces and
    // the control glyphs are of ambiguous width): after anything but ASCII,
    // the next cell is placed explicitly. Combining marks go with their
    // cell's character.
    if (cell.kind == Kind::box) {
      synced = t::put_box(out, static_cast<glyphs::Box>(cell.ch));
    } else {
      synced = t::put_char(out, cell.ch);
      for (char32_t mark : cell.marks)
        if (mark != 0) synced = t::put_char(out, mark);
    }
    if (pieces != nullptr) pieces->push_back({scol + cw, out.size()});
  }
}

void place_cursor(int row, int col) {
  t::put_cursor(st.out, row, col);
  st.cursor_row = row;
  st.cursor_col = col;
}

// Leaves the terminal's cursor at the window cursor, where that is on the
// screen.
void place_cursor(const Window &w) {
  int r = w.rec.srow + 1 + w.rec.row - st.shift, c = w.rec.scol + 1 + w.rec.column;
  if (r >= 0 && r < t::rows() && c >= 0 && c < t::cols()) place_cursor(r, c);
}

// The whole screen as the model has it.
void draw_all() {
  t::put_reset(st.out);
  t::put_clear(st.out);
  for (auto &w : screen::windows())
    for (int r = 0; r < w->height; ++r) draw_row(st.out, *w, r);
  if (Window *w = screen::active()) place_cursor(*w);
  else place_cursor(st.cursor_row, st.cursor_col);
}

// Makes the repaint, from the model as it stands; called after a flush,
// with the terminal showing plain text.
void make_repaint() {
  Repaint &p = st.repaint;
  p.bytes.clear();
  p.rows.clear();
  p.pieces.clear();
  t::put_reset(p.bytes);
  t::put_clear(p.bytes);
  p.head = p.bytes.size();
  for (auto &w : screen::windows())
    for (int r = 0; r < w->height; ++r) {
      Repaint::Row row{w->rec.srow + r - st.shift, p.bytes.size(), p.pieces.size(), 0};
      draw_row(p.bytes, *w, r, &p.pieces);
      row.pieces = p.pieces.size() - row.first_piece;
      p.rows.push_back(row);
      t::forget_pen();  // each row starts from plain attributes: row_end goes before it
    }
  p.row_end.clear();
  t::put_reset(p.row_end);
  p.tail.clear();
  t::put_cursor(p.tail, st.cursor_row, st.cursor_col);
  t::put_cursor_shape(p.tail, !t::cursor_hidden());
}

// No repaint: what the handler writes is nothing but the tail.
void drop_repaint() {
  Repaint &p = st.repaint;
  p.rows.clear();
  p.pieces.clear();
  p.bytes.clear();
  p.head = 0;
  p.row_end.clear();
}

// Writes bytes through a buffer of the handler's own.
struct Writer {
  char buf[4096];
  std::size_t len = 0;
  void add(const char *p, std::size_t n) {
    while (n > 0) {
      if (len == sizeof buf) flush();
      std::size_t k = n < sizeof buf - len ? n : sizeof buf - len;
      std::memcpy(buf + len, p, k);
      len += k;
      p += k;
      n -= k;
    }
  }
  void add(const std::string &s) { add(s.data(), s.size()); }
  void flush() {
    t::write_raw(buf, len);
    len = 0;
  }
};

// Writes the repaint for the terminal's size now. Async-signal-safe.
void write_repaint() {
  const Repaint &p = st.repaint;
  int rows = t::rows(), cols = t::cols();
  Writer out;
  out.add(p.bytes.data(), p.head);
  for (const Repaint::Row &row : p.rows) {
    if (row.row < 0 || row.row >= rows) continue;
    std::size_t end = row.begin;
    for (std::size_t i = row.first_piece; i < row.first_piece + row.pieces; ++i) {
      const Repaint::Piece &piece = p.pieces[i];
      if (piece.col_end > cols || (t::last_cell_scrolls() && row.row == rows - 1 && piece.col_end == cols)) break;
      end = piece.end;
    }
    out.add(p.bytes.data() + row.begin, end - row.begin);
    out.add(p.row_end);
  }
  out.add(p.tail);
  out.flush();
}

void on_winch(int) {
  int saved = errno;
  if (st.released || st.busy.exchange(true)) {
    st.resized = 1;
  } else {
    if (t::read_size()) write_repaint();
    st.busy = false;
  }
  errno = saved;
}

// One call's drawing: takes the terminal from the handler, puts the screen
// back first after a stop, and at the end writes the bytes, makes the
// repaint anew, and draws everything again if the size changed meanwhile.
//
// Running out of memory while drawing gives up the repaint (a resize then
// draws nothing) and goes on as std::bad_alloc, unless the call is already
// being left by an exception.
class Call {
 public:
  Call() {
    take();
    if (st.stale) {
      st.stale = 0;
      draw_all();
    }
  }
  ~Call() noexcept(false) {
    try {
      for (;;) {
        t::flush(st.out);
        make_repaint();
        st.busy = false;
        if (!st.resized) return;
        take();
        st.resized = 0;
        t::read_size();
        draw_all();
      }
    } catch (const std::bad_alloc &) {
      drop_repaint();
      st.out.clear();
      st.busy = false;
      if (std::uncaught_exceptions() == exceptions_) throw;
    }
  }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

 private:
  int exceptions_ = std::uncaught_exceptions();
  static void take() {
    // The handler, on another thread, is drawing: it is done soon.
    while (st.busy.exchange(true)) std::this_thread::yield();
  }
};

void catch_resizes() {
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  t::add_held_signals(sa.sa_mask);  // their handlers write too
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

class TerminalSink : public Sink {
 public:
  void clear_screen() override {
    Call call;
    t::put_plain(st.out);
    t::put_clear(st.out);
  }
  void changed(const Window &w, Rows rows) override {
    Call call;
    for (int r = 0; r < w.height; ++r)
      if (rows.has(r)) draw_row(st.out, w, r);
    place_cursor(w);
  }
  void show_cursor(bool visible) override {
    Call call;
    t::put_cursor_shape(st.out, visible);
  }
  void move_cursor(int row, int col) override {
    Call call;
    if (row < 0) row = 0;
    if (col < 0) col = 0;
    if (col >= t::cols()) col = t::cols() - 1;
    int last = t::rows() - 1;
    if (row > last) {
      // Below a screen that was made shorter: the screen moves up by the
      // rows missing, as far as there are blank rows above every window, so
      // that the window keeps its distance to the cursor.
      int top = row - last;
      for (auto &w : screen::windows()) top = std::min(top, w->rec.srow);
      if (top > st.shift) {
        st.shift = top;
        draw_all();
      }
      row = std::min(row - st.shift, last);
    }
    place_cursor(row, col);
  }
  void at_exit() override {
    try {
      Call call;
      t::close_at_exit(st.out);
    } catch (const std::bad_alloc &) {
      t::give_back();  // bytes made beforehand
    }
  }
};

// Made before main, so that it outlives the exit handlers.
TerminalSink sink;

}  // namespace

Sink &terminal_sink() {
  static const bool caught = (catch_resizes(), true);
  (void)caught;
  return sink;
}

void terminal_sink_released() { st.released = 1; }

void terminal_sink_resumed() {
  st.released = 0;
  st.stale = 1;
}

}  // namespace kit
