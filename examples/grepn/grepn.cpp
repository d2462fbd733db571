// grepn: prints every match of PATTERN in each FILE, one line per match:
//
//   FILE:LINE:COLUMN:MATCH
//
// (LINE and COLUMN counted from 1), like grep -n -o with awklib's patterns.
// The files are searched at once, one thread each, all with the same
// awk::Regex: a compiled pattern is only read, so threads share it without
// a lock. The output comes in the order of the files all the same.
//
//   grepn PATTERN FILE...
//
// Exits 0 when something matched, 1 when nothing did, 2 on a bad pattern or
// a file that cannot be read (which is reported and skipped).
#include <awk/regex.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Result {
  std::string out;  // the lines to print
  bool matched = false;
  bool unreadable = false;
};

void search_file(const awk::Regex &re, const char *name, Result &r) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    r.unreadable = true;
    return;
  }
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    for (awk::Match m : re.matches(line)) {
      r.matched = true;
      r.out += std::string(name) + ":" + std::to_string(number) + ":" + std::to_string(m.start + 1) + ":" +
               line.substr(m.start, m.length) + "\n";
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: grepn PATTERN FILE...\n");
    return 2;
  }
  const awk::Regex re(argv[1]);
  if (!re.ok()) {
    std::fprintf(stderr, "grepn: %s, at offset %zu of the pattern\n", re.error().message.c_str(), re.error().offset);
    return 2;
  }
  std::vector<Result> results(static_cast<std::size_t>(argc - 2));
  std::vector<std::thread> threads;
  for (int i = 2; i < argc; ++i)
    threads.emplace_back(search_file, std::cref(re), argv[i], std::ref(results[static_cast<std::size_t>(i - 2)]));
  for (std::thread &t : threads) t.join();

  int status = 1;
  for (int i = 2; i < argc; ++i) {
    const Result &r = results[static_cast<std::size_t>(i - 2)];
    if (r.unreadable) {
      std::fprintf(stderr, "grepn: cannot read %s\n", argv[i]);
      status = 2;
      continue;
    }
    std::fputs(r.out.c_str(), stdout);
    if (r.matched && status == 1) status = 0;
  }
  return status;
}
