// The window kit: what the command calls to reach the terminal window, the
// speaker tones and the trimming of strings. One bordered, titled text
// window (more may be opened) on the user's terminal, with its own cursor,
// PC text attributes, line breaks, wrap and scroll.
//
// The kit keeps a model of the screen (screen.h: every window a grid of
// cells, each a character and a PC attribute byte) and hands every change
// to one of two sinks (sink.h):
// - in terminal mode, the controlling terminal (/dev/tty), drawn through
//   terminfo (terminal.h), so the program's standard output may be
//   redirected. The alternate screen is never entered: the last window
//   stays on the screen after the program ends. When the terminal's size
//   changes (SIGWINCH), the screen is drawn again at once, whole and in its
//   place, clipped where the terminal has become smaller than the windows.
// - in plain mode, without a usable terminal (no controlling terminal, TERM
//   unset, empty or "dumb", a terminal unknown to terminfo or without cursor
//   addressing, a terminal smaller than 45x10 when videoinit runs), or when
//   the program asked for it (videoshow), nothing goes to the terminal, and
//   every message line written with wputs (the text between two "\n", blank
//   lines left out) goes to standard error as a plain text line, written at
//   the next "\n", wcclear, smcursor, gotoxy or exit.
// - in quiet mode, which the program asks for, nothing goes to the terminal
//   or to standard error but what wnote writes, and sound_ is silent.
//
// Bytes written with wputs never reach the terminal raw: "\n" breaks the
// line, backspace, tab and carriage return move the window cursor as the kit
// does, and every other byte shows as a glyph (glyphs.h).
//
// The string trimming (trim.cpp) and the tone call (sound.cpp, over
// tones.h) are the kit's too; the window's own parts know nothing of them.
//
// Not thread-safe: the command uses the kit from one thread. The signal
// helpers at the end are for signal handlers.
#pragma once

namespace kit {

// A PC text attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
// PC colour order: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, +8 bright.

// One open window.
struct wrec {
  int srow, scol, erow, ecol;  // outer rectangle, screen rows/columns from 0
  int btype;                   // border type (1: double line)
  int battr;                   // border attribute
  int wattr;                   // window attribute: interior fill, scrolled-in rows
  int attr;                    // current text attribute for wputs
  int row, column;             // window cursor, counted from the interior's top left
};

// The kit's bookkeeping; active is the window that wputs and friends use.
struct winfo {
  wrec *active = nullptr;
};
winfo &_winfo();

// What videoinit may choose, asked for before it: kShowWindow (terminal
// mode where the terminal is usable, else plain mode; the default),
// kShowLines (plain mode whatever the terminal: for a program whose own
// text goes to the terminal), kShowNothing (quiet mode).
enum Show { kShowWindow, kShowLines, kShowNothing };
void videoshow(Show how);

// Where the program leaves the cursor when it ends (column x, row y,
// counted from 1), handed over once, before videoinit: the signal helpers
// put it there. Until then they leave it where it is.
void wexitpos(int x, int y);

// Prepares the kit for the current terminal: opens /dev/tty, reads terminfo,
// decides between terminal and plain mode. Returns 1 in terminal mode, 0 in
// plain mode. Sets the program's LC_CTYPE from the environment (the locale
// decides between UTF-8 and ASCII output), and registers with atexit the
// writing of a pending plain line and the showing of a cursor left hidden.
int videoinit();

// Clears the whole screen and puts the cursor at the top-left corner.
void clrscrn();

// Opens a window on the outer rectangle (rows srow-erow, columns scol-ecol),
// border in battr, interior filled with blanks in wattr; it becomes the
// active window with text attribute wattr and its cursor at interior row 0,
// column 0. Returns a non-zero handle (in plain mode too), or 0 when the
// window cannot be opened: no memory for it, or a rectangle with negative
// coordinates or without interior. Parts beyond the screen are not drawn.
int wopen(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr);

// Writes title over the top border of the active window in tattr. tpos 1 is
// left-aligned: two columns right of the corner when the title's length is at
// most the interior width less 3, else one column; cut to the interior width.
// Left alignment is the only one: any tpos is taken as 1.
// Returns 0 on success, 1 when there is no active window.
int wtitle(const char *title, int tpos, int tattr);

// Makes the cursor invisible (smcursor makes it visible again).
void hidecur();

// Sets the attribute of later text in the active window. Returns 0 on
// success, 1 when there is no active window.
int wtextattr(int attr);

// Writes text at the window cursor in the current text attribute; see the
// file comment for line breaks and control bytes. A byte written in the last
// interior column moves the cursor to the next row; moving below the last
// row scrolls the interior up by one row, the new row blank in wattr.
// Returns 0 on success, 1 when there is no active window.
int wputs(const char *text);

// Fills the interior with blanks in attr and puts the window cursor at row 0,
// column 0; the text attribute is unchanged. Returns 0, or 1 without window.
int wcclear(int attr);

// Makes the cursor visible with the normal shape.
void smcursor();

// Puts the screen cursor at column x, row y, both counted from 1. On a
// screen that has become shorter than y rows, the screen moves up by the
// rows missing, as far as there are blank rows above every window, and the
// cursor goes to the last row.
void gotoxy(int x, int y);

// Sounds 1193182 / divisor Hz until the emulated BIOS clock (18.2 ticks a
// second since midnight) has advanced by ticks; nothing in quiet mode.
void sound_(unsigned divisor, unsigned ticks);

// Removes the leading blanks (tab, LF, VT, FF, CR, space) of s by moving the
// rest, NUL included, to its start. Returns s.
char *strltrim(char *s);

// Cuts off the trailing blanks of s. Returns s.
char *strtrim(char *s);

// Shows text (printable ASCII, at most the interior's width; anything else
// shows as '?') centred on the bottom border of the active window in the
// border attribute; a null text redraws the bottom border plain. Nothing
// shows in plain mode.
void wprogress(const char *text);

// A run's last word: border_text on the bottom border as wprogress shows
// it, and in plain mode line as a message line of its own (any line being
// written is ended first).
void wstatus(const char *border_text, const char *line);

// Writes text and a line end to standard error in every mode, its bytes
// shown as plain lines show them (controls as ^X, undecodable bytes as
// \xHH), in one write; for what a caller must see whatever the window shows.
void wnote(const char *text);

// For a signal handler, or before ending by a signal: makes the cursor
// visible, puts it where wexitpos said, and gives the terminal its echo
// back, using only async-signal-safe calls; the screen is not drawn again
// after it. Does nothing in plain mode. The kit holds SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGTSTP and SIGXFSZ back while it writes to the terminal, so a
// handler for them never cuts into one of its sequences. A handler of
// SIGTSTP calls this before the program stops.
void restore_cursor_from_signal();

// For the same handler once the program goes on after the stop: hides the
// cursor again if it was hidden, turns the echo off again (in the
// foreground), and has the next call that draws put the whole screen back
// first, since the shell may have written over it. Async-signal-safe. Does
// nothing in plain mode.
void resume_from_signal();

}  // namespace kit
