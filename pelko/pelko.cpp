// pelko: copies a text file to another, cleaning every line on the way.
//
//   pelko [-q] [--] <infile> <outfile>
//   pelko --help | --version
//
// Each piece of input (a line, or 79 bytes of a longer one, never ending
// inside a UTF-8 character) has its runs of blanks folded and its form feeds
// turned into blanks, is trimmed at both ends and written as a line of its
// own with CR LF. A red status window names the two files; usage and file
// errors are reported there with seven rising tones. "-" names standard
// input or output; -q leaves out the window and the tones, and says what
// failed in a plain line on standard error.
//
// Exit status: 0 for a whole copy, 1 for a file that cannot be opened, read
// or written (or no memory), 2 for a usage error, 128 + n after signal n.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <awk/awklib.h>

#include "pieces.h"
#include "window.h"

#ifndef PELKO_VERSION
#define PELKO_VERSION "1.01"
#endif

using namespace kit;

namespace {

awk::TextStream *fptr;  // the input file
awk::TextStream *fout;  // the output file
char string[81];        // one piece, at most 79 characters and the NUL; the reader uses the 81st byte
std::int16_t f;         // noise's divisor

const char threestr[] = "   ";
const char twostr[] = "  ";
const char ff[] = "\f";
const char rstr[] = " ";
const char lf[] = "\n";

constexpr int kRedOnRed = 0x4C;    // light red on red: window, border, labels
constexpr int kWhiteOnRed = 0x4F;  // bright white on red: title and names
constexpr int kLastColumn = 1;     // where the cursor is left at the end, counted from 1:
constexpr int kLastRow = 10;       // below the window, with one empty row between

const char kUsageLine[] = "Usage: pelko [-q] [--] <infile> <outfile>";

bool quiet = false;                  // -q: no window, no tones, failures as plain lines
bool pipe_ignored_at_start = false;  // whoever started us ignores SIGPIPE

// ---- Signals --------------------------------------------------------------------
// A signal only raises this flag; the copy loop and every wait check it, so
// that the output is flushed and the cursor restored in an orderly way. A
// second signal, should the first one go unnoticed, restores the cursor at
// once and ends the process.
volatile std::sig_atomic_t interrupted = 0;

void on_signal(int sig, siginfo_t *info, void * /*context*/) {
  // The kernel's own SIGXFSZ, for a file that reached the size limit: the
  // write fails with EFBIG, and the copy reports that as a write error.
  if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
  if (interrupted) {
    restore_cursor_from_signal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  interrupted = sig;
}

// Ctrl-Z: the terminal as the shell expects it while we are stopped, and
// the window back once we go on.
struct sigaction on_stop_action {};

void on_stop(int) {
  int saved = errno;
  restore_cursor_from_signal();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &on_stop_action, nullptr);
  resume_from_signal();
  errno = saved;
}

// A signal ignored by whoever started us (nohup, a shell's background job)
// stays ignored.
void catch_unless_ignored(int sig, const struct sigaction &sa) {
  struct sigaction was {};
  if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;
  sigaction(sig, &sa, nullptr);
}

void catch_signals() {
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked read or open returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) catch_unless_ignored(sig, sa);
  on_stop_action.sa_handler = on_stop;
  sigemptyset(&on_stop_action.sa_mask);
  on_stop_action.sa_flags = SA_RESTART;  // a stop is no reason to fail a read
  catch_unless_ignored(SIGTSTP, on_stop_action);
  // A vanished reader is seen as EPIPE, at the end of the copy.
  pipe_ignored_at_start = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  awk::text_set_cancel(&interrupted);
}

// The cursor visible again, below the window, where every run leaves it.
void leave_cursor() {
  smcursor();
  gotoxy(kLastColumn, kLastRow);
}

// Ends the process by sig as if it had not been caught, the terminal given
// back first (the signal skips the exit handlers that would do it).
[[noreturn]] void end_by(int sig) {
  leave_cursor();
  restore_cursor_from_signal();
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

// Ends the run the way the signal asked, keeping every whole line written,
// and says so: on the window's bottom border, or as the last plain line.
void check_interrupt() {
  int sig = interrupted;
  if (!sig) return;
  if (fout) awk::text_close(fout);
  fout = nullptr;
  wstatus(" Interrupted ", "  Interrupted.");
  if (quiet) wnote("pelko: Interrupted.");
  end_by(sig);
}

// ---- Progress on the bottom border --------------------------------------------

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class Progress {
 public:
  explicit Progress(awk::TextStream *in) : start_(now()) {
    struct stat st {};
    if (fstat(awk::text_fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size_ = st.st_size;
  }
  // Called now and then from the copy loop.
  void tick(awk::TextStream *in) {
    double t = now();
    if (t - start_ < 0.5 || t - shown_at_ < 0.25) return;
    shown_at_ = t;
    long long done = awk::text_tell(in);
    char text[32];
    if (size_ > 0) {
      long long pct = done >= size_ ? 100 : done * 100 / size_;
      std::snprintf(text, sizeof text, " %lld%% ", pct);
    } else {
      std::snprintf(text, sizeof text, " %lld KB ", done / 1024);
    }
    wprogress(text);
    drawn_ = true;
  }
  void finish() {
    if (drawn_) wprogress(nullptr);
    drawn_ = false;
  }

 private:
  double start_;
  double shown_at_ = 0;
  long long size_ = 0;
  bool drawn_ = false;
};

// True when name is the regular file already open as in: writing it would
// destroy it. "-" stands for standard output.
bool same_file(const char *name, awk::TextStream *in) {
  struct stat a {
  }, b{};
  const bool named = std::strcmp(name, "-") != 0;
  return (named ? ::stat(name, &a) : fstat(STDOUT_FILENO, &a)) == 0 && fstat(awk::text_fileno(in), &b) == 0 &&
         S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// No memory for what the run needs. The window's messages are for the
// files, so a plain line says it; the kit's own calls may be what ran out,
// so the terminal is given back by the bytes made for signal handlers.
[[noreturn]] void out_of_memory() {
  if (fout) awk::text_close(fout);  // the whole lines written stay
  fout = nullptr;
  restore_cursor_from_signal();
  static const char line[] = "pelko: out of memory\n";
  if (write(STDERR_FILENO, line, sizeof line - 1) < 0) {
    // nothing is left to tell it with
  }
  std::_Exit(1);
}

// ---- The window's helpers -------------------------------------------------------

// Lower-cases a name in place: the letters A to Z, nothing else.
void modify(char *str) {
  for (; *str; ++str)
    if (*str >= 'A' && *str <= 'Z') *str = static_cast<char>(*str + ('a' - 'A'));
}

// Selects light red on red, the labels' attribute (the window's own).
void lcyan_t() { wtextattr(kRedOnRed); }

// Selects bright white on red, the names' attribute.
void white_t() { wtextattr(kWhiteOnRed); }

// Sounds the seven rising error tones.
void noise() {
  for (f = 8000; f >= 5000; f -= 500) sound_(static_cast<unsigned>(f), 1);
}

// Ends the run with status, the cursor visible below the window; a signal
// that came first ends it by that signal instead.
[[noreturn]] void bye(int status) {
  check_interrupt();
  leave_cursor();
  std::exit(status);
}

// Opens the status window and writes its title; no memory for the window
// ends the run.
void wshell() {
  if (!wopen(2, 8, 7, 44, 1, kRedOnRed, kRedOnRed)) out_of_memory();
  wtitle("[ Pelko v1.01 ]", 1, kWhiteOnRed);
}

// ---- Failures ---------------------------------------------------------------------

// How a run fails: what the window says after the file's name, whether it
// is cleared first, and the exit status callers see.
struct Failure {
  const char *message;
  bool clears;
  int status;
};

constexpr Failure kUsage{nullptr, false, 2};
constexpr Failure kNotFound{"Not found in current directory.", false, 1};
constexpr Failure kNotCreated{"Cannot be created.", true, 1};
constexpr Failure kNotRead{"Cannot be read.", true, 1};
constexpr Failure kNotWritten{"Cannot be written.", true, 1};

// The one way a run fails: the usage lines (why is kUsage, name null) or
// "File: " and the name lower-cased, then the message, with the tones; in
// quiet mode a plain line with the name as typed. Then bye.
[[noreturn]] void fail(const Failure &why, char *name) {
  check_interrupt();
  if (quiet) {
    std::string line =
        why.message == nullptr ? std::string(kUsageLine) : std::string("pelko: ") + name + ": " + why.message;
    wnote(line.c_str());
    bye(why.status);
  }
  if (why.message == nullptr) {
    wputs("\n  Syntax:");
    white_t();
    wputs("\n  pelko <infile> <outfile>");
  } else {
    if (why.clears) wcclear(_winfo().active->wattr);
    wputs("\n  File: ");
    white_t();
    modify(name);
    wputs(name);
    lcyan_t();
    wputs("\n  ");
    wputs(why.message);
  }
  noise();
  bye(why.status);
}

// The reader of the output went away (a pipe closed early, as by head):
// the copy ends without a word, by SIGPIPE as cat would, or with status 1
// where whoever started us ignores SIGPIPE.
[[noreturn]] void reader_gone() {
  check_interrupt();
  if (!pipe_ignored_at_start) end_by(SIGPIPE);
  leave_cursor();
  std::exit(1);
}

// ---- The command line --------------------------------------------------------------

bool is_dash(const char *name) { return std::strcmp(name, "-") == 0; }

// fd is the controlling terminal, which the window is drawn on.
bool is_the_terminal(int fd) { return isatty(fd) != 0 && tcgetsid(fd) == getsid(0); }

struct CommandLine {
  char *names[2] = {};
  int files = 0;  // operands given
  bool help = false, version = false, unknown_option = false;
};

// Options come anywhere before "--"; "-" alone is a name.
CommandLine parse(int arg, char **argv) {
  CommandLine c;
  bool options = true;
  for (int i = 1; i < arg; ++i) {
    char *a = argv[i];
    if (options && a[0] == '-' && a[1] != '\0') {
      if (std::strcmp(a, "--") == 0) options = false;
      else if (std::strcmp(a, "-q") == 0) quiet = true;
      else if (std::strcmp(a, "--help") == 0) c.help = true;
      else if (std::strcmp(a, "--version") == 0) c.version = true;
      else c.unknown_option = true;
      continue;
    }
    if (c.files < 2) c.names[c.files] = a;
    ++c.files;
  }
  return c;
}

// --help and --version: to standard output, nothing on the screen.
[[noreturn]] void tell(const char *text) {
  std::fputs(text, stdout);
  std::exit(std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1);
}

// What --help shows after the usage line.
const char kHelp[] =
    "Copies infile to outfile, cleaning every line: runs of blanks folded, form\n"
    "feeds made blanks, both ends trimmed, lines cut into pieces of at most 79\n"
    "bytes (never inside a UTF-8 character); every line ends in CR LF.\n"
    "A window on the terminal names the files; errors sound seven tones.\n"
    "\n"
    "  -          as infile: standard input; as outfile: standard output\n"
    "  -q         no window and no tones; failures as plain lines on standard error\n"
    "  --         ends the options, so that a name may begin with '-'\n"
    "  --help     shows this text\n"
    "  --version  shows the name and version\n"
    "\n"
    "Exit status: 0 copied; 1 a file cannot be opened, read or written;\n"
    "2 usage error; 128 + n after signal n.\n";

// Standard streams closed by whoever started us would be taken by the files
// we open, and messages meant for standard error would land in the output.
void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// Opens name ("-": standard input or output) as a text stream in mode;
// errno tells why when it cannot.
awk::TextStream *open_text(const char *name, const char *mode) {
  if (!is_dash(name)) return awk::text_open(name, mode);
  return awk::text_fdopen(mode[0] == 'r' ? STDIN_FILENO : STDOUT_FILENO, mode);
}

int run(int arg, char **argv) {
  open_standard_streams();
  awk::awk_init();
  const CommandLine line = parse(arg, argv);
  if (line.help) {
    std::puts(kUsageLine);
    tell(kHelp);
  }
  if (line.version) tell("pelko " PELKO_VERSION "\n");
  char *in = line.names[0], *out = line.names[1];
  if (quiet) {
    videoshow(kShowNothing);
  } else if ((out != nullptr && is_dash(out) && is_the_terminal(STDOUT_FILENO)) ||
             (in != nullptr && is_dash(in) && is_the_terminal(STDIN_FILENO))) {
    videoshow(kShowLines);  // the text itself is on the terminal: the window would mix with it
  }
  wexitpos(kLastColumn, kLastRow);
  catch_signals();
  videoinit();
  clrscrn();
  wshell();
  hidecur();

  if (line.unknown_option || line.files != 2) fail(kUsage, nullptr);

  fptr = open_text(in, "r");
  if (!fptr) {
    if (errno == ENOMEM) out_of_memory();
    fail(kNotFound, in);
  }

  lcyan_t();
  wputs("\n  Reading File: ");
  white_t();
  wputs(in);

  int why_not = EEXIST;  // the output is the input
  if (!same_file(out, fptr)) {
    fout = open_text(out, "w");
    why_not = errno;
  }
  if (!fout) {
    if (why_not == ENOMEM) out_of_memory();
    fail(kNotCreated, out);
  }

  lcyan_t();
  wputs("\n  Writing File: ");
  white_t();
  std::string shown = out;  // the name stays as typed for the messages to come
  modify(shown.data());
  wputs(shown.c_str());

  Progress progress(fptr);
  pieces::Reader reader(fptr);
  unsigned pieces = 0;
  bool write_error = false;
  while (reader.next(string)) {
    errno = 0;
    awk::gsub(threestr, rstr, string, sizeof string);
    awk::gsub(twostr, rstr, string, sizeof string);
    awk::gsub(ff, rstr, string, sizeof string);
    if (errno == ENOMEM) out_of_memory();  // a 0 from gsub that is no "nothing to fold"
    strtrim(strltrim(string));
    if (awk::text_puts(string, fout) != 0 || awk::text_puts(lf, fout) != 0) {
      write_error = true;
      break;
    }
    if (interrupted) check_interrupt();
    if ((++pieces & 0x3FF) == 0) progress.tick(fptr);
  }
  check_interrupt();
  progress.finish();

  const bool read_error = !write_error && awk::text_error(fptr) != 0;
  awk::text_close(fptr);
  fptr = nullptr;
  awk::text_flush(fout);
  int write_errno = awk::text_error(fout);
  if (awk::text_close(fout) != 0 && write_errno == 0) write_errno = EIO;
  fout = nullptr;
  if (write_errno == EPIPE) reader_gone();
  if (read_error) fail(kNotRead, in);
  if (write_errno != 0) fail(kNotWritten, out);
  bye(0);
}

}  // namespace

int main(int arg, char **argv) {
  try {
    return run(arg, argv);
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
}
