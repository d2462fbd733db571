// What the command's and the platform layers' tests share: files, strings
// and processes; the status window's geometry and the checks of what the
// pane shows around it; the directory of one run of pelko; and pelko
// copying from a FIFO that the test feeds, in a tmux pane (tmux.h), so that
// a copy lasts as long as the test wants it to.
//
// PELKO_BIN and PELKO_FAULTS_BIN name the command and its build with disk
// faults on demand (faults.cpp).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmux.h"

namespace harness {

namespace fs = std::filesystem;
using termtest::Fd;

// ---------------------------------------------------------------------------
// Files, strings, processes

// The bytes of a file; empty when it cannot be read.
std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &bytes);

// Writes all of bytes to fd; false when it fails.
bool write_all(int fd, std::string_view bytes);

// Appends to into what fd has, at most max bytes, waiting up to timeout for
// something to come. Returns the byte count; 0 at the end of the data, -1
// on timeout or error.
long read_some(int fd, std::string &into, std::size_t max = 65536,
               std::chrono::milliseconds timeout = termtest::kTimeout);

// The letters A to Z lower-cased, as pelko shows a name.
std::string lower(std::string s);
// Trailing blanks and line ends dropped.
std::string rtrim(std::string s);
std::string repeat(const std::string &s, int n);
// Every "\n" as "\r\n", as pelko writes a line end.
std::string crlf(const std::string &text);
// Numbered lines, already clean, first to first + count - 1.
std::string lines(int first, int count);

// The state letter of pid in /proc/PID/stat ('S' sleeping, 'Z' zombie,
// ...), or '\0' when there is no such process.
char process_state(pid_t pid);
// True when pid sleeps in the system call numbered call. unknown: what to
// answer where the call cannot be seen (/proc/PID/syscall unreadable).
bool sleeps_in(pid_t pid, long call, bool unknown = false);
// True when pid sleeps in read with nothing left in the FIFO: everything
// sent has been read and its lines wait in the output's buffer. Where the
// system call cannot be seen, a sleeping pelko with an empty FIFO can only
// be waiting in read.
bool waiting_for_input(pid_t pid, int fifo);

// ---------------------------------------------------------------------------
// The status window as the command opens it

constexpr int kTop = 2, kBottom = 7, kLeft = 8, kRight = 44;  // outer rectangle
constexpr int kInnerRows = 4, kInnerCols = 35;
constexpr int kTitleCol = 10;
inline const std::string kTitle = "[ Pelko v1.01 ]";
constexpr int kFinalRow = 9;  // of the cursor at exit, counted from 0

// Interior row r (0-3) as text, trailing blanks kept.
std::string interior(const termtest::Screen &s, int r);

struct Colours {
  int fg, bg;
  bool bold;
};

std::string describe(const termtest::Cell &c);
testing::AssertionResult has_colours(const termtest::Cell &c, Colours want);

// Box pieces: top left, top right, bottom left, bottom right, horizontal, vertical.
struct Frame {
  const char *tl, *tr, *bl, *br, *h, *v;
};
inline const Frame kDouble = {"╔", "╗", "╚", "╝", "═", "║"};
inline const Frame kSingle = {"┌", "┐", "└", "┘", "─", "│"};  // the line-drawing set's

// How the window's frame should look: its pieces, the title and where it
// starts, a text centred on the bottom border (as progress or a status
// shows there), and, where given, the colours of border and title.
struct FrameColours {
  Colours border, title;
};
struct Look {
  Frame frame = kDouble;
  std::string title = kTitle;
  int title_col = kTitleCol;
  std::string bottom = "";
  std::optional<FrameColours> colours = std::nullopt;
};

// The border with the title over it, exactly where the command wants them.
testing::AssertionResult frame_intact(const termtest::Screen &s, const Look &look = {});

// Every cell outside the window is a blank in the default colours, except
// on the given rows.
testing::AssertionResult outside_untouched(const termtest::Screen &s, const std::vector<int> &except_rows = {});

// The screen now shows what reference shows, moved up by shift rows and cut
// to now's size (a wide character cut in two not at all); where reference
// has no cell, a blank in the default colours.
testing::AssertionResult shows_as(const termtest::Screen &now, const termtest::Screen &reference, int shift = 0);

// Resizes the pane.
struct Size {
  int width, height;
};
void resize(termtest::Tmux &t, Size to);

// Waits until the pane has the size and shows what before showed, cut to
// the size (shows_as).
testing::AssertionResult redrawn(termtest::Tmux &t, Size size, const termtest::Screen &before);

// ---------------------------------------------------------------------------
// The directory of one run

// A directory under /tmp that any user can traverse, removed with
// everything in it, modes the test took away given back first.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix);  // "/tmp/<prefix>-XXXXXX"
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Where one run of pelko happens: pelko works in cwd(), so that names are
// exactly as long as the test wants them; the ALSA configuration, the
// recording of the tones and pelko's pid live beside it. Tones are
// recorded (to wav()) or go to the null sink.
class RunDir {
 public:
  enum Tones { recorded, discarded };
  explicit RunDir(Tones tones = discarded);

  const fs::path &root() const { return root_.path(); }
  fs::path cwd() const { return root() / "cwd"; }
  std::string path(const std::string &name) const { return (cwd() / name).string(); }
  fs::path wav() const { return root() / "tones.wav"; }

  // What pelko needs in its environment: the ALSA configuration.
  std::pair<std::string, std::string> alsa() const;
  // For runs without a terminal: TERM=xterm and the ALSA configuration.
  std::vector<std::pair<std::string, std::string>> env() const;
  // A pane of this size and TERM, in a UTF-8 locale, with the ALSA
  // configuration.
  termtest::Options pane(int width = 80, int height = 25, const std::string &term = "tmux-256color") const;

  // argv for a pane: sh runs the shell lines of before (each ended by a
  // line end), then execs bin (pelko unless given) with args and the
  // redirections of redirect, from cwd(), writing its pid where pid()
  // reads it; nothing but the program writes to the pane.
  std::vector<std::string> pelko(const std::vector<std::string> &args, const std::string &before = "",
                                 const std::string &redirect = "", const std::string &bin = PELKO_BIN) const;
  // The pid written by pelko()'s shell; 0 while there is none.
  pid_t pid() const;

  // The names in cwd().
  std::set<std::string> listing() const;

 private:
  TempDir root_;
};

// pelko copying in.fifo to out.txt in a tmux pane, the test holding the
// FIFO's other end open for writing (so neither open waits for the other).
class FedCopy {
 public:
  FedCopy(RunDir &dir, const termtest::Options &options);

  // Starts pelko (with RunDir::pelko's before), then waits for started().
  testing::AssertionResult start(const std::string &before = "");
  // Waits until the window shows "  Writing File: out.txt" and pelko's pid
  // is known.
  testing::AssertionResult started();

  termtest::Tmux &tmux() { return tmux_; }
  pid_t pid() const { return pid_; }
  int fifo() const { return feed_.get(); }
  // Sends bytes, and waits until pelko has read them all and waits for more.
  testing::AssertionResult feed(const std::string &bytes);
  // Closes the test's end: the copy reaches the end of its input.
  void end_input() { feed_.reset(); }

 private:
  RunDir &dir_;
  termtest::Tmux tmux_;
  Fd feed_;
  pid_t pid_ = 0;
};

}  // namespace harness
