// The window kit over terminfo.
//
// Every window is kept as a grid of cells covering its outer rectangle:
// border, title and interior. The kit functions change the grid and then
// redraw the rows they touched, collecting the terminal's bytes in a buffer
// that goes to /dev/tty in one write at the end of the call. Nothing is ever
// written to the terminal except terminfo capabilities and the printable
// text of cells, so no byte handed to wputs can act as a control sequence.
#include "window.h"

#include "tones.h"

#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

// term.h defines a macro for every terminfo capability (lines, columns, tab,
// bell, tone, ...); it comes last so that none of them can rename anything in
// the headers above. "tone" would clash with tones::tone.
#include <term.h>
#undef tone

namespace kit {

winfo _winfo;

namespace {

// ---------------------------------------------------------------------------
// Terminal state

enum class Mode { uninitialised, plain, terminal };
enum class ColourMode { mono, colour8, colour16, direct };
enum class BoxMode { unicode, acs, ascii };

Mode g_mode = Mode::uninitialised;
int g_fd = -1;        // the controlling terminal, in terminal mode
bool g_utf8 = false;  // the locale's character set is UTF-8
int g_rows = 0, g_cols = 0;
ColourMode g_colour = ColourMode::mono;
bool g_ansi_colours = true;  // setaf/setab (ANSI order) rather than setf/setb (PC order)
BoxMode g_box = BoxMode::ascii;
char g_acs[6] = {};                         // terminal bytes for the six box pieces in the ACS
volatile sig_atomic_t g_cursor_hidden = 0;  // read by resume_from_signal
bool g_skip_last_cell = false;              // writing the screen's last cell would scroll it

// Bytes for restore_cursor_from_signal and resume_from_signal, built by
// videoinit.
char g_restore[256];
volatile sig_atomic_t g_restore_len = 0;
char g_hide[64];
volatile sig_atomic_t g_hide_len = 0;

// Set when the program goes on after a stop: the next call that draws puts
// the whole screen back first.
volatile sig_atomic_t g_redraw = 0;

// While the window is up the terminal does not echo what is typed: a ^C or
// keys typed ahead would otherwise be drawn over the window. The keys are
// not lost; the shell reads them afterwards.
termios g_saved_modes{};
volatile sig_atomic_t g_echo_off = 0;

void stop_echo(int fd) {
  if (tcgetpgrp(fd) != getpgrp()) return;  // in the background: leave the terminal alone
  if (tcgetattr(fd, &g_saved_modes) != 0 || !(g_saved_modes.c_lflag & ECHO)) return;
  termios quiet = g_saved_modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(fd, TCSANOW, &quiet) == 0) g_echo_off = 1;
}

// Async-signal-safe.
void restore_echo() {
  if (g_echo_off && g_fd >= 0) {
    tcsetattr(g_fd, TCSANOW, &g_saved_modes);
    g_echo_off = 0;
  }
}

// Terminal output collected during one kit call.
std::string g_out;

int collect(int c) {
  g_out.push_back(static_cast<char>(c));
  return c;
}

void put_cap(const char *cap) {
  if (cap != nullptr) tputs(cap, 1, collect);
}

void put_cursor(int row, int col) { put_cap(tiparm(cursor_address, row, col)); }

// Writes all of buf to fd, or as much as the terminal takes before it goes
// away. Async-signal-safe.
void write_whole(int fd, const char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the terminal has gone; nothing sensible is left to do
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
}

// Writes all of buf to fd. The signals a program catches to restore the
// terminal are held back meanwhile, so that a handler's bytes cannot land in
// the middle of a sequence of ours.
void write_all(int fd, const char *buf, size_t len) {
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGTERM);
  sigaddset(&hold, SIGHUP);
  sigaddset(&hold, SIGQUIT);
  sigaddset(&hold, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &hold, &old);
  write_whole(fd, buf, len);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---------------------------------------------------------------------------
// Attributes

// How one PC attribute shows on this terminal. Colours are in the order of
// the capability used to set them; -1 is the terminal's default.
struct Style {
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;
  bool operator==(const Style &) const = default;
};

// PC colour number (0-7) to ANSI colour number.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bright PC colours (8-15) as red, green and blue, for terminals that
// take direct colours: there setaf reads a number from 8 up as such a value,
// not as a palette index.
constexpr int kPcBrightRgb[8] = {0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The monochrome display's view of an attribute: black on light grey for the
// light backgrounds, light grey on black otherwise, with blink and intensity
// kept; dark grey on black would be invisible and becomes light grey.
int mono_attr(int a) {
  int blink = a & 0x80;
  int bg = (a >> 4) & 7;
  if (bg == 2 || bg == 3 || bg == 6 || bg == 7) return 0x70 | blink;
  if ((a & 0x0F) == 0x08) return 0x07 | blink;
  return 0x07 | (a & 0x08) | blink;
}

Style style_of(int a) {
  Style s;
  if (exit_attribute_mode == nullptr) return s;  // attributes could not be undone
  s.blink = (a & 0x80) != 0;
  if (g_colour == ColourMode::mono) {
    int m = mono_attr(a);
    s.reverse = (m & 0x70) == 0x70;
    s.bold = (m & 0x08) != 0;
    return s;
  }
  int fg = a & 0x07, bg = (a >> 4) & 0x07;
  bool bright = (a & 0x08) != 0;
  s.fg = g_ansi_colours ? kPcToAnsi[fg] : fg;
  s.bg = g_ansi_colours ? kPcToAnsi[bg] : bg;
  if (bright) {
    if (g_colour == ColourMode::colour16) {
      s.fg += 8;
    } else if (g_colour == ColourMode::direct) {
      s.fg = kPcBrightRgb[fg];
    } else {
      s.bold = true;
    }
  }
  return s;
}

Style g_style;          // what the terminal currently shows
bool g_acs_on = false;  // the alternate character set is selected

void acs(bool on) {
  if (on == g_acs_on) return;
  put_cap(on ? enter_alt_charset_mode : exit_alt_charset_mode);
  g_acs_on = on;
}

void set_style(const Style &s) {
  if (s == g_style) return;
  acs(false);
  put_cap(exit_attribute_mode);
  if (s.bold) put_cap(enter_bold_mode);
  if (s.blink) put_cap(enter_blink_mode);
  if (s.reverse) put_cap(enter_reverse_mode);
  if (s.fg >= 0) put_cap(tiparm(g_ansi_colours ? set_a_foreground : set_foreground, s.fg));
  if (s.bg >= 0) put_cap(tiparm(g_ansi_colours ? set_a_background : set_background, s.bg));
  g_style = s;
}

// Puts the terminal back to plain text and writes out the call's bytes.
void finish() {
  if (g_mode != Mode::terminal) return;
  if (g_acs_on || !(g_style == Style{})) {
    acs(false);
    put_cap(exit_attribute_mode);
    if (g_colour != ColourMode::mono) put_cap(orig_pair);
    g_style = Style{};
  }
  if (!g_out.empty()) write_all(g_fd, g_out.data(), g_out.size());
  g_out.clear();
}

// ---------------------------------------------------------------------------
// Characters

// Box pieces, in the order of g_acs.
enum Box { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kHorizontal, kVertical };
constexpr char32_t kBoxUnicode[6] = {U'\u2554', U'\u2557', U'\u255A', U'\u255D', U'\u2550', U'\u2551'};
constexpr char kBoxAcs[6] = {'l', 'k', 'm', 'j', 'q', 'x'};
constexpr char kBoxAscii[6] = {'+', '+', '+', '+', '-', '|'};

// Code page 437 glyphs of the control bytes 0x00-0x1F; 0x7F is U+2302.
constexpr char32_t kCp437Controls[32] = {U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
                                         U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
                                         U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
                                         U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
                                         U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the UTF-8 sequence at p. Returns its code point and sets len to
// its length; for an ill-formed sequence returns -1 and sets len to the
// length of its maximal ill-formed prefix (at least 1), the bytes that one
// replacement character stands for. Overlong forms, surrogates and values
// above U+10FFFF are ill-formed. p is NUL-terminated, and NUL is never a
// continuation byte, so the scan cannot run past the end.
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

// One visible character and the number of cells it takes (1 or 2).
struct Glyph {
  char32_t cp;
  int width;
};

// What the byte sequence at p shows as in a cell; len is set to the number
// of bytes it stands for. Control bytes show as their code page 437 glyphs
// here; callers that interpret some of them check for those first.
Glyph glyph_at(const unsigned char *p, size_t &len) {
  unsigned char b = p[0];
  if (b < 0x20 || b == 0x7F) {
    len = 1;
    if (!g_utf8) return {U'?', 1};
    return {b == 0x7F ? U'\u2302' : kCp437Controls[b], 1};
  }
  if (b < 0x80) {
    len = 1;
    return {b, 1};
  }
  if (!g_utf8) {
    len = 1;
    return {U'?', 1};
  }
  long cp = decode_utf8(p, len);
  if (cp < 0xA0) return {kReplacement, 1};  // ill-formed, or a C1 control
  int w = wcwidth(static_cast<wchar_t>(cp));
  if (w == 1 || w == 2) return {static_cast<char32_t>(cp), w};
  return {kReplacement, 1};  // combining, format or unassigned
}

// ---------------------------------------------------------------------------
// Windows

enum class Kind : std::uint8_t { text, wide, continuation, box };

struct Cell {
  char32_t ch = U' ';  // the character, or a Box piece for Kind::box
  std::uint8_t attr = 0x07;
  Kind kind = Kind::text;
};

struct Window {
  wrec rec{};
  int height = 0, width = 0;  // outer size
  std::vector<Cell> cells;    // height * width, row by row

  Cell &at(int r, int c) { return cells[static_cast<size_t>(r) * width + c]; }
  int inner_rows() const { return height - 2; }
  int inner_cols() const { return width - 2; }
};

std::vector<std::unique_ptr<Window>> g_windows;
Window *g_active = nullptr;

Window *active_window() {
  // The command sees the window through _winfo; it is the source of truth.
  if (_winfo.active == nullptr) return nullptr;
  if (g_active == nullptr || &g_active->rec != _winfo.active) {
    g_active = nullptr;
    for (auto &w : g_windows)
      if (&w->rec == _winfo.active) g_active = w.get();
  }
  return g_active;
}

void set_border_row(Window &w, int r) {
  int attr = w.rec.battr & 0xFF;
  bool top = r == 0, bottom = r == w.height - 1;
  for (int c = 0; c < w.width; ++c) {
    bool edge = c == 0 || c == w.width - 1;
    int piece;
    if (top || bottom) {
      if (!edge) piece = kHorizontal;
      else if (top) piece = c == 0 ? kTopLeft : kTopRight;
      else piece = c == 0 ? kBottomLeft : kBottomRight;
    } else if (edge) {
      piece = kVertical;
    } else {
      continue;
    }
    w.at(r, c) = Cell{static_cast<char32_t>(piece), static_cast<std::uint8_t>(attr), Kind::box};
  }
}

// Draws outer row r of w as the grid has it.
void draw_row(Window &w, int r) {
  int srow = w.rec.srow + r;
  if (srow < 0 || srow >= g_rows) return;
  bool synced = false;  // the terminal's cursor is known to be at column c
  for (int c = 0; c < w.width; ++c) {
    const Cell &cell = w.at(r, c);
    int scol = w.rec.scol + c;
    int cw = cell.kind == Kind::wide ? 2 : 1;
    if (cell.kind == Kind::continuation) continue;  // drawn with its first half
    if (scol + cw > g_cols) break;
    if (g_skip_last_cell && srow == g_rows - 1 && scol + cw == g_cols) break;
    if (!synced) put_cursor(srow, scol);
    set_style(style_of(cell.attr));
    bool ascii = true;
    if (cell.kind == Kind::box) {
      switch (g_box) {
        case BoxMode::unicode:
          acs(false);
          append_utf8(g_out, kBoxUnicode[cell.ch]);
          ascii = false;
          break;
        case BoxMode::acs:
          acs(true);
          g_out.push_back(g_acs[cell.ch]);
          break;
        case BoxMode::ascii:
          acs(false);
          g_out.push_back(kBoxAscii[cell.ch]);
          break;
      }
    } else {
      acs(false);
      append_utf8(g_out, cell.ch);
      ascii = cell.ch < 0x80;
    }
    // Terminals disagree about the width of some characters (box pieces and
    // the control glyphs are of ambiguous width): after anything but ASCII,
    // the next cell is placed explicitly.
    synced = ascii;
  }
}

void draw_window(Window &w) {
  for (int r = 0; r < w.height; ++r) draw_row(w, r);
}

// Leaves the terminal's cursor at the window cursor.
void place_cursor(Window &w) {
  int r = w.rec.srow + 1 + w.rec.row, c = w.rec.scol + 1 + w.rec.column;
  if (r >= 0 && r < g_rows && c >= 0 && c < g_cols) put_cursor(r, c);
}

// Keeps the window cursor inside the interior, whatever the fields say.
void clamp_cursor(Window &w) {
  if (w.rec.row < 0) w.rec.row = 0;
  if (w.rec.row >= w.inner_rows()) w.rec.row = w.inner_rows() - 1;
  if (w.rec.column < 0) w.rec.column = 0;
  if (w.rec.column >= w.inner_cols()) w.rec.column = w.inner_cols() - 1;
}

// Cursor movement and scrolling in the interior; dirty has one bit per
// interior row that must be redrawn. The interior is at most a screen high,
// and screens of more than 64 rows redraw everything.
struct Writer {
  Window &w;
  std::uint64_t dirty = 0;

  void mark(int row) { dirty |= row < 64 ? (std::uint64_t{1} << row) : ~std::uint64_t{0}; }

  Cell &cell(int row, int col) { return w.at(row + 1, col + 1); }

  void scroll() {
    int rows = w.inner_rows(), cols = w.inner_cols();
    for (int r = 0; r + 1 < rows; ++r)
      for (int c = 0; c < cols; ++c) cell(r, c) = cell(r + 1, c);
    for (int c = 0; c < cols; ++c)
      cell(rows - 1, c) = Cell{U' ', static_cast<std::uint8_t>(w.rec.wattr & 0xFF), Kind::text};
    dirty = ~std::uint64_t{0};
  }

  void next_row() {
    w.rec.column = 0;
    if (w.rec.row + 1 >= w.inner_rows()) scroll();
    else ++w.rec.row;
  }

  // Breaks up a wide character of which one half is about to be overwritten.
  void unpair(int row, int col) {
    Cell &x = cell(row, col);
    if (x.kind == Kind::continuation && col > 0) {
      cell(row, col - 1).ch = U' ';
      cell(row, col - 1).kind = Kind::text;
    } else if (x.kind == Kind::wide && col + 1 < w.inner_cols()) {
      cell(row, col + 1).ch = U' ';
      cell(row, col + 1).kind = Kind::text;
    }
    x.kind = Kind::text;
  }

  void put(Glyph g) {
    int cols = w.inner_cols();
    if (g.width == 2 && cols < 2) g = {kReplacement, 1};
    if (g.width == 2 && w.rec.column == cols - 1) next_row();
    int row = w.rec.row, col = w.rec.column;
    auto attr = static_cast<std::uint8_t>(w.rec.attr & 0xFF);
    unpair(row, col);
    if (g.width == 2) {
      unpair(row, col + 1);
      cell(row, col) = Cell{g.cp, attr, Kind::wide};
      cell(row, col + 1) = Cell{U' ', attr, Kind::continuation};
    } else {
      cell(row, col) = Cell{g.cp, attr, Kind::text};
    }
    mark(row);
    w.rec.column += g.width;
    if (w.rec.column >= cols) next_row();
  }

  void tabulate() {
    int stop = (w.rec.column / 8 + 1) * 8;
    if (stop > w.inner_cols()) stop = w.inner_cols();
    for (int n = stop - w.rec.column; n > 0; --n) put({U' ', 1});
  }

  void redraw() {
    for (int r = 0; r < w.inner_rows(); ++r)
      if (r >= 64 || (dirty >> r) & 1) draw_row(w, r + 1);
    dirty = 0;
  }
};

// ---------------------------------------------------------------------------
// Plain mode: the message lines on standard error

std::string g_line;  // the message line being collected

void end_line() {
  bool blank = g_line.find_first_not_of(' ') == std::string::npos;
  if (!blank) {
    g_line.push_back('\n');
    write_all(STDERR_FILENO, g_line.data(), g_line.size());
  }
  g_line.clear();
}

// Appends the bytes at p as a plain line shows them: controls in caret
// notation, undecodable bytes as \xHH. Returns the number of bytes used.
size_t append_plain(const unsigned char *p) {
  static const char hex[] = "0123456789ABCDEF";
  unsigned char b = p[0];
  if (b < 0x20 || b == 0x7F) {
    g_line.push_back('^');
    g_line.push_back(static_cast<char>(b ^ 0x40));
    return 1;
  }
  if (b < 0x80) {
    g_line.push_back(static_cast<char>(b));
    return 1;
  }
  size_t len = 1;
  long cp = g_utf8 ? decode_utf8(p, len) : -1;
  if (cp >= 0xA0 && wcwidth(static_cast<wchar_t>(cp)) > 0) {
    g_line.append(reinterpret_cast<const char *>(p), len);
    return len;
  }
  for (size_t i = 0; i < len; ++i) {
    g_line += "\\x";
    g_line.push_back(hex[p[i] >> 4]);
    g_line.push_back(hex[p[i] & 15]);
  }
  return len;
}

void at_exit() {
  if (g_mode == Mode::terminal) {
    // A program that ends without smcursor must not leave the cursor hidden.
    if (g_cursor_hidden) put_cap(cursor_normal);
    g_cursor_hidden = false;
    finish();
    restore_echo();
  } else if (!g_line.empty()) {
    end_line();
  }
}

bool tty_size(int fd, int &rows, int &cols) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
  }
  rows = lines;
  cols = columns;
  return rows > 0 && cols > 0;
}

void choose_box_mode() {
  if (g_utf8) {
    g_box = BoxMode::unicode;
    return;
  }
  g_box = BoxMode::ascii;
  if (enter_alt_charset_mode == nullptr || exit_alt_charset_mode == nullptr || acs_chars == nullptr) return;
  // acs_chars pairs each VT100 line-drawing character with the terminal's.
  size_t n = std::strlen(acs_chars);
  for (int i = 0; i < 6; ++i) {
    g_acs[i] = 0;
    for (size_t k = 0; k + 1 < n; k += 2)
      if (acs_chars[k] == kBoxAcs[i]) g_acs[i] = acs_chars[k + 1];
    if (g_acs[i] == 0) return;
  }
  g_box = BoxMode::acs;
}

void choose_colour_mode() {
  const char *no_color = std::getenv("NO_COLOR");
  bool ansi = set_a_foreground != nullptr && set_a_background != nullptr;
  bool pc = set_foreground != nullptr && set_background != nullptr;
  g_colour = ColourMode::mono;
  if ((no_color != nullptr && *no_color != '\0') || max_colors < 8 || !(ansi || pc)) return;
  // With 8 colours the bright ones are bold; without bold, light red on red
  // would not show at all.
  if (max_colors < 16 && enter_bold_mode == nullptr) return;
  g_ansi_colours = ansi;
  if (max_colors > 256 && ansi) {
    g_colour = ColourMode::direct;  // 8 palette colours, then red, green and blue
  } else {
    g_colour = max_colors >= 16 ? ColourMode::colour16 : ColourMode::colour8;
  }
}

void build_restore_bytes() {
  g_out.clear();
  if (g_box == BoxMode::acs) put_cap(exit_alt_charset_mode);
  put_cap(exit_attribute_mode);
  if (g_colour != ColourMode::mono) put_cap(orig_pair);
  put_cap(cursor_normal);
  put_cursor(9, 0);
  if (g_out.size() <= sizeof g_restore) {
    std::memcpy(g_restore, g_out.data(), g_out.size());
    g_restore_len = static_cast<sig_atomic_t>(g_out.size());
  }
  g_out.clear();
  put_cap(cursor_invisible);
  if (g_out.size() <= sizeof g_hide) {
    std::memcpy(g_hide, g_out.data(), g_out.size());
    g_hide_len = static_cast<sig_atomic_t>(g_out.size());
  }
  g_out.clear();
}

// Sets up terminal mode on fd; false when the terminal cannot hold the kit.
bool setup_terminal(int fd) {
  int err = 0;
  if (setupterm(nullptr, fd, &err) != 0) return false;  // not OK
  bool usable = cursor_address != nullptr && !hard_copy && !generic_type && tty_size(fd, g_rows, g_cols) &&
                g_cols >= 45 && g_rows >= 10;
  if (!usable) {
    del_curterm(cur_term);
    return false;
  }
  g_skip_last_cell = auto_right_margin && !eat_newline_glitch;
  choose_colour_mode();
  choose_box_mode();
  build_restore_bytes();
  return true;
}

// Clears the whole screen, by whatever the terminal has for it.
void clear_all() {
  if (clear_screen != nullptr) {
    put_cap(clear_screen);
  } else if (clr_eos != nullptr) {
    put_cursor(0, 0);
    put_cap(clr_eos);
  } else {
    // Row by row: to the end of each line, or with blanks (the very last
    // cell left alone where writing it would scroll the screen).
    for (int r = 0; r < g_rows; ++r) {
      put_cursor(r, 0);
      if (clr_eol != nullptr) {
        put_cap(clr_eol);
      } else {
        int n = r == g_rows - 1 && g_skip_last_cell ? g_cols - 1 : g_cols;
        g_out.append(static_cast<std::size_t>(n), ' ');
      }
    }
  }
}

// After a stop, the first call that draws puts back the screen as the kit
// left it, whatever the shell wrote over it meanwhile.
void catch_up() {
  if (!g_redraw || g_mode != Mode::terminal) return;
  g_redraw = 0;
  acs(false);
  g_style = Style{};
  put_cap(exit_attribute_mode);
  if (g_colour != ColourMode::mono) put_cap(orig_pair);
  clear_all();
  for (auto &w : g_windows) draw_window(*w);
  if (Window *w = active_window()) place_cursor(*w);
}

}  // namespace

// ---------------------------------------------------------------------------
// The kit

int videoinit() {
  if (g_mode != Mode::uninitialised) return g_mode == Mode::terminal;
  std::setlocale(LC_CTYPE, "");
  const char *codeset = nl_langinfo(CODESET);
  g_utf8 = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
  g_mode = Mode::plain;
  std::atexit(at_exit);

  const char *term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return 0;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (!setup_terminal(fd)) {
    close(fd);
    return 0;
  }
  g_fd = fd;
  g_mode = Mode::terminal;
  stop_echo(fd);
  if (g_box == BoxMode::acs) put_cap(ena_acs);
  finish();
  return 1;
}

void clrscrn() {
  if (g_mode != Mode::terminal) return;
  catch_up();
  set_style(Style{});
  put_cap(exit_attribute_mode);
  if (g_colour != ColourMode::mono) put_cap(orig_pair);
  clear_all();
  finish();
}

int wopen(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr) {
  if (srow < 0 || scol < 0 || erow - srow < 2 || ecol - scol < 2) return 0;
  Window *w;
  try {
    auto win = std::make_unique<Window>();
    win->height = erow - srow + 1;
    win->width = ecol - scol + 1;
    win->cells.resize(static_cast<size_t>(win->height) * win->width);
    g_windows.push_back(std::move(win));
    w = g_windows.back().get();
  } catch (const std::bad_alloc &) {
    return 0;
  }
  w->rec = wrec{srow, scol, erow, ecol, btype, battr & 0xFF, wattr & 0xFF, wattr & 0xFF, 0, 0};
  for (auto &c : w->cells) c = Cell{U' ', static_cast<std::uint8_t>(wattr & 0xFF), Kind::text};
  for (int r = 0; r < w->height; ++r) set_border_row(*w, r);
  _winfo.active = &w->rec;
  g_active = w;
  if (g_mode == Mode::terminal) {
    draw_window(*w);
    place_cursor(*w);
    finish();
  }
  return static_cast<int>(g_windows.size());
}

int wtitle(const char *title, int /*tpos*/, int tattr) {
  Window *w = active_window();
  if (w == nullptr) return 1;
  set_border_row(*w, 0);
  if (title != nullptr) {
    // Lay the title out in cells first: its length is its width in cells.
    std::vector<Glyph> glyphs;
    int len = 0;
    for (auto p = reinterpret_cast<const unsigned char *>(title); *p != '\0';) {
      size_t n;
      Glyph g = glyph_at(p, n);
      p += n;
      glyphs.push_back(g);
      len += g.width;
    }
    int inner = w->inner_cols();
    int c = len <= inner - 3 ? 2 : 1;
    auto attr = static_cast<std::uint8_t>(tattr & 0xFF);
    for (const Glyph &g : glyphs) {
      if (c - 1 + g.width > inner) break;
      w->at(0, c) = Cell{g.cp, attr, g.width == 2 ? Kind::wide : Kind::text};
      if (g.width == 2) w->at(0, c + 1) = Cell{U' ', attr, Kind::continuation};
      c += g.width;
    }
  }
  if (g_mode == Mode::terminal) {
    draw_row(*w, 0);
    place_cursor(*w);
    finish();
  }
  return 0;
}

void hidecur() {
  if (g_mode != Mode::terminal) return;
  catch_up();
  put_cap(cursor_invisible);
  g_cursor_hidden = true;
  finish();
}

int wtextattr(int attr) {
  Window *w = active_window();
  if (w == nullptr) return 1;
  w->rec.attr = attr & 0xFF;
  return 0;
}

int wputs(const char *text) {
  Window *w = active_window();
  if (w == nullptr) return 1;
  if (text == nullptr) return 0;
  catch_up();
  clamp_cursor(*w);
  Writer out{*w};
  bool plain = g_mode != Mode::terminal;
  for (auto p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    switch (*p) {
      case '\n':
        out.next_row();
        if (plain) end_line();
        ++p;
        continue;
      case '\b':
        if (w->rec.column > 0) --w->rec.column;
        break;
      case '\t':
        out.tabulate();
        break;
      case '\r':
        w->rec.column = 0;
        break;
      default: {
        size_t n;
        Glyph g = glyph_at(p, n);
        out.put(g);
        if (plain) append_plain(p);
        p += n;
        continue;
      }
    }
    if (plain) append_plain(p);
    ++p;
  }
  if (!plain) {
    out.redraw();
    place_cursor(*w);
    finish();
  }
  return 0;
}

int wcclear(int attr) {
  Window *w = active_window();
  if (w == nullptr) return 1;
  auto a = static_cast<std::uint8_t>(attr & 0xFF);
  for (int r = 1; r + 1 < w->height; ++r)
    for (int c = 1; c + 1 < w->width; ++c) w->at(r, c) = Cell{U' ', a, Kind::text};
  w->rec.row = 0;
  w->rec.column = 0;
  if (g_mode == Mode::terminal) {
    catch_up();
    for (int r = 1; r + 1 < w->height; ++r) draw_row(*w, r);
    place_cursor(*w);
    finish();
  } else if (!g_line.empty()) {
    end_line();
  }
  return 0;
}

void smcursor() {
  if (g_mode != Mode::terminal) {
    if (!g_line.empty()) end_line();
    return;
  }
  catch_up();
  put_cap(cursor_normal);
  g_cursor_hidden = false;
  finish();
}

void gotoxy(int x, int y) {
  if (g_mode != Mode::terminal) {
    if (!g_line.empty()) end_line();
    return;
  }
  catch_up();
  int r = y - 1, c = x - 1;
  if (r < 0) r = 0;
  if (r >= g_rows) r = g_rows - 1;
  if (c < 0) c = 0;
  if (c >= g_cols) c = g_cols - 1;
  put_cursor(r, c);
  finish();
}

void sound_(unsigned divisor, unsigned ticks) { tones::tone(divisor, ticks); }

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

void wprogress(const char *text) {
  Window *w = active_window();
  if (w == nullptr || g_mode != Mode::terminal) return;
  catch_up();
  int bottom = w->height - 1;
  set_border_row(*w, bottom);
  if (text != nullptr) {
    int inner = w->inner_cols();
    int n = static_cast<int>(std::strlen(text));
    if (n > inner) n = inner;
    int c = 1 + (inner - n) / 2;
    auto attr = static_cast<std::uint8_t>(w->rec.battr & 0xFF);
    for (int i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      char32_t ch = b >= 0x20 && b < 0x7F ? b : U'?';
      w->at(bottom, c + i) = Cell{ch, attr, Kind::text};
    }
  }
  draw_row(*w, bottom);
  place_cursor(*w);
  finish();
}

void restore_cursor_from_signal() {
  int saved = errno;
  if (g_fd >= 0) write_whole(g_fd, g_restore, static_cast<size_t>(g_restore_len));
  restore_echo();
  errno = saved;
}

void resume_from_signal() {
  if (g_mode != Mode::terminal) return;
  int saved = errno;
  if (g_cursor_hidden && g_fd >= 0) write_whole(g_fd, g_hide, static_cast<size_t>(g_hide_len));
  stop_echo(g_fd);
  g_redraw = 1;
  errno = saved;
}

}  // namespace kit
