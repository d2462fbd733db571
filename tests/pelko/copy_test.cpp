// The command's files, byte for byte, run without a terminal (plain mode):
// the cleaning of every piece, the text-file conventions, the exit status,
// and what happens to the files on each error path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

using harness::lower;

class Copy : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return run.path(name); }
  void write_file(const std::string &name, const std::string &bytes) { harness::write_file(path(name), bytes); }
  std::string read_file(const std::string &name) { return harness::read_file(path(name)); }
  bool exists(const std::string &name) {
    struct stat st {};
    return ::stat(path(name).c_str(), &st) == 0;
  }
  termtest::RunResult pelko(std::vector<std::string> args) {
    args.insert(args.begin(), PELKO_BIN);
    termtest::RunOptions o;
    o.env = run.env();
    return termtest::run(args, o);  // in a new session: no controlling terminal
  }
  // Cleans input and returns the output file's bytes.
  std::string clean(const std::string &input) {
    write_file("in.txt", input);
    termtest::RunResult r = pelko({path("in.txt"), path("out.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file("out.txt");
  }
  harness::RunDir run;
  const std::string dir = run.cwd().string();
};

TEST_F(Copy, FoldsRunsOfBlanks) {
  const int left[] = {1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 3, 2};
  std::string in, want;
  for (int n = 1; n <= 12; ++n) {
    in += 'a';
    in.append(static_cast<std::size_t>(n), ' ');
    in += "b\n";
    want += 'a';
    want.append(static_cast<std::size_t>(left[n - 1]), ' ');
    want += "b\r\n";
  }
  EXPECT_EQ(clean(in), want);
}

struct Piece {
  const char *what;
  std::string in, out;
};

TEST_F(Copy, CleansEveryPiece) {
  std::string l78(78, 'x'), l79(79, 'y'), l100(100, 'z'), l158(158, 'w');
  const Piece cases[] = {
      {"three blanks and a tab", "a   \tb\n", "a \tb\r\n"},
      {"form feeds are not folded", "a \f b\n", "a   b\r\n"},
      {"blanks, tabs and form feeds only", " \t\f \f\t \n", "\r\n"},
      {"tabs stay inside", "\ta\t\tb\t\n", "a\t\tb\r\n"},
      {"both ends trimmed", "  \t lead and trail \t  \n", "lead and trail\r\n"},
      {"vertical tab trimmed", "\va\v\n", "a\r\n"},
      {"high bytes are not blanks", "\xA0\xE9 x \xFF\n", "\xA0\xE9 x \xFF\r\n"},
      {"78 characters", l78 + "\n", l78 + "\r\n"},
      {"79 characters then an empty piece", l79 + "\n", l79 + "\r\n\r\n"},
      {"100 characters", l100 + "\n", l100.substr(0, 79) + "\r\n" + l100.substr(79) + "\r\n"},
      {"158 characters", l158 + "\n", l158.substr(0, 79) + "\r\n" + l158.substr(79) + "\r\n\r\n"},
      {"blanks at a cut trimmed on both sides", std::string(77, 'c') + "  " + "   d\n",
       std::string(77, 'c') + "\r\nd\r\n"},
      {"CR dropped everywhere", "a\rb\r\nc\r\r\n", "ab\r\nc\r\n"},
      {"Ctrl-Z ends the input", "kept\nalso\x1Agone\nnever\n", "kept\r\nalso\r\n"},
      {"NUL ends a piece's text", std::string("ab\0cd\nnext\n", 11), "ab\r\nnext\r\n"},
      {"last line without line end", "one\ntwo", "one\r\ntwo\r\n"},
      {"empty input", "", ""},
      {"empty lines", "\n\n", "\r\n\r\n"},
  };
  for (const Piece &c : cases) EXPECT_EQ(clean(c.in), c.out) << c.what;
}

TEST_F(Copy, ReportsInPlainLinesWithoutATerminal) {
  write_file("IN.TXT", "x\n");
  termtest::RunResult r = pelko({path("IN.TXT"), path("OUT.TXT")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "  Reading File: " + path("IN.TXT") + "\n  Writing File: " + lower(path("OUT.TXT")) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("OUT.TXT"), "x\r\n");  // opened as typed; only shown lower-cased
}

// Too few names, too many (as "pelko *.txt" gives them, which would
// overwrite the second file), or an unknown option: status 2, and no file is
// opened or made.
TEST_F(Copy, UsageErrors) {
  write_file("a.txt", "a   a\n");
  write_file("b.txt", "b   b\n");
  write_file("c.txt", "c   c\n");
  const std::vector<std::string> cases[] = {
      {},
      {path("a.txt")},
      {path("a.txt"), path("b.txt"), path("c.txt")},
      {path("a.txt"), path("b.txt"), path("c.txt"), path("out.txt")},
      {"-x", path("a.txt"), path("out.txt")},
      {path("a.txt"), path("out.txt"), "--verbose"},
      {"-", "-", "-"},
      {"-qq", path("a.txt"), path("out.txt")},
  };
  for (const auto &args : cases) {
    termtest::RunResult r = pelko(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "  Syntax:\n  pelko <infile> <outfile>\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file("b.txt"), "b   b\n");
  EXPECT_EQ(read_file("c.txt"), "c   c\n");
  EXPECT_FALSE(exists("out.txt"));
}

// --help and --version wherever they stand before "--": to standard output,
// status 0, no file touched. After "--" every argument is a name.
TEST_F(Copy, HelpAndVersion) {
  write_file("in.txt", "x\n");
  termtest::RunResult r = pelko({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: pelko [-q] [--] <infile> <outfile>\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 copied; 1 a file cannot be opened, read or written;\n2 usage error"),
            std::string::npos)
      << r.out;
  for (auto args : {std::vector<std::string>{"--version"}, std::vector<std::string>{path("in.txt"), "--version"},
                    std::vector<std::string>{path("in.txt"), path("out.txt"), "--version"}}) {
    r = pelko(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pelko 1.01\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(exists("out.txt"));
  EXPECT_FALSE(exists("--version"));
  // Standard output that cannot be written: status 1.
  termtest::RunResult full = termtest::run({"sh", "-c", "exec \"$0\" --help >/dev/full", PELKO_BIN});
  EXPECT_EQ(full.status, 1);

  write_file("--version", "not an option   here\n");
  termtest::RunOptions o;
  o.env = run.env();
  r = termtest::run({"sh", "-c", "cd \"$1\" && exec \"$0\" -- --version out.txt", PELKO_BIN, dir}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("out.txt"), "not an option here\r\n");
}

TEST_F(Copy, InputThatCannotBeOpened) {
  write_file("out.txt", "untouched");
  for (const std::string &in : {path("DATA.TXT"), dir}) {  // missing; a directory
    termtest::RunResult r = pelko({in, path("out.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  File: " + lower(in) + "\n  Not found in current directory.\n");
    EXPECT_EQ(read_file("out.txt"), "untouched");
  }
}

TEST_F(Copy, OutputThatCannotBeCreated) {
  write_file("in.txt", "keep me\n");
  ASSERT_EQ(link(path("in.txt").c_str(), path("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink(path("in.txt").c_str(), path("soft.txt").c_str()), 0);
  const std::string outputs[] = {
      path("no/such/dir/OUT.TXT"),  // cannot be created
      path("in.txt"),               // the input itself, by name, by another path, by links
      dir + "/./in.txt",
      path("hard.txt"),
      path("soft.txt"),
  };
  for (const std::string &out : outputs) {
    termtest::RunResult r = pelko({path("in.txt"), out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "  Reading File: " + path("in.txt") + "\n  File: " + lower(out) + "\n  Cannot be created.\n");
    EXPECT_EQ(read_file("in.txt"), "keep me\n") << out;
  }
}

TEST_F(Copy, WriteErrorIsReportedAndFails) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  write_file("in.txt", big);
  termtest::RunResult r = pelko({path("in.txt"), "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  Reading File: " + path("in.txt") +
                       "\n  Writing File: /dev/full\n  File: /dev/full\n  Cannot be written.\n");
  // A small copy fails at the final flush just the same.
  write_file("small.txt", "x\n");
  r = pelko({path("small.txt"), "/dev/full"});
  EXPECT_EQ(r.status, 1);
}

// A disk that fails in the middle of the copy: the copy stops, the window
// says which file and what went wrong, the exit status is 1, and what was
// written before is kept.
TEST_F(Copy, ReadAndWriteErrorsInTheMiddle) {
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "line   " + std::to_string(i) + "  \r\n";
  const std::string full = clean(big);
  ASSERT_GT(full.size(), 300000u);

  struct Fault {
    const char *variable, *message;
    std::string file;
  };
  for (const Fault &f : {Fault{"PELKO_FAIL_READ_AFTER", "Cannot be read.", "in.txt"},
                         Fault{"PELKO_FAIL_WRITE_AFTER", "Cannot be written.", "out.txt"}}) {
    termtest::RunOptions o;
    o.env = run.env();
    o.env.emplace_back(f.variable, "150000");
    termtest::RunResult r = termtest::run({PELKO_FAULTS_BIN, path("in.txt"), path("out.txt")}, o);
    EXPECT_EQ(r.status, 1) << f.variable;
    EXPECT_EQ(r.err, "  Reading File: " + path("in.txt") + "\n  Writing File: " + lower(path("out.txt")) +
                         "\n  File: " + lower(path(f.file)) + "\n  " + f.message + "\n");
    std::string kept = read_file("out.txt");
    EXPECT_GT(kept.size(), 100000u) << f.variable;
    EXPECT_LT(kept.size(), full.size()) << f.variable;
    EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << f.variable << ": not a prefix of the full output";
  }
}

// A real file system that fills up: a small tmpfs, mounted in a private
// mount namespace (as root, or in a user namespace otherwise).
TEST_F(Copy, FileSystemThatFillsUp) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "some text " + std::to_string(i) + "\n";
  write_file("in.txt", big);
  ASSERT_EQ(mkdir(path("small").c_str(), 0700), 0);
  std::string script = "mount -t tmpfs -o size=64k tmpfs " + termtest::shell_quote(path("small")) + " || exit 77; " +
                       termtest::shell_quote(PELKO_BIN) + " " + termtest::shell_quote(path("in.txt")) + " " +
                       termtest::shell_quote(path("small/out.txt")) + "; status=$?; " + "wc -c < " +
                       termtest::shell_quote(path("small/out.txt")) + "; exit $status";
  termtest::RunOptions o;
  o.env = run.env();
  termtest::RunResult r = termtest::run({"unshare", "-rm", "sh", "-c", script}, o);
  if (r.status == 77 || (r.status != 1 && r.err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no private mounts here: " << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("  Cannot be written.\n"), std::string::npos) << r.err;
  EXPECT_GE(std::stol(r.out), 60000);  // what fitted was kept
}

TEST_F(Copy, ControlBytesInNamesAreShownVisibly) {
  std::string name = "a\x1b[31mb\x07";
  write_file(name, "x\n");
  termtest::RunResult r = pelko({path(name), path("out")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Quiet mode, "-" for the standard streams, and what ends a copy early.

// Runs a shell script with PELKO, IN and OUT, and DIR exported; from DIR.
termtest::RunResult script(const harness::RunDir &run, const std::string &text,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
  termtest::RunOptions o;
  o.env = run.env();
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.env.emplace_back("PELKO", PELKO_BIN);
  o.env.emplace_back("FAULTS", PELKO_FAULTS_BIN);
  o.timeout = std::chrono::seconds(120);
  return termtest::run({"sh", "-c", "cd \"$0\" || exit 125\n" + text, run.cwd().string()}, o);
}

// Lines of messy text, some long, some of UTF-8, about size bytes.
std::string messy_text(std::size_t size, unsigned seed) {
  std::string s;
  unsigned x = seed * 2654435761u + 1;
  auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  const char *words[] = {"alpha", "b",  "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80",
                         "\t",    "\f", "word"};
  while (s.size() < size) {
    std::size_t len = next() % 260, start = s.size();
    while (s.size() - start < len) {
      s += words[next() % 8];
      s.append(next() % 6, ' ');
    }
    s += next() % 3 == 0 ? "\r\n" : "\n";
  }
  return s;
}

TEST_F(Copy, QuietModeSaysOnlyWhatFailed) {
  write_file("in.txt", "x   y\n");
  termtest::RunResult r = pelko({"-q", path("in.txt"), path("OUT.TXT")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("OUT.TXT"), "x y\r\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-q", path("MISSING.TXT"), path("out.txt")},
       1,
       "pelko: " + path("MISSING.TXT") + ": Not found in current directory.\n"},
      {{path("in.txt"), "-q", path("NO/DIR/OUT.TXT")},
       1,
       "pelko: " + path("NO/DIR/OUT.TXT") + ": Cannot be created.\n"},
      {{"-q", path("in.txt"), "/dev/full"}, 1, "pelko: /dev/full: Cannot be written.\n"},
      {{"-q", path("in.txt"), path("in.txt")}, 1, "pelko: " + path("in.txt") + ": Cannot be created.\n"},
      {{"-q", path("in.txt")}, 2, "Usage: pelko [-q] [--] <infile> <outfile>\n"},
      {{"-q", "a", "b", "c"}, 2, "Usage: pelko [-q] [--] <infile> <outfile>\n"},
      {{"-q", path("a\x1b[2Jb\x07"), path("out.txt")},
       1,
       "pelko: " + path("a^[[2Jb^G") + ": Not found in current directory.\n"},
  };
  for (const Case &c : cases) {
    r = pelko(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists("out.txt"));
  EXPECT_EQ(read_file("in.txt"), "x   y\n");
}

// "-" reads standard input and writes standard output, whatever they are:
// a file, a pipe, both; several megabytes each way, byte for byte.
TEST_F(Copy, FilterModeBothWays) {
  const std::string input = messy_text(3 << 20, 1);
  write_file("in.txt", input);
  ASSERT_EQ(pelko({path("in.txt"), path("ref.txt")}).status, 0);
  const std::string want = read_file("ref.txt");
  ASSERT_GT(want.size(), 2u << 20);

  termtest::RunResult r = script(run, "exec \"$PELKO\" - from-stdin.txt < in.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "  Reading File: -\n  Writing File: from-stdin.txt\n");
  EXPECT_TRUE(read_file("from-stdin.txt") == want);

  r = script(run, "exec \"$PELKO\" in.txt - > to-stdout.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "  Reading File: in.txt\n  Writing File: -\n");
  EXPECT_TRUE(read_file("to-stdout.txt") == want);

  r = script(run, "cat in.txt | \"$PELKO\" -q - - | cat > piped.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file("piped.txt") == want);

  // Standard output appended to: what was there stays.
  write_file("appended.txt", "kept\r\n");
  r = script(run, "exec \"$PELKO\" -q in.txt - >> appended.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file("appended.txt") == "kept\r\n" + want);

  // The input as the output, by standard input or output: refused, the file kept.
  for (const char *line : {"exec \"$PELKO\" - in.txt < in.txt", "exec \"$PELKO\" in.txt - 1<> in.txt"}) {
    r = script(run, line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_NE(r.err.find("  Cannot be created.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file("in.txt") == input) << line;
  }
}

// A reader that closes the pipe early (head) ends the copy without a word,
// by SIGPIPE as cat ends; where SIGPIPE is ignored, with status 1.
TEST_F(Copy, AReaderThatLeavesEndsTheCopyQuietly) {
  write_file("in.txt", messy_text(4 << 20, 2));
  for (const char *trap : {"", "trap '' PIPE\n"}) {
    termtest::RunResult r = script(
        run, std::string(trap) + "{ \"$PELKO\" in.txt - 2>err.txt; echo $? > status.txt; } | head -n 1 > first.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::rtrim(read_file("status.txt")), *trap ? "1" : "141");
    EXPECT_EQ(read_file("err.txt"), "  Reading File: in.txt\n  Writing File: -\n");
    EXPECT_FALSE(read_file("first.txt").empty());
  }
}

// A file size limit (ulimit -f) is a write error, whether it is reached in
// the last buffer, written when the output is closed, or in an earlier one.
TEST_F(Copy, FileSizeLimitIsAWriteError) {
  for (std::size_t size : {std::size_t{100} << 10, std::size_t{2} << 20}) {
    write_file("in.txt", messy_text(size, 3));
    termtest::RunResult r = script(run, "ulimit -f 40 && exec \"$PELKO\" in.txt out.txt");
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.err, "  Reading File: in.txt\n  Writing File: out.txt\n  File: out.txt\n  Cannot be written.\n");
    std::size_t kept = read_file("out.txt").size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, size);
  }
}

// No memory for a stream's buffer or for the patterns: a plain line and
// status 1, never a file's message; the output untouched while it is not
// yet opened (a stream has its buffer before it opens its file). Every
// allocation of the library's fails in turn, until the copy completes.
TEST_F(Copy, OutOfMemoryIsReportedAsSuch) {
  write_file("in.txt", "some   text\n");
  int failures = 0;
  for (int n = 1; n <= 100; ++n) {
    write_file("out.txt", "old\n");
    termtest::RunResult r = script(run, "exec \"$FAULTS\" in.txt out.txt", {{"PELKO_FAIL_ALLOC", std::to_string(n)}});
    if (r.status == 0) {
      EXPECT_EQ(read_file("out.txt"), "some text\r\n") << n;
      if (failures > 0) break;  // past every allocation of the run
      continue;
    }
    ++failures;
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_TRUE(r.err.ends_with("pelko: out of memory\n")) << n << ": " << r.err;
    EXPECT_EQ(r.err.find("  File:"), std::string::npos) << n << ": " << r.err;  // no file's message
    const std::string out = read_file("out.txt");
    EXPECT_TRUE(out == "old\n" || out.empty()) << n << ": " << out;
    if (failures <= 4) {
      EXPECT_EQ(out, "old\n") << n << ": the streams' buffers come before the output is opened";
    }
  }
  EXPECT_GT(failures, 4);  // the input's stream and buffer, the output's, the patterns'
}

// Many files at once: a few hundred cleaned by GNU parallel eight at a time
// in quiet mode give what one run after another gives, byte for byte; a
// missing input among them makes the batch fail, and says which.
TEST(Batch, ParallelQuietRunsMatchASerialRun) {
  harness::RunDir run;
  const harness::fs::path in = run.cwd() / "in", serial = run.cwd() / "serial", par = run.cwd() / "parallel";
  for (const auto &d : {in, serial, par}) harness::fs::create_directory(d);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i)
    harness::write_file(in / ("f" + std::to_string(i) + ".txt"), messy_text(1000 + (i % 17) * 900, i));
  termtest::RunResult r = script(run, "for f in in/*.txt; do \"$PELKO\" -q \"$f\" \"serial/${f#in/}\" || exit 1; done");
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::pair<std::string, std::string>> home = {{"HOME", run.root().string()}};
  r = script(run, "parallel --will-cite -j8 \"$PELKO\" -q {} parallel/{/} ::: in/*.txt", home);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  int compared = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string a = harness::read_file(serial / name), b = harness::read_file(par / name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name << " differs";
    ++compared;
  }
  EXPECT_EQ(compared, kFiles);

  r = script(run, "parallel --will-cite -j8 \"$PELKO\" -q {} parallel/{/} ::: in/*.txt in/missing.txt", home);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "pelko: in/missing.txt: Not found in current directory.\n");
}

}  // namespace
