// Where the window kit's output goes: one of two sinks, chosen by videoinit.
//
// The kit changes the screen model first and then tells the sink what
// happened; each sink takes what concerns it and lets the rest go.
//
// - The terminal sink (terminal_sink.cpp) draws the screen model on the
//   controlling terminal: the rows a call changed, at the end of that call.
//   It draws the whole screen again, as the model has it, as soon as the
//   terminal's size changes (SIGWINCH), clipped to the screen when that is
//   smaller than the windows, and at the first call after the program was
//   stopped and went on.
// - The plain sink (plain_sink.cpp) writes message lines to standard error:
//   the text written with wputs, a line ended by "\n", wcclear, smcursor,
//   gotoxy or exit, blank lines left out; and the status lines of wstatus.
#pragma once

#include <cstddef>

#include "screen.h"

namespace kit {

class Sink {
 public:
  virtual ~Sink() = default;

  virtual void clear_screen() {}
  // Rows of w changed in the model, and its cursor may have moved.
  virtual void changed(const Window & /*w*/, Rows /*rows*/) {}
  // Bytes that wputs shows, as they came (a "\n" is a line_end).
  virtual void text(const unsigned char * /*p*/, std::size_t /*n*/) {}
  // The message line written so far is whole.
  virtual void line_end() {}
  // A message line of its own, for the plain lines only: the terminal
  // shows the status on the window's border.
  virtual void status_line(const char * /*line*/) {}
  virtual void show_cursor(bool /*visible*/) {}
  // The screen cursor to row, col, counted from 0.
  virtual void move_cursor(int /*row*/, int /*col*/) {}
  virtual void at_exit() {}
};

// The terminal sink, once terminal::open has succeeded. Installs its
// SIGWINCH handler.
Sink &terminal_sink();

// For signal handlers (async-signal-safe): the terminal has been given back
// to the shell, so the screen is not drawn again on a SIGWINCH; and it has
// been taken again after a stop, so the next call draws the whole screen
// first.
void terminal_sink_released();
void terminal_sink_resumed();

// The plain sink; utf8: the locale's character set is UTF-8.
Sink &plain_sink(bool utf8);

// videoinit chose quiet mode: the kit shows nothing and sounds nothing.
bool quiet_mode();

}  // namespace kit
