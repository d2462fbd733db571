// What the fuzz targets share: the failure report, the input layout, and a
// template expansion written from the library's description of templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzkit {

// Printable form of a byte string for failure reports.
inline std::string show(const std::string &s) {
  std::string out = "\"";
  char b[8];
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out + "\"";
}

// Context printed with a failed invariant: set by each target per input.
inline std::vector<std::pair<const char *, std::string>> &context() {
  static std::vector<std::pair<const char *, std::string>> c;
  return c;
}

[[noreturn]] inline void failed(const char *what, const char *file, int line) {
  std::fprintf(stderr, "\n*** invariant failed: %s\n    at %s:%d\n", what, file, line);
  for (const auto &[name, value] : context()) std::fprintf(stderr, "    %s = %s\n", name, value.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// The input split at its NUL bytes: the pieces of a C string interface can
// hold no NUL, so NUL is the one separator that takes nothing away.
inline std::vector<std::string> pieces(const std::uint8_t *data, std::size_t size, std::size_t max_pieces) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && out.size() < max_pieces) {
      out.emplace_back();
    } else {
      out.back() += static_cast<char>(data[i]);
    }
  }
  return out;
}

// The expansion of the template t against the matched text found: "&" is
// found; a backslash introduces \b \t \n \f \r, up to three octal digits
// taken in 8 bits, or any other character as itself; an escape giving the
// byte 0 adds nothing, and a backslash at the very end adds nothing.
// (t holds no NUL: the last piece may, after the one the target splits off.)
inline std::string expand(const std::string &t, const std::string &found, bool keep_nul = false) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i++];
    if (c == '&') {
      out += found;
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == t.size()) break;
    const char e = t[i++];
    char add = e;
    switch (e) {
      case 'b':
        add = '\b';
        break;
      case 't':
        add = '\t';
        break;
      case 'n':
        add = '\n';
        break;
      case 'f':
        add = '\f';
        break;
      case 'r':
        add = '\r';
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && i < t.size() && t[i] >= '0' && t[i] <= '7'; ++k)
            v = v * 8 + static_cast<unsigned>(t[i++] - '0');
          add = static_cast<char>(v & 0xFF);
        }
    }
    if (add != '\0' || keep_nul) out += add;
  }
  return out;
}

constexpr std::size_t kLongestExpansion = 1023;  // SUBSIZE - 1

// An exact-size heap copy of a string and its NUL, so that the sanitizer
// sees any read past the NUL (a std::string keeps short texts inside itself
// and spare capacity after them).
class Exact {
 public:
  explicit Exact(const std::string &s) : p_(static_cast<char *>(std::malloc(s.size() + 1))) {
    std::memcpy(p_, s.c_str(), s.size() + 1);
  }
  ~Exact() { std::free(p_); }
  Exact(const Exact &) = delete;
  Exact &operator=(const Exact &) = delete;
  const char *c_str() const { return p_; }

 private:
  char *p_;
};

}  // namespace fuzzkit

#define FUZZ_CHECK(cond)                                       \
  do {                                                         \
    if (!(cond)) ::fuzzkit::failed(#cond, __FILE__, __LINE__); \
  } while (0)
