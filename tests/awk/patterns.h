// A seeded generator of random pattern texts and subjects for the tests
// that compare ways of matching.
#pragma once

#include <random>
#include <string>

namespace testpatterns {

// Random pattern text over a small alphabet, rich in the constructs whose
// interplay is subtle: groups inside alternatives, closures of groups,
// anchors, bodies that can match nothing.
class Patterns {
 public:
  explicit Patterns(unsigned seed) : rng_(seed) {}

  std::string pattern(int depth = 0) {
    std::string t = term(depth);
    while (pick(4) == 0) {
      t += '|';
      t += term(depth);
    }
    return t;
  }
  std::string subject() {
    static const char letters[] = "aabbc";
    std::string s;
    for (int n = pick(9); n > 0; --n) s += letters[pick(5)];
    return s;
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string term(int depth) {
    std::string t = pick(8) == 0 ? "^" : "";
    for (int n = 1 + pick(3); n > 0; --n) t += factor(depth);
    return t;
  }
  std::string factor(int depth) {
    static const char *atoms[] = {"a", "b", "c", ".", "$", "[ab]", "[^a]", "\\a"};
    std::string f;
    if (depth < 2 && pick(4) == 0) {
      f = '(';
      f += pattern(depth + 1);
      f += ')';
    } else {
      f = atoms[pick(8)];
    }
    static const char *closures[] = {"", "", "", "*", "+", "?"};
    return f + closures[pick(6)];
  }
  std::mt19937 rng_;
};

}  // namespace testpatterns
