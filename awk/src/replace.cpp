// Templates and replacing every match (engine.h).
#include <cstring>

#include "engine.h"
#include "internal.h"

namespace awk {

void Out::add(const char *p, std::size_t n) {
  if (n == 0) return;
  if (char *w = extend(n)) copy_short(w, p, n);
}

// ---- Templates ----------------------------------------------------------------------

bool Template::build(const char *t, std::size_t size, Mode mode) {
  if (built_ && mode == mode_ && source_.size() == size && (size == 0 || std::memcmp(source_.data(), t, size) == 0))
    return true;
  built_ = false;
  if (!parse(t, size, mode)) return false;
  source_.clear();
  char *w = source_.extend(size);
  if (!w) return true;  // built, but not kept for the next call
  copy_short(w, t, size);
  mode_ = mode;
  built_ = true;
  return true;
}

bool Template::build(const char *t, Mode mode) {
  // Compared with the last as it is measured: one pass over a short string.
  if (built_ && mode == mode_) {
    const char *last = source_.data();
    const std::size_t n = source_.size();
    std::size_t i = 0;
    while (i < n && t[i] == last[i] && t[i] != '\0') ++i;
    if (i == n && t[i] == '\0') return true;
  }
  return build(t, std::strlen(t), mode);
}

bool Template::parse(const char *t, std::size_t size, Mode mode) {
  bytes_.clear();
  amp_at_.clear();
  amps_ = 0;
  after_escape_ = -1;
  const char *p = t, *end = t + size;
  while (p < end) {
    const char c = *p++;
    if (c == '&') {
      if (bytes_.size() > UINT32_MAX || !amp_at_.push(static_cast<std::uint32_t>(bytes_.size()))) return false;
      ++amps_;
      continue;
    }
    if (c != '\\') {
      if (!bytes_.push(c)) return false;
      continue;
    }
    // At a lone final backslash: nothing, and no advance.
    const bool more = p < end;
    const char e = decode_escape(p, end);
    after_escape_ = p - t;
    if ((e != '\0' || (more && mode == Mode::engine)) && !bytes_.push(e)) return false;
  }
  longest_ = amps_ > 0 ? (SIZE_MAX - fixed()) / amps_ : SIZE_MAX;
  return true;
}

void Template::write_any(char *w, const char *found, std::size_t len) const {
  std::size_t from = 0;
  for (std::size_t i = 0; i < amps_; ++i) {
    const std::size_t to = amp_at_[i];
    w = copy_short(w, bytes_.data() + from, to - from);
    w = copy_short(w, found, len);
    from = to;
  }
  copy_short(w, bytes_.data() + from, bytes_.size() - from);
}

// ---- Every match --------------------------------------------------------------------------

namespace {

// The walk of replace_all from m on: writes into out when writing, else
// only adds up the result's size in *size. The count of replacements, or
// -1; *stop is where the walk stopped writing, at the first match whose
// piece would take out past grow_to (SIZE_MAX: never).
long walk(Search &s, const Template &t, const Limits &limits, const char *m, Out *out, std::size_t *size,
          std::size_t grow_to, const char **stop) {
  long n = 0;
  std::size_t total = size ? *size : 0;
  while (const Span f = s.find(m, m)) {
    const std::size_t len = f.length();
    const std::size_t e = t.size(len);
    if (e > limits.expansion) return -1;
    const auto gap = static_cast<std::size_t>(f.at - m);
    const std::size_t piece = gap + e + (len == 0 ? 1 : 0);
    if (out) {
      if (out->size() + piece > grow_to) {
        *stop = m;
        return n;
      }
      char *w = out->extend(piece);
      if (!w) return -1;
      w = copy_short(w, m, gap);
      t.write(w, f.at, len);
      if (len == 0) w[e] = *f.end;
    } else {
      if (piece > SIZE_MAX - total) return -1;
      total += piece;
    }
    ++n;
    m = f.end;
    if (len == 0) ++m;  // an empty match: the next character is kept and stepped over
  }
  if (s.failed()) return -1;  // not the last match: the heap ran out
  const auto tail = static_cast<std::size_t>(s.end() - m);
  if (out) {
    out->add(m, tail);
    if (!out->ok()) return -1;
  } else {
    if (tail > SIZE_MAX - total) return -1;
    *size = total + tail;
  }
  *stop = nullptr;
  return n;
}

}  // namespace

long replace_matches(Search &s, const Template &t, const Limits &limits, Out &out) {
  out.clear();
  // Every match reads on to the end of the text, where the result's tail
  // comes from: knowing it from the start lets every search scan by length.
  // Built as it goes while the result stays within about the text's size;
  // past that, the rest is measured first, and then built in one block.
  const std::size_t text = static_cast<std::size_t>(s.end() - s.text());
  const std::size_t grow_to = text < SIZE_MAX / 2 - 4096 ? 2 * text + 4096 : SIZE_MAX;
  // Most results are about the text's size: room for that at once.
  if (text < grow_to && !out.reserve(text + 16 < out.limit() ? text + 16 : out.limit())) return -1;
  const char *stop = nullptr;
  const long n = walk(s, t, limits, s.text(), &out, nullptr, grow_to, &stop);
  if (n < 0 || !stop) return n;
  std::size_t rest = 0;
  const char *unused = nullptr;
  if (walk(s, t, limits, stop, nullptr, &rest, SIZE_MAX, &unused) < 0) return -1;
  if (rest > out.limit() - out.size() || !out.reserve(out.size() + rest)) return -1;
  const long more = walk(s, t, limits, stop, &out, nullptr, SIZE_MAX, &unused);
  return more < 0 ? -1 : n + more;
}

}  // namespace awk
