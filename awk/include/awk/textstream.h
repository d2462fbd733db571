// Buffered text streams with the classic PC text-file conventions.
//
// Reading drops every carriage return (0x0D), wherever it stands, and stops
// for good at the first Ctrl-Z (0x1A): it and everything after it are never
// delivered. Writing turns every "\n" into the two bytes CR LF.
//
// Errors are sticky: after the first read or write error a stream keeps
// failing, and text_error() tells the errno of that first error.
//
// A stream that text_open opens on a regular file makes its system calls on
// a helper thread, one buffer ahead of the caller (every signal is blocked
// in that thread); what the caller sees, errors included, comes in the same
// order as it would without it.
#pragma once

#include <csignal>
#include <cstddef>

#include <awk/export.h>

namespace awk {

struct TextStream;  // opaque; made by text_open or text_fdopen

// Opens the file name as a text stream: mode "r" reads, "w" creates the file
// or empties an existing one. Returns null, with errno set, when the file
// cannot be opened; for "r" also when it is a directory or when a regular
// file cannot be read at all. The caller closes the stream with text_close.
AWKLIB_API TextStream *text_open(const char *name, const char *mode);

// Wraps an already open descriptor (for instance 0 or 1) in a text stream of
// the given mode ("r" or "w"). Returns null, with errno set, for a negative
// descriptor, another mode, or no memory. text_close closes the descriptor
// too.
AWKLIB_API TextStream *text_fdopen(int fd, const char *mode);

// Reads the next line into buf as fgets(buf, n, f) does: at most n - 1 bytes,
// stopping after a "\n", which is stored, then a NUL; the bytes of buf after
// the NUL, up to the n-th, may be written over too. Returns buf, or null
// when the input is at its end before any byte was read or when the stream
// has met a read error (text_error tells which). buf holds at least n bytes,
// and n must be at least 1; with n == 1 it stores just the NUL.
AWKLIB_API char *text_gets(char *buf, int n, TextStream *f);

// Writes the NUL-terminated string s, each "\n" as CR LF. Returns 0, or -1
// when the stream has met a write error (now or earlier).
AWKLIB_API int text_puts(const char *s, TextStream *f);

// Writes all buffered output to the file. Returns 0, or -1 on error.
AWKLIB_API int text_flush(TextStream *f);

// Flushes, closes and frees the stream. Returns 0, or -1 when the stream met
// an error at any time or the close failed. A null stream is ignored.
AWKLIB_API int text_close(TextStream *f);

// The errno of the stream's first error, or 0 when it has met none (EINVAL
// for a null stream).
AWKLIB_API int text_error(const TextStream *f);

// The stream's file descriptor (-1 for a null stream).
AWKLIB_API int text_fileno(const TextStream *f);

// Bytes read from the file so far by a reading stream (carriage returns,
// bytes after a Ctrl-Z and what is read ahead included: a measure of
// progress against the file's size), or written to the file by a writing
// stream.
AWKLIB_API long long text_tell(const TextStream *f);

// Lets a signal stop blocked reads and writes: when a read or write is
// interrupted (EINTR) and *flag is non-zero, the call fails with EINTR
// instead of being retried. A null flag (the default) always retries. The
// one flag serves every stream; it is kept, not copied, so it must outlive
// their use. A pipe or FIFO is written in whole lines of at most PIPE_BUF
// bytes where it can be, so that what such a stop leaves at the other end
// ends with a line.
AWKLIB_API void text_set_cancel(const volatile std::sig_atomic_t *flag);

}  // namespace awk
