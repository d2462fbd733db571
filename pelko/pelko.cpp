// pelko: copies a text file to another, cleaning every line on the way.
//
//   pelko <infile> <outfile>
//
// Each piece of input (a line, or 79 characters of a longer one) has its runs
// of blanks folded and its form feeds turned into blanks, is trimmed at both
// ends and written as a line of its own with CR LF. A red status window names
// the two files; usage and file errors are reported there with seven rising
// tones.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include <awk/awklib.h>

#include "window.h"

using namespace kit;

namespace {

awk::TextStream *fptr;  // the input file
awk::TextStream *fout;  // the output file
char string[81];        // one piece, at most 79 characters and the NUL; text_gets may write all 80 it is given
std::int16_t f;         // noise's divisor

const char threestr[] = "   ";
const char twostr[] = "  ";
const char ff[] = "\f";
const char rstr[] = " ";
const char lf[] = "\n";

constexpr int kRedOnRed = 0x4C;    // light red on red: window, border, labels
constexpr int kWhiteOnRed = 0x4F;  // bright white on red: title and names

// ---- Signals --------------------------------------------------------------------
// A signal only raises this flag; the copy loop and every wait check it, so
// that the output is flushed and the cursor restored in an orderly way. A
// second signal, should the first one go unnoticed, restores the cursor at
// once and ends the process.
volatile std::sig_atomic_t interrupted = 0;

void on_signal(int sig) {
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
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read or open returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) catch_unless_ignored(sig, sa);
  on_stop_action.sa_handler = on_stop;
  sigemptyset(&on_stop_action.sa_mask);
  on_stop_action.sa_flags = SA_RESTART;  // a stop is no reason to fail a read
  catch_unless_ignored(SIGTSTP, on_stop_action);
  std::signal(SIGPIPE, SIG_IGN);  // a vanished reader is a write error
  awk::text_set_cancel(&interrupted);
}

// Ends the run the way the signal asked, keeping every whole line written,
// and says so: on the window's bottom border, or as the last plain line.
void check_interrupt() {
  int sig = interrupted;
  if (!sig) return;
  if (fout) awk::text_close(fout);
  fout = nullptr;
  wstatus(" Interrupted ", "  Interrupted.");
  smcursor();
  gotoxy(1, 10);
  restore_cursor_from_signal();  // what exit handlers would do: the signal skips them
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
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

// True when name is the file already open as in: writing it would destroy it.
bool same_file(const char *name, awk::TextStream *in) {
  struct stat a {
  }, b{};
  return ::stat(name, &a) == 0 && fstat(awk::text_fileno(in), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void modify(char *str) {
  for (; *str; ++str)
    if (*str >= 'A' && *str <= 'Z') *str = static_cast<char>(*str + ('a' - 'A'));
}

void lcyan_t() { wtextattr(kRedOnRed); }

void white_t() { wtextattr(kWhiteOnRed); }

void noise() {
  for (f = 8000; f >= 5000; f -= 500) sound_(static_cast<unsigned>(f), 1);
}

[[noreturn]] void bye() {
  check_interrupt();
  smcursor();
  gotoxy(1, 10);
  std::exit(0);
}

void wshell() {
  if (!wopen(2, 8, 7, 44, 1, kRedOnRed, kRedOnRed)) std::exit(0);
  wtitle("[ Pelko v1.01 ]", 1, kWhiteOnRed);
}

namespace {

// A read or write error in the middle of the copy: the output is incomplete,
// and the window and the exit status say so.
[[noreturn]] void copy_failed(char *name, const char *what) {
  wcclear(_winfo.active->wattr);
  wputs("\n  File: ");
  modify(name);
  wputs(name);
  lcyan_t();
  wputs(what);
  noise();
  check_interrupt();
  smcursor();
  gotoxy(1, 10);
  std::exit(1);
}

// Standard streams closed by whoever started us would be taken by the files
// we open, and messages meant for standard error would land in the output.
void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

}  // namespace

int main(int arg, char **argv) {
  open_standard_streams();
  awk::awk_init();
  catch_signals();
  videoinit();
  clrscrn();
  wshell();
  hidecur();

  if (arg <= 2) {
    wputs("\n  Syntax:");
    white_t();
    wputs("\n  pelko <infile> <outfile>");
    noise();
    bye();
  }

  fptr = awk::text_open(argv[1], "r");
  if (!fptr) {
    check_interrupt();
    wputs("\n  File: ");
    white_t();
    modify(argv[1]);
    wputs(argv[1]);
    lcyan_t();
    wputs("\n  Not found in current directory.");
    noise();
    bye();
  }

  lcyan_t();
  wputs("\n  Reading File: ");
  white_t();
  wputs(argv[1]);

  if (!same_file(argv[2], fptr)) fout = awk::text_open(argv[2], "w");
  if (!fout) {
    check_interrupt();
    wcclear(_winfo.active->wattr);
    wputs("\n  File: ");
    modify(argv[2]);
    wputs(argv[2]);
    lcyan_t();
    wputs("\n  Cannot be created.");
    noise();
    bye();
  }

  lcyan_t();
  wputs("\n  Writing File: ");
  white_t();
  char *shown = argv[2];
  modify(shown);
  wputs(shown);

  Progress progress(fptr);
  unsigned pieces = 0;
  bool write_error = false;
  while (awk::text_gets(string, 80, fptr)) {
    awk::gsub(threestr, rstr, string, sizeof string);
    awk::gsub(twostr, rstr, string, sizeof string);
    awk::gsub(ff, rstr, string, sizeof string);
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

  bool read_error = !write_error && awk::text_error(fptr) != 0;
  awk::text_close(fptr);
  fptr = nullptr;
  if (awk::text_close(fout) != 0) write_error = true;
  fout = nullptr;
  if (read_error) copy_failed(argv[1], "\n  Cannot be read.");
  if (write_error) copy_failed(argv[2], "\n  Cannot be written.");

  smcursor();
  gotoxy(1, 10);
  std::exit(0);
}
