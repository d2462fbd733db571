/*
 * Supports the terminal tests of pelko: it prepares a private directory, launches the command
 * there through a small shell script, feeds it through a FIFO and compares the resulting screen
 * cell by cell. RunDir builds the arguments whose shell records a pid; FedCopy runs them in a tmux
 * pane and polls until that pid and the window's text are both there. Only then can feed() tell
 * from /proc and the FIFO's byte count that pelko has taken its input. The screen checks return
 * the first mismatch as an assertion result, so a failing test names the cell and prints its row.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace harness {

using termtest::Cell;
using termtest::Screen;

// Reads to the end of the stream instead of asking for a size first, which process_state needs:
// files in /proc report a size of 0.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    // A signal that arrives before any byte is written is no failure, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the bytes; the view shrinks to the rest, and the loop ends
    // when nothing is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long read_some(int fd, std::string &into, std::size_t max, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // An interrupted call starts again with the full timeout, so the limit holds for one
    // undisturbed wait, not for the whole function.
    int r = poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    std::size_t had = into.size();
    // The string grows by max, is read into in place, then is cut to what came: with 10 bytes held
    // and 100 read it ends at 110. A failed read counts as 0 here, which leaves the earlier
    // content as it was.
    into.resize(had + max);
    ssize_t n = read(fd, into.data() + had, max);
    into.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// n counts copies, not bytes: 35 times the three-byte "═" is 105 bytes. Zero or a negative n gives
// an empty string.
std::string repeat(const std::string &s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

std::string crlf(const std::string &text) {
  std::string out;
  // A "\r" already in the text is kept, so "\r\n" would come out as "\r\r\n"; pass text with bare
  // line ends.
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string lines(int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += "line " + std::to_string(i) + " of the copy\n";
  return out;
}

char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');  // after the command's name, which may hold anything
  // The state follows the parenthesis and one blank: in "42 (pelko) S" the parenthesis is at 9 and
  // the letter at 11. An unreadable file gives an empty string, hence no parenthesis and '\0'.
  return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

bool sleeps_in(pid_t pid, long call, bool unknown) {
  if (process_state(pid) != 'S') return false;
  std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(syscall_file >> first)) return unknown;
  return first == std::to_string(call);
}

bool waiting_for_input(pid_t pid, int fifo) {
  int pending = -1;
  // The FIFO is looked at before the process. Empty first and asleep in read afterwards means
  // pelko took the data and came back for more; the other way round, a sleep from before the data
  // was taken could be mistaken for the wait after it.
  if (ioctl(fifo, FIONREAD, &pending) != 0 || pending != 0) return false;
  return sleeps_in(pid, SYS_read, true);
}

// ---------------------------------------------------------------------------

std::string interior(const Screen &s, int r) { return s.text(kTop + 1 + r, kLeft + 1, kInnerCols); }

std::string describe(const Cell &c) {
  std::ostringstream os;
  os << "'" << c.ch << "' fg " << c.fg << " bg " << c.bg << (c.bold ? " bold" : "");
  return os.str();
}

testing::AssertionResult has_colours(const Cell &c, Colours want) {
  if (c.fg == want.fg && c.bg == want.bg && c.bold == want.bold) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cell " << describe(c) << ", want fg " << want.fg << " bg " << want.bg
                                     << (want.bold ? " bold" : "");
}

testing::AssertionResult frame_intact(const Screen &s, const Look &look) {
  const Frame &f = look.frame;
  auto expect = [&](int r, int c, const std::string &want, bool in_title) -> testing::AssertionResult {
    const Cell &cell = s.at(r, c);
    if (cell.ch != want)
      return testing::AssertionFailure() << "at row " << r << " column " << c << ": " << describe(cell) << ", want '"
                                         << want << "'\nrow: " << s.text(r);
    if (look.colours) {
      auto ok = has_colours(cell, in_title ? look.colours->title : look.colours->border);
      if (!ok) return ok << " at row " << r << " column " << c << "\nrow: " << s.text(r);
    }
    return testing::AssertionSuccess();
  };
  const int title_end = look.title_col + static_cast<int>(look.title.size());
  // With " Interrupted " (13 characters) the text starts at 8 + 1 + (35 - 13) / 2 = 20 and ends
  // before column 33. An odd blank left over falls on the right. Sizes are bytes, so title and
  // bottom text must be ASCII to match columns.
  const int bottom_start = kLeft + 1 + (kInnerCols - static_cast<int>(look.bottom.size())) / 2;
  const int bottom_end = bottom_start + static_cast<int>(look.bottom.size());
  for (int c = kLeft + 1; c < kRight; ++c) {
    bool in_title = c >= look.title_col && c < title_end;
    auto top = expect(kTop, c, in_title ? std::string(1, look.title[c - look.title_col]) : f.h, in_title);
    if (!top) return top;
    bool in_bottom = c >= bottom_start && c < bottom_end;
    // Text on the bottom border is expected in the border's colours, unlike the title, which has
    // its own.
    auto bottom = expect(kBottom, c, in_bottom ? std::string(1, look.bottom[c - bottom_start]) : f.h, false);
    if (!bottom) return bottom;
  }
  for (int r = kTop + 1; r < kBottom; ++r) {
    if (auto a = expect(r, kLeft, f.v, false); !a) return a;
    if (auto b = expect(r, kRight, f.v, false); !b) return b;
  }
  for (auto [r, c, piece] :
       {std::tuple{kTop, kLeft, f.tl}, {kTop, kRight, f.tr}, {kBottom, kLeft, f.bl}, {kBottom, kRight, f.br}})
    if (auto a = expect(r, c, piece, false); !a) return a;
  return testing::AssertionSuccess();
}

testing::AssertionResult outside_untouched(const Screen &s, const std::vector<int> &except_rows) {
  auto mark = termtest::first_mark_outside(s, kTop, kLeft, kBottom, kRight, except_rows);
  if (!mark) return testing::AssertionSuccess();
  auto [r, c] = *mark;
  return testing::AssertionFailure() << "row " << r << " column " << c << " holds " << describe(s.at(r, c))
                                     << "\nrow: " << s.text(r);
}

testing::AssertionResult shows_as(const Screen &now, const Screen &reference, int shift) {
  // Compares more attributes than describe() prints, so a mismatch in underline alone, for
  // example, is reported with two descriptions that read the same.
  auto same = [](const Cell &a, const Cell &b) {
    return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.dim == b.dim && a.italic == b.italic &&
           a.underline == b.underline && a.blink == b.blink && a.reverse == b.reverse && a.acs == b.acs;
  };
  for (int r = 0; r < now.height(); ++r)
    for (int c = 0; c < now.width(); ++c) {
      // Row r now is held against row r + shift of the reference: with a shift of 2, row 0 must
      // show the old row 2. Rows that run past the reference must be blank.
      int from = r + shift;
      bool inside = from >= 0 && from < reference.height() && c < reference.width();
      // A wide character that the cut leaves half of is not drawn at all.
      bool cut_wide =
          inside && c + 1 == now.width() && c + 1 < reference.width() && reference.at(from, c + 1).ch.empty();
      Cell want = inside && !cut_wide ? reference.at(from, c) : Cell{};
      if (!same(now.at(r, c), want))
        return testing::AssertionFailure() << "row " << r << " column " << c << " holds " << describe(now.at(r, c))
                                           << ", want " << describe(want) << "\nrow: " << now.text(r);
    }
  return testing::AssertionSuccess();
}

void resize(termtest::Tmux &t, Size to) {
  t.tmux({"resize-window", "-t", "main", "-x", std::to_string(to.width), "-y", std::to_string(to.height)});
}

testing::AssertionResult redrawn(termtest::Tmux &t, Size size, const Screen &before) {
  auto fits = [&](const Screen &s) { return s.width() == size.width && s.height() == size.height; };
  // The result of the wait is dropped on purpose: the screen is fetched and judged once more
  // below, so that a timeout is reported with the size or cell that is wrong.
  t.wait_until([&] {
    Screen s = t.screen();
    return fits(s) && shows_as(s, before);
  });
  Screen s = t.screen();
  if (!fits(s)) return testing::AssertionFailure() << "the pane is " << s.width() << "x" << s.height();
  auto shown = shows_as(s, before);
  if (!shown) shown << "\nafter the resize to " << size.width << "x" << size.height << ":\n" << t.capture(false);
  return shown;
}

// ---------------------------------------------------------------------------

TempDir::TempDir(const std::string &prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = tmpl;
  // mkdtemp creates the directory with mode 0700, which would keep other users out.
  fs::permissions(path_, fs::perms(0755));
}

TempDir::~TempDir() {
  // Modes that the test took away come back first, so that all goes.
  termtest::run({"chmod", "-R", "u+rwx", path_.string()});
  // With an error code, a failed removal does not throw a filesystem error out of the destructor,
  // which would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

RunDir::RunDir(Tones tones) : root_("pelko-run") {
  fs::create_directory(cwd());
  fs::permissions(cwd(), fs::perms(0755));
  // With recorded tones, nothing is written unless a tone is sounded.
  write_file(root() / "asound.conf", tones == recorded ? "pcm.!default { type file; slave.pcm { type null }; file \"" +
                                                             wav().string() + "\"; format \"wav\" }\n"
                                                       : "pcm.!default { type null }\n");
}

std::pair<std::string, std::string> RunDir::alsa() const {
  // The system's configuration is loaded first, so that the "!default" in this run's file replaces
  // the default device it defines.
  return {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + (root() / "asound.conf").string()};
}

std::vector<std::pair<std::string, std::string>> RunDir::env() const { return {{"TERM", "xterm"}, alsa()}; }

termtest::Options RunDir::pane(int width, int height, const std::string &term) const {
  termtest::Options o;
  o.width = width;
  o.height = height;
  o.term = term;
  o.env = {{"LANG", "C.UTF-8"}, alsa()};
  return o;
}

std::vector<std::string> RunDir::pelko(const std::vector<std::string> &args, const std::string &before,
                                       const std::string &redirect, const std::string &bin) const {
  // The word after the script becomes $0 (the directory) and the rest "$@", so the shell never
  // parses file names, whatever they hold; before and redirect, however, are pasted in as shell
  // text. The pid file is renamed into place so that pid() can't read half a number, and exec
  // keeps the pid, so $$ becomes the program's own. Tests replace the script as argv[2], so its
  // position must stay.
  std::vector<std::string> argv = {"sh", "-c",
                                   before +
                                       "cd \"$0\" || exit 125\n"
                                       "echo $$ > ../pid.tmp && mv ../pid.tmp ../pid\n"
                                       "exec \"$@\" " +
                                       redirect,
                                   cwd().string(), bin};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

pid_t RunDir::pid() const {
  int pid = 0;
  std::ifstream(root() / "pid") >> pid;
  return pid;
}

std::set<std::string> RunDir::listing() const {
  std::set<std::string> names;
  // Lists one level only; directories and links count under their own names.
  for (auto &e : fs::directory_iterator(cwd())) names.insert(e.path().filename().string());
  return names;
}

// ---------------------------------------------------------------------------

namespace {

// Makes the FIFO and opens it read-write, so that neither side's open
// waits for the other.
int open_fifo(const std::string &path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
  // Close-on-exec keeps this descriptor out of the programs the test starts. A copy held there
  // would count as a writer, and closing the test's end would no longer end pelko's input.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open: " + std::string(std::strerror(errno)));
  return fd;
}

}  // namespace

FedCopy::FedCopy(RunDir &dir, const termtest::Options &options)
    : dir_(dir), tmux_(options), feed_(open_fifo(dir.path("in.fifo"))) {}

testing::AssertionResult FedCopy::start(const std::string &before) {
  tmux_.start_program(dir_.pelko({"in.fifo", "out.txt"}, before));
  return started();
}

testing::AssertionResult FedCopy::started() {
  // The pid alone is not enough, since the shell writes it before it execs pelko; the window's
  // text shows that the copy has begun.
  bool up = tmux_.wait_until([&] {
    pid_ = dir_.pid();
    return pid_ > 0 && rtrim(interior(tmux_.screen(), 2)) == "  Writing File: out.txt";
  });
  if (up) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pelko did not start its copy:\n" << tmux_.capture(false);
}

testing::AssertionResult FedCopy::feed(const std::string &bytes) {
  if (!write_all(feed_.get(), bytes)) return testing::AssertionFailure() << "write: " << std::strerror(errno);
  // Relies on the pid that started() stored. While it is still 0, no process matches and the wait
  // can only time out.
  if (termtest::wait_until([&] { return waiting_for_input(pid_, feed_.get()); })) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pelko did not read what was sent";
}

}  // namespace harness
