// A literal transcription of the matching algorithm, kept apart from the
// library as the reference its matcher is checked against: recursion once per
// repetition, scratch copies for closure bodies and alternation work
// patterns, in-place edits for substitution. Slow and simple on purpose;
// only for short subjects.
#pragma once

#include <string>
#include <vector>

namespace oracle {

struct Found {
  bool found = false;
  int rstart = 0;
  int rlength = 0;
  bool operator==(const Found &) const = default;
};

// Searches s for the compiled pattern pat.
Found re_match(const std::string &s, const std::string &pat);

// Every match replaced in str; the count, or -1 when an expansion does not
// fit in 1024 bytes (str is then unchanged).
int re_gsub(const std::string &pat, const std::string &replace, std::string &str);

// The leftmost match replaced in str: 1, 0 when nothing matches, or -1 when
// the expansion does not fit in 1024 bytes (str is then unchanged).
int re_sub(const std::string &pat, const std::string &replace, std::string &str);

// The fields of s split by the compiled separator pat (at most slots - 1).
std::vector<std::string> re_split(const std::string &s, const std::string &pat, int slots = 128);

}  // namespace oracle
