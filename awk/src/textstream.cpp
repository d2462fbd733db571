// Text streams over POSIX descriptors, with large buffers: a read fills the
// buffer with a whole chunk of the file, which is then "cooked" at once
// (carriage returns squeezed out, the text cut at a Ctrl-Z), so that reading
// a line is a short scan and a copy.
//
// On a regular file a helper thread makes the system calls a buffer ahead of
// the program: it reads and cooks the next chunk while lines are taken from
// the current one, and writes the last full buffer while the next one fills.
// What the program sees, errors included, comes in the same order as it
// would without the helper; only its waiting goes.
//
// A pipe or FIFO is written in pieces of at most PIPE_BUF bytes that end at
// a line end, which the kernel takes whole or not at all, and a full buffer
// goes out up to its last line end: a signal that stops the writing (see
// text_set_cancel) then leaves only whole lines at the other end.
#include <awk/textstream.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <limits.h>  // PIPE_BUF
#include <pthread.h>
#include <signal.h>
#include <string.h>  // strchrnul
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace awk {

namespace {

// One buffer's worth of system calls: reading a chunk, or writing a buffer.
struct Job {
  char *buf = nullptr;
  std::size_t len = 0;   // reading: the cooked bytes got; writing: the bytes to write
  long long before = 0;  // bytes the stream had moved before this job
  long long moved = 0;   // bytes this job read from or wrote to the file
  bool at_end = false;   // reading: no byte will come any more
  bool lines = false;    // writing to a pipe: in whole lines of at most PIPE_BUF
  int error = 0;
};

void run(int fd, bool writing, Job &j);

// A thread that runs one stream's jobs, one at a time.
class Helper {
 public:
  // False when no thread can be had: the stream then does its own calls.
  bool start(int fd, bool writing) {
    fd_ = fd;
    writing_ = writing;
    // Signals are for the program's thread: the helper blocks them all.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool ok = true;
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error &) {
      ok = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }
  void post(const Job &j) {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = j;
    pending_ = true;
    changed_.notify_all();
  }
  // The result of the job in flight, once it is done.
  Job wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return job_;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  bool in_flight_ = false;  // posted and not yet waited for (the program's side only)

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || quit_; });
      if (!pending_) return;
      Job j = job_;
      lock.unlock();
      run(fd_, writing_, j);
      lock.lock();
      job_ = j;
      pending_ = false;
      changed_.notify_all();
    }
  }
  int fd_ = -1;
  bool writing_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;
  bool pending_ = false;  // a job is posted and not done
  bool quit_ = false;
};

}  // namespace

struct TextStream {
  int fd = -1;
  bool writing = false;
  bool regular = false;  // a regular file: a helper may do the system calls
  bool pipe = false;     // writing to a pipe or FIFO
  bool at_end = false;   // reading: no byte will come any more
  int error = 0;         // errno of the first error
  char *buf = nullptr;
  std::size_t pos = 0, len = 0;  // reading: cooked bytes [pos, len); writing: len queued
  long long moved = 0;           // bytes read from or written to the file (for jobs handed over)
  char *spare = nullptr;         // the helper's buffer
  Helper *helper = nullptr;
};

namespace {

constexpr std::size_t kBufSize = 128 * 1024;
constexpr std::size_t kSlack = 16;  // readable bytes after a buffer: lines are scanned sixteen at a time
constexpr char kCtrlZ = 0x1A;

const volatile std::sig_atomic_t *cancel_flag = nullptr;

// Faults for tests: after this many bytes a read (or write) fails with err.
struct Fault {
  long long after = -1;
  int err = 0;
};
Fault read_fault, write_fault;

// EINTR: retry, unless the program asked signals to stop us.
bool retry_after_signal() { return !(cancel_flag && *cancel_flag); }

// Squeezes every CR out of [p, p + n); returns the new length.
std::size_t drop_cr(char *p, std::size_t n) {
  char *cr = static_cast<char *>(std::memchr(p, '\r', n));
  if (!cr) return n;
  char *out = cr;
  const char *in = cr + 1, *end = p + n;
  while (in < end) {
    const char *next = static_cast<const char *>(std::memchr(in, '\r', end - in));
    const char *stop = next ? next : end;
    std::memmove(out, in, stop - in);
    out += stop - in;
    in = stop + (next ? 1 : 0);
  }
  return out - p;
}

// Reads the next chunk into j.buf and cooks it: stops with some bytes, at
// the end of the input, or at an error.
void read_chunk(int fd, Job &j) {
  for (;;) {
    if (read_fault.after >= 0 && j.before + j.moved >= read_fault.after) {
      j.error = read_fault.err;
      return;
    }
    ssize_t n = ::read(fd, j.buf, kBufSize);
    if (n < 0) {
      if (errno == EINTR && retry_after_signal()) continue;
      j.error = errno;
      return;
    }
    if (n == 0) {
      j.at_end = true;
      return;
    }
    j.moved += n;
    std::size_t got = static_cast<std::size_t>(n);
    if (auto *z = static_cast<char *>(std::memchr(j.buf, kCtrlZ, got))) {
      got = z - j.buf;  // Ctrl-Z ends the text for good
      j.at_end = true;
    }
    j.len = drop_cr(j.buf, got);
    if (j.len > 0 || j.at_end) return;
  }
}

// Writes j.buf[0, j.len) whole, or stops at an error.
void write_buffer(int fd, Job &j) {
  std::size_t done = 0;
  while (done < j.len && j.error == 0) {
    if (write_fault.after >= 0 && j.before + j.moved >= write_fault.after) {
      j.error = write_fault.err;
      break;
    }
    std::size_t want = j.len - done;
    if (j.lines && want > PIPE_BUF) {
      const void *nl = memrchr(j.buf + done, '\n', PIPE_BUF);
      want = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - (j.buf + done)) + 1 : PIPE_BUF;
    }
    ssize_t n = ::write(fd, j.buf + done, want);
    if (n < 0) {
      if (errno == EINTR && retry_after_signal()) continue;
      j.error = errno;
    } else {
      done += static_cast<std::size_t>(n);
      j.moved += n;
      // A write cut short by a signal returns what it wrote; without this
      // the next write would block again, and the signal go unheeded.
      if (done < j.len && !retry_after_signal()) j.error = EINTR;
    }
  }
}

void run(int fd, bool writing, Job &j) {
  if (writing) {
    write_buffer(fd, j);
  } else {
    read_chunk(fd, j);
  }
}

// The helper for f, made on first need; null when none can be had.
Helper *helper_of(TextStream *f) {
  if (f->helper || !f->regular) return f->helper;
  f->spare = static_cast<char *>(mem::alloc(kBufSize + kSlack));
  auto *h = static_cast<Helper *>(mem::alloc(sizeof(Helper)));
  if (f->spare && h) {
    std::memset(f->spare, 0, kBufSize + kSlack);
    new (h) Helper;
    if (h->start(f->fd, f->writing)) {
      f->helper = h;
      return h;
    }
    h->~Helper();
  }
  mem::release(h);
  mem::release(f->spare);
  f->spare = nullptr;
  f->regular = false;  // do without
  return nullptr;
}

// A job on buf for f, from where f stands.
Job job_for(const TextStream *f, char *buf, std::size_t len) {
  Job j;
  j.buf = buf;
  j.len = len;
  j.before = f->moved;
  return j;
}

// Counts a finished job's bytes to f, and keeps the first error.
void absorb(TextStream *f, const Job &j) {
  f->moved += j.moved;
  if (j.error != 0 && f->error == 0) f->error = j.error;
}

// Takes in the result of the helper's job in flight, if any.
Job collect(TextStream *f) {
  Job j;
  if (!f->helper || !f->helper->in_flight_) return j;
  j = f->helper->wait();
  f->helper->in_flight_ = false;
  absorb(f, j);
  return j;
}

void post(TextStream *f, const Job &j) {
  f->helper->post(j);
  f->helper->in_flight_ = true;
}

// Reads the next chunk. False at the end of the input or on an error.
bool fill(TextStream *f) {
  while (!f->at_end && f->error == 0) {
    Job j;
    if (f->helper && f->helper->in_flight_) {
      j = collect(f);  // the chunk read ahead, into the spare buffer
      std::swap(f->buf, f->spare);
    } else {
      j = job_for(f, f->buf, 0);
      read_chunk(f->fd, j);
      absorb(f, j);
    }
    if (j.at_end) f->at_end = true;
    f->pos = 0;
    f->len = j.len;
    // While these lines are taken, the helper reads the next chunk.
    if (!f->at_end && f->error == 0 && helper_of(f)) post(f, job_for(f, f->spare, 0));
    if (f->len > 0) return true;
  }
  return false;
}

// Writes what is queued and waits for it (and for the helper's job).
bool flush_out(TextStream *f) {
  collect(f);
  if (f->error == 0 && f->len > 0) {
    Job j = job_for(f, f->buf, f->len);
    j.lines = f->pipe;
    write_buffer(f->fd, j);
    absorb(f, j);
  }
  f->len = 0;
  return f->error == 0;
}

// Makes room in a full buffer for a pipe: writes it up to its last line end
// and keeps the line begun after it; all of it goes when it holds none.
bool flush_lines(TextStream *f) {
  const void *nl = memrchr(f->buf, '\n', f->len);
  if (!nl) return flush_out(f);
  const std::size_t whole = static_cast<std::size_t>(static_cast<const char *>(nl) - f->buf) + 1;
  const std::size_t rest = f->len - whole;
  f->len = whole;
  const bool ok = flush_out(f);
  if (ok) {
    std::memmove(f->buf, f->buf + whole, rest);
    f->len = rest;
  }
  return ok;
}

// A full buffer: handed to the helper, which writes it while the other one
// fills; without a helper it is written at once (a pipe's up to its last
// line end).
bool hand_over(TextStream *f) {
  Helper *h = helper_of(f);
  if (!h) return f->pipe ? flush_lines(f) : flush_out(f);
  collect(f);
  if (f->error == 0) {
    post(f, job_for(f, f->buf, f->len));
    std::swap(f->buf, f->spare);
  }
  f->len = 0;
  return f->error == 0;
}

void put(TextStream *f, const char *s, std::size_t n) {
  if (n <= kBufSize - f->len) {  // the common case: it fits
    std::memcpy(f->buf + f->len, s, n);
    f->len += n;
    return;
  }
  while (n > 0 && f->error == 0) {
    if (f->len == kBufSize && !hand_over(f)) return;
    std::size_t k = kBufSize - f->len < n ? kBufSize - f->len : n;
    std::memcpy(f->buf + f->len, s, k);
    f->len += k;
    s += k;
    n -= k;
  }
}

// A stream with its buffer, on no descriptor yet: had before a file is
// opened, so that running out of memory never leaves an output emptied.
TextStream *allocate() {
  auto *f = static_cast<TextStream *>(mem::alloc(sizeof(TextStream)));
  char *buf = static_cast<char *>(mem::alloc(kBufSize + kSlack));
  if (!f || !buf) {
    mem::release(f);
    mem::release(buf);
    errno = ENOMEM;
    return nullptr;
  }
  std::memset(buf, 0, kBufSize + kSlack);  // what line scans read past the text is defined
  new (f) TextStream;
  f->buf = buf;
  return f;
}

void attach(TextStream *f, int fd, bool writing) {
  f->fd = fd;
  f->writing = writing;
  struct stat st {};
  f->pipe = writing && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

TextStream *make(int fd, bool writing) {
  TextStream *f = allocate();
  if (f) attach(f, fd, writing);
  return f;
}

// Waits for the helper's job and ends its thread; before the descriptor
// closes, so that no call of the helper's ever meets a number reused.
void stop_helper(TextStream *f) {
  if (!f->helper) return;
  f->helper->stop();
  f->helper->~Helper();
  mem::release(f->helper);
  f->helper = nullptr;
}

void destroy(TextStream *f) {
  stop_helper(f);
  mem::release(f->spare);
  mem::release(f->buf);
  f->~TextStream();
  mem::release(f);
}

int open_retrying(const char *name, int flags) {
  for (;;) {
    int fd = ::open(name, flags, 0666);
    if (fd >= 0 || errno != EINTR || !retry_after_signal()) return fd;
  }
}

}  // namespace

TextStream *text_fdopen(int fd, const char *mode) {
  if (fd < 0 || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  return make(fd, mode[0] == 'w');
}

TextStream *text_open(const char *name, const char *mode) {
  if (!name || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  const bool writing = mode[0] == 'w';
  TextStream *f = allocate();
  if (!f) return nullptr;
  int fd = open_retrying(name, writing ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY
                                       : O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    destroy(f);
    errno = e;
    return nullptr;
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!writing && known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    destroy(f);
    errno = EISDIR;
    return nullptr;
  }
  attach(f, fd, writing);
  // A helper pays for itself on a file of more than one buffer.
  f->regular = known && S_ISREG(st.st_mode) && (writing || st.st_size > static_cast<off_t>(kBufSize));
  if (!writing && known && S_ISREG(st.st_mode)) {
    // A regular file that opens but cannot be read counts as not opened.
    fill(f);
    if (f->error != 0) {
      int e = f->error;
      stop_helper(f);
      ::close(fd);
      destroy(f);
      errno = e;
      return nullptr;
    }
  }
  return f;
}

namespace {

// Copies from[0, take) to `to` up to and including the first newline, and
// returns how many bytes that is; nl tells whether one was found. `to` has
// room for more than take bytes, and from has kSlack readable bytes past
// take. Whole blocks are stored while they fit in room, so bytes past the
// line's end may be written there.
std::size_t copy_line(char *to, std::size_t room, const char *from, std::size_t take, bool &nl) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  if (take <= 128 && take + 1 <= room) {
    // A short line read, as a program reading pieces does it: every block,
    // then the first newline among them, so that the loop's length does
    // not hang on where the line ends.
    std::uint64_t lo = 0, hi = 0;
    std::size_t b = 0;
    for (; b < take && b + 16 <= room; b += 16) {  // the source has kSlack bytes to spare
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + b));
      const std::uint64_t hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
      (b < 64 ? lo : hi) |= hits << (b % 64);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + b), v);
    }
    for (; b < take; ++b) {
      to[b] = from[b];
      (b < 64 ? lo : hi) |= static_cast<std::uint64_t>(from[b] == '\n') << (b % 64);
    }
    // Only the first take bytes are the stream's.
    if (take < 64) {
      lo &= (1ULL << take) - 1;
      hi = 0;
    } else if (take < 128) {
      hi &= (1ULL << (take - 64)) - 1;
    }
    nl = (lo | hi) != 0;
    if (!nl) return take;
    return (lo != 0 ? static_cast<std::size_t>(__builtin_ctzll(lo))
                    : 64 + static_cast<std::size_t>(__builtin_ctzll(hi))) +
           1;
  }
  for (std::size_t b = 0; b < take; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + b));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
    const std::size_t left = take - b;
    if (left < 16) hits &= (1u << left) - 1;
    if (b + 16 <= room) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + b), v);
    } else {
      std::memcpy(to + b, from + b, left);
    }
    if (hits != 0) {
      nl = true;
      return b + static_cast<std::size_t>(__builtin_ctz(hits)) + 1;
    }
  }
  nl = false;
  return take;
#else
  (void)room;
  const char *end = static_cast<const char *>(std::memchr(from, '\n', take));
  nl = end != nullptr;
  const std::size_t n = end ? static_cast<std::size_t>(end - from) + 1 : take;
  std::memcpy(to, from, n);
  return n;
#endif
}

}  // namespace

char *text_gets(char *buf, int n, TextStream *f) {
  if (!f || f->writing || n < 1 || f->error != 0) return nullptr;
  const std::size_t want = static_cast<std::size_t>(n) - 1;
  std::size_t got = 0;
  while (got < want) {
    if (f->pos == f->len && !fill(f)) break;
    std::size_t take = f->len - f->pos;
    if (take > want - got) take = want - got;
    bool nl = false;
    const std::size_t k = copy_line(buf + got, want + 1 - got, f->buf + f->pos, take, nl);
    got += k;
    f->pos += k;
    if (nl) break;
  }
  if (f->error != 0 || (got == 0 && want > 0)) return nullptr;
  buf[got] = '\0';
  return buf;
}

int text_puts(const char *s, TextStream *f) {
  if (!f || !f->writing) return -1;
  if (s[0] == '\n' && s[1] == '\0' && f->error == 0 && f->len + 2 <= kBufSize) {  // a line end alone
    f->buf[f->len] = '\r';
    f->buf[f->len + 1] = '\n';
    f->len += 2;
    return 0;
  }
  while (f->error == 0) {
    const char *nl = strchrnul(s, '\n');
    const auto n = static_cast<std::size_t>(nl - s);
    const bool line = *nl == '\n';
    if (n + 2 <= kBufSize - f->len) {  // the common case: it fits, with a line end
      std::memcpy(f->buf + f->len, s, n);
      f->len += n;
      if (line) {
        f->buf[f->len] = '\r';
        f->buf[f->len + 1] = '\n';
        f->len += 2;
      }
    } else {
      put(f, s, n);
      if (line) put(f, "\r\n", 2);
    }
    if (!line || nl[1] == '\0') break;
    s = nl + 1;
  }
  return f->error == 0 ? 0 : -1;
}

int text_flush(TextStream *f) {
  if (!f) return -1;
  if (f->writing) flush_out(f);
  return f->error == 0 ? 0 : -1;
}

int text_close(TextStream *f) {
  if (!f) return 0;
  if (f->writing) flush_out(f);
  stop_helper(f);
  if (::close(f->fd) != 0 && f->error == 0 && errno != EINTR) f->error = errno;
  int result = f->error == 0 ? 0 : -1;
  destroy(f);
  return result;
}

int text_error(const TextStream *f) { return f ? f->error : EINVAL; }

int text_fileno(const TextStream *f) { return f ? f->fd : -1; }

long long text_tell(const TextStream *f) { return f ? f->moved : 0; }

void text_set_cancel(const volatile std::sig_atomic_t *flag) { cancel_flag = flag; }

namespace faults {
void fail_reads_after(long long bytes, int err) { read_fault = Fault{bytes, err}; }
void fail_writes_after(long long bytes, int err) { write_fault = Fault{bytes, err}; }
}  // namespace faults

}  // namespace awk
