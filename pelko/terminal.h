// Terminal capabilities and colours: what the window kit knows of the
// terminal it draws on, and the bytes it sends there.
//
// The terminal is the controlling terminal (/dev/tty), described by
// terminfo. Only terminfo capabilities and printable text are ever sent to
// it, collected during one kit call and written in one go (flush). A PC
// text attribute shows as the terminal allows (Style): 16 to 256 colours,
// direct colours (the bright foregrounds by red, green and blue), 8 colours
// with bold for the bright foregrounds, or the monochrome display's mapping
// where there are fewer colours, no bold for them, or NO_COLOR is set and
// not empty. The border's box pieces are double lines in a UTF-8 locale,
// else the terminal's line-drawing set, else + - |.
//
// A few things are kept ready for signal handlers, which may only write
// bytes made beforehand: the bytes that give the cursor back (visible, at
// the place the program's last cursor goes, attributes off), those that hide
// it again, and the terminal modes from before the echo was turned off.
//
// Not thread-safe: the kit is used from one thread; only what is marked
// async-signal-safe may be called from a signal handler.
#pragma once

#include <csignal>
#include <string>

#include "glyphs.h"

namespace kit::terminal {

// How one PC attribute shows on this terminal. Colours are in the order of
// the capability used to set them; -1 is the terminal's default.
struct Style {
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;
  bool operator==(const Style &) const = default;
};

// Opens /dev/tty and sets up terminfo for it. False, with nothing kept
// open, when there is no controlling terminal or it cannot hold the kit:
// unknown to terminfo, without cursor addressing, a hard-copy or generic
// type, or smaller than 45x10. utf8: the locale's character set is UTF-8.
// Turns the echo off (in the foreground).
bool open(bool utf8);

// The terminal's size as the kit last read it.
int rows();
int cols();

// Reads the size again (after a SIGWINCH). True when it could be read.
// Async-signal-safe.
bool read_size();

// Writing the screen's last cell would scroll it (automatic margins).
bool last_cell_scrolls();

// How the PC attribute attr shows on this terminal.
Style style_of(int attr);

// Capabilities and text for the terminal, appended to out, which the caller
// owns and writes with flush. The pen (the attributes and character set the
// terminal shows) is tracked here, as it stands after the bytes appended.
void put_cap(std::string &out, const char *cap);  // a capability string, or nothing for null
void put_cursor(std::string &out, int row, int col);
void put_style(std::string &out, const Style &s);  // only when it differs from the pen
// A box piece or a character in a cell; true when what went out is ASCII,
// whose width all terminals agree on.
bool put_box(std::string &out, glyphs::Box piece);
bool put_char(std::string &out, char32_t ch);
// Attributes, colours and character set back to the terminal's own.
void put_plain(std::string &out);
// The same, whatever the terminal shows now: for bytes that go out at a
// moment the kit cannot foresee (a signal handler's).
void put_reset(std::string &out);
// From here on the terminal is taken to show plain text, as after the bytes
// of put_reset; nothing is sent.
void forget_pen();
void put_clear(std::string &out);  // the whole screen cleared, by whatever the terminal has
void put_cursor_shape(std::string &out, bool visible);

// Writes out to the terminal (write_all), attributes back to the
// terminal's own first, and empties it.
void flush(std::string &out);

// Writes all of buf to fd, or as much as it takes before it goes away. The
// signals the command catches are held back meanwhile (add_held_signals),
// so that a handler's bytes never land inside a sequence of the kit's.
void write_all(int fd, const char *buf, std::size_t len);

// Adds to set the signals whose handlers may write to the terminal: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGXFSZ.
void add_held_signals(sigset_t &set);

// Where give_back leaves the cursor (row and column from 0); nowhere in
// particular until this is called.
void set_last_cursor(int row, int col);

// For signal handlers (async-signal-safe):
// Cursor visible, at the place set_last_cursor keeps, attributes off, echo back.
void give_back();
// Cursor hidden again if the kit had it hidden; echo off (in the foreground).
void take_again();
// Whether the kit has the cursor hidden.
bool cursor_hidden();

// Writes len bytes of buf to the terminal, as much as it takes, holding
// nothing back. Async-signal-safe.
void write_raw(const char *buf, std::size_t len);

// At exit: a cursor left hidden is shown (appended to out), the echo given
// back once out is flushed.
void close_at_exit(std::string &out);

}  // namespace kit::terminal
