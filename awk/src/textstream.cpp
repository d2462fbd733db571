// Text streams over POSIX descriptors, with large buffers: a read fills the
// buffer with a whole chunk of the file, which is then "cooked" at once
// (carriage returns squeezed out, the text cut at a Ctrl-Z), so that reading
// a line is a memchr and a memcpy.
#include <awk/textstream.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <string.h>  // strchrnul
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace awk {

struct TextStream {
  int fd = -1;
  bool writing = false;
  bool at_end = false;  // reading: no byte will come any more
  int error = 0;        // errno of the first error
  char *buf = nullptr;
  std::size_t pos = 0, len = 0;  // reading: cooked bytes [pos, len); writing: len queued
  long long moved = 0;           // bytes read from or written to the file
};

namespace {

constexpr std::size_t kBufSize = 128 * 1024;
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

// Reads the next chunk. False at the end of the input or on an error.
bool fill(TextStream *f) {
  while (!f->at_end && f->error == 0) {
    if (read_fault.after >= 0 && f->moved >= read_fault.after) {
      f->error = read_fault.err;
      return false;
    }
    ssize_t n = ::read(f->fd, f->buf, kBufSize);
    if (n < 0) {
      if (errno == EINTR && retry_after_signal()) continue;
      f->error = errno;
      return false;
    }
    if (n == 0) {
      f->at_end = true;
      return false;
    }
    f->moved += n;
    std::size_t got = static_cast<std::size_t>(n);
    if (auto *z = static_cast<char *>(std::memchr(f->buf, kCtrlZ, got))) {
      got = z - f->buf;  // Ctrl-Z ends the text for good
      f->at_end = true;
    }
    f->pos = 0;
    f->len = drop_cr(f->buf, got);
    if (f->len > 0) return true;
  }
  return false;
}

bool flush_out(TextStream *f) {
  std::size_t done = 0;
  while (done < f->len && f->error == 0) {
    if (write_fault.after >= 0 && f->moved >= write_fault.after) {
      f->error = write_fault.err;
      break;
    }
    ssize_t n = ::write(f->fd, f->buf + done, f->len - done);
    if (n < 0) {
      if (errno == EINTR && retry_after_signal()) continue;
      f->error = errno;
    } else {
      done += static_cast<std::size_t>(n);
      f->moved += n;
      // A write cut short by a signal returns what it wrote; without this
      // the next write would block again, and the signal go unheeded.
      if (done < f->len && !retry_after_signal()) f->error = EINTR;
    }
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
    if (f->len == kBufSize && !flush_out(f)) return;
    std::size_t k = kBufSize - f->len < n ? kBufSize - f->len : n;
    std::memcpy(f->buf + f->len, s, k);
    f->len += k;
    s += k;
    n -= k;
  }
}

TextStream *make(int fd, bool writing) {
  auto *f = static_cast<TextStream *>(mem::alloc(sizeof(TextStream)));
  char *buf = static_cast<char *>(mem::alloc(kBufSize));
  if (!f || !buf) {
    mem::release(f);
    mem::release(buf);
    errno = ENOMEM;
    return nullptr;
  }
  new (f) TextStream;
  f->fd = fd;
  f->writing = writing;
  f->buf = buf;
  return f;
}

void destroy(TextStream *f) {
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
  int fd = open_retrying(name, writing ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY
                                       : O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (!writing && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  TextStream *f = make(fd, writing);
  if (!f) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  if (!writing && S_ISREG(st.st_mode)) {
    // A regular file that opens but cannot be read counts as not opened.
    fill(f);
    if (f->error != 0) {
      int e = f->error;
      ::close(fd);
      destroy(f);
      errno = e;
      return nullptr;
    }
  }
  return f;
}

char *text_gets(char *buf, int n, TextStream *f) {
  if (!f || f->writing || n < 1 || f->error != 0) return nullptr;
  const std::size_t want = static_cast<std::size_t>(n) - 1;
  std::size_t got = 0;
  while (got < want) {
    if (f->pos == f->len && !fill(f)) break;
    std::size_t take = f->len - f->pos;
    if (take > want - got) take = want - got;
    const char *from = f->buf + f->pos;
    const char *nl = static_cast<const char *>(std::memchr(from, '\n', take));
    if (nl) take = nl - from + 1;
    std::memcpy(buf + got, from, take);
    got += take;
    f->pos += take;
    if (nl) break;
  }
  if (f->error != 0 || (got == 0 && want > 0)) return nullptr;
  buf[got] = '\0';
  return buf;
}

int text_puts(const char *s, TextStream *f) {
  if (!f || !f->writing) return -1;
  while (f->error == 0) {
    const char *nl = strchrnul(s, '\n');
    put(f, s, nl - s);
    if (*nl == '\0') break;
    put(f, "\r\n", 2);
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
