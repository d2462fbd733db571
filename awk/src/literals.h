// A set of byte strings searched for all at once: the leftmost place where
// any of them matches, and the longest of them there. Built once, then only
// read: every member function that searches is const and keeps no state, so
// threads share one set with no lock.
//
// The strings may hold any byte, the NUL included; each is at least one byte
// long; duplicates are allowed. How the search works is in literals.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace awk {

struct LiteralState;

class LiteralSet {
 public:
  LiteralSet() = default;  // the empty set: nothing matches anywhere
  ~LiteralSet();
  // Movable (the moved-from set is empty), not copyable.
  LiteralSet(LiteralSet &&other) noexcept;
  LiteralSet &operator=(LiteralSet &&other) noexcept;
  LiteralSet(const LiteralSet &) = delete;
  LiteralSet &operator=(const LiteralSet &) = delete;

  // Builds the set of the n strings words[i], of lens[i] bytes each, in
  // place of what the set held. False, and the set empty, when a string is
  // empty, when the strings come to 1 GB or more, or when the heap runs out.
  // No string is referred to once this returns.
  bool build(const char *const *words, const std::size_t *lens, std::size_t n);
  // The same, with at most max_rows states of the automaton given a full
  // row of transitions (at least one is; the rest are found through their
  // own few transitions and failure links); 0: as build picks, from the
  // strings' total size. Tests set their own to reach both kinds of state.
  bool build(const char *const *words, const std::size_t *lens, std::size_t n, std::size_t max_rows);

  std::size_t size() const { return count_; }  // the number of strings given
  bool empty() const { return count_ == 0; }

  // The length of the longest string that matches at c (reading nothing at
  // or past end), or -1 when none does.
  long longest_at(const char *c, const char *end) const;

  // The leftmost place in [from, end) where some string matches, with the
  // length of the longest string that matches there in *len (when len is
  // not null); null when none matches. Reads nothing before from or at or
  // past end. A match is never empty: to walk every match, search again
  // from the end of the last.
  const char *find(const char *from, const char *end, std::size_t *len) const;

  std::size_t bytes() const { return bytes_; }  // heap memory held

 private:
  void take(LiteralSet &other);  // moves other's contents in; this must be empty
  void reset();
  // The state after s on reading b, and what a state knows of itself.
  std::uint32_t next(std::uint32_t s, unsigned char b) const;
  std::uint32_t next_sparse(std::uint32_t s, unsigned char b) const;
  enum { kLongest, kOpen, kDepth };
  std::uint32_t info(std::uint32_t s, int k) const;
  // The first byte in [p, e) that begins a string, or e: sixteen at a time
  // when there are kMaxStarts of them or fewer.
  const unsigned char *skip_to_start(const unsigned char *p, const unsigned char *e) const;
  static constexpr std::uint32_t kMaxStarts = 8;

  void *block_ = nullptr;  // one allocation, which the tables below point into
  std::size_t bytes_ = 0;
  std::size_t count_ = 0;
  const unsigned char *class_of_ = nullptr;       // 256 entries: a byte's column in a row
  const std::uint32_t *rows_ = nullptr;           // the full rows, stride_ entries each
  const LiteralState *sparse_ = nullptr;          // the states without a full row
  const unsigned char *sparse_labels_ = nullptr;  // the byte that leads to each of them
  std::uint32_t stride_ = 0;                      // the columns, then kLongest, kOpen and kDepth
  std::uint32_t plain_end_ = 0;                   // states below: a full row, no string ends there; then the root
  std::uint32_t sparse_base_ = 0;                 // states from here on: sparse_[s - sparse_base_]
  // The bytes that begin strings: how many, when searches look for them
  // (else 0); the first kMaxStarts of them; and a table of them all.
  std::uint32_t starts_ = 0;
  unsigned char start_[kMaxStarts] = {};
  const unsigned char *begins_ = nullptr;
};

}  // namespace awk
