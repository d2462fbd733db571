// A real terminal for screen tests: a private tmux server running one
// command in one pane of a given size and TERM, and readers for what the
// pane shows (characters with their colours and attributes, the cursor, the
// alternate-screen flag).
//
//   termtest::Tmux t({.width = 80, .height = 25, .term = "tmux-256color"});
//   t.start("./prog in out");
//   ASSERT_EQ(t.wait_exit(), 0);
//   termtest::Screen s = t.screen();
//   EXPECT_EQ(s.at(2, 8).ch, "╔");
//   EXPECT_EQ(s.at(2, 8).fg, 9);
//   EXPECT_EQ(t.cursor().y, 9);
//
// Each Tmux owns a temporary directory (dir()) that holds the server's
// socket, its configuration and the command's exit status, and that tests
// may use for their own files; it goes away with the server. The server is
// started with a clean environment: the pane sees PATH, HOME, the TERM of
// the options and the variables of Options::env, nothing else of the test's
// environment.
//
// Failures of tmux itself throw std::runtime_error.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace termtest {

inline constexpr std::chrono::milliseconds kTimeout{30000};

// Colours: -1 for the terminal's default, 0-255 for a palette index (SGR 31
// and SGR 38;5;1 are both 1, SGR 91 is 9), rgb(r, g, b) for a direct colour.
constexpr int rgb(int r, int g, int b) { return 0x1000000 | (r << 16) | (g << 8) | b; }

struct Cell {
  std::string ch = " ";  // the character as UTF-8; "" for the right half of a wide one
  int fg = -1, bg = -1;
  bool bold = false, dim = false, italic = false, underline = false;
  bool blink = false, reverse = false;
  bool acs = false;  // drawn in the line-drawing set; ch holds the Unicode equivalent ("─", "┌", ...)

  // Default colours and no attributes, whatever the character.
  bool plain() const { return fg == -1 && bg == -1 && !bold && !dim && !italic && !underline && !blink && !reverse; }
};

// A pane's contents as a grid of cells, rows and columns counted from 0.
class Screen {
 public:
  // Reads the output of "capture-pane -p -e" (text with SGR sequences and
  // shift-out/shift-in around line-drawing characters). Cells the capture
  // does not reach are blanks in default colours.
  static Screen parse(const std::string &capture, int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // The cell at row, col; throws std::out_of_range outside the grid.
  const Cell &at(int row, int col) const;
  // The characters of a row, or of count cells from col, trailing blanks kept.
  std::string text(int row) const { return text(row, 0, width_); }
  std::string text(int row, int col, int count) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

struct Cursor {
  int x = 0, y = 0;        // from 0
  bool visible = false;    // #{cursor_flag}
  bool alternate = false;  // #{alternate_on}: the alternate screen is shown
};

struct Options {
  int width = 80, height = 25;
  std::string term = "tmux-256color";  // default-terminal, the pane's TERM: "tmux-256color", "screen", ...
  // The pane's environment besides PATH, HOME and TERM.
  std::vector<std::pair<std::string, std::string>> env = {{"LANG", "C.UTF-8"}};
  std::vector<std::string> config;  // further lines of the configuration file
};

class Tmux {
 public:
  explicit Tmux(Options options = {});
  ~Tmux();  // kills the server and removes dir()
  Tmux(const Tmux &) = delete;
  Tmux &operator=(const Tmux &) = delete;

  // Starts the session with a command line run by sh, or with a program and
  // its arguments (argv[0] looked up in PATH). When the command ends, its
  // exit status is kept and the pane stays open without writing anything
  // more, so it goes on showing what the command left there.
  //
  // With start, the command line runs in a shell that has a handler for
  // SIGINT, so Ctrl-C sent with send_keys ends the program that is running
  // but not the rest of the line; that shell reports on the pane a program
  // that another signal ended ("Terminated"). start_program runs the program
  // with no shell in between: nothing but the program writes to the pane.
  void start(const std::string &command);
  void start_program(const std::vector<std::string> &argv);

  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Waits until the command has ended and tmux has taken in everything it
  // wrote. Returns its exit status (128 + n after signal n), or nothing on
  // timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kTimeout);
  // Waits until tmux has taken in sync_sequence(token) written by the command.
  bool wait_sync(const std::string &token, std::chrono::milliseconds timeout = kTimeout);
  bool wait_file(const std::string &path, std::chrono::milliseconds timeout = kTimeout);
  bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kTimeout);

  Screen screen();                    // capture-pane -p -e, parsed at the pane's size
  std::string capture(bool escapes);  // capture-pane -p [-e -N], as tmux gives it
  Cursor cursor();
  std::string format(const std::string &format);         // display-message -p: "#{pane_title}", ...
  void send_keys(const std::vector<std::string> &keys);  // send-keys: "C-c", "Enter", ...

  // Runs any tmux command on this server; returns its standard output.
  std::string tmux(const std::vector<std::string> &args);

 private:
  void launch(const std::string &run_line);

  Options options_;
  std::string dir_, socket_;
  bool started_ = false;
};

// Bytes that a command under test writes to its terminal to mark a point in
// its output: they set the pane's #{pane_path} to token (OSC 7) and change
// nothing on the screen. When wait_sync(token) returns, tmux has taken in
// everything the command wrote before them. token: printable ASCII.
inline std::string sync_sequence(const std::string &token) { return "\x1b]7;" + token + "\x1b\\"; }

// Polls condition until it holds (true) or timeout has passed (false).
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kTimeout);

// s quoted for sh: 'it'\''s'.
std::string shell_quote(const std::string &s);

// Running a program away from any terminal.
struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset;                        // removed from the child's environment
  bool new_session = true;                               // setsid(): no controlling terminal
  std::chrono::milliseconds timeout = kTimeout;          // then the child is killed
};

struct RunResult {
  int status = -1;  // exit status, 128 + n after signal n
  std::string out, err;
};

// Runs argv (argv[0] looked up in PATH) with standard input from /dev/null,
// collecting its standard output and standard error.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

// The first cell outside rows top..bottom, columns left..right that is not
// a blank in the default colours, rows in skip_rows left out; as
// {row, column}, or nothing when there is none.
std::optional<std::pair<int, int>> first_mark_outside(const Screen &s, int top, int left, int bottom, int right,
                                                      const std::vector<int> &skip_rows = {});

}  // namespace termtest
