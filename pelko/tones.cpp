// Speaker tones over ALSA. Each tone is a square wave written to the
// "default" PCM; its length comes from an emulated BIOS tick clock, never
// from how fast the device takes samples, so a device that swallows samples
// at once (a file, the null sink) records exactly what a speaker would play.
//
// Time is kept on a virtual timeline in nanoseconds of local wall-clock time
// since the epoch: a tone starts where the previous queued one ends, or now
// when nothing is queued, and ends on a tick boundary. The sample count of a
// stream is derived from the timeline, so rounding never accumulates.
//
// The layer is not thread-safe: the command sounds tones from one thread.
#include "tones.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace tones {
namespace {

using ns_t = std::int64_t;

constexpr ns_t kSecond = 1000000000;
constexpr ns_t kDay = 86400 * kSecond;
constexpr std::int64_t kPitHz = 1193182;    // the timer chip's input clock
constexpr std::int64_t kTickCount = 65536;  // PIT counts per BIOS tick
constexpr unsigned kRate = 48000;
constexpr unsigned kLatencyUs = 100000;  // device buffer, about two ticks
constexpr std::int16_t kLevel = 6000;    // about a fifth of full scale
constexpr int kMaxFailures = 8;          // write errors in a row

struct State {
  snd_pcm_t *pcm = nullptr;
  bool quiet = false;        // the ALSA error handler is installed
  bool registered = false;   // finish is registered with atexit
  bool dead = false;         // no device: tones ring the bell instead
  bool rung = false;         // the bell has rung in this process
  ns_t offset = 0;           // wall clock minus CLOCK_MONOTONIC, local time
  ns_t end = INT64_MIN;      // end of the last queued tone
  ns_t origin = 0;           // timeline position of the stream's first frame
  std::uint64_t frames = 0;  // frames queued since origin
  std::uint32_t phase = 0;   // square-wave phase, a full turn is 2^32
};

State st;

void no_messages(const char *, int, const char *, int, const char *, ...) {}

ns_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ns_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Ties the timeline to the local wall clock. Done whenever a stream starts
// afresh, so clock steps and daylight-saving changes between beeps are
// picked up while a running stream keeps a steady time base.
void anchor() {
  timespec rt{};
  clock_gettime(CLOCK_REALTIME, &rt);
  ns_t mono = monotonic_ns();
  tm local{};
  time_t secs = rt.tv_sec;
  long gmtoff = localtime_r(&secs, &local) ? local.tm_gmtoff : 0;
  st.offset = (ns_t(rt.tv_sec) + gmtoff) * kSecond + rt.tv_nsec - mono;
}

ns_t now() { return monotonic_ns() + st.offset; }

// Start of tick n of a day, in nanoseconds since midnight: the first
// instant at which floor(t * kPitHz / kTickCount) reaches n.
ns_t tick_start(std::int64_t n) {
  std::int64_t whole = n * kTickCount / kPitHz;
  std::int64_t rest = n * kTickCount % kPitHz;
  return whole * kSecond + (rest * kSecond + kPitHz - 1) / kPitHz;
}

// The tick counter at s nanoseconds since midnight.
std::int64_t tick_at(ns_t s) {
  std::int64_t a = s / kSecond * kPitHz;
  std::int64_t num = a % kTickCount * kSecond + s % kSecond * kPitHz;
  return a / kTickCount + num / (kTickCount * kSecond);
}

// The instant at which the tick counter has advanced k times past t. The
// counter restarts at midnight, which cuts the day's last tick short.
ns_t advance(ns_t t, unsigned k) {
  static const std::int64_t last = tick_at(kDay - 1);
  while (k > 0) {
    ns_t day = t >= 0 ? t / kDay : (t - kDay + 1) / kDay;
    ns_t midnight = day * kDay;
    std::int64_t n = tick_at(t - midnight);
    std::int64_t left = last - n;  // boundaries before the next midnight
    if (k <= left) return midnight + tick_start(n + k);
    k -= unsigned(left) + 1;
    t = midnight + kDay;
  }
  return t;
}

// Frames of the stream up to timeline position t.
std::uint64_t frames_to(ns_t t) {
  ns_t d = t - st.origin;
  return std::uint64_t(d / kSecond) * kRate + std::uint64_t(d % kSecond) * kRate / kSecond;
}

void ring_bell() {
  if (st.rung) return;
  st.rung = true;
  int fd;
  do fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  ssize_t r;
  do r = write(fd, "\a", 1);
  while (r < 0 && errno == EINTR);
  close(fd);
}

void lose_device() {
  if (st.pcm) snd_pcm_close(st.pcm);
  st.pcm = nullptr;
  st.dead = true;
  ring_bell();
}

// Opens the device. Non-blocking open so that a busy or absent card fails
// at once instead of waiting; playback itself then blocks.
bool open_device() {
  snd_pcm_t *h = nullptr;
  if (snd_pcm_open(&h, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  if (snd_pcm_nonblock(h, 0) < 0 ||
      snd_pcm_set_params(h, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, kLatencyUs) < 0) {
    snd_pcm_close(h);
    return false;
  }
  st.pcm = h;
  return true;
}

// Writes all of buf, recovering from underruns, suspends and signals.
// Interrupted calls are retried: each retry blocks again, so a stream of
// signals slows nothing down. Other errors give up after a few in a row.
bool write_all(const std::int16_t *buf, snd_pcm_uframes_t n) {
  int failures = 0;
  while (n > 0) {
    snd_pcm_sframes_t w = snd_pcm_writei(st.pcm, buf, n);
    if (w >= 0) {
      buf += w;
      n -= snd_pcm_uframes_t(w);
      failures = 0;
      continue;
    }
    if (w != -EINTR && ++failures > kMaxFailures) return false;
    if (w == -EAGAIN) {
      snd_pcm_wait(st.pcm, 100);
      continue;
    }
    if (snd_pcm_recover(st.pcm, int(w), 1) < 0) return false;
  }
  return true;
}

// Queues count frames of a square wave at hz; above half the sample rate
// the wave cannot be represented and the time passes in silence.
bool play(double hz, std::uint64_t count) {
  std::uint32_t step = 0;
  bool audible = hz < kRate / 2.0;
  if (audible) step = std::uint32_t(hz / kRate * 4294967296.0 + 0.5);
  if (count == 0) return true;
  std::int16_t buf[1024];
  while (count > 0) {
    snd_pcm_uframes_t n = count < 1024 ? snd_pcm_uframes_t(count) : 1024;
    for (snd_pcm_uframes_t i = 0; i < n; ++i) {
      buf[i] = !audible ? 0 : (st.phase & 0x80000000u) ? -kLevel : kLevel;
      st.phase += step;
    }
    if (!write_all(buf, n)) return false;
    count -= n;
  }
  // Start playback now rather than when the buffer first fills, so that a
  // short beep is heard at once.
  if (snd_pcm_state(st.pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(st.pcm);
  return true;
}

}  // namespace

void tone(unsigned divisor, unsigned ticks) {
  if (ticks == 0) return;  // no time passes, so there is nothing to sound
  if (!st.quiet) {
    snd_lib_error_set_handler(no_messages);
    st.quiet = true;
  }
  if (!st.registered) {
    std::atexit(finish);
    st.registered = true;
  }
  if (!st.pcm && !st.dead && !open_device()) st.dead = true;
  if (st.dead) {
    ring_bell();
    return;
  }

  // The timer chip counts divisor 0 as 65536.
  double hz = double(kPitHz) / (divisor ? divisor : 65536);
  ns_t start = now();
  if (start >= st.end) {
    // Nothing queued: a new stream begins now.
    anchor();
    start = now();
    st.origin = start;
    st.frames = 0;
  } else {
    start = st.end;
  }
  ns_t stop = advance(start, ticks);
  std::uint64_t target = frames_to(stop);
  if (!play(hz, target - st.frames)) {
    lose_device();
    return;
  }
  st.frames = target;
  st.end = stop;
}

void finish() {
  if (!st.pcm) return;
  // A drain cut short by a signal is resumed; the rest of the stream is
  // at most the buffer's latency, so the loop ends soon whatever happens.
  for (int i = 0; i < 100 && snd_pcm_drain(st.pcm) == -EINTR; ++i) {
  }
  snd_pcm_close(st.pcm);
  st.pcm = nullptr;
  st.end = INT64_MIN;
}

}  // namespace tones
