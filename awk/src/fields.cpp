// The fields of a split (engine.h).
#include "engine.h"

namespace awk {

Span Fields::skip_separators(const char *&c) {
  for (;;) {
    const Span f = s_.find(c, c);
    if (f.at != c || f.length() == 0) return f;
    c = f.end;
  }
}

Span Fields::next() {
  s_.end();  // a split reads the whole text: every search may scan by length
  if (s_.at_end(c_)) return {};
  // The separator that ended the last field is where a search from the
  // cursor finds it, unless "^" makes the search's start matter: it is
  // stepped over without that search.
  if (sep_.at == c_ && sep_.length() > 0 && !s_.program().has_begin) c_ = sep_.end;
  const Span f = skip_separators(c_);
  if (s_.failed() || s_.at_end(c_)) return {};
  // The field runs to the next separator; after a separator that matched
  // nothing at the cursor, it is one character long.
  const char *stop = !f ? s_.end() : f.at == c_ ? c_ + 1 : f.at;
  sep_ = f && f.at != c_ ? f : Span{};
  const Span field{c_, stop};
  c_ = stop;
  return field;
}

bool Fields::another() {
  const char *after = c_;
  if (s_.at_end(after)) return false;
  skip_separators(after);
  return !s_.failed() && !s_.at_end(after);
}

}  // namespace awk
