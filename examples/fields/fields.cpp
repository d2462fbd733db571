// fields: prints field N of every record of the files (or of standard
// input). For lines under 1023 bytes and the default separator it prints
// what awk '{ print $N }' prints; with -F it can differ, because no field is
// ever empty (see below).
//
//   fields [-F SEP] N [FILE...]
//
// Records are lines; fields are separated by matches of the pattern SEP
// (default "[ \t]+": runs of blanks and tabs; SEP is a pattern, so a dot is
// written '\.'). Whatever SEP is, separators at the start and the end of a
// record and runs of them are skipped, so no field is empty: with -F , the
// record "a,,b" has the two fields "a" and "b", and field 2 prints "b" where
// awk -F , prints an empty line. Field 0 is the whole record. A record with
// fewer than N fields prints an empty line. "-" names standard input.
// Carriage returns are dropped, so CR LF files work. A line of
// awk::RECSIZE - 1 (1023) bytes or more is taken as several records, pieces
// of 1023 bytes and the rest; when its length is a multiple of 1023 the rest
// is empty, so a line of exactly 1023 bytes and its line end print its
// field and then an empty line.
#include <awk/awklib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void usage() {
  std::fputs("usage: fields [-F SEP] N [FILE...]\n", stderr);
  std::exit(2);
}

// Prints field n of every record of in.
void print_field(awk::TextStream *in, int n) {
  while (awk::getline(in) == 0) {
    const char *field = n <= awk::NF ? awk::FIELDS[n] : "";
    std::fputs(field, stdout);
    std::fputc('\n', stdout);
  }
}

// Standard input, opened once however often "-" is named.
awk::TextStream *standard_input = nullptr;

awk::TextStream *open_input(const char *name) {
  if (std::strcmp(name, "-") != 0) return awk::text_open(name, "r");
  if (!standard_input) standard_input = awk::text_fdopen(0, "r");
  return standard_input;
}

}  // namespace

int main(int argc, char **argv) {
  awk::awk_init();

  int i = 1;
  if (i < argc && std::strncmp(argv[i], "-F", 2) == 0) {
    const char *sep = argv[i][2] != '\0' ? argv[i] + 2 : i + 1 < argc ? argv[++i] : nullptr;
    if (!sep) usage();
    if (!awk::setfs(sep)) {
      std::fprintf(stderr, "fields: not a valid separator: %s\n", sep);
      return 2;
    }
    ++i;
  }
  if (i >= argc) usage();
  char *end = nullptr;
  long n = std::strtol(argv[i], &end, 10);
  if (end == argv[i] || *end != '\0' || n < 0 || n >= awk::MAXFIELDS) usage();
  ++i;

  static const char *const dash[] = {"-"};
  const char *const *names = i < argc ? argv + i : dash;
  const int count = i < argc ? argc - i : 1;
  int status = 0;
  for (int k = 0; k < count; ++k) {
    const char *name = names[k];
    awk::TextStream *in = open_input(name);
    if (!in) {
      std::fprintf(stderr, "fields: %s: %s\n", name, std::strerror(errno));
      status = 1;
      continue;
    }
    print_field(in, static_cast<int>(n));
    if (awk::text_error(in) != 0) {
      std::fprintf(stderr, "fields: %s: %s\n", name, std::strerror(awk::text_error(in)));
      status = 1;
    }
    if (in != standard_input) awk::text_close(in);
  }
  awk::text_close(standard_input);
  return std::fflush(stdout) == 0 ? status : 1;
}
