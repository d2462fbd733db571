// Text streams: the file conventions on reading and writing, the line read's
// limits, and errors that must not pass for success.
#include <gtest/gtest.h>

#include <awk/textstream.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace awk;

class TextStreams : public testing::Test {
 protected:
  std::string temp(const std::string &name) {
    std::string p = testing::TempDir() + "textstream-" + std::to_string(getpid()) + "-" + name;
    made.push_back(p);
    return p;
  }
  std::string file_with(const std::string &bytes) {
    std::string p = temp("in" + std::to_string(made.size()));
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every piece fgets-style reads with limit n.
  static std::vector<std::string> pieces(TextStream *f, int n) {
    std::vector<std::string> v;
    std::vector<char> buf(n + 8, '#');
    while (text_gets(buf.data(), n, f)) v.emplace_back(buf.data());
    return v;
  }
  void TearDown() override {
    for (auto &p : made) unlink(p.c_str());
  }
  std::vector<std::string> made;
};

TEST_F(TextStreams, ReadingDropsCarriageReturnsAndStopsAtCtrlZ) {
  TextStream *f = text_open(file_with("a\r\nb\rc\r\n\r\nlast\x1A"
                                      "after\nmore\n")
                                .c_str(),
                            "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pieces(f, 80), (std::vector<std::string>{"a\n", "bc\n", "\n", "last"}));
  EXPECT_EQ(text_error(f), 0);
  EXPECT_EQ(text_gets(nullptr, 80, f), nullptr);  // still at the end
  EXPECT_EQ(text_close(f), 0);
}

TEST_F(TextStreams, LineReadLimits) {
  std::string l78(78, 'x'), l79(79, 'y'), l158(158, 'z');
  TextStream *f = text_open(file_with(l78 + "\n" + l79 + "\n" + l158 + "\nend").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pieces(f, 80),
            (std::vector<std::string>{l78 + "\n", l79, "\n", l158.substr(0, 79), l158.substr(79), "\n", "end"}));
  text_close(f);

  // n == 1 stores just the NUL; n == 2 reads one byte at a time.
  f = text_open(file_with("ab\n").c_str(), "r");
  char buf[4] = "###";
  EXPECT_EQ(text_gets(buf, 1, f), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(pieces(f, 2), (std::vector<std::string>{"a", "b", "\n"}));
  text_close(f);
}

TEST_F(TextStreams, CarriageReturnsAcrossBufferBoundaries) {
  // Larger than the stream's buffer, CR LF everywhere: nothing lost or doubled.
  std::string in, want;
  for (int i = 0; i < 40000; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(i % 13, '\r') + " end";
    in += line + "\r\n";
    want += "line " + std::to_string(i) + " end\n";
  }
  TextStream *f = text_open(file_with(in).c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string got;
  for (auto &p : pieces(f, 1024)) got += p;
  EXPECT_EQ(got, want);
  text_close(f);
}

TEST_F(TextStreams, WritingTurnsLineFeedsIntoCrLf) {
  std::string p = temp("out");
  TextStream *f = text_open(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_puts("one\ntwo", f), 0);
  EXPECT_EQ(text_puts("\n", f), 0);
  EXPECT_EQ(text_puts("", f), 0);
  EXPECT_EQ(text_puts("\n\n3", f), 0);
  std::string big(300000, 'b');
  EXPECT_EQ(text_puts(big.c_str(), f), 0);
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(slurp(p), "one\r\ntwo\r\n\r\n\r\n3" + big);

  // "w" empties an existing file.
  f = text_open(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(slurp(p), "");
}

// Files of several buffers, where the system calls run a buffer ahead of
// the caller: a flush leaves every byte written so far in the file, in
// order; a stream closed in the middle of its input closes cleanly; and the
// lines read are the file's, whatever is read ahead.
TEST_F(TextStreams, SeveralBuffersAhead) {
  std::string p = temp("ahead");
  TextStream *f = text_open(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string want;
  for (int i = 0; i < 60000; ++i) {
    const std::string line = "line " + std::to_string(i);
    ASSERT_EQ(text_puts(line.c_str(), f), 0);
    ASSERT_EQ(text_puts("\n", f), 0);
    want += line + "\r\n";
    if (i == 30000) {
      ASSERT_EQ(text_flush(f), 0);
      EXPECT_EQ(slurp(p), want);
      EXPECT_EQ(text_tell(f), static_cast<long long>(want.size()));
    }
  }
  ASSERT_EQ(text_close(f), 0);
  ASSERT_EQ(slurp(p), want);

  f = text_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[32];
  ASSERT_NE(text_gets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "line 0\n");
  EXPECT_EQ(text_close(f), 0);

  f = text_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string got;
  for (auto &piece : pieces(f, 7)) got += piece;
  EXPECT_EQ(text_error(f), 0);
  EXPECT_EQ(text_tell(f), static_cast<long long>(want.size()));
  EXPECT_EQ(text_close(f), 0);
  std::string no_cr;
  for (char c : want)
    if (c != '\r') no_cr += c;
  EXPECT_EQ(got, no_cr);
}

// A pipe is written in whole lines where it can be: every byte still comes
// through in order, lines longer than a pipe's atomic write and than the
// buffer included, and a text that ends without a line end.
TEST_F(TextStreams, WritingToAPipeKeepsEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::thread reader([&] {
    char buf[1000];  // small reads: the writer often waits for room
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
  });
  TextStream *f = text_fdopen(fds[1], "w");
  ASSERT_NE(f, nullptr);
  std::string want;
  auto put = [&](const std::string &s) {
    EXPECT_EQ(text_puts(s.c_str(), f), 0);
    for (char c : s) want += c == '\n' ? "\r\n" : std::string(1, c);
  };
  for (int i = 0; i < 30000; ++i) {
    put(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + "\n");
    if (i == 10000) put(std::string(5000, 'L') + "\n");    // longer than PIPE_BUF
    if (i == 20000) put(std::string(200000, 'H') + "\n");  // longer than the buffer
  }
  put("no line end");
  EXPECT_EQ(text_close(f), 0);
  reader.join();
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(TextStreams, OpenFailures) {
  errno = 0;
  EXPECT_EQ(text_open(temp("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(text_open(testing::TempDir().c_str(), "r"), nullptr);  // a directory
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text_open((temp("nodir") + "/x").c_str(), "w"), nullptr);
  EXPECT_EQ(text_open(file_with("x").c_str(), "a"), nullptr);
}

TEST_F(TextStreams, WriteErrorsAreReported) {
  TextStream *f = text_open("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  std::string line(1000, 'x');
  int failed_at = -1;
  for (int i = 0; i < 1000 && failed_at < 0; ++i)
    if (text_puts((line + "\n").c_str(), f) != 0) failed_at = i;
  EXPECT_GE(failed_at, 0);  // the buffer filled and its flush failed
  EXPECT_EQ(text_error(f), ENOSPC);
  EXPECT_EQ(text_puts("more", f), -1);  // sticky
  EXPECT_EQ(text_close(f), -1);

  // A short write is caught at close.
  f = text_open("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_puts("x\n", f), 0);
  EXPECT_EQ(text_flush(f), -1);
  EXPECT_EQ(text_close(f), -1);
}

TEST_F(TextStreams, DescriptorsAndEmptyInput) {
  TextStream *f = text_open("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  char buf[8];
  EXPECT_EQ(text_gets(buf, sizeof buf, f), nullptr);
  EXPECT_EQ(text_error(f), 0);
  text_close(f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "p\r\nq", 4), 4);
  close(fds[1]);
  f = text_fdopen(fds[0], "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pieces(f, 80), (std::vector<std::string>{"p\n", "q"}));
  EXPECT_EQ(text_close(f), 0);
}

}  // namespace
