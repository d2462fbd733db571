// The plain sink: the window's message lines as plain text lines on
// standard error, for runs without a usable terminal.
#include "sink.h"

#include "glyphs.h"
#include "terminal.h"

#include <unistd.h>

#include <string>

namespace kit {
namespace {

class PlainSink : public Sink {
 public:
  void text(const unsigned char *p, std::size_t n) override {
    for (const unsigned char *end = p + n; p < end;) p += glyphs::append_plain(line_, p, utf8_);
  }
  void line_end() override {
    if (line_.find_first_not_of(' ') != std::string::npos) {
      line_.push_back('\n');
      terminal::write_all(STDERR_FILENO, line_.data(), line_.size());
    }
    line_.clear();
  }
  void status_line(const char *line) override {
    line_end();
    line_ = line;
    line_end();
  }
  void at_exit() override { line_end(); }

  void set_utf8(bool on) { utf8_ = on; }

 private:
  bool utf8_ = false;
  std::string line_;  // the message line being collected
};

// Made before main, so that it outlives the exit handlers.
PlainSink sink;

}  // namespace

Sink &plain_sink(bool utf8) {
  sink.set_utf8(utf8);
  return sink;
}

}  // namespace kit
