// The library called from the constructor of a static object that runs
// before the library's own start-up code, and from its destructor, which
// runs after the library's static objects are gone: this file is linked
// ahead of the library, so both orders hold. Every call must give what it
// gives from main. The program's exit status says whether they did; under
// AddressSanitizer a use of freed memory ends it too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <awk/awklib.h>

namespace {

int failures = 0;

void expect(bool ok, const char *what, const char *got) {
  if (ok) return;
  std::fprintf(stderr, "static_objects_test: %s: got \"%s\"\n", what, got);
  ++failures;
}

// gsub of a pattern on n copies of one character, by the unsized form and
// with a cap; the replacements and the length left.
void run_squeezes() {
  struct Case {
    const char *re, *rep;
    char c;
    int count;
    std::size_t left;
  };
  const Case cases[] = {
      {"  ", " ", ' ', 100, 100},
      {"   ", "", ' ', 66, 2},
      {"aa", "a", 'a', 100, 100},
      {"\f", " ", '\f', 200, 200},
  };
  for (const Case &c : cases) {
    for (int sized = 0; sized < 2; ++sized) {
      char buf[300];
      std::memset(buf, c.c, 200);
      buf[200] = '\0';
      const int n = sized ? awk::gsub(c.re, c.rep, buf, sizeof buf) : awk::gsub(c.re, c.rep, buf);
      expect(n == c.count && std::strlen(buf) == c.left, c.re, buf);
    }
    char line[81], ref[81];  // a short buffer, as a line is read into, and the unsized form
    std::memset(line, c.c, 79);
    line[79] = '\0';
    std::memcpy(ref, line, sizeof line);
    awk::gsub(c.re, c.rep, line, sizeof line);
    awk::gsub(c.re, c.rep, ref);
    expect(std::strcmp(line, ref) == 0, c.re, line);
  }
}

void run_expansions() {
  char b[64] = "banana";
  expect(awk::gsub("a", "<&>", b) == 3 && std::strcmp(b, "b<a>n<a>n<a>") == 0, "gsub a <&>", b);
  char s[64] = "banana";
  expect(awk::sub("n.$", "N", s) == 1 && std::strcmp(s, "banaN") == 0, "sub n.$", s);
  std::string t = "a b  c";
  expect(awk::gsub("[ ]+", "_", t) == 2 && t == "a_b_c", "gsub std::string", t.c_str());
  const char *m = awk::match("xx colour yy", "colou?r");
  expect(m != nullptr && awk::RSTART == 3 && awk::RLENGTH == 6, "match colou?r", m ? m : "(none)");
  char *fields[awk::MAXFIELDS] = {};
  const int n = awk::split("one, two,three", fields, ", *");
  expect(n == 3 && std::strcmp(fields[3], "three") == 0, "split", n == 3 ? fields[3] : "(count)");
  for (char *&f : fields) {
    std::free(f);
    f = nullptr;
  }
}

struct CallsTheLibrary {
  CallsTheLibrary() {
    awk::awk_init();
    run_squeezes();
    run_expansions();
  }
  ~CallsTheLibrary() {
    run_squeezes();
    run_expansions();
    if (failures != 0) std::_Exit(1);
  }
} calls_the_library;

}  // namespace

int main() { return failures == 0 ? 0 : 1; }
