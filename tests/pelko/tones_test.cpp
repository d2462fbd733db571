// Tests of the speaker-tone layer. Each run sounds tones in a child process
// that gets its own ALSA configuration (set before its first ALSA call), its
// own pseudo-terminal as controlling terminal and files for its standard
// output and error. A recording run points the default PCM at the file
// plugin over the null sink, which takes samples as fast as they come, so
// the recording shows the samples the layer computed from the tick clock.
#include "tones.h"

#include <gtest/gtest.h>

#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using harness::TempDir;
using harness::write_all;

constexpr double kPitHz = 1193182.0;
constexpr double kTick = 65536.0 / kPitHz;  // seconds
constexpr double kSlack = 0.002;            // seconds
constexpr char kSystemConfig[] = "/usr/share/alsa/alsa.conf";
constexpr char kMarker[] = "\x01end-of-run\x01";

struct Tone {
  unsigned divisor, ticks;
};

// The command's error sound: seven one-tick tones rising in pitch.
const std::vector<Tone> kErrorSound = {{8000, 1}, {7500, 1}, {7000, 1}, {6500, 1}, {6000, 1}, {5500, 1}, {5000, 1}};

double hz_of(unsigned divisor) { return kPitHz / divisor; }

std::int64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Seconds since local midnight at a CLOCK_REALTIME instant.
double since_midnight(std::int64_t ns) {
  time_t secs = ns / 1000000000;
  tm local{};
  localtime_r(&secs, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(ns % 1000000000) / 1e9;
}

std::string printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// What the child measured around its calls.
struct Report {
  std::int64_t before_ns = 0;       // CLOCK_REALTIME before the first tone
  std::int64_t after_first_ns = 0;  // ... and when the first tone returned
  std::int64_t elapsed_ns = 0;      // time spent in all the calls
  int signals = 0;                  // SIGALRMs caught meanwhile
};

struct Outcome {
  bool finished = false;  // exited on its own within the sanity bound
  int status = 0;
  Report report;
  std::string out, err, tty;
};

volatile sig_atomic_t g_signals = 0;
void count_signal(int) { g_signals = g_signals + 1; }

// Body of the child: never returns. It leaves through exit() so that the
// layer's atexit handler drains and closes the device.
[[noreturn]] void child(const fs::path &dir, const char *tty_name, int report_fd, const std::vector<Tone> &tones,
                        bool signals) {
  if (setsid() < 0) _exit(101);
  if (tty_name) {
    int fd = open(tty_name, O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) < 0) _exit(102);
    close(fd);
  }
  int in = open("/dev/null", O_RDONLY);
  int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(103);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(104);
  std::string path = std::string(kSystemConfig) + ":" + (dir / "asound.conf").string();
  if (setenv("ALSA_CONFIG_PATH", path.c_str(), 1) < 0) _exit(105);

  if (signals) {
    // A handler without SA_RESTART and a timer firing every 50 us, left
    // running through exit so that draining sees it too.
    struct sigaction sa {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    itimerval every{{0, 50}, {0, 50}};
    if (sigaction(SIGALRM, &sa, nullptr) < 0 || setitimer(ITIMER_REAL, &every, nullptr) < 0) _exit(106);
  }

  Report report;
  std::int64_t start = monotonic_ns();
  report.before_ns = realtime_ns();
  for (size_t i = 0; i < tones.size(); ++i) {
    tones::tone(tones[i].divisor, tones[i].ticks);
    if (i == 0) report.after_first_ns = realtime_ns();
  }
  report.elapsed_ns = monotonic_ns() - start;
  report.signals = g_signals;
  if (!write_all(report_fd, std::string_view(reinterpret_cast<const char *>(&report), sizeof report))) _exit(107);
  close(report_fd);
  std::exit(0);
}

// Sounds tones in a child with the given ALSA configuration. With a
// terminal, the child runs on a fresh pseudo-terminal and everything that
// reached it is returned.
Outcome run_child(const fs::path &dir, const std::string &config, const std::vector<Tone> &tones, bool with_tty,
                  bool signals) {
  Outcome outcome;
  std::ofstream(dir / "asound.conf") << config << "\n";

  int master = -1, keeper = -1;
  std::string tty_name;
  if (with_tty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return outcome;
    }
    tty_name = ptsname(master);
    // The test's own end of the slave keeps the terminal alive after the
    // child exits and carries the marker that ends the read below.
    keeper = open(tty_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (keeper < 0 || tcgetattr(keeper, &raw) < 0) {
      ADD_FAILURE() << "cannot open " << tty_name;
      return outcome;
    }
    cfmakeraw(&raw);
    tcsetattr(keeper, TCSANOW, &raw);
  }
  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcome;
  }

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(report_pipe[0]);
    if (master >= 0) close(master);
    if (keeper >= 0) close(keeper);
    child(dir, with_tty ? tty_name.c_str() : nullptr, report_pipe[1], tones, signals);
  }
  close(report_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(report_pipe[0]);
    return outcome;
  }

  // A sanity bound only: a run takes well under a second.
  std::int64_t deadline = monotonic_ns() + 60 * std::int64_t(1000000000);
  for (;;) {
    pid_t done = waitpid(pid, &outcome.status, WNOHANG);
    if (done == pid) {
      outcome.finished = true;
      break;
    }
    if (monotonic_ns() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &outcome.status, 0);
      break;
    }
    usleep(5000);
  }

  Report report;
  if (read(report_pipe[0], &report, sizeof report) == ssize_t(sizeof report)) outcome.report = report;
  close(report_pipe[0]);
  outcome.out = harness::read_file(dir / "stdout");
  outcome.err = harness::read_file(dir / "stderr");

  if (with_tty) {
    // Output written to the slave reaches the master in order, so whatever
    // the child wrote comes before the marker.
    write_all(keeper, std::string_view(kMarker, sizeof kMarker - 1));
    std::string got;
    while (got.size() < sizeof kMarker - 1 ||
           got.compare(got.size() - (sizeof kMarker - 1), std::string::npos, kMarker) != 0) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) {
        ADD_FAILURE() << "terminal output ended without the marker: " << printable(got);
        break;
      }
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    if (got.size() >= sizeof kMarker - 1) got.resize(got.size() - (sizeof kMarker - 1));
    outcome.tty = got;
    close(keeper);
    close(master);
  }
  return outcome;
}

struct Wav {
  unsigned format = 0, channels = 0, rate = 0, bits = 0;
  bool sizes_match = false;  // RIFF and data lengths agree with the file
  std::vector<std::int16_t> samples;
};

std::uint32_t le32(const std::string &b, size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
unsigned le16(const std::string &b, size_t at) {
  return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8;
}

std::optional<Wav> parse_wav(const std::string &b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Wav wav;
  bool riff_ok = le32(b, 4) == b.size() - 8;
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    std::uint32_t size = le32(b, at + 4);
    size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
      wav.format = le16(b, body);
      wav.channels = le16(b, body + 2);
      wav.rate = le32(b, body + 4);
      wav.bits = le16(b, body + 14);
    } else if (id == "data") {
      wav.sizes_match = riff_ok && body + size == b.size();
      size_t end = std::min<size_t>(b.size(), body + size);
      for (size_t i = body; i + 1 < end; i += 2) wav.samples.push_back(std::int16_t(le16(b, i)));
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// Lengths of the runs between sign changes, in samples.
std::vector<long> run_lengths(const std::vector<std::int16_t> &s) {
  std::vector<long> runs;
  long begin = 0, n = long(s.size());
  for (long i = 1; i <= n; ++i) {
    if (i == n || (s[size_t(i)] > 0) != (s[size_t(i - 1)] > 0)) {
      runs.push_back(i - begin);
      begin = i;
    }
  }
  return runs;
}

// A tone found in a recording: its pitch in cycles a sample (0 for a tone
// too short to measure, which only the first may be) and its span in samples.
struct Heard {
  double pitch = 0;
  double start = 0, end = 0;
};

// Splits a square-wave recording into tones by the lengths of its runs
// between sign changes. Within a tone, successive half periods differ by at
// most one sample; a change of pitch shows as a jump. A tone is a group of at
// least four such runs; its pitch comes from the runs inside the group,
// since its first and last run may straddle a change.
//
// The wave keeps its phase across a change, so a stretch of m runs of total
// length D that holds a change splits into x samples at half period hA and
// D - x at hB with x / hA + (D - x) / hB = m; that places the change to
// within a fraction of a millisecond. When one tone fewer than the count
// expected is found, the first is taken to be too short to form a group (it
// may be a few samples or none) and its half period to be first_half.
std::vector<Heard> split_tones(const std::vector<std::int16_t> &s, size_t expected, double first_half) {
  struct Run {
    long start, len;
  };
  std::vector<Run> runs;
  long n = 0;
  for (long len : run_lengths(s)) {
    runs.push_back({n, len});
    n += len;
  }
  struct Group {
    size_t first, last;
    double half;
  };
  std::vector<Group> groups;
  size_t first = 0;
  for (size_t i = 1; i <= runs.size(); ++i) {
    if (i < runs.size() && std::labs(runs[i].len - runs[i - 1].len) <= 2) continue;
    if (i - first >= 4) {
      double sum = 0;
      for (size_t k = first + 1; k + 1 < i; ++k) sum += double(runs[k].len);
      groups.push_back({first, i - 1, sum / double(i - first - 2)});
    }
    first = i;
  }

  std::vector<Heard> tones;
  if (groups.empty()) return tones;
  const bool short_first = groups.size() + 1 == expected;
  if (short_first) tones.push_back({});
  for (const Group &g : groups) tones.push_back({0.5 / g.half, 0, 0});
  tones.back().end = double(n);

  for (size_t g = 0; g < groups.size(); ++g) {
    const Group &b = groups[g];
    const Group *a = g > 0 ? &groups[g - 1] : nullptr;
    if (!a && !short_first) continue;  // the first tone starts the recording
    double p1 = a ? double(runs[a->last].start) : 0.0;
    double p2 = double(runs[b.first].start + runs[b.first].len);
    double m = double(b.first - (a ? a->last : 0) + 1);
    double ha = a ? a->half : first_half, hb = b.half;
    double d = p2 - p1;
    double rate_gap = 1.0 / ha - 1.0 / hb;
    double x = std::abs(rate_gap) < 1e-9 ? d / 2 : (m - d / hb) / rate_gap;
    double change = p1 + std::clamp(x, 0.0, d);
    size_t k = g + (short_first ? 1 : 0);
    tones[k - 1].end = change;
    tones[k].start = change;
  }
  return tones;
}

// ---------------------------------------------------------------------------

struct Recording {
  const char *name;
  std::vector<Tone> tones;
  bool signals;
};
void PrintTo(const Recording &c, std::ostream *os) { *os << c.name; }

class RecordedTones : public testing::TestWithParam<Recording> {};

TEST_P(RecordedTones, MatchTheTickClock) {
  const Recording &c = GetParam();
  TempDir dir("tones-test");
  fs::path wav_path = dir.path() / "out.wav";
  std::string config =
      "pcm.!default { type file; slave.pcm { type null }; file \"" + wav_path.string() + "\"; format \"wav\" }";
  Outcome run = run_child(dir.path(), config, c.tones, true, c.signals);

  ASSERT_TRUE(run.finished) << "the child hung";
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "child status " << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(printable(run.tty), "") << "the bell rang although the device works";

  std::optional<Wav> wav = parse_wav(harness::read_file(wav_path));
  ASSERT_TRUE(wav) << "no WAV recording at " << wav_path;
  EXPECT_TRUE(wav->sizes_match) << "WAV header not finalised: the device was not closed at exit";
  ASSERT_EQ(wav->format, 1u);
  ASSERT_EQ(wav->channels, 1u);
  ASSERT_EQ(wav->bits, 16u);
  ASSERT_GT(wav->rate, 0u);
  const double rate = wav->rate;
  ASSERT_FALSE(wav->samples.empty());

  int peak = 0;
  for (std::int16_t v : wav->samples) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GE(peak, 32768 / 20) << "too quiet";
  EXPECT_LE(peak, 32768 / 2) << "too loud";

  // No half cycle is shorter than the highest pitch allows or longer than
  // the lowest: a change of pitch never cuts a cycle short (a click). The
  // first run and the last, cut off by the end of the sound, are left out.
  std::vector<long> runs = run_lengths(wav->samples);
  double shortest = 1e9, longest = 0;
  for (const Tone &t : c.tones) {
    shortest = std::min(shortest, rate / (2 * hz_of(t.divisor)));
    longest = std::max(longest, rate / (2 * hz_of(t.divisor)));
  }
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    ASSERT_GE(double(runs[i]), std::floor(shortest) - 1) << "half cycle " << i;
    ASSERT_LE(double(runs[i]), std::ceil(longest) + 1) << "half cycle " << i;
  }

  double first_half = rate / (2 * hz_of(c.tones[0].divisor));
  std::vector<Heard> heard = split_tones(wav->samples, c.tones.size(), first_half);
  ASSERT_EQ(heard.size(), c.tones.size()) << "tones found in the recording";
  unsigned total_ticks = 0;
  for (size_t k = 0; k < heard.size(); ++k) {
    const Tone &want = c.tones[k];
    total_ticks += want.ticks;
    double seconds = (heard[k].end - heard[k].start) / rate;
    double hz = heard[k].pitch * rate;
    SCOPED_TRACE(testing::Message() << "tone " << k << ": " << hz << " Hz for " << seconds * 1000 << " ms");
    if (heard[k].pitch == 0) {
      // Only the first tone may be too short to measure: the rest of the
      // tick it began in can be any fraction of a tick.
      EXPECT_EQ(k, 0u);
      EXPECT_LT(seconds, 6 / (2 * hz_of(want.divisor)));
    } else {
      // Neighbouring pitches of the error sound lie 6 % apart or more, so
      // this also checks that it rises.
      EXPECT_NEAR(hz, hz_of(want.divisor), 0.01 * hz_of(want.divisor));
    }
    if (k == 0) {
      EXPECT_LE(seconds, want.ticks * kTick + kSlack);
      EXPECT_GE(seconds, (want.ticks - 1) * kTick - kSlack);
    } else {
      EXPECT_NEAR(seconds, want.ticks * kTick, kSlack);
    }
  }
  double total = double(wav->samples.size()) / rate;
  EXPECT_LE(total, total_ticks * kTick + kSlack);
  EXPECT_GE(total, (total_ticks - 1) * kTick - kSlack);

  // The first tone began during the first call, so the sound ended in
  // [before + total, after_first + total]; that span must hold a tick
  // boundary of the clock since midnight.
  double lo = since_midnight(run.report.before_ns) + total - 0.001;
  double hi = since_midnight(run.report.after_first_ns) + total + 0.001;
  double boundary = std::ceil(lo / kTick) * kTick;
  EXPECT_TRUE(boundary <= hi || hi >= 86400)
      << "the sound ended between " << lo << " and " << hi
      << " s after midnight, off the tick boundaries; next boundary " << boundary;
  if (c.signals) {
    EXPECT_GT(run.report.signals, 0) << "no signal arrived during the run";
    RecordProperty("signals", run.report.signals);
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, RecordedTones,
                         testing::Values(Recording{"ErrorSound", kErrorSound, false},
                                         Recording{"ErrorSoundUnderSignals", kErrorSound, true},
                                         Recording{"LongerTonesFallingBack", {{5000, 1}, {2500, 3}, {4000, 2}}, false}),
                         [](const testing::TestParamInfo<Recording> &info) { return info.param.name; });

// ---------------------------------------------------------------------------

struct NoDevice {
  const char *name;
  const char *config;  // "OUT" stands for a path in the test's directory
  bool with_tty;
};
void PrintTo(const NoDevice &c, std::ostream *os) { *os << c.name; }

class WithoutDevice : public testing::TestWithParam<NoDevice> {};

TEST_P(WithoutDevice, RingsTheBellOnceAndStaysQuiet) {
  const NoDevice &c = GetParam();
  TempDir dir("tones-test");
  std::string config = c.config;
  if (size_t at = config.find("OUT"); at != std::string::npos)
    config.replace(at, 3, (dir.path() / "missing" / "out.wav").string());
  Outcome run = run_child(dir.path(), config, kErrorSound, c.with_tty, false);

  ASSERT_TRUE(run.finished) << "the child hung";
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "child status " << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  if (c.with_tty) {
    EXPECT_EQ(printable(run.tty), "\\x07");
  }
  // Generous: a missing device must not hold the run up for tone lengths,
  // let alone for a timeout.
  EXPECT_LT(run.report.elapsed_ns, 5 * std::int64_t(1000000000));
}

INSTANTIATE_TEST_SUITE_P(Tones, WithoutDevice,
                         testing::Values(NoDevice{"MissingCard", "pcm.!default { type hw; card 99 }", true},
                                         NoDevice{"UndefinedPcm", "pcm.!default \"no_such_pcm\"", true},
                                         NoDevice{"FailsWhileWriting",
                                                  "pcm.!default { type file; slave.pcm { type null }; file \"OUT\"; "
                                                  "format \"wav\" }",
                                                  true},
                                         NoDevice{"MissingCardNoTerminal", "pcm.!default { type hw; card 99 }", false}),
                         [](const testing::TestParamInfo<NoDevice> &info) { return info.param.name; });

}  // namespace
