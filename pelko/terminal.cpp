// Terminal capabilities and colours, over terminfo.
#include "terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// term.h defines a macro for every terminfo capability (lines, columns, tab,
// bell, ...); it comes last so that none of them can rename anything in the
// headers above.
#include <term.h>

namespace kit::terminal {
namespace {

enum class ColourMode { mono, colour8, colour16, direct };
enum class BoxMode { unicode, acs, ascii };

// PC colour number (0-7) to ANSI colour number.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bright PC colours (8-15) as red, green and blue, for terminals that
// take direct colours: there setaf reads a number from 8 up as such a value,
// not as a palette index.
constexpr int kPcBrightRgb[8] = {0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Box pieces, in the order of Box.
constexpr char32_t kBoxUnicode[6] = {U'\u2554', U'\u2557', U'\u255A', U'\u255D', U'\u2550', U'\u2551'};
constexpr char kBoxAcs[6] = {'l', 'k', 'm', 'j', 'q', 'x'};  // VT100 line drawing
constexpr char kBoxAscii[6] = {'+', '+', '+', '+', '-', '|'};

struct State {
  int fd = -1;            // the controlling terminal
  volatile int rows = 0;  // its size; read again by a SIGWINCH handler
  volatile int cols = 0;
  bool skip_last_cell = false;  // writing the screen's last cell would scroll it
  ColourMode colour = ColourMode::mono;
  bool ansi_colours = true;  // setaf/setab (ANSI order) rather than setf/setb (PC order)
  BoxMode box = BoxMode::ascii;
  char acs[6] = {};  // the terminal's bytes for the box pieces in its line-drawing set

  std::string *target = nullptr;    // where tputs's bytes go (put_cap)
  Style style;                      // the pen: what the terminal shows after the bytes appended
  bool acs_on = false;              // its line-drawing set is selected
  int last_row = -1, last_col = 0;  // where give_back leaves the cursor; -1: nowhere

  // Ready for signal handlers.
  char give_back[256] = {};
  volatile sig_atomic_t give_back_len = 0;
  char hide[64] = {};
  volatile sig_atomic_t hide_len = 0;
  volatile sig_atomic_t cursor_hidden = 0;
  // While the window is up the terminal does not echo what is typed: a ^C
  // or keys typed ahead would otherwise be drawn over the window. The keys
  // are not lost; the shell reads them afterwards.
  termios saved_modes{};
  volatile sig_atomic_t echo_off = 0;
};

State st;

int collect(int c) {
  st.target->push_back(static_cast<char>(c));
  return c;
}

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

void set_acs(std::string &out, bool on) {
  if (on == st.acs_on) return;
  put_cap(out, on ? enter_alt_charset_mode : exit_alt_charset_mode);
  st.acs_on = on;
}

// Async-signal-safe.
void stop_echo(int fd) {
  if (tcgetpgrp(fd) != getpgrp()) return;  // in the background: leave the terminal alone
  if (tcgetattr(fd, &st.saved_modes) != 0 || !(st.saved_modes.c_lflag & ECHO)) return;
  termios quiet = st.saved_modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(fd, TCSANOW, &quiet) == 0) st.echo_off = 1;
}

// Async-signal-safe.
void restore_echo() {
  if (st.echo_off && st.fd >= 0) {
    tcsetattr(st.fd, TCSANOW, &st.saved_modes);
    st.echo_off = 0;
  }
}

bool size_of(int fd, int &r, int &c) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  r = ws.ws_row;
  c = ws.ws_col;
  return true;
}

void choose_box_mode(bool utf8) {
  if (utf8) {
    st.box = BoxMode::unicode;
    return;
  }
  st.box = BoxMode::ascii;
  if (enter_alt_charset_mode == nullptr || exit_alt_charset_mode == nullptr || acs_chars == nullptr) return;
  // acs_chars pairs each VT100 line-drawing character with the terminal's.
  size_t n = std::strlen(acs_chars);
  for (int i = 0; i < 6; ++i) {
    st.acs[i] = 0;
    for (size_t k = 0; k + 1 < n; k += 2)
      if (acs_chars[k] == kBoxAcs[i]) st.acs[i] = acs_chars[k + 1];
    if (st.acs[i] == 0) return;
  }
  st.box = BoxMode::acs;
}

void choose_colour_mode() {
  const char *no_color = std::getenv("NO_COLOR");
  bool ansi = set_a_foreground != nullptr && set_a_background != nullptr;
  bool pc = set_foreground != nullptr && set_background != nullptr;
  st.colour = ColourMode::mono;
  if ((no_color != nullptr && *no_color != '\0') || max_colors < 8 || !(ansi || pc)) return;
  // With 8 colours the bright ones are bold; without bold, light red on red
  // would not show at all.
  if (max_colors < 16 && enter_bold_mode == nullptr) return;
  st.ansi_colours = ansi;
  if (max_colors > 256 && ansi) {
    st.colour = ColourMode::direct;  // 8 palette colours, then red, green and blue
  } else {
    st.colour = max_colors >= 16 ? ColourMode::colour16 : ColourMode::colour8;
  }
}

// Keeps bytes in buf for handlers.
template <size_t N>
void keep(char (&buf)[N], volatile sig_atomic_t &len, const std::string &bytes) {
  if (bytes.size() > N) return;
  len = 0;
  std::memcpy(buf, bytes.data(), bytes.size());
  len = static_cast<sig_atomic_t>(bytes.size());
}

void keep_signal_bytes() {
  std::string bytes;
  put_reset(bytes);
  put_cap(bytes, cursor_normal);
  if (st.last_row >= 0) put_cursor(bytes, st.last_row, st.last_col);
  keep(st.give_back, st.give_back_len, bytes);
  bytes.clear();
  put_cap(bytes, cursor_invisible);
  keep(st.hide, st.hide_len, bytes);
}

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

}  // namespace

bool open(bool utf8) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int err = 0;
  if (setupterm(nullptr, fd, &err) != 0) {
    close(fd);
    return false;
  }
  int r = 0, c = 0;
  if (!size_of(fd, r, c)) {
    r = lines;
    c = columns;
  }
  if (cursor_address == nullptr || hard_copy || generic_type || c < 45 || r < 10) {
    del_curterm(cur_term);
    close(fd);
    return false;
  }
  st.fd = fd;
  st.rows = r;
  st.cols = c;
  st.skip_last_cell = auto_right_margin && !eat_newline_glitch;
  choose_colour_mode();
  choose_box_mode(utf8);
  keep_signal_bytes();
  stop_echo(fd);
  if (st.box == BoxMode::acs) {
    std::string enable;
    put_cap(enable, ena_acs);
    flush(enable);
  }
  return true;
}

int rows() { return st.rows; }
int cols() { return st.cols; }
bool last_cell_scrolls() { return st.skip_last_cell; }

bool read_size() {
  int r = 0, c = 0;
  if (st.fd < 0 || !size_of(st.fd, r, c)) return false;
  st.rows = r;
  st.cols = c;
  return true;
}

Style style_of(int a) {
  Style s;
  if (exit_attribute_mode == nullptr) return s;  // attributes could not be undone
  s.blink = (a & 0x80) != 0;
  if (st.colour == ColourMode::mono) {
    int m = mono_attr(a);
    s.reverse = (m & 0x70) == 0x70;
    s.bold = (m & 0x08) != 0;
    return s;
  }
  int fg = a & 0x07, bg = (a >> 4) & 0x07;
  bool bright = (a & 0x08) != 0;
  s.fg = st.ansi_colours ? kPcToAnsi[fg] : fg;
  s.bg = st.ansi_colours ? kPcToAnsi[bg] : bg;
  if (bright) {
    if (st.colour == ColourMode::colour16) {
      s.fg += 8;
    } else if (st.colour == ColourMode::direct) {
      s.fg = kPcBrightRgb[fg];
    } else {
      s.bold = true;
    }
  }
  return s;
}

void put_cap(std::string &out, const char *cap) {
  if (cap == nullptr) return;
  st.target = &out;
  tputs(cap, 1, collect);
  st.target = nullptr;
}

void put_cursor(std::string &out, int row, int col) { put_cap(out, tiparm(cursor_address, row, col)); }

void put_style(std::string &out, const Style &s) {
  if (s == st.style) return;
  set_acs(out, false);
  put_cap(out, exit_attribute_mode);
  if (s.bold) put_cap(out, enter_bold_mode);
  if (s.blink) put_cap(out, enter_blink_mode);
  if (s.reverse) put_cap(out, enter_reverse_mode);
  if (s.fg >= 0) put_cap(out, tiparm(st.ansi_colours ? set_a_foreground : set_foreground, s.fg));
  if (s.bg >= 0) put_cap(out, tiparm(st.ansi_colours ? set_a_background : set_background, s.bg));
  st.style = s;
}

bool put_box(std::string &out, glyphs::Box piece) {
  switch (st.box) {
    case BoxMode::unicode:
      set_acs(out, false);
      glyphs::append_utf8(out, kBoxUnicode[piece]);
      return false;
    case BoxMode::acs:
      set_acs(out, true);
      out.push_back(st.acs[piece]);
      return true;
    case BoxMode::ascii:
      set_acs(out, false);
      out.push_back(kBoxAscii[piece]);
      return true;
  }
  return true;
}

bool put_char(std::string &out, char32_t ch) {
  set_acs(out, false);
  glyphs::append_utf8(out, ch);
  return ch < 0x80;
}

void put_plain(std::string &out) {
  set_acs(out, false);
  put_cap(out, exit_attribute_mode);
  if (st.colour != ColourMode::mono) put_cap(out, orig_pair);
  st.style = Style{};
}

void put_reset(std::string &out) {
  if (st.box == BoxMode::acs) put_cap(out, exit_alt_charset_mode);
  put_cap(out, exit_attribute_mode);
  if (st.colour != ColourMode::mono) put_cap(out, orig_pair);
  forget_pen();
}

void forget_pen() {
  st.style = Style{};
  st.acs_on = false;
}

void put_clear(std::string &out) {
  if (clear_screen != nullptr) {
    put_cap(out, clear_screen);
  } else if (clr_eos != nullptr) {
    put_cursor(out, 0, 0);
    put_cap(out, clr_eos);
  } else {
    // Row by row: to the end of each line, or with blanks (the very last
    // cell left alone where writing it would scroll the screen).
    for (int r = 0; r < st.rows; ++r) {
      put_cursor(out, r, 0);
      if (clr_eol != nullptr) {
        put_cap(out, clr_eol);
      } else {
        int n = r == st.rows - 1 && st.skip_last_cell ? st.cols - 1 : st.cols;
        out.append(static_cast<std::size_t>(n), ' ');
      }
    }
  }
}

void put_cursor_shape(std::string &out, bool visible) {
  put_cap(out, visible ? cursor_normal : cursor_invisible);
  st.cursor_hidden = !visible;
}

void flush(std::string &out) {
  if (st.fd < 0) {
    out.clear();
    return;
  }
  if (st.acs_on || !(st.style == Style{})) put_plain(out);
  if (!out.empty()) write_all(st.fd, out.data(), out.size());
  out.clear();
}

void write_all(int fd, const char *buf, std::size_t len) {
  sigset_t hold, old;
  sigemptyset(&hold);
  add_held_signals(hold);
  pthread_sigmask(SIG_BLOCK, &hold, &old);
  write_whole(fd, buf, len);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void add_held_signals(sigset_t &set) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGXFSZ}) sigaddset(&set, sig);
}

void set_last_cursor(int row, int col) {
  st.last_row = row;
  st.last_col = col;
  if (st.fd >= 0) keep_signal_bytes();
}

void give_back() {
  if (st.fd < 0) return;
  write_whole(st.fd, st.give_back, static_cast<size_t>(st.give_back_len));
  restore_echo();
}

void take_again() {
  if (st.fd < 0) return;
  if (st.cursor_hidden) write_whole(st.fd, st.hide, static_cast<size_t>(st.hide_len));
  stop_echo(st.fd);
}

bool cursor_hidden() { return st.cursor_hidden != 0; }

void write_raw(const char *buf, std::size_t len) {
  if (st.fd >= 0) write_whole(st.fd, buf, len);
}

void close_at_exit(std::string &out) {
  if (st.fd < 0) return;
  // A program that ends without smcursor must not leave the cursor hidden.
  if (st.cursor_hidden) put_cursor_shape(out, true);
  flush(out);
  restore_echo();
}

}  // namespace kit::terminal
