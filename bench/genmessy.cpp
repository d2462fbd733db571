// Writes a deterministic messy text file of about the given size to standard
// output: words with runs of 1 to 12 blanks, tabs and form feeds between
// them, lines of 0 to 300 characters, CR LF and LF line ends mixed. It
// stops after the first whole line that reaches the size (megabytes of
// 1,000,000 bytes), so the same arguments always give the same bytes.
//
//   genmessy [megabytes] [seed]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char **argv) {
  const long long want = (argc > 1 ? std::atoll(argv[1]) : 200) * 1000000LL;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char letters[] = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLU0123456789.,;:'()-";
  std::string out, line;
  out.reserve(1 << 20);
  long long written = 0;
  while (written + static_cast<long long>(out.size()) < want) {
    int len = pick(301);
    line.clear();
    while (static_cast<int>(line.size()) < len) {
      int r = pick(100);
      if (r < 70) {
        for (int n = 1 + pick(9); n > 0; --n) line += letters[pick(sizeof letters - 1)];
      } else if (r < 90) {
        line.append(1 + pick(12), ' ');
      } else if (r < 96) {
        line += '\t';
      } else {
        line += '\f';
      }
    }
    line.resize(len);
    out += line;
    out += pick(2) ? "\r\n" : "\n";
    if (out.size() >= (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      written += static_cast<long long>(out.size());
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
