// The window kit's calls: each changes the screen model (screen.h) and
// tells the sink of the mode videoinit chose (sink.h) what happened.
#include "window.h"

#include "glyphs.h"
#include "screen.h"
#include "sink.h"
#include "terminal.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kit {
namespace {

// Shared by all the calls below. A null sink means videoinit has not run yet; once set it is not
// changed again, so the mode holds for the rest of the process.
struct State {
  Sink *sink = nullptr;  // chosen by videoinit
  Show show = kShowWindow;
  bool terminal = false;  // it is the terminal's
  bool utf8 = false;      // the locale's character set is UTF-8
};

State st;

// Quiet mode's: nothing at all.
Sink quiet;

// Before videoinit, the kit has no terminal.
Sink &sink() { return st.sink != nullptr ? *st.sink : plain_sink(st.utf8); }

// Looks the sink up when the process ends, so it serves whichever mode was chosen after the
// registration.
void at_exit() { sink().at_exit(); }

}  // namespace

// Ignored once videoinit has picked a sink.
void videoshow(Show how) {
  if (st.sink == nullptr) st.show = how;
}

// Turns column-first, 1-based coordinates into row-first, 0-based ones: x 1, y 25 becomes row 24,
// column 0.
void wexitpos(int x, int y) { terminal::set_last_cursor(y - 1, x - 1); }

// A repeated call changes nothing and returns the first call's answer.
int videoinit() {
  if (st.sink != nullptr) return st.terminal;
  // Must precede nl_langinfo, which would otherwise describe the "C" locale every program starts
  // in.
  std::setlocale(LC_CTYPE, "");
  const char *codeset = nl_langinfo(CODESET);
  st.utf8 = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
  std::atexit(at_exit);
  if (st.show == kShowNothing) {
    st.sink = &quiet;
    return 0;
  }
  const char *term = std::getenv("TERM");
  // The tests run left to right, so the terminal is opened only when a window was asked for and
  // TERM is usable.
  st.terminal = st.show == kShowWindow && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 &&
                terminal::open(st.utf8);
  st.sink = st.terminal ? &terminal_sink() : &plain_sink(st.utf8);
  return st.terminal;
}

bool quiet_mode() { return st.sink == &quiet; }

void clrscrn() { sink().clear_screen(); }

int wopen(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr) {
  int handle = screen::open(srow, scol, erow, ecol, btype, battr, wattr);
  // active() is dereferenced only after a successful open; a failed one tells the sink nothing.
  if (handle != 0) sink().changed(*screen::active(), Rows::all());
  return handle;
}

int wtitle(const char *title, int /*tpos*/, int tattr) {
  Window *w = screen::active();
  if (w == nullptr) return 1;
  // The model is altered while the argument is evaluated, so the sink is called with the new title
  // already in place.
  sink().changed(*w, screen::set_title(*w, title, tattr, st.utf8));
  return 0;
}

void hidecur() { sink().show_cursor(false); }

int wtextattr(int attr) {
  Window *w = screen::active();
  if (w == nullptr) return 1;
  w->rec.attr = attr & 0xFF;
  return 0;
}

// The model changes byte by byte, but the touched rows are merged and reported once at the end.
// For "ab\nc" the sink gets text for a and b, line_end, text for c, then one changed call.
int wputs(const char *text) {
  Window *w = screen::active();
  if (w == nullptr) return 1;
  if (text == nullptr) return 0;
  screen::clamp_cursor(*w);
  Rows changed = Rows::none();
  for (auto p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    // Passed on to glyph_at, so a character of several bytes can be stepped over whole.
    std::size_t n = 1;
    switch (*p) {
      case '\n':
        changed.add(screen::line_break(*w));
        sink().line_end();
        ++p;
        // Skips the text call below: the sink learns of a newline through line_end alone.
        continue;
      case '\b':
        screen::backspace(*w);
        break;
      case '\t':
        changed.add(screen::tab(*w));
        break;
      case '\r':
        screen::carriage_return(*w);
        break;
      default:
        changed.add(screen::put(*w, glyphs::glyph_at(p, n, st.utf8)));
        break;
    }
    sink().text(p, n);
    p += n;
  }
  sink().changed(*w, changed);
  return 0;
}

int wcclear(int attr) {
  Window *w = screen::active();
  if (w == nullptr) return 1;
  sink().changed(*w, screen::clear(*w, attr));
  sink().line_end();
  return 0;
}

void smcursor() {
  sink().line_end();
  sink().show_cursor(true);
}

void gotoxy(int x, int y) {
  sink().line_end();
  sink().move_cursor(y - 1, x - 1);
}

void wprogress(const char *text) {
  Window *w = screen::active();
  if (w == nullptr) return;
  sink().changed(*w, screen::set_bottom_text(*w, text));
}

// Without an active window wprogress does nothing, yet the status line still reaches the sink.
void wstatus(const char *border_text, const char *line) {
  wprogress(border_text);
  sink().status_line(line);
}

void wnote(const char *text) {
  std::string line;
  for (auto p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) p += glyphs::append_plain(line, p, st.utf8);
  line.push_back('\n');
  terminal::write_all(STDERR_FILENO, line.data(), line.size());
}

// Without a terminal, the terminal's part has nothing to write.
void restore_cursor_from_signal() {
  // The interrupted code may be about to read errno, so the handler must leave it unchanged.
  int saved = errno;
  terminal_sink_released();
  terminal::give_back();
  errno = saved;
}

// Undoes restore_cursor_from_signal in reverse order: the terminal is taken back before the sink
// resumes.
void resume_from_signal() {
  int saved = errno;
  terminal::take_again();
  terminal_sink_resumed();
  errno = saved;
}

}  // namespace kit
