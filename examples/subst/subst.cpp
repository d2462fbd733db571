// subst: replaces every match of PATTERN on every line by TEMPLATE and writes
// the lines to standard output, like sed 's/PATTERN/TEMPLATE/g'.
//
//   subst PATTERN TEMPLATE [FILE...]
//
// PATTERN and TEMPLATE are awklib's: "&" in the template is the matched
// text, "\&" a literal ampersand, "\n" a newline. "-", or no file at all,
// is standard input. Carriage returns are dropped on reading; lines are
// written with "\n".
#include <awk/awklib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads the next line of in into line, without its "\n"; false at the end.
bool read_line(awk::TextStream *in, std::string &line) {
  line.clear();
  char buf[4096];
  bool got = false;
  while (awk::text_gets(buf, sizeof buf, in)) {
    got = true;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      line.append(buf, n - 1);
      return true;
    }
    line.append(buf, n);
  }
  return got;
}

// Filters in to standard output.
void filter(awk::TextStream *in, const char *pattern, const char *replacement) {
  std::string line;
  while (read_line(in, line)) {
    awk::gsub(pattern, replacement, line);
    std::fwrite(line.data(), 1, line.size(), stdout);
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
  if (argc < 3) {
    std::fputs("usage: subst PATTERN TEMPLATE [FILE...]\n", stderr);
    return 2;
  }
  awk::awk_init();
  const char *pattern = argv[1];
  const char *replacement = argv[2];
  char compiled[awk::PATSIZE];
  if (!awk::makepat(pattern, compiled)) {
    std::fprintf(stderr, "subst: not a valid pattern: %s\n", pattern);
    return 2;
  }

  static const char *const dash[] = {"-"};
  const char *const *names = argc > 3 ? argv + 3 : dash;
  const int count = argc > 3 ? argc - 3 : 1;
  int status = 0;
  for (int k = 0; k < count; ++k) {
    const char *name = names[k];
    awk::TextStream *in = open_input(name);
    if (!in) {
      std::fprintf(stderr, "subst: %s: %s\n", name, std::strerror(errno));
      status = 1;
      continue;
    }
    filter(in, pattern, replacement);
    if (awk::text_error(in) != 0) {
      std::fprintf(stderr, "subst: %s: %s\n", name, std::strerror(awk::text_error(in)));
      status = 1;
    }
    if (in != standard_input) awk::text_close(in);
  }
  awk::text_close(standard_input);
  return std::fflush(stdout) == 0 ? status : 1;
}
