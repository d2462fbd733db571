// The growing arrays the engine keeps its working data in, on the
// library's heap (internal.h's seam, so that running out of memory can be
// provoked and every failure path tested): failures are told by results,
// never thrown.
//
//   Array<T>   a growing array of trivially copyable T
//   SegStack   the pieces of the chains alternations build (chain.h), in
//              blocks that never move, so that chains can point into it
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "chain.h"
#include "heap.h"

namespace awk {

template <class T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Array() = default;
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;
  Array(Array &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
  ~Array() { mem::release(p_); }

  std::size_t size() const { return n_; }
  std::size_t capacity() const { return cap_; }
  bool empty() const { return n_ == 0; }
  T *data() { return p_; }
  const T *data() const { return p_; }
  T &operator[](std::size_t i) { return p_[i]; }
  const T &operator[](std::size_t i) const { return p_[i]; }
  T &back() { return p_[n_ - 1]; }

  // Room for n in all; false when the heap is exhausted.
  bool reserve(std::size_t n) {
    if (n <= cap_) return true;
    std::size_t cap = cap_ ? cap_ : 16;
    while (cap < n) cap *= 2;
    if (cap > static_cast<std::size_t>(-1) / sizeof(T)) return false;
    auto *t = static_cast<T *>(mem::grow(p_, cap * sizeof(T)));
    if (!t) return false;
    p_ = t;
    cap_ = cap;
    return true;
  }
  bool push(const T &v) {
    if (n_ == cap_ && !reserve(n_ + 1)) return false;
    p_[n_++] = v;
    return true;
  }
  // n more, not filled: where they start (never null when it succeeds,
  // even for none), or null.
  T *extend(std::size_t n) {
    if (!reserve(n_ + (n > 0 ? n : 1))) return nullptr;
    T *at = p_ + n_;
    n_ += n;
    return at;
  }
  void pop() { --n_; }
  void shrink(std::size_t n) { n_ = n; }
  void clear() { n_ = 0; }
  void release() {
    mem::release(p_);
    p_ = nullptr;
    n_ = cap_ = 0;
  }

 private:
  T *p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

// The pieces alternations build, used as a stack: an alternation takes what
// it needs and gives it back on return.
class SegStack {
 public:
  SegStack() = default;
  SegStack(const SegStack &) = delete;
  SegStack &operator=(const SegStack &) = delete;
  ~SegStack() {
    if (blocks_) release();
  }

  std::size_t mark() const { return top_; }
  void back_to(std::size_t mark) { top_ = mark; }
  Seg *push() { return top_ < kInline ? &inline_[top_++] : push_on_heap(); }  // null when the heap is exhausted
  void release();

 private:
  Seg *push_on_heap();
  // The first pieces in the object itself (most patterns need no more), the
  // rest in blocks on the heap.
  static constexpr std::size_t kInline = 32, kBlock = 256;
  Seg inline_[kInline];
  Seg **blocks_ = nullptr;
  std::size_t nblocks_ = 0, cap_ = 0, top_ = 0;
};

}  // namespace awk
