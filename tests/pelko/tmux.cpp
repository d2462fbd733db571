/*
 * Drives programs under test and reads back what they print, either through plain pipes or inside
 * a private tmux server. Both routes meet in one fork-and-exec helper: `run` hands it the test's
 * own environment with changes, while every tmux command gets a minimal one. A session is
 * configured by the constructor, started once, then observed by polling tmux with further client
 * commands until a file, a marker or a condition appears. Captured pane text is turned into a grid
 * of cells by a small parser for SGR sequences, shift-out and shift-in, and UTF-8. The destructor
 * stops the server before it deletes the directory holding its socket.
 */
#include "tmux.h"

#include "harness.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace termtest {

namespace {

using Env = std::vector<std::string>;  // NAME=value entries

// Runs argv with environment env; see run().
RunResult spawn(const std::vector<std::string> &argv, const Env &env, bool new_session,
                std::chrono::milliseconds timeout) {
  int out[2], err[2];
  // The originals close at exec, while the copies dup2 makes in the child on 1 and 2 do not carry
  // the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Built before the fork, so the child allocates no memory between fork and exec. The pointers
  // borrow from argv and env, which outlive the call.
  std::vector<char *> args, envp;
  for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (new_session) setsid();
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Replaced before execvp, which looks args[0] up in the PATH of this environment, not the
    // test's.
    environ = envp.data();
    execvp(args[0], args.data());
    // Reached only when exec fails; 127 is what a shell reports for a command not found. _exit
    // skips the atexit handlers and the stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a write end open, read would never report end of file and the loop below
  // would not finish.
  close(out[1]);
  close(err[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool killed = false;
  // Both pipes are drained together, since a child blocked on a full stderr pipe would never
  // finish its stdout. Past the deadline the child is killed once, and reading goes on so that
  // output already written is kept.
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, killed ? 1000 : static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores. A hang-up sets revents without being asked
      // for, so the read below gets to see the end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline ends by SIGKILL, signal 9, and so reports 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// An entry without '=' is taken whole as the name, because find then returns npos.
std::string env_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

void env_set(Env &env, const std::string &name, const std::string &value) {
  for (auto &e : env)
    if (env_name(e) == name) {
      e = name + "=" + value;
      return;
    }
  env.push_back(name + "=" + value);
}

std::string make_temp_dir() {
  std::string templ = "/tmp/termtest-XXXXXX";
  // mkdtemp replaces the X's in place, so templ itself holds the final path afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return templ;
}


// The Unicode pieces of the VT100 line-drawing set.
const char *acs_unicode(char c) {
  // A null result tells the parser to keep the character as it is and to clear its acs flag.
  switch (c) {
    case 'j':
      return "┘";
    case 'k':
      return "┐";
    case 'l':
      return "┌";
    case 'm':
      return "└";
    case 'n':
      return "┼";
    case 'q':
      return "─";
    case 't':
      return "├";
    case 'u':
      return "┤";
    case 'v':
      return "┴";
    case 'w':
      return "┬";
    case 'x':
      return "│";
    case 'a':
      return "▒";
    case '`':
      return "◆";
    case '~':
      return "·";
    default:
      return nullptr;
  }
}

// Applies the parameters of one SGR sequence to the pen.
void apply_sgr(Cell &pen, const std::string &params) {
  std::vector<int> p;
  std::string cur;
  // The added ';' flushes the last number. Empty parameters count as 0, so "\x1b[m" gives {0}, a
  // reset, and "38;5;1" gives {38, 5, 1}.
  for (char c : params + ";") {
    if (c == ';' || c == ':') {
      p.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  for (size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    // Moves i past the colour's own parameters. Otherwise the 5 and 1 of "38;5;1" would be read
    // next as blink and bold. A list that is too short leaves both i and the colour alone.
    auto extended = [&](int &colour) {
      if (i + 2 < p.size() && p[i + 1] == 5) {
        colour = p[i + 2];
        i += 2;
      } else if (i + 4 < p.size() && p[i + 1] == 2) {
        colour = rgb(p[i + 2], p[i + 3], p[i + 4]);
        i += 4;
      }
    };
    if (v == 0) {
      bool acs = pen.acs;
      pen = Cell{};
      pen.acs = acs;  // the character set is not an SGR attribute
    } else if (v == 1) pen.bold = true;
    else if (v == 2) pen.dim = true;
    else if (v == 3) pen.italic = true;
    else if (v == 4) pen.underline = true;
    else if (v == 5 || v == 6) pen.blink = true;
    else if (v == 7) pen.reverse = true;
    else if (v == 22) pen.bold = pen.dim = false;
    else if (v == 23) pen.italic = false;
    else if (v == 24) pen.underline = false;
    else if (v == 25) pen.blink = false;
    else if (v == 27) pen.reverse = false;
    else if (v >= 30 && v <= 37) pen.fg = v - 30;
    else if (v == 38) extended(pen.fg);
    else if (v == 39) pen.fg = -1;
    else if (v >= 40 && v <= 47) pen.bg = v - 40;
    else if (v == 48) extended(pen.bg);
    else if (v == 49) pen.bg = -1;
    else if (v == 58) {
      // A cell has no field for this colour, but its parameters must still be consumed.
      int ignored = 0;
      extended(ignored);
    } else if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
    else if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
  }
}

// Length of the UTF-8 sequence that starts with b (1 for stray bytes).
size_t utf8_length(unsigned char b) {
  // For example 0xE2, the first byte of "─", gives 3. Continuation bytes, 0xC0, 0xC1 and anything
  // above 0xF4 cannot start a character and count as single bytes.
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// The cells ch takes: 1 or 2, or 0 for a combining mark, which the terminal
// puts with the character before it.
int display_width(const std::string &ch) {
  // Created once and kept. Widths then do not depend on the locale the test runs in, and uselocale
  // switches only the calling thread.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return 1;
  locale_t old = uselocale(utf8);
  wchar_t wc;
  std::mbstate_t st{};
  size_t n = std::mbrtowc(&wc, ch.data(), ch.size(), &st);
  // An invalid or incomplete sequence makes mbrtowc return a huge value, so n differs from the
  // size and the character counts as one cell.
  int w = n == ch.size() ? wcwidth(wc) : 1;
  uselocale(old);
  if (w == 0 && static_cast<unsigned char>(ch[0]) >= 0x80) return 0;
  return w == 2 ? 2 : 1;
}

// Together with the process id, gives each Tmux of a test program its own socket name.
std::atomic<int> g_counter{0};

}  // namespace

// ---------------------------------------------------------------------------

Screen Screen::parse(const std::string &capture, int width, int height) {
  Screen s;
  s.width_ = width;
  s.height_ = height;
  s.cells_.assign(static_cast<size_t>(width) * height, Cell{});
  // The pen lasts across newlines: attributes set on one row hold on the next until a sequence
  // changes them.
  Cell pen;
  int row = 0, col = 0;
  for (size_t i = 0; i < capture.size() && row < height;) {
    unsigned char b = static_cast<unsigned char>(capture[i]);
    if (b == '\n') {
      ++row, col = 0, ++i;
    } else if (b == 0x1B) {
      if (i + 1 < capture.size() && capture[i + 1] == '[') {
        // Parameters run up to a final byte in 0x40..0x7E. Only 'm' has an effect; other sequences
        // are skipped, and one cut off by the end of the capture ends the loop.
        size_t j = i + 2;
        while (j < capture.size() && !(capture[j] >= 0x40 && capture[j] <= 0x7E)) ++j;
        if (j < capture.size() && capture[j] == 'm') apply_sgr(pen, capture.substr(i + 2, j - i - 2));
        i = j + 1;
      } else {
        i += 2;  // some other escape: skipped
      }
    } else if (b == 0x0E || b == 0x0F) {
      pen.acs = b == 0x0E;
      ++i;
    } else if (b < 0x20) {
      ++i;
    } else {
      size_t n = std::min(utf8_length(b), capture.size() - i);
      Cell c = pen;
      c.ch = capture.substr(i, n);
      i += n;
      if (pen.acs && n == 1) {
        // With the line-drawing set on, 'q' is stored as "─" with acs kept, while a character
        // without a drawing, such as a space, is stored unchanged with acs cleared.
        if (const char *u = acs_unicode(c.ch[0])) c.ch = u;
        else c.acs = false;
      }
      int w = display_width(c.ch);
      if (w == 0) {
        // With the character before it, the first half of a wide one.
        int at = col - 1;
        // After a wide character in columns 0 and 1, col is 2 and column 1 is empty, so the mark
        // goes to column 0. A mark at the start of a row has nothing to join and is dropped.
        if (at > 0 && s.cells_[static_cast<size_t>(row) * width + at].ch.empty()) --at;
        if (at >= 0 && at < width) s.cells_[static_cast<size_t>(row) * width + at].ch += c.ch;
        continue;
      }
      // A character that does not fit is left out, yet col still advances. At width 80, a wide one
      // in column 79 would need 81 columns.
      if (col + w <= width) {
        s.cells_[static_cast<size_t>(row) * width + col] = c;
        if (w == 2) {
          // The right half keeps the colours and attributes but has no text, so joining a row's
          // cells yields the character once.
          Cell right = c;
          right.ch.clear();
          s.cells_[static_cast<size_t>(row) * width + col + 1] = right;
        }
      }
      col += w;
    }
  }
  return s;
}

const Cell &Screen::at(int row, int col) const {
  if (row < 0 || row >= height_ || col < 0 || col >= width_)
    throw std::out_of_range("Screen::at(" + std::to_string(row) + ", " + std::to_string(col) + ")");
  return cells_[static_cast<size_t>(row) * width_ + col];
}

std::string Screen::text(int row, int col, int count) const {
  std::string out;
  // Clipped at the right edge, so count may reach past it. A wide character fills two cells but
  // adds one character.
  for (int c = col; c < col + count && c < width_; ++c) out += at(row, c).ch;
  return out;
}

// ---------------------------------------------------------------------------

Tmux::Tmux(Options options) : options_(std::move(options)) {
  dir_ = make_temp_dir();
  socket_ = "termtest-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
  std::ofstream conf(path("tmux.conf"));
  // The caller's lines come last and so can override these settings. The file is flushed and
  // closed when conf goes out of scope, before any tmux command can read it.
  conf << "set -g default-terminal \"" << options_.term << "\"\n"
       << "set -g status off\n"  // the pane is the whole window
       << "set -g escape-time 0\n"
       << "set -g history-limit 1000\n"
       << "set -g remain-on-exit off\n";
  for (auto &line : options_.config) conf << line << "\n";
}

Tmux::~Tmux() {
  // No exception may leave a destructor, so a failing kill-server is swallowed and remove_all
  // reports into ec instead of throwing.
  if (started_) {
    try {
      tmux({"kill-server"});
    } catch (const std::exception &) {
      // the server may have gone already
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Tmux::tmux(const std::vector<std::string> &args) {
  // -L and TMUX_TMPDIR together select this object's server. The configuration file matters only
  // to the command that starts the server, which is new-session in launch.
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", path("tmux.conf")};
  argv.insert(argv.end(), args.begin(), args.end());
  Env env;
  for (const char *name : {"PATH", "HOME"})
    if (const char *v = std::getenv(name)) env_set(env, name, v);
  env_set(env, "TMUX_TMPDIR", dir_);
  RunResult r = spawn(argv, env, false, kTimeout);
  // A client that exceeds kTimeout is killed, and its status 137 ends up here as an exception too.
  if (r.status != 0) {
    std::string cmd;
    for (auto &a : args) cmd += " " + a;
    throw std::runtime_error("tmux" + cmd + ": status " + std::to_string(r.status) + ": " + r.err);
  }
  return r.out;
}

// The trap runs a no-op instead of ignoring the signal: a caught signal returns to its default in
// an exec'd program, whereas an ignored one would stay ignored there.
void Tmux::start(const std::string &command) { launch("sh -c " + shell_quote("trap : INT\n" + command)); }

void Tmux::start_program(const std::vector<std::string> &argv) {
  std::string line;
  for (auto &a : argv) {
    if (!line.empty()) line += ' ';
    line += shell_quote(a);
  }
  launch(line);
}

// Runs run_line (a program and its arguments, quoted for sh) under a shell
// that keeps its exit status and then sleeps; Ctrl-C and Ctrl-\ typed in the
// pane end the program, not that shell. That shell's own standard
// error goes nowhere, so that nothing it reports reaches the pane; the
// program, exec'd in a subshell, gets the pane as its standard error.
void Tmux::launch(const std::string &run_line) {
  if (started_) throw std::logic_error("Tmux: a second command for one session");
  std::string status = path("exit-status");
  // Descriptor 3 carries the pane's standard error past the redirection and is closed before the
  // program runs. The status is written to a temporary name and renamed, so wait_exit, which
  // checks only that the file exists, cannot read it half written. The marker comes last, in the
  // same bytes as sync_sequence, so tmux has taken in the program's output once it sees it. The
  // final sleep keeps the pane open.
  std::string script = "trap : INT QUIT\nexec 3>&2 2>/dev/null\n( exec 2>&3 3>&-; exec " + run_line + " )\necho $? > " +
                       shell_quote(status + ".tmp") + " && mv " + shell_quote(status + ".tmp") + " " +
                       shell_quote(status) + "\nprintf '\\033]7;%s\\033\\\\' termtest-exited\nexec sleep 86400\n";
  std::vector<std::string> args = {
      "new-session", "-d", "-s", "main", "-x", std::to_string(options_.width), "-y", std::to_string(options_.height)};
  // These must be passed explicitly, since tmux() gives its client only PATH, HOME and
  // TMUX_TMPDIR.
  for (auto &[name, value] : options_.env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  args.insert(args.end(), {"--", "sh", "-c", script});
  tmux(args);
  started_ = true;
}

std::optional<int> Tmux::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string status = path("exit-status");
  if (!wait_file(status, timeout)) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The file can appear before tmux has processed the last output, hence the second wait. It gets
  // what is left of the timeout but at least a second, so the whole call may run about a second
  // over.
  if (!wait_sync("termtest-exited", std::max(left, std::chrono::milliseconds(1000)))) return std::nullopt;
  return std::atoi(harness::read_file(status).c_str());
}

bool Tmux::wait_sync(const std::string &token, std::chrono::milliseconds timeout) {
  // The pane's path stays set until the next OSC 7, so a token that was already seen matches at
  // once; successive points need different tokens.
  return termtest::wait_until([&] { return format("#{pane_path}") == token; }, timeout);
}

bool Tmux::wait_file(const std::string &file, std::chrono::milliseconds timeout) {
  return termtest::wait_until([&] { return access(file.c_str(), F_OK) == 0; }, timeout);
}

bool Tmux::wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  // The qualification is needed: unqualified, the name would find this member and recurse without
  // end.
  return termtest::wait_until(condition, timeout);
}

std::string Tmux::capture(bool escapes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "main"};
  // -N keeps trailing spaces, which matter when they are coloured.
  if (escapes) args.insert(args.end(), {"-e", "-N"});
  return tmux(args);
}

Screen Tmux::screen() {
  int width = options_.width, height = options_.height;
  // Size and contents come from two separate commands, so wait for the output to settle first. The
  // configured size stands if the reply cannot be parsed.
  std::sscanf(format("#{pane_width} #{pane_height}").c_str(), "%d %d", &width, &height);
  return Screen::parse(capture(true), width, height);
}

Cursor Tmux::cursor() {
  std::string s = format("#{cursor_x},#{cursor_y},#{cursor_flag},#{alternate_on}");
  Cursor c;
  int visible = 0, alternate = 0;
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d", &c.x, &c.y, &visible, &alternate) != 4)
    throw std::runtime_error("unexpected cursor report: " + s);
  c.visible = visible != 0;
  c.alternate = alternate != 0;
  return c;
}

std::string Tmux::format(const std::string &fmt) {
  std::string out = tmux({"display-message", "-p", "-t", "main", fmt});
  // Drops the newline that display-message adds, so results compare equal to bare strings as in
  // wait_sync.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Tmux::send_keys(const std::vector<std::string> &keys) {
  std::vector<std::string> args = {"send-keys", "-t", "main"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

// ---------------------------------------------------------------------------

std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, a backslashed quote
    // added and the quoting reopened. An empty string becomes '', still one argument.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &options) {
  Env env;
  for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Removal comes before setting, so a name in both lists ends up set.
  for (auto &name : options.unset) std::erase_if(env, [&](const std::string &e) { return env_name(e) == name; });
  for (auto &[name, value] : options.env) env_set(env, name, value);
  return spawn(argv, env, options.new_session, options.timeout);
}

bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so a zero timeout still gets one check and a condition that comes
    // true during the last sleep counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  // Makes a repeated call harmless, including the one from the destructor after an explicit reset.
  fd_ = -1;
}

std::optional<std::pair<int, int>> first_mark_outside(const Screen &s, int top, int left, int bottom, int right,
                                                      const std::vector<int> &skip_rows) {
  for (int r = 0; r < s.height(); ++r) {
    if (std::find(skip_rows.begin(), skip_rows.end(), r) != skip_rows.end()) continue;
    for (int c = 0; c < s.width(); ++c) {
      // The rectangle's bounds are inclusive. Outside it, even a space counts as a mark if it has
      // a colour or attribute, and so does the empty right half of a wide character.
      if (r >= top && r <= bottom && c >= left && c <= right) continue;
      const Cell &cell = s.at(r, c);
      if (cell.ch != " " || !cell.plain()) return std::make_pair(r, c);
    }
  }
  return std::nullopt;
}

}  // namespace termtest
