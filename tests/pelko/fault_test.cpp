// The command under faults, end to end: inputs that shrink or vanish while
// they are read, odd inputs (/dev/null, a FIFO fed in odd pieces, random
// bytes, 2 GB of text, one line of 1 GB), standard streams that are closed or
// full, a terminal too small for the window, a hang-up in the middle of a
// copy, files the user may not read or write, and the command under
// valgrind.
//
// What pelko must write comes from cleaned() below, the cleaning rules
// written down from the outside, and is checked against what pelko writes
// for the same bytes in an undisturbed run where that is what matters.
// Every run has a directory of its own (harness::RunDir) that any user can
// traverse, with a private ALSA configuration over the null sink, so no test
// makes a sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

extern char **environ;

namespace {

using namespace harness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// ---------------------------------------------------------------------------
// The cleaning rules

bool trimmed_away(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Appends one piece of input as pelko writes it: the text up to a NUL, each
// run of n blanks folded to ceil((n / 3 + n % 3) / 2) blanks, then every form
// feed turned into a blank, both ends trimmed of tab, LF, VT, FF, CR and
// blank, and CR LF after it.
void append_clean_piece(std::string &out, std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < piece.size();) {
    if (piece[i] != ' ') {
      out.push_back(piece[i] == '\f' ? ' ' : piece[i]);
      ++i;
      continue;
    }
    std::size_t n = 0;
    while (i < piece.size() && piece[i] == ' ') ++n, ++i;
    out.append((n / 3 + n % 3 + 1) / 2, ' ');
  }
  std::size_t b = start;
  while (b < out.size() && trimmed_away(out[b])) ++b;
  out.erase(start, b - start);
  while (out.size() > start && trimmed_away(out.back())) out.pop_back();
  out += "\r\n";
}

// The length of the well-formed UTF-8 character that begins at s[i] (the
// table of well-formed byte sequences in the Unicode standard), or 0.
std::size_t utf8_char_at(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned b = at(i), lo = 0x80, hi = 0xBF;
  std::size_t n;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  for (std::size_t k = 1; k < n; ++k, lo = 0x80, hi = 0xBF)
    if (at(i + k) < lo || at(i + k) > hi) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8_char_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Where the piece of text that starts at p ends, the line (its line end
// included) ending at end: after 79 bytes, or before a well-formed UTF-8
// character that the 79th byte would split; with characters: bytes only.
std::size_t piece_end(std::string_view text, std::size_t p, std::size_t end, bool characters) {
  std::size_t e = std::min(p + 79, end);
  if (!characters || e == end || text.substr(p, e - p).find('\0') != std::string_view::npos) return e;
  for (std::size_t k = 1; k <= 3; ++k) {
    auto b = static_cast<unsigned char>(text[e - k]);
    if ((b & 0xC0) == 0x80) continue;
    return utf8_char_at(text, e - k) > k ? e - k : e;
  }
  return e;
}

// A whole input as pelko writes it: the text ends at the first Ctrl-Z, every
// CR is dropped, and each line is cut into pieces of 79 bytes (fewer where
// the cut would split a UTF-8 character, unless characters is false), its
// line end going with the last piece: a line of L bytes of ASCII and its
// line end give L / 79 + 1 pieces, a last line of L bytes without one
// ceil(L / 79).
std::string cleaned(std::string_view input, bool characters = true) {
  std::string text(input.substr(0, input.find('\x1a')));
  std::erase(text, '\r');
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    for (std::size_t p = pos; p < end;) {
      std::size_t e = piece_end(text, p, end, characters);
      append_clean_piece(out, std::string_view(text).substr(p, e - p));
      p = e;
    }
    pos = end;
  }
  return out;
}

TEST(Rules, MatchTheCommandsOwnExamples) {
  // The reference against cases whose outputs were worked out by hand.
  EXPECT_EQ(cleaned("a     b\n"), "a  b\r\n");
  EXPECT_EQ(cleaned("a \f b\n"), "a   b\r\n");
  EXPECT_EQ(cleaned(std::string(79, 'y') + "\n"), std::string(79, 'y') + "\r\n\r\n");
  EXPECT_EQ(cleaned(std::string(79, 'y')), std::string(79, 'y') + "\r\n");
  EXPECT_EQ(cleaned(std::string("ab\0cd\nnext\n", 11)), "ab\r\nnext\r\n");
  EXPECT_EQ(cleaned("kept\nalso\x1agone\n"), "kept\r\nalso\r\n");
  EXPECT_EQ(cleaned("a\rb\r\nc\r\r\n"), "ab\r\nc\r\n");
  EXPECT_EQ(cleaned(" \t\v\f\r\n"), "\r\n");
  const std::string a78(78, 'a'), a77(77, 'a');
  EXPECT_EQ(cleaned(a78 + "\xC3\xA9" + "b\n"), a78 + "\r\n\xC3\xA9" + "b\r\n");
  EXPECT_EQ(cleaned(a77 + "\xC3\xA9\n"), a77 + "\xC3\xA9\r\n\r\n");
  EXPECT_EQ(cleaned(a78 + "\xE9" + "b\n"), a78 + "\xE9\r\nb\r\n");  // Latin-1: cut as it comes
}

// ---------------------------------------------------------------------------
// Files, directories and processes

// Bytes shown with C escapes, for failure messages.
std::string visible(std::string_view s, std::size_t max = 120) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < max; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

// Where the first difference between got and want is, or that there is none.
testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t at =
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first - got.begin();
  std::size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure() << got.size() << " bytes, want " << want.size() << "; first difference at " << at
                                     << "\n  got:  " << visible(std::string_view(got).substr(from))
                                     << "\n  want: " << visible(std::string_view(want).substr(from));
}

// Runs argv from dir without a terminal, standard input from /dev/null.
termtest::RunResult run_in(const RunDir &dir, const std::vector<std::string> &argv,
                           std::vector<std::pair<std::string, std::string>> extra_env = {}) {
  termtest::RunOptions o;
  o.env = dir.env();
  o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
  o.timeout = 120s;
  return termtest::run(argv, o);
}

termtest::RunResult pelko(const RunDir &dir, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {PELKO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in(dir, argv);
}

// What pelko shows on standard error for a copy that goes well.
std::string copied(const std::string &in, const std::string &out) {
  return "  Reading File: " + in + "\n  Writing File: " + lower(out) + "\n";
}

struct Ended {
  int status = -1;     // exit status, 128 + n after signal n
  double seconds = 0;  // from start to end
};

// The peak resident set of a running process (VmHWM), 0 once it has ended.
// wait4's ru_maxrss would not do: it keeps the high-water mark of the test
// process that forked the child, taken over at exec.
long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A process that runs while the test works on its files: in a session of
// its own (no controlling terminal), standard input from /dev/null, standard
// output and standard error appended to err_file.
class Process {
 public:
  // ignored: signals the process starts with set to be ignored, as nohup does.
  Process(const std::vector<std::string> &argv, const std::string &err_file,
          const std::vector<std::pair<std::string, std::string>> &env, const std::vector<int> &ignored = {})
      : start_(Clock::now()) {
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    for (auto &[name, value] : env) {
      std::erase_if(envs, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
      envs.push_back(name + "=" + value);
    }
    std::vector<char *> args, envp;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      setsid();
      for (int sig : ignored) signal(sig, SIG_IGN);
      int in = open("/dev/null", O_RDONLY);
      int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(err, 1);
      dup2(err, 2);
      if (in > 2) close(in);
      if (err > 2) close(err);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end; nothing if the process is still running after timeout.
  std::optional<Ended> wait(std::chrono::seconds timeout = 120s) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        Ended e;
        e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        e.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        return e;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_ = -1;
  Clock::time_point start_;
};

// An output FIFO for pelko, opened for reading first so that pelko's open
// for writing does not wait; reads block once the copy has started.
class OutputFifo {
 public:
  explicit OutputFifo(const std::string &path) : path_(path) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open: " + std::string(std::strerror(errno)));
  }
  ~OutputFifo() {
    if (fd_ >= 0) close(fd_);
  }
  OutputFifo(const OutputFifo &) = delete;
  OutputFifo &operator=(const OutputFifo &) = delete;

  const std::string &path() const { return path_; }
  // Once pelko has opened the FIFO: reads wait for data from here on, and
  // the FIFO holds as much as the system lets it, so that big copies cost
  // fewer wake-ups.
  void blocking() {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kMiB));
  }
  // Reads into got until it holds at least n bytes or the data ends; false
  // on the end of the data or a timeout.
  bool read_at_least(std::string &got, std::size_t n) {
    while (got.size() < n)
      if (read_some(fd_, got, 65536, 60s) <= 0) return false;
    return true;
  }
  // Reads everything to the end of the data; false on a timeout.
  bool drain(std::string &got) {
    for (;;) {
      long k = read_some(fd_, got, 65536, 60s);
      if (k <= 0) return k == 0;
    }
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

bool wait_until(const std::function<bool()> &condition) { return termtest::wait_until(condition, 60s); }

// Waits up to a minute for pid to be gone (or left as a zombie).
bool ended(pid_t pid) {
  return wait_until([&] {
    char state = process_state(pid);
    return state == '\0' || state == 'Z';
  });
}

// Lines of exactly 64 bytes, numbered from first, with runs of blanks, tabs
// and a form feed to clean. Any cut of such text at a multiple of 64 is at
// a line end.
std::string lines64(int first, int count) {
  std::string out;
  char line[80];
  for (int i = first; i < first + count; ++i) {
    std::snprintf(line, sizeof line, "line %08d   of    the\tcopy \f with  blanks", i);
    std::string s = line;
    s.resize(63, i % 2 ? ' ' : '.');
    out += s + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Inputs that change while pelko reads them. pelko writes to a FIFO that
// the test reads, so it waits in the middle of the copy until the test has
// changed the input, and then runs to its end.

struct Change {
  const char *name;
  std::function<void(const std::string &in, const RunDir &dir)> act;
  enum Expect { whole, prefix, exactly_to } expect;
  std::size_t size = 0;  // for exactly_to: the input's new size
};
void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }

constexpr std::size_t kChangedInput = 16 * kMiB;
constexpr std::size_t kReadBeforeChange = 256 * kKiB;
constexpr std::size_t kCutMidLine = 8 * kMiB + 17;

const Change kChanges[] = {
    // The open file lives on: everything is copied.
    {"unlinked", [](const std::string &in, const RunDir &) { ASSERT_EQ(unlink(in.c_str()), 0); }, Change::whole},
    {"replaced_by_rename",
     [](const std::string &in, const RunDir &dir) {
       write_file(dir.path("other.txt"), "something else\n");
       ASSERT_EQ(rename(dir.path("other.txt").c_str(), in.c_str()), 0);
     },
     Change::whole},
    // Shrunk behind the reader: the copy ends where the file now ends, after
    // the last piece read.
    {"truncated_to_nothing", [](const std::string &in, const RunDir &) { ASSERT_EQ(truncate(in.c_str(), 0), 0); },
     Change::prefix},
    {"truncated_behind_the_reader",
     [](const std::string &in, const RunDir &) { ASSERT_EQ(truncate(in.c_str(), 64 * 1024), 0); }, Change::prefix},
    // Shrunk ahead of the reader, in the middle of a line: the copy is that
    // of the shorter file, its last line cut.
    {"truncated_ahead_mid_line",
     [](const std::string &in, const RunDir &) { ASSERT_EQ(truncate(in.c_str(), kCutMidLine), 0); }, Change::exactly_to,
     kCutMidLine},
};

class InputChanges : public testing::TestWithParam<Change> {};

TEST_P(InputChanges, WhileBeingRead) {
  const Change &c = GetParam();
  static const std::string input = lines64(0, static_cast<int>(kChangedInput / 64));
  static const std::string full = cleaned(input);
  RunDir dir;
  const std::string in = dir.path("in.txt");
  write_file(in, input);
  OutputFifo out(dir.path("out.fifo"));
  Process p({PELKO_BIN, in, out.path()}, dir.path("err"), dir.env());
  std::string got;
  ASSERT_TRUE(out.read_at_least(got, kReadBeforeChange)) << read_file(dir.path("err"));
  out.blocking();
  c.act(in, dir);
  ASSERT_TRUE(out.drain(got));
  std::optional<Ended> e = p.wait();
  ASSERT_TRUE(e.has_value()) << "pelko did not end";
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(read_file(dir.path("err")), copied(in, out.path()));
  switch (c.expect) {
    case Change::whole:
      EXPECT_TRUE(same_bytes(got, full));
      break;
    case Change::prefix:
      // Whole pieces of the full copy, as pelko reads in blocks of a power
      // of two of at least 64 bytes, whole lines of this input. Each piece
      // ends with CR LF, which nothing else in the output holds.
      EXPECT_GE(got.size(), kReadBeforeChange);
      EXPECT_LT(got.size(), full.size());
      EXPECT_TRUE(same_bytes(got, full.substr(0, got.size())));
      EXPECT_TRUE(got.ends_with("\r\n")) << visible(
          std::string_view(got).substr(got.size() - std::min<std::size_t>(got.size(), 40)));
      break;
    case Change::exactly_to:
      EXPECT_TRUE(same_bytes(got, cleaned(std::string_view(input).substr(0, c.size))));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Command, InputChanges, testing::ValuesIn(kChanges),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Odd inputs

TEST(OddInput, DevNullGivesAnEmptyOutput) {
  RunDir dir;
  write_file(dir.path("out.txt"), "old contents");
  termtest::RunResult r = pelko(dir, {"/dev/null", dir.path("out.txt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, copied("/dev/null", dir.path("out.txt")));
  EXPECT_EQ(fs::file_size(dir.path("out.txt")), 0u);
}

TEST(OddInput, FifoWhoseWriterSendsNothing) {
  RunDir dir;
  ASSERT_EQ(mkfifo(dir.path("in.fifo").c_str(), 0644), 0);
  Process p({PELKO_BIN, dir.path("in.fifo"), dir.path("out.txt")}, dir.path("err"), dir.env());
  // pelko's open waits for a writer; this one goes at once.
  Fd feed(open(dir.path("in.fifo").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(feed.get(), 0);
  feed.reset();
  std::optional<Ended> e = p.wait();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(read_file(dir.path("err")), copied(dir.path("in.fifo"), dir.path("out.txt")));
  EXPECT_EQ(read_file(dir.path("out.txt")), "");
}

// Each read from a FIFO returns what one write put there: every piece of
// the text below reaches pelko on its own, so that reads end inside a run
// of blanks, between CR and LF, at a NUL, inside a piece of 79 characters.
// The output must be what the same bytes give from a regular file.
TEST(OddInput, FifoFedInOddPieces) {
  const std::vector<std::string> writes = {"alpha  ",
                                           "   beta\r",
                                           "\ngamma",
                                           std::string(40, 'x'),
                                           std::string(38, 'y'),
                                           "z",
                                           "Z\n",
                                           "nul",
                                           std::string(1, '\0'),
                                           "hidden\n",
                                           "\f\f  ",
                                           "  form feeds\t",
                                           "\r",
                                           "\r\n",
                                           std::string(78, 'w'),
                                           "\n",
                                           "  lead",
                                           "ing\n",
                                           "lone\rcr\n",
                                           "last line without end  "};
  std::string all;
  for (auto &w : writes) all += w;
  RunDir dir;
  write_file(dir.path("in.txt"), all);
  termtest::RunResult r = pelko(dir, {dir.path("in.txt"), dir.path("ref.txt")});
  ASSERT_EQ(r.status, 0);
  const std::string from_file = read_file(dir.path("ref.txt"));
  EXPECT_TRUE(same_bytes(from_file, cleaned(all)));

  ASSERT_EQ(mkfifo(dir.path("in.fifo").c_str(), 0644), 0);
  // Read-write, so that neither side's open waits for the other.
  Fd feed(open(dir.path("in.fifo").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(feed.get(), 0);
  Process p({PELKO_BIN, dir.path("in.fifo"), dir.path("out.txt")}, dir.path("err"), dir.env());
  for (auto &w : writes) {
    ASSERT_TRUE(write_all(feed.get(), w));
    ASSERT_TRUE(wait_until([&] { return waiting_for_input(p.pid(), feed.get()); })) << visible(w);
  }
  feed.reset();
  std::optional<Ended> e = p.wait();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(read_file(dir.path("err")), copied(dir.path("in.fifo"), dir.path("out.txt")));
  EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), from_file));
}

// Random bytes, biased towards the ones the rules are about: blanks, tabs,
// form feeds, line ends, lone CRs, NULs, bytes above 127; one input in four
// holds a Ctrl-Z.
std::string random_input(std::mt19937_64 &rng, std::size_t size) {
  static const char special[] = {' ', ' ', ' ', ' ', '\n', '\n', '\r', '\0', '\t', '\f', '\v'};
  bool ctrl_z = rng() % 4 == 0;
  std::string s(size, '\0');
  for (char &c : s) {
    unsigned r = static_cast<unsigned>(rng() % 100);
    if (r < 45) c = special[rng() % sizeof special];
    else if (r < 75) c = static_cast<char>('a' + rng() % 26);
    else c = static_cast<char>(rng() % 256);
    if (c == '\x1a' && !ctrl_z) c = 'z';
  }
  // Long lines too, so that pieces are cut.
  for (int i = 0; i < 3 && size > 400; ++i) {
    std::size_t at = rng() % (size - 400);
    for (std::size_t k = 0; k < 300; ++k)
      if (s[at + k] == '\n') s[at + k] = 'L';
  }
  return s;
}

TEST(OddInput, RandomBytesWithNulsAndLoneCarriageReturns) {
  RunDir dir;
  const std::string in = dir.path("in.bin"), out = dir.path("out.txt");
  int runs = 0;
  std::size_t bytes = 0;
  // 300 small inputs, then 4 of 1 to 3 MB, which cross the reads' chunks.
  for (unsigned seed = 1; seed <= 304; ++seed) {
    std::mt19937_64 rng(seed);
    std::size_t size = seed <= 300 ? rng() % 20000 : kMiB + rng() % (2 * kMiB);
    std::string input = random_input(rng, size);
    write_file(in, input);
    termtest::RunResult r = pelko(dir, {in, out});
    ASSERT_EQ(r.status, 0) << "seed " << seed << ": " << r.err;
    ASSERT_TRUE(same_bytes(read_file(out), cleaned(input))) << "seed " << seed << ", " << size << " bytes";
    ++runs;
    bytes += size;
  }
  RecordProperty("inputs", runs);
  RecordProperty("bytes", static_cast<int>(bytes));
  std::printf("random inputs: %d, %zu bytes in all\n", runs, bytes);
}

// ---------------------------------------------------------------------------
// UTF-8 text at the cut: long lines of 2-, 3- and 4-byte characters, starting
// at every offset around the 79th byte, in lines that run over several
// pieces; and Latin-1 text, which comes out exactly as cut by bytes alone.

struct Characters {
  const char *name;
  std::string ch;
};
void PrintTo(const Characters &c, std::ostream *os) { *os << c.name; }

class CutInUtf8 : public testing::TestWithParam<Characters> {};

TEST_P(CutInUtf8, NeverSplitsACharacter) {
  const std::string &ch = GetParam().ch;
  RunDir dir;
  std::string input;
  for (std::size_t lead = 60; lead <= 79; ++lead) {
    std::string line(lead, 'a');
    while (line.size() < 300) line += ch + (line.size() % 7 == 0 ? " " : "");
    input += line + "\n";
    input += std::string(lead, 'b') + ch + "\n";  // one character right at the cut
  }
  write_file(dir.path("in.txt"), input);
  termtest::RunResult r = pelko(dir, {dir.path("in.txt"), dir.path("out.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_file(dir.path("out.txt"));
  EXPECT_TRUE(same_bytes(out, cleaned(input)));
  EXPECT_TRUE(valid_utf8(out)) << "a character was cut";
  // Every line but the pieces' own ends is a whole line of at most 79 bytes.
  std::size_t longest = 0;
  for (std::size_t p = 0; p < out.size();) {
    std::size_t e = out.find("\r\n", p);
    longest = std::max(longest, e - p);
    p = e + 2;
  }
  EXPECT_LE(longest, 79u);
  EXPECT_GE(longest, 76u);
}

INSTANTIATE_TEST_SUITE_P(Command, CutInUtf8,
                         testing::Values(Characters{"two_bytes", "\xC3\xA9"}, Characters{"three_bytes", "\xE2\x82\xAC"},
                                         Characters{"three_bytes_cjk", "\xE4\xB8\xAD"},
                                         Characters{"four_bytes", "\xF0\x9F\x98\x80"},
                                         Characters{"mixed", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Bytes that only look like the start of a character are cut where bytes
// alone would cut them: Latin-1, stray continuation bytes, sequences cut
// short, overlong forms and surrogates, a NUL after a lead byte, and the end
// of the input right after one.
TEST(CutInUtf8, BytesThatAreNoCharacterAreCutAsTheyCome) {
  RunDir dir;
  std::string latin1;
  for (std::size_t lead = 70; lead <= 79; ++lead) {
    std::string line(lead, 'a');
    while (line.size() < 200)
      line +=
          "caf\xE9 \xE0 l\xE0 \xC7"
          "a ";
    latin1 += line + "\n";
  }
  const std::string odd[] = {
      std::string(78, 'x') + "\xE2\x82" + "y\n",        // cut short
      std::string(78, 'x') + "\xC0\xAF\n",              // overlong
      std::string(77, 'x') + "\xED\xA0\x80z\n",         // a surrogate
      std::string(78, 'x') + "\x80\x80\x80\x80\x80\n",  // continuation bytes alone
      std::string(78, 'x') + "\xF0" + std::string(1, '\0') + "\x9F\n",
      std::string(78, 'x') + "\xF4\x90\x80\x80\n",  // above U+10FFFF
      std::string(77, 'x') + "\xE2\x82",            // the input ends inside it
  };
  int n = 0;
  for (const std::string &input : {latin1, odd[0], odd[1], odd[2], odd[3], odd[4], odd[5], odd[6]}) {
    SCOPED_TRACE(n++);
    write_file(dir.path("in.txt"), input);
    termtest::RunResult r = pelko(dir, {dir.path("in.txt"), dir.path("out.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(input, false)));
  }
}

// ---------------------------------------------------------------------------
// Big inputs (label "slow"): pelko writes to a FIFO and the test checks the
// bytes as they come against what they must be, so that only the input
// takes disk space. The peak resident set must not grow with the input.

// Compares a stream, as it comes, with the bytes it must hold, which more()
// makes a block at a time (false when there are no more).
class StreamCheck {
 public:
  explicit StreamCheck(std::function<bool(std::string &)> more) : more_(std::move(more)) {}

  void feed(const char *p, std::size_t n) {
    while (n > 0 && failure_.empty()) {
      if (pos_ == want_.size() && !refill()) {
        failure_ = "more output than expected, from byte " + std::to_string(seen_);
        return;
      }
      std::size_t k = std::min(n, want_.size() - pos_);
      if (std::memcmp(p, want_.data() + pos_, k) != 0) {
        std::size_t at = 0;
        while (p[at] == want_[pos_ + at]) ++at;
        failure_ = "first difference at byte " + std::to_string(seen_ + at) +
                   "\n  got:  " + visible(std::string_view(p + at, std::min<std::size_t>(n - at, 60))) +
                   "\n  want: " + visible(std::string_view(want_).substr(pos_ + at, 60));
        return;
      }
      pos_ += k;
      seen_ += k;
      p += k;
      n -= k;
    }
  }

  // At the end of the stream: everything expected came, and nothing else.
  testing::AssertionResult complete() {
    if (failure_.empty() && (pos_ < want_.size() || refill()))
      failure_ = "the output ends early, after " + std::to_string(seen_) + " bytes";
    if (!failure_.empty()) return testing::AssertionFailure() << failure_;
    return testing::AssertionSuccess();
  }
  long long bytes() const { return seen_; }

 private:
  bool refill() {
    want_.clear();
    pos_ = 0;
    return more_(want_) && !want_.empty();
  }

  std::function<bool(std::string &)> more_;
  std::string want_;
  std::size_t pos_ = 0;
  long long seen_ = 0;
  std::string failure_;
};

// 1 MiB of messy text in whole lines: words between runs of 1 to 12 blanks,
// tabs and form feeds, lines of 0 to 250 bytes, LF and CR LF line ends.
std::string messy_mib(unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < kMiB - 300) {
    std::size_t len = rng() % 251, start = s.size();
    while (s.size() - start < len) {
      unsigned r = rng() % 10;
      if (r < 6) s.append(1 + rng() % 9, static_cast<char>('a' + rng() % 26));
      else if (r < 8) s.append(1 + rng() % 12, ' ');
      else s.push_back(r == 8 ? '\t' : '\f');
    }
    s += rng() % 3 == 0 ? "\r\n" : "\n";
  }
  s.resize(kMiB - 1, 'e');
  return s + "\n";
}

// 1 MiB of the same, without line ends or CRs: a piece of one long line.
std::string messy_line_mib(unsigned seed) {
  std::string s = messy_mib(seed);
  std::erase(s, '\r');
  for (char &c : s)
    if (c == '\n') c = ' ';
  s.resize(kMiB, 'x');
  return s;
}

bool free_space_for(const std::string &dir, std::size_t bytes) {
  struct statvfs vfs {};
  if (statvfs(dir.c_str(), &vfs) != 0) return false;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize >= bytes + 512 * kMiB;
}

// Writes chunk times times to path, then tail; returns the seconds it took.
double write_repeated(const std::string &path, const std::string &chunk, std::size_t times,
                      const std::string &tail = "") {
  auto start = Clock::now();
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw std::runtime_error("open " + path);
  for (std::size_t i = 0; i < times; ++i)
    if (!write_all(fd.get(), chunk)) throw std::runtime_error("write " + path + ": " + std::strerror(errno));
  if (!write_all(fd.get(), tail)) throw std::runtime_error("write " + path);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct BigRun {
  Ended end;
  long peak_rss_kb = 0;
  testing::AssertionResult output = testing::AssertionSuccess();
  std::string err;
  long long bytes = 0;
};

// Runs pelko on in into a FIFO whose bytes check takes. pelko's peak
// resident set is read after its first output and after every 16 MiB of
// output, the last time shortly before the copy ends.
BigRun copy_checked(const RunDir &dir, const std::string &in, StreamCheck &check) {
  BigRun run;
  const std::string fifo = dir.path("out.fifo");
  std::error_code ec;
  fs::remove(fifo, ec);
  OutputFifo out(fifo);
  Process p({PELKO_BIN, in, fifo}, dir.path("err"), dir.env());
  // Until pelko has opened the FIFO, there is no writer and reads return at
  // once; data arrives only after that.
  std::string first;
  if (!out.read_at_least(first, 1)) {
    run.output = testing::AssertionFailure() << "no output at all";
  } else {
    check.feed(first.data(), first.size());
    out.blocking();
    run.peak_rss_kb = peak_rss_kb(p.pid());
    long long sampled_at = 0;
    std::string chunk;
    for (;;) {
      chunk.clear();
      long n = read_some(out.fd(), chunk, kMiB, 60s);
      if (n < 0) {
        run.output = testing::AssertionFailure() << "the output stalled";
        break;
      }
      if (n == 0) {
        run.output = check.complete();
        break;
      }
      check.feed(chunk.data(), chunk.size());
      if (check.bytes() - sampled_at >= static_cast<long long>(16 * kMiB)) {
        sampled_at = check.bytes();
        run.peak_rss_kb = std::max(run.peak_rss_kb, peak_rss_kb(p.pid()));
      }
    }
    run.peak_rss_kb = std::max(run.peak_rss_kb, peak_rss_kb(p.pid()));
  }
  std::optional<Ended> e = p.wait(600s);
  if (e) run.end = *e;
  run.err = read_file(dir.path("err"));
  fs::remove(dir.path("err"), ec);
  run.bytes = check.bytes();
  return run;
}

// more() for StreamCheck: block, times times.
std::function<bool(std::string &)> repeat(std::string block, std::size_t times) {
  return [block = std::move(block), times](std::string &into) mutable {
    if (times == 0) return false;
    --times;
    into = block;
    return true;
  };
}

void record(const char *key, long long value) { testing::Test::RecordProperty(key, std::to_string(value)); }

TEST(Big, TwoGigabytesInConstantMemory) {
  RunDir dir;
  const std::size_t times = 2048;  // 2 GiB: past 2^31 - 1 bytes
  if (!free_space_for(dir.root().string(), times * kMiB)) GTEST_SKIP() << "less than 2.5 GB free in /tmp";
  const std::string chunk = messy_mib(7), clean_chunk = cleaned(chunk);
  const std::string in = dir.path("big.txt");

  // The same text, 2 MiB of it, for comparison.
  write_repeated(in, chunk, 2);
  StreamCheck small_check(repeat(clean_chunk, 2));
  BigRun small = copy_checked(dir, in, small_check);
  EXPECT_EQ(small.end.status, 0) << small.err;
  EXPECT_TRUE(small.output);

  double written = write_repeated(in, chunk, times);
  StreamCheck big_check(repeat(clean_chunk, times));
  BigRun big = copy_checked(dir, in, big_check);
  fs::remove(in);
  EXPECT_EQ(big.end.status, 0) << big.err;
  EXPECT_EQ(big.err, copied(in, dir.path("out.fifo")));
  EXPECT_TRUE(big.output);
  EXPECT_EQ(big.bytes, static_cast<long long>(clean_chunk.size() * times));

  std::printf("2 GiB input: written in %.1f s; pelko %.1f s, peak RSS %ld KB (2 MiB input: %.2f s, %ld KB)\n", written,
              big.end.seconds, big.peak_rss_kb, small.end.seconds, small.peak_rss_kb);
  record("peak_rss_kb_2gib", big.peak_rss_kb);
  record("peak_rss_kb_2mib", small.peak_rss_kb);
  record("pelko_ms_2gib", static_cast<long long>(big.end.seconds * 1000));
  EXPECT_GT(big.peak_rss_kb, 0);
  EXPECT_LT(big.peak_rss_kb, 64 * 1024);
  EXPECT_LT(big.peak_rss_kb, small.peak_rss_kb + 16 * 1024) << "memory grows with the input";
}

// One line of 1 GiB: pieces of 79 bytes, each cleaned, the last one short.
TEST(Big, OneLineOfOneGigabyte) {
  RunDir dir;
  const std::size_t times = 1024;
  if (!free_space_for(dir.root().string(), times * kMiB)) GTEST_SKIP() << "less than 1.5 GB free in /tmp";
  const std::string chunk = messy_line_mib(11);
  const std::string in = dir.path("line.txt");
  double written = write_repeated(in, chunk, times, "\n");

  // The line is chunk times times and "\n"; piece k is its bytes from 79 k.
  const unsigned long long length = times * kMiB + 1;
  unsigned long long next = 0;
  StreamCheck check([&](std::string &into) {
    std::string piece;
    for (int n = 0; n < 16384 && next < length; ++n, next += 79) {
      piece.clear();
      for (unsigned long long i = next; i < next + 79 && i < length; ++i)
        piece.push_back(i + 1 == length ? '\n' : chunk[i % kMiB]);
      append_clean_piece(into, piece);
    }
    return !into.empty();
  });
  BigRun run = copy_checked(dir, in, check);
  fs::remove(in);
  EXPECT_EQ(run.end.status, 0) << run.err;
  EXPECT_EQ(run.err, copied(in, dir.path("out.fifo")));
  EXPECT_TRUE(run.output);
  EXPECT_EQ(next, (length + 78) / 79 * 79) << "pieces expected";
  std::printf("1 GiB line: written in %.1f s; pelko %.1f s, peak RSS %ld KB, %llu pieces\n", written, run.end.seconds,
              run.peak_rss_kb, (length + 78) / 79);
  record("peak_rss_kb_1gib_line", run.peak_rss_kb);
  record("pelko_ms_1gib_line", static_cast<long long>(run.end.seconds * 1000));
  EXPECT_GT(run.peak_rss_kb, 0);
  EXPECT_LT(run.peak_rss_kb, 64 * 1024);
}

// ---------------------------------------------------------------------------
// Standard streams closed or full, without a terminal: the copy, the error
// paths and the exit status are as usual.

struct Streams {
  const char *name;
  std::string redirect;  // for sh
};
void PrintTo(const Streams &s, std::ostream *os) { *os << s.name; }

const Streams kStreams[] = {
    {"stdout_closed", ">&-"},
    {"stderr_closed", "2>&-"},
    {"stdout_and_stderr_closed", ">&- 2>&-"},
    {"all_three_closed", "<&- >&- 2>&-"},
    {"stdout_full", ">/dev/full"},
    {"stderr_full", "2>/dev/full"},
    {"stdout_and_stderr_full", ">/dev/full 2>/dev/full"},
};

const std::string kText = "Some   text \f to\tclean  \r\nand a second line\n";

// sh runs pelko with its standard streams redirected; argv for run().
std::vector<std::string> redirected(const std::string &redirect, const std::string &bin,
                                    const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" " + redirect, bin};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class StreamsWithoutTerminal : public testing::TestWithParam<Streams> {};

// A known fault makes stdout_and_stderr_closed fail: with descriptors 1 and
// 2 closed, the input is opened as 1 and the output as 2, and the message
// lines meant for standard error go into the output file.
TEST_P(StreamsWithoutTerminal, CopyAndErrorsAsUsual) {
  const Streams &s = GetParam();
  RunDir dir;
  write_file(dir.path("in.txt"), kText);
  termtest::RunResult r = run_in(dir, redirected(s.redirect, PELKO_BIN, {dir.path("in.txt"), dir.path("out.txt")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(kText)));
  EXPECT_EQ(read_file(dir.path("in.txt")), kText);

  r = run_in(dir, redirected(s.redirect, PELKO_BIN, {dir.path("missing.txt"), dir.path("none.txt")}));
  EXPECT_EQ(r.status, 1);
  r = run_in(dir, redirected(s.redirect, PELKO_BIN, {dir.path("in.txt"), "/dev/full"}));
  EXPECT_EQ(r.status, 1);
  r = run_in(dir, redirected(s.redirect, PELKO_BIN, {}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"in.txt", "out.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Command, StreamsWithoutTerminal, testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// In a terminal (a tmux pane): standard streams closed or full, a terminal
// too small for the window, hang-ups.

// The pane's text, wrapped rows joined, trailing blank rows dropped.
std::string pane_lines(termtest::Tmux &t) { return rtrim(t.tmux({"capture-pane", "-p", "-J", "-t", "main"})); }

bool all_plain(const termtest::Screen &s) {
  for (int r = 0; r < s.height(); ++r)
    for (int c = 0; c < s.width(); ++c)
      if (!s.at(r, c).plain() || s.at(r, c).acs) return false;
  return true;
}

struct PaneStreams {
  const char *name;
  int width, height;
  std::string redirect;
};
void PrintTo(const PaneStreams &s, std::ostream *os) { *os << s.name; }

const PaneStreams kPaneStreams[] = {
    {"stdout_closed", 80, 25, ">&-"},
    {"stderr_closed", 80, 25, "2>&-"},
    {"stdout_and_stderr_closed", 80, 25, ">&- 2>&-"},
    {"all_three_closed", 80, 25, "<&- >&- 2>&-"},
    {"stdout_and_stderr_full", 80, 25, ">/dev/full 2>/dev/full"},
    // Too small for the window: plain lines on standard error.
    {"small_stdout_and_stderr_closed", 20, 5, ">&- 2>&-"},
    {"small_stderr_full", 20, 5, "2>/dev/full"},
};

class StreamsInAPane : public testing::TestWithParam<PaneStreams> {};

// The known fault of StreamsWithoutTerminal shows here too, where the pane
// is too small for the window: /dev/tty is closed again, and the input and
// the output become descriptors 1 and 2.
TEST_P(StreamsInAPane, CopyAsUsual) {
  const PaneStreams &c = GetParam();
  RunDir dir;
  termtest::Tmux t(dir.pane(c.width, c.height));
  write_file(dir.path("in.txt"), kText);
  t.start_program(dir.pelko({"in.txt", "out.txt"}, "", c.redirect));
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(kText)));
  termtest::Screen s = t.screen();
  termtest::Cursor cur = t.cursor();
  EXPECT_TRUE(cur.visible);
  EXPECT_FALSE(cur.alternate);
  if (c.width >= 45) {
    EXPECT_EQ(rtrim(interior(s, 1)), "  Reading File: in.txt");
    EXPECT_EQ(rtrim(interior(s, 2)), "  Writing File: out.txt");
    EXPECT_EQ(cur.y, kFinalRow);
  } else {
    EXPECT_EQ(pane_lines(t), "") << "standard error went to the pane";
  }
}

INSTANTIATE_TEST_SUITE_P(Command, StreamsInAPane, testing::ValuesIn(kPaneStreams),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InAPane, ErrorWithStandardStreamsClosed) {
  RunDir dir;
  termtest::Tmux t(dir.pane());
  t.start_program(dir.pelko({"missing.txt", "out.txt"}, "", "<&- >&- 2>&-"));
  ASSERT_EQ(t.wait_exit(), 1);
  termtest::Screen s = t.screen();
  EXPECT_EQ(rtrim(interior(s, 1)), "  File: missing.txt");
  EXPECT_EQ(rtrim(interior(s, 2)), "  Not found in current directory.");
  EXPECT_FALSE(fs::exists(dir.path("out.txt")));
  EXPECT_TRUE(t.cursor().visible);
}

// A pane of 20x5 cannot hold the window: the messages are plain lines on
// standard error, which is the pane, and nothing else is drawn.
struct SmallPane {
  const char *name;
  std::vector<std::string> args;
  std::string lines;
  bool copies;
  int status;
};
void PrintTo(const SmallPane &c, std::ostream *os) { *os << c.name; }

class InASmallPane : public testing::TestWithParam<SmallPane> {};

TEST_P(InASmallPane, PlainLinesOnStandardError) {
  const SmallPane &c = GetParam();
  RunDir dir;
  termtest::Tmux t(dir.pane(20, 5));
  write_file(dir.path("IN.TXT"), kText);
  t.start_program(dir.pelko(c.args));
  ASSERT_EQ(t.wait_exit(), c.status);
  termtest::Screen s = t.screen();
  EXPECT_EQ(pane_lines(t), c.lines);
  EXPECT_TRUE(all_plain(s)) << t.capture(true);
  EXPECT_TRUE(t.cursor().visible);
  if (c.copies) {
    EXPECT_TRUE(same_bytes(read_file(dir.path("OUT.TXT")), cleaned(kText)));
  } else {
    EXPECT_FALSE(fs::exists(dir.path("OUT.TXT")));
  }
  EXPECT_EQ(read_file(dir.path("IN.TXT")), kText);
}

INSTANTIATE_TEST_SUITE_P(
    Command, InASmallPane,
    testing::Values(
        SmallPane{"copy", {"IN.TXT", "OUT.TXT"}, "  Reading File: IN.TXT\n  Writing File: out.txt", true, 0},
        SmallPane{"missing_input",
                  {"MISSING.TXT", "OUT.TXT"},
                  "  File: missing.txt\n  Not found in current directory.",
                  false,
                  1},
        SmallPane{"usage", {"IN.TXT"}, "  Syntax:\n  pelko <infile> <outfile>", false, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// A hang-up in the middle of a copy from a FIFO: pelko ends by the signal,
// says so, the cursor is back, and every line read is in the output.
enum class HangUp { signal_in_pane, pane_closed, signal_without_terminal };
struct HangUpCase {
  const char *name;
  HangUp how;
};
void PrintTo(const HangUpCase &c, std::ostream *os) { *os << c.name; }

class HungUp : public testing::TestWithParam<HangUpCase> {};

TEST_P(HungUp, KeepsEveryLineRead) {
  const HangUpCase &c = GetParam();
  // Fewer lines than the output's buffer holds: only the end of the run can
  // bring them into the file.
  const std::string sent = lines(1, 500);
  if (c.how == HangUp::signal_without_terminal) {
    RunDir dir;
    ASSERT_EQ(mkfifo(dir.path("in.fifo").c_str(), 0644), 0);
    Fd feed(open(dir.path("in.fifo").c_str(), O_RDWR | O_CLOEXEC));
    Process p({PELKO_BIN, dir.path("in.fifo"), dir.path("out.txt")}, dir.path("err"), dir.env());
    ASSERT_TRUE(write_all(feed.get(), sent));
    ASSERT_TRUE(wait_until([&] { return waiting_for_input(p.pid(), feed.get()); }));
    ASSERT_EQ(kill(p.pid(), SIGHUP), 0);
    std::optional<Ended> e = p.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->status, 128 + SIGHUP);
    EXPECT_EQ(read_file(dir.path("err")), copied(dir.path("in.fifo"), dir.path("out.txt")) + "  Interrupted.\n");
    EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(sent)));
    return;
  }

  RunDir dir;
  FedCopy copy(dir, dir.pane());
  ASSERT_TRUE(copy.start());
  termtest::Tmux &t = copy.tmux();
  ASSERT_FALSE(t.cursor().visible);
  ASSERT_TRUE(copy.feed(sent));
  if (c.how == HangUp::signal_in_pane) {
    ASSERT_EQ(kill(copy.pid(), SIGHUP), 0);
    EXPECT_EQ(t.wait_exit(), 128 + SIGHUP);
    termtest::Cursor cur = t.cursor();
    EXPECT_TRUE(cur.visible);
    EXPECT_FALSE(cur.alternate);
    EXPECT_EQ(cur.x, 0);
    EXPECT_EQ(cur.y, kFinalRow);
    termtest::Screen s = t.screen();
    EXPECT_EQ(rtrim(interior(s, 1)), "  Reading File: in.fifo");
    EXPECT_EQ(rtrim(interior(s, 2)), "  Writing File: out.txt");
    EXPECT_TRUE(frame_intact(s, {.bottom = " Interrupted ", .colours = FrameColours{{9, 1, false}, {15, 1, false}}}));
  } else {
    // The terminal goes away: tmux closes the pane's pty, and the kernel
    // hangs up pelko's session.
    t.tmux({"kill-session", "-t", "main"});
    EXPECT_TRUE(ended(copy.pid())) << "pelko still runs after the hang-up";
  }
  EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(sent)));
}

INSTANTIATE_TEST_SUITE_P(Command, HungUp,
                         testing::Values(HangUpCase{"sighup_in_a_pane", HangUp::signal_in_pane},
                                         HangUpCase{"pane_closed", HangUp::pane_closed},
                                         HangUpCase{"sighup_without_terminal", HangUp::signal_without_terminal}),
                         [](const auto &info) { return std::string(info.param.name); });

// Signals ignored by whoever starts pelko (nohup, a script's background
// job) stay ignored: the copy goes on to the end.
TEST(Command, SignalsIgnoredAtStartStayIgnored) {
  const std::string sent = lines(1, 500);
  RunDir dir;
  ASSERT_EQ(mkfifo(dir.path("in.fifo").c_str(), 0644), 0);
  Fd feed(open(dir.path("in.fifo").c_str(), O_RDWR | O_CLOEXEC));
  Process p({PELKO_BIN, dir.path("in.fifo"), dir.path("out.txt")}, dir.path("err"), dir.env(), {SIGHUP, SIGINT});
  ASSERT_TRUE(write_all(feed.get(), sent));
  ASSERT_TRUE(wait_until([&] { return waiting_for_input(p.pid(), feed.get()); }));
  ASSERT_EQ(kill(p.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(p.pid(), SIGINT), 0);
  ASSERT_TRUE(write_all(feed.get(), sent));
  feed.reset();  // the end of the input
  std::optional<Ended> e = p.wait();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->status, 0);
  EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(sent + sent)));
}

// A signal while pelko waits for the other end of a FIFO, without a
// terminal: pelko ends by the signal, whatever it waits in, and says so in
// its last line. Nothing reads the output FIFO while pelko writes to it, so
// what the FIFO holds at the end is what pelko had written: a beginning of
// the whole copy, made of whole lines.
enum class Wait { writing, opening_output, opening_input };
struct Blocked {
  const char *name;
  Wait where;
  int sig;
};
void PrintTo(const Blocked &c, std::ostream *os) { *os << c.name; }

class SignalledWhileWaiting : public testing::TestWithParam<Blocked> {};

TEST_P(SignalledWhileWaiting, EndsByTheSignal) {
  const Blocked &c = GetParam();
  RunDir dir;
  const std::string input = lines64(0, 65536);  // 4 MiB
  write_file(dir.path("in.txt"), input);
  std::optional<OutputFifo> out;
  std::vector<std::string> argv = {PELKO_BIN, dir.path("in.txt"), dir.path("out.fifo")};
  long call = SYS_openat;
  switch (c.where) {
    case Wait::writing:
      out.emplace(dir.path("out.fifo"));
      call = SYS_write;
      break;
    case Wait::opening_output:
      ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0644), 0);
      break;
    case Wait::opening_input:
      ASSERT_EQ(mkfifo(dir.path("in.fifo").c_str(), 0644), 0);
      argv = {PELKO_BIN, dir.path("in.fifo"), dir.path("out.txt")};
      break;
  }
  Process p(argv, dir.path("err"), dir.env());
  ASSERT_TRUE(wait_until([&] { return sleeps_in(p.pid(), call); }));
  const std::set<std::string> before = dir.listing();
  ASSERT_EQ(kill(p.pid(), c.sig), 0);
  std::optional<Ended> e = p.wait(30s);
  ASSERT_TRUE(e.has_value()) << "pelko still waits after the signal";
  EXPECT_EQ(e->status, 128 + c.sig);
  EXPECT_EQ(dir.listing(), before);
  const std::string err = read_file(dir.path("err"));
  EXPECT_TRUE(err.ends_with("\n  Interrupted.\n") || err == "  Interrupted.\n") << err;
  if (out) {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(out->fd(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    const std::string full = cleaned(input);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), full.size());
    EXPECT_TRUE(same_bytes(got, full.substr(0, got.size())));
    EXPECT_TRUE(got.ends_with("\r\n")) << "the output ends inside a line";
  }
}

INSTANTIATE_TEST_SUITE_P(Command, SignalledWhileWaiting,
                         testing::Values(Blocked{"sigint_while_writing", Wait::writing, SIGINT},
                                         Blocked{"sigterm_while_writing", Wait::writing, SIGTERM},
                                         Blocked{"sighup_while_writing", Wait::writing, SIGHUP},
                                         // Sent by another process, SIGXFSZ is a signal like the others.
                                         Blocked{"sigxfsz_while_writing", Wait::writing, SIGXFSZ},
                                         Blocked{"sigint_while_opening_the_output", Wait::opening_output, SIGINT},
                                         Blocked{"sigterm_while_opening_the_output", Wait::opening_output, SIGTERM},
                                         Blocked{"sighup_while_opening_the_output", Wait::opening_output, SIGHUP},
                                         Blocked{"sigint_while_opening_the_input", Wait::opening_input, SIGINT},
                                         Blocked{"sigterm_while_opening_the_input", Wait::opening_input, SIGTERM},
                                         Blocked{"sighup_while_opening_the_input", Wait::opening_input, SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files the user may not read or write. Root may read and write anything, so
// when the tests run as root pelko runs as nobody (65534) through setpriv;
// the files it must be refused then belong to nobody, so that only their
// modes stand in the way.

constexpr uid_t kNobody = 65534;

struct Refusal {
  const char *name;
  std::function<void(const RunDir &)> make;  // besides in.txt, readable by all
  std::string in, out;                       // names in the run's directory
  std::string message;                       // the lines after "  File: <name>"
  bool reads;                                // "  Reading File:" comes first
};
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

void own(const RunDir &dir, const std::string &name, mode_t mode) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path(name).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(dir.path(name).c_str(), mode), 0);
}

const Refusal kRefusals[] = {
    {"unreadable_input",
     [](const RunDir &dir) {
       write_file(dir.path("secret.txt"), "private\n");
       own(dir, "secret.txt", 0);
     },
     "secret.txt", "out.txt", "Not found in current directory.", false},
    {"input_in_a_directory_that_cannot_be_searched",
     [](const RunDir &dir) {
       fs::create_directory(dir.path("locked"));
       write_file(dir.path("locked/in.txt"), "private\n");
       own(dir, "locked", 0600);
     },
     "locked/in.txt", "out.txt", "Not found in current directory.", false},
    {"output_in_an_unwritable_directory",
     [](const RunDir &dir) {
       fs::create_directory(dir.path("ro"));
       own(dir, "ro", 0555);
     },
     "in.txt", "ro/out.txt", "Cannot be created.", true},
    {"output_read_only",
     [](const RunDir &dir) {
       write_file(dir.path("out.txt"), "untouched\n");
       own(dir, "out.txt", 0444);
     },
     "in.txt", "out.txt", "Cannot be created.", true},
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, LeavesTheFilesAlone) {
  const Refusal &c = GetParam();
  RunDir dir;
  write_file(dir.path("in.txt"), kText);
  c.make(dir);
  if (HasFatalFailure()) return;
  std::vector<std::string> argv;
  std::string bin = PELKO_BIN;
  if (geteuid() == 0) {
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is needed to drop root";
    // A copy that nobody may run, wherever the build directory is.
    bin = dir.path("pelko");
    fs::copy_file(PELKO_BIN, bin);
    fs::permissions(bin, fs::perms(0755));
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(bin);
  argv.push_back(dir.path(c.in));
  argv.push_back(dir.path(c.out));
  const std::set<std::string> before = dir.listing();
  const std::string out_before = read_file(dir.path(c.out));

  termtest::RunResult r = run_in(dir, argv);
  EXPECT_EQ(r.status, 1);
  std::string named = c.reads ? c.out : c.in;
  std::string want = "  File: " + lower(dir.path(named)) + "\n  " + c.message + "\n";
  if (c.reads) want = "  Reading File: " + dir.path(c.in) + "\n" + want;
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(dir.listing(), before) << "a file was made or removed";
  termtest::run({"chmod", "-R", "u+rwx", dir.root().string()});
  EXPECT_EQ(read_file(dir.path(c.out)), out_before);
}

INSTANTIATE_TEST_SUITE_P(Command, Refused, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Valgrind (label "valgrind"): the command's runs show no leak and no
// invalid access. ALSA keeps its parsed configuration in a global tree that
// valgrind counts as "possibly lost"; only definite and indirect leaks and
// memory errors count.

std::optional<std::string> valgrind_path() {
  for (const char *dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/valgrind";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

std::vector<std::string> under_valgrind(const std::string &valgrind, const std::string &log) {
  return {valgrind,
          "--leak-check=full",
          "--errors-for-leak-kinds=definite,indirect",
          "--error-exitcode=99",
          "--show-possibly-lost=no",
          "--log-file=" + log};
}

// Definite and indirect leaks count as errors here, so one line says it all.
testing::AssertionResult clean_log(const std::string &log) {
  std::string text = read_file(log);
  if (text.find("ERROR SUMMARY: 0 errors") == std::string::npos) return testing::AssertionFailure() << text;
  return testing::AssertionSuccess();
}

struct Checked {
  const char *name;
  std::vector<std::string> args;  // with IN for the input, OUT for the output
  int status;
  std::string bin = PELKO_BIN;
  std::vector<std::pair<std::string, std::string>> env = {};
};
void PrintTo(const Checked &c, std::ostream *os) { *os << c.name; }

const Checked kChecked[] = {
    {"success", {"IN", "OUT"}, 0},
    {"missing_input", {"MISSING", "OUT"}, 1},
    {"output_cannot_be_created", {"IN", "NO/SUCH/DIR"}, 1},
    {"write_error", {"IN", "/dev/full"}, 1},
    {"read_error", {"IN", "OUT"}, 1, PELKO_FAULTS_BIN, {{"PELKO_FAIL_READ_AFTER", "100000"}}},
    {"usage", {}, 2},
    {"one_argument", {"IN"}, 2},
};

class Valgrind : public testing::TestWithParam<Checked> {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "valgrind cannot run a sanitized build";
    valgrind_ = valgrind_path();
    if (!valgrind_) GTEST_SKIP() << "valgrind is not installed";
  }
  std::optional<std::string> valgrind_;
};

// Many lines, so that the copy goes through several buffers.
std::string many_lines() { return lines64(0, 20000); }

std::vector<std::string> with_files(const std::vector<std::string> &args, const std::string &in, const std::string &out,
                                    const std::string &missing) {
  std::vector<std::string> v;
  for (const auto &a : args) v.push_back(a == "IN" ? in : a == "OUT" ? out : a == "MISSING" ? missing : a);
  return v;
}

TEST_P(Valgrind, PlainRun) {
  const Checked &c = GetParam();
  RunDir dir;
  const std::string input = many_lines();
  write_file(dir.path("in.txt"), input);
  std::vector<std::string> argv = under_valgrind(*valgrind_, dir.path("vg.log"));
  argv.push_back(c.bin);
  for (auto &a : with_files(c.args, dir.path("in.txt"), dir.path("out.txt"), dir.path("missing.txt")))
    argv.push_back(a == "NO/SUCH/DIR" ? dir.path("no/such/out.txt") : a);
  termtest::RunResult r = run_in(dir, argv, c.env);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(clean_log(dir.path("vg.log")));
  if (std::string(c.name) == "success") {
    EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(input)));
  }
}

TEST_P(Valgrind, InAPane) {
  const Checked &c = GetParam();
  RunDir dir;
  termtest::Tmux t(dir.pane());
  const std::string input = many_lines();
  write_file(dir.path("in.txt"), input);
  std::vector<std::string> argv = under_valgrind(*valgrind_, dir.path("vg.log"));
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  args.push_back(c.bin);
  for (auto &a : with_files(c.args, "in.txt", "out.txt", "missing.txt"))
    args.push_back(a == "NO/SUCH/DIR" ? "no/such/out.txt" : a);
  std::string exports;
  for (auto &[name, value] : c.env) exports += "export " + name + "=" + value + "\n";
  t.start_program(dir.pelko(args, exports, "", *valgrind_));
  auto status = t.wait_exit(120000ms);
  ASSERT_TRUE(status.has_value()) << t.capture(false);
  EXPECT_EQ(*status, c.status);
  EXPECT_TRUE(clean_log(dir.path("vg.log")));
  EXPECT_TRUE(t.cursor().visible);
  if (std::string(c.name) == "success") {
    EXPECT_TRUE(same_bytes(read_file(dir.path("out.txt")), cleaned(input)));
  }
}

INSTANTIATE_TEST_SUITE_P(Command, Valgrind, testing::ValuesIn(kChecked),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
