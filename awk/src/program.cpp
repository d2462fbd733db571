// Byte code into instructions (program.h): one instruction per item, in the
// items' order, with the tables of the alternation walk.
//
// Two passes over the code, neither recursive, so that a body nested any
// deep costs no stack: the first checks that every item lies within the
// code and within the body it belongs to, and counts; the second writes.
// Then one pass from the end fills skip and walk.
#include <cstring>

#include "bytecode.h"
#include "internal.h"
#include "stacks.h"

namespace awk {
namespace {

// The items of [code, code + size) of width w, one at a time, with the ends
// of the bodies they lie in.
class Items {
 public:
  Items(const char *code, std::size_t size, unsigned w) : code_(code), size_(size), w_(w) {}

  // Steps to the next item; false at the end, or when the code is not
  // valid (bad() then says so) or the heap ran out (oom()).
  bool next() {
    if (started_) {
      at_ += length_;
      while (!ends_.empty() && at_ == ends_.back()) ends_.pop();
    }
    started_ = true;
    outer_ = ends_.size();
    if (at_ >= size_) return false;
    const std::size_t limit = ends_.empty() ? size_ : ends_.back();
    const char op = code_[at_];
    length_ = 1;
    switch (op) {
      case code::kChar:
        length_ = 2;
        break;
      case code::kAny:
      case code::kBegin:
      case code::kEnd:
      case code::kOr:
      case code::kClose:
        break;
      case code::kClass:
      case code::kNotClass:
      case code::kStar:
      case code::kPlus:
      case code::kOptional:
        if (limit - at_ < 1 + w_) return fail();
        n_ = code::count(code_ + at_, w_);
        if (n_ > limit - at_ - 1 - w_) return fail();
        length_ = 1 + w_;
        if (code::is_class(op)) {
          length_ += n_;
        } else if (n_ > 0 && !ends_.push(at_ + 1 + w_ + n_)) {
          oom_ = true;
          return false;
        }
        break;
      default:
        return fail();  // no opcode
    }
    if (length_ > limit - at_) return fail();
    return true;
  }

  char op() const { return code_[at_]; }
  const char *item() const { return code_ + at_; }
  std::size_t n() const { return n_; }          // the count of a counted item
  std::size_t depth() const { return outer_; }  // of the bodies the item lies in
  bool bad() const { return bad_; }
  bool oom() const { return oom_; }

 private:
  bool fail() {
    bad_ = true;
    return false;
  }
  const char *code_;
  std::size_t size_;
  unsigned w_;
  std::size_t at_ = 0, length_ = 0, n_ = 0, outer_ = 0;
  bool started_ = false, bad_ = false, oom_ = false;
  Array<std::size_t> ends_;  // ends of the bodies the current item lies in
};

Op op_of(char c) {
  switch (c) {
    case code::kChar:
      return Op::kChar;
    case code::kAny:
      return Op::kAny;
    case code::kBegin:
      return Op::kBegin;
    case code::kEnd:
      return Op::kEnd;
    case code::kClass:
    case code::kNotClass:
      return Op::kSet;
    case code::kStar:
      return Op::kStar;
    case code::kPlus:
      return Op::kPlus;
    case code::kOptional:
      return Op::kOptional;
    case code::kOr:
      return Op::kOr;
    default:
      return Op::kClose;
  }
}

bool is_closure(Op op) { return op == Op::kStar || op == Op::kPlus || op == Op::kOptional; }

// The members of the class item at p (n of them) as a set. In the classic
// byte code the byte 0 is the end of the subject, which no class takes.
ByteSet set_of(const char *p, std::size_t n, unsigned w, Width width) {
  ByteSet s{};
  for (std::size_t i = 0; i < n; ++i) s.add(static_cast<unsigned char>(p[1 + w + i]));
  if (*p == code::kNotClass) s.invert();
  if (width == Width::classic) s.remove(0);
  return s;
}

// skip and walk, and the next branching instructions, from the end back
// (program.h).
void fill_walks(Program &p) {
  Inst *in = p.inst;
  const auto size = static_cast<std::uint32_t>(p.size);
  in[size] = Inst{Op::kClose, 0, 0, 0, size, 0};
  p.next_branch[size] = size;
  for (std::uint32_t i = size; i-- > 0;) {
    p.next_branch[i] = is_closure(in[i].op) || in[i].op == Op::kOr ? i : p.next_branch[i + 1];
    const std::uint32_t after = i + 1 + (is_closure(in[i].op) ? in[i].n : 0);
    const int step = in[i].op == Op::kOr ? 1 : in[i].op == Op::kClose ? -1 : 0;
    in[i].walk = step + in[after].walk;
    in[i].skip = step < 0 ? after : step == 0 ? in[after].skip : in[in[after].skip].skip;
  }
}

}  // namespace

void Program::clear() {
  mem::release(inst);
  mem::release(next_branch);
  next_branch = nullptr;
  mem::release(sets);
  mem::release(literal);
  inst = nullptr;
  sets = nullptr;
  literal = nullptr;
  size = nsets = 0;
  strategy = Strategy::nothing;
  usable = has_begin = false;
  literal_len = rare = 0;
  literal_run = false;
  words = Words();
  for (std::size_t i = 0; i < nbodies; ++i) bodies[i].~Words();
  mem::release(bodies);
  bodies = nullptr;
  nbodies = 0;
  takes = takes_stops = ByteSet{};
  pre = Prefilter{};
}

bool build_program(const char *code, std::size_t size, Width width, Program &p) {
  p.clear();
  const auto w = static_cast<unsigned>(width);
  if (size >= UINT32_MAX) return true;  // more than the instructions can count: nothing
  // First pass: is it valid, and how many instructions and sets?
  std::size_t insts = 0, sets = 0;
  {
    Items it(code, size, w);
    while (it.next()) {
      ++insts;
      if (code::is_class(it.op())) ++sets;
    }
    if (it.oom()) return false;
    if (it.bad()) return true;
  }
  p.inst = static_cast<Inst *>(mem::alloc((insts + 1) * sizeof(Inst)));
  p.next_branch = static_cast<std::uint32_t *>(mem::alloc((insts + 1) * sizeof(std::uint32_t)));
  p.sets = static_cast<ByteSet *>(mem::alloc((sets ? sets : 1) * sizeof(ByteSet)));
  if (!p.inst || !p.next_branch || !p.sets) {
    p.clear();
    return false;
  }
  // Second pass: the instructions. A closure's n counts the instructions of
  // its body, known once the body has been written.
  Array<std::uint32_t> open;  // the closures whose bodies are being written
  Items it(code, size, w);
  std::size_t k = 0;
  while (it.next()) {
    while (open.size() > it.depth()) {
      Inst &c = p.inst[open.back()];
      c.n = static_cast<std::uint32_t>(k - open.back() - 1);
      open.pop();
    }
    Inst &in = p.inst[k];
    in = Inst{op_of(it.op()), 0, 0, 0, 0, 0};
    if (it.op() == code::kChar) {
      in.c = static_cast<unsigned char>(it.item()[1]);
    } else if (in.op == Op::kSet) {
      in.n = static_cast<std::uint32_t>(p.nsets);
      p.sets[p.nsets++] = set_of(it.item(), it.n(), w, width);
    } else if (is_closure(in.op) && it.n() > 0) {
      if (!open.push(static_cast<std::uint32_t>(k))) {
        p.clear();
        return false;
      }
    }
    ++k;
  }
  if (it.oom()) {
    p.clear();
    return false;
  }
  while (!open.empty()) {
    p.inst[open.back()].n = static_cast<std::uint32_t>(k - open.back() - 1);
    open.pop();
  }
  p.size = k;
  fill_walks(p);
  p.usable = true;
  if (!analyze(p)) {
    p.clear();
    return false;
  }
  return true;
}

}  // namespace awk
