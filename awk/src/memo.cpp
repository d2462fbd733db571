// The memory of results (see memo.h for what it keeps, how, and its bound).
#include "memo.h"

#include <cstring>
#include <type_traits>

#include "internal.h"

namespace awk {

// A page's header; its palette and codes follow it in the same block.
struct Memo::Page {
  int state;
  std::size_t pn;  // page number: positions [pn * kPage, (pn + 1) * kPage)
  unsigned char width;
  unsigned char used;      // palette entries in use
  bool unfiled;            // only while drop_pages files the pages again
  std::uint64_t last_end;  // offset + 1 of the end of the last success learnt here (0: none)
};

namespace {

// ---- The encoding of a page -----------------------------------------------------------
//
// Palette entries: the kind in the low two bits, the value above them.
constexpr std::uint64_t kFails = 0;      // fails
constexpr std::uint64_t kAhead = 1;      // ends (value) bytes after the position
constexpr std::uint64_t kAt = 2;         // ends at offset (value) of the text
constexpr unsigned kWide = 32;           // the width without a palette
constexpr std::uint64_t kWideFails = 1;  // a wide code: 0 unknown, 1 fails, d + 2 ends d ahead

constexpr std::size_t palette_size(unsigned width) { return width == kWide ? 0 : (std::size_t{1} << width) - 1; }
constexpr std::size_t words(unsigned width) { return Memo::kPage * width / 64; }
constexpr std::size_t page_bytes(unsigned width) {
  return sizeof(Memo::Page) + (palette_size(width) + words(width)) * sizeof(std::uint64_t);
}
constexpr unsigned wider(unsigned width) { return width < 4 ? 2 * width : kWide; }

std::uint64_t *palette(Memo::Page *pg) { return reinterpret_cast<std::uint64_t *>(pg + 1); }
std::uint64_t *codes(Memo::Page *pg) { return palette(pg) + palette_size(pg->width); }

std::uint64_t code_at(Memo::Page *pg, std::size_t i) {
  const unsigned w = pg->width;
  const std::size_t bit = i * w;
  const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
  return codes(pg)[bit / 64] >> (bit % 64) & mask;
}

void set_code(Memo::Page *pg, std::size_t i, std::uint64_t v) {
  const unsigned w = pg->width;
  const std::size_t bit = i * w;
  const std::uint64_t mask = ((std::uint64_t{1} << w) - 1) << (bit % 64);
  std::uint64_t &word = codes(pg)[bit / 64];
  word = (word & ~mask) | (v << (bit % 64));
}

// ---- Hashing ---------------------------------------------------------------------------

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// A piece as a number: its identity, whatever type names it.
template <class T>
std::uint64_t identity(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(v);
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

template <class P, class E>
std::size_t chain_hash(P p, E end, int tail) {
  return static_cast<std::size_t>(mix(identity(p) * 0x9E3779B97F4A7C15ULL ^ identity(end) * 0xC2B2AE3D27D4EB4FULL ^
                                      static_cast<std::uint64_t>(tail + 2)));
}

std::size_t page_hash(int state, std::size_t pn) {
  return static_cast<std::size_t>(
      mix((static_cast<std::uint64_t>(pn) << 20) ^ static_cast<std::uint64_t>(state) * 0x9E3779B97F4A7C15ULL));
}

constexpr int kNone = -1;     // a chain with nothing after it
constexpr int kTooMany = -2;  // a chain that could not be numbered

}  // namespace

// ---- Chains -------------------------------------------------------------------------

int Memo::intern(Piece p, PieceEnd end, int tail) {
  if (chains_cap_ > 0) {
    for (std::size_t j = chain_hash(p, end, tail) & (chains_cap_ - 1); chains_[j].gen == chains_gen_;
         j = (j + 1) & (chains_cap_ - 1))
      if (chains_[j].p == p && chains_[j].end == end && chains_[j].tail == tail) return chains_[j].id;
  }
  if (nchains_ >= kMaxChains) return kTooMany;  // full: only chains already numbered are found
  if (2 * static_cast<std::size_t>(nchains_ + 1) > chains_cap_) {
    const std::size_t cap = chains_cap_ ? chains_cap_ * 2 : 64;
    if (!charge(cap * sizeof(Chain))) return kTooMany;
    auto *t = static_cast<Chain *>(mem::alloc(cap * sizeof(Chain)));
    if (!t) {
      bytes_ -= cap * sizeof(Chain);
      return kTooMany;
    }
    for (std::size_t i = 0; i < cap; ++i) t[i].gen = 0;
    for (std::size_t i = 0; i < chains_cap_; ++i) {
      if (chains_[i].gen != chains_gen_) continue;
      std::size_t j = chain_hash(chains_[i].p, chains_[i].end, chains_[i].tail) & (cap - 1);
      while (t[j].gen == chains_gen_) j = (j + 1) & (cap - 1);
      t[j] = chains_[i];
    }
    mem::release(chains_);
    bytes_ -= chains_cap_ * sizeof(Chain);
    chains_ = t;
    chains_cap_ = cap;
  }
  std::size_t j = chain_hash(p, end, tail) & (chains_cap_ - 1);
  while (chains_[j].gen == chains_gen_) j = (j + 1) & (chains_cap_ - 1);
  chains_[j] = Chain{p, end, tail, nchains_, chains_gen_};
  return nchains_++;
}

int Memo::id_of(const Seg *seg) {
  if (seg->id != 0) return seg->id > 0 ? seg->id - 1 : kTooMany;
  const int tail = seg->next ? id_of(seg->next) : kNone;
  const int id = tail == kTooMany ? kTooMany : intern(seg->p, seg->end, tail);
  seg->id = id >= 0 ? id + 1 : -1;
  return id;
}

int Memo::chain(Pos at) {
  if (at.p == at.seg->p) {  // the chain of the whole piece, which the piece keeps
    const int id = id_of(at.seg);
    return id < 0 ? -1 : id;
  }
  const int tail = at.seg->next ? id_of(at.seg->next) : kNone;
  if (tail == kTooMany) return -1;
  const int id = intern(at.p, at.seg->end, tail);
  return id < 0 ? -1 : id;
}

// ---- Pages --------------------------------------------------------------------------

bool Memo::charge(std::size_t n) {
  if (bytes_ + n > budget_) return false;
  bytes_ += n;
  if (bytes_ > peak_bytes_) peak_bytes_ = bytes_;
  return true;
}

void Memo::remember_last(int state, std::size_t pn, Page *page) {
  const auto s = static_cast<std::size_t>(state);
  if (s < last_cap_) {
    last_[s].pn = pn;
    last_[s].page = page;
  }
}

Memo::Page *Memo::find(int state, std::size_t pn) {
  const auto s = static_cast<std::size_t>(state);
  if (s < last_cap_ && last_[s].page && last_[s].pn == pn) return last_[s].page;
  if (!table_) return nullptr;
  for (std::size_t j = page_hash(state, pn) & (table_cap_ - 1); table_[j]; j = (j + 1) & (table_cap_ - 1)) {
    Page *pg = table_[j];
    if (pg->state == state && pg->pn == pn) {
      remember_last(state, pn, pg);
      return pg;
    }
  }
  return nullptr;
}

void Memo::put(Page *page) {
  std::size_t j = page_hash(page->state, page->pn) & (table_cap_ - 1);
  while (table_[j]) j = (j + 1) & (table_cap_ - 1);
  table_[j] = page;
}

bool Memo::reserve_table(std::size_t pages) {
  if (2 * pages <= table_cap_) return true;
  std::size_t cap = table_cap_ ? table_cap_ : 256;
  while (2 * pages > cap) cap *= 2;
  if (!charge(cap * sizeof(Page *))) return false;
  auto *t = static_cast<Page **>(mem::alloc(cap * sizeof(Page *)));
  if (!t) {
    bytes_ -= cap * sizeof(Page *);
    return false;
  }
  std::memset(t, 0, cap * sizeof(Page *));
  Page **old = table_;
  const std::size_t old_cap = table_cap_;
  table_ = t;
  table_cap_ = cap;
  for (std::size_t i = 0; i < old_cap; ++i)
    if (old[i]) put(old[i]);
  mem::release(old);
  bytes_ -= old_cap * sizeof(Page *);
  return true;
}

// Frees the pages doomed(page) picks and files the others again, in place:
// each survivor is marked as not yet filed, then filed by probing from its
// hash past the pages filed already; an unfiled page met on the way changes
// places with it and is filed next. A filed page never moves again, and a
// probe only passes filed pages, so every filed page stays reachable from
// its hash.
template <class Doomed>
void Memo::drop_pages(Doomed doomed) {
  ++drops_;
  npages_ = 0;
  for (std::size_t i = 0; i < table_cap_; ++i) {
    Page *pg = table_[i];
    if (!pg) continue;
    if (doomed(*pg)) {
      bytes_ -= page_bytes(pg->width);
      mem::release(pg);
      ++stats_.dropped;
      table_[i] = nullptr;
    } else {
      pg->unfiled = true;
      ++npages_;
    }
  }
  const std::size_t wrap = table_cap_ - 1;
  for (std::size_t i = 0; i < table_cap_; ++i) {
    while (table_[i] && table_[i]->unfiled) {
      Page *pg = table_[i];
      pg->unfiled = false;
      table_[i] = nullptr;
      std::size_t j = page_hash(pg->state, pg->pn) & wrap;
      while (table_[j] && !table_[j]->unfiled) j = (j + 1) & wrap;
      Page *other = table_[j];
      table_[j] = pg;
      if (other && j != i) table_[i] = other;  // still unfiled: filed on the next turn
    }
  }
  for (std::size_t i = 0; i < last_cap_; ++i) last_[i].page = nullptr;
}

// Gives back pages until need more bytes fit with a quarter of the budget
// free (memo.h says in which order).
void Memo::sweep(std::size_t need, const char *floor) {
  ++stats_.sweeps;
  const std::size_t lowest = static_cast<std::size_t>(floor - base_) / kPage;  // pages below are dead
  const std::size_t goal = budget_ - budget_ / 4;
  const std::size_t excess = bytes_ + need > goal ? bytes_ + need - goal : 0;
  // The pages from the floor up, in kBands bands of page numbers, and the
  // bytes of each band per rank of the pages' states: how often a state's
  // results have served a look-up, for the results it learnt.
  constexpr std::size_t kBands = 64, kRanks = 4;
  std::size_t held[kRanks][kBands] = {};
  std::size_t freed = 0;
  const std::size_t span = top_pn_ >= lowest ? top_pn_ - lowest + 1 : 1;
  auto band = [&](const Page &pg) { return (pg.pn - lowest) * kBands / span; };
  auto rank = [&](const Page &pg) -> std::size_t {
    const auto s = static_cast<std::size_t>(pg.state);
    if (s >= last_cap_) return 0;
    const std::size_t served = last_[s].served, learnt = last_[s].learnt;
    return served * 64 < learnt ? 0 : served * 8 < learnt ? 1 : served < learnt ? 2 : 3;
  };
  for (std::size_t i = 0; i < table_cap_; ++i) {
    const Page *pg = table_[i];
    if (!pg) continue;
    if (pg->pn < lowest) {
      freed += page_bytes(pg->width);
    } else {
      held[rank(*pg)][band(*pg)] += page_bytes(pg->width);
    }
  }
  // The bands next to the floor, up to half of what may stay, go last.
  std::size_t near = 0;
  for (std::size_t kept = 0; near < kBands; ++near) {
    std::size_t in_band = 0;
    for (std::size_t r = 0; r < kRanks; ++r) in_band += held[r][near];
    if (kept + in_band > goal / 8) break;
    kept += in_band;
  }
  // Beyond them, the lowest rank first, and in a rank the farthest band
  // first; then the near bands, farthest first.
  std::size_t cut[kRanks], cut_near = near;
  for (std::size_t r = 0; r < kRanks; ++r) {
    cut[r] = kBands;
    while (freed < excess && cut[r] > near) freed += held[r][--cut[r]];
  }
  while (freed < excess && cut_near > 0) {
    --cut_near;
    for (std::size_t r = 0; r < kRanks; ++r) freed += held[r][cut_near];
  }
  drop_pages([&](const Page &pg) {
    if (pg.pn < lowest) return true;
    const std::size_t b = band(pg);
    return b < near ? b >= cut_near : b >= cut[rank(pg)];
  });
  top_pn_ = lowest;
  for (std::size_t i = 0; i < table_cap_; ++i)
    if (table_[i] && table_[i]->pn > top_pn_) top_pn_ = table_[i]->pn;
}

bool Memo::make_room(std::size_t need, const char *floor) {
  if (bytes_ + need <= budget_) return true;
  if (npages_ == 0) return false;  // nothing left to give back
  sweep(need, floor);
  return bytes_ + need <= budget_;
}

Memo::Page *Memo::add(int state, std::size_t pn, const char *floor) {
  constexpr unsigned kNarrow = 1;
  // Room for the page, and for the table twice as large when it must grow
  // (the old one is given back once the pages are filed in the new).
  std::size_t need = page_bytes(kNarrow);
  if (2 * (npages_ + 1) > table_cap_) need += 2 * (table_cap_ ? table_cap_ : 128) * sizeof(Page *);
  if (!make_room(need, floor) || !reserve_table(npages_ + 1)) return nullptr;
  const auto s = static_cast<std::size_t>(state);
  if (s >= last_cap_) {
    std::size_t cap = last_cap_ ? last_cap_ : 64;
    while (cap <= s) cap *= 2;
    if (charge((cap - last_cap_) * sizeof(Last))) {
      auto *t = static_cast<Last *>(mem::grow(last_, cap * sizeof(Last)));
      if (t) {
        for (std::size_t i = last_cap_; i < cap; ++i) t[i] = Last{0, nullptr, 0, 0, 0};
        last_ = t;
        last_cap_ = cap;
      } else {
        bytes_ -= (cap - last_cap_) * sizeof(Last);
      }
    }
  }
  if (!charge(page_bytes(kNarrow))) return nullptr;
  auto *pg = static_cast<Page *>(mem::alloc(page_bytes(kNarrow)));
  if (!pg) {
    bytes_ -= page_bytes(kNarrow);
    return nullptr;
  }
  *pg = Page{state, pn, kNarrow, 0, false, 0};
  std::memset(palette(pg), 0, page_bytes(kNarrow) - sizeof(Page));
  put(pg);
  ++npages_;
  if (pn > top_pn_) top_pn_ = pn;
  remember_last(state, pn, pg);
  return pg;
}

// The page with room for more results: the same, with codes twice as wide,
// or 32 bits wide without a palette. Null when there is no room; the page
// itself may then be gone.
Memo::Page *Memo::widen(Page *page, const char *floor) {
  const int state = page->state;
  const std::size_t pn = page->pn;
  const unsigned was = page->width, w = wider(was);
  if (!make_room(page_bytes(w), floor)) return nullptr;
  page = find(state, pn);  // making room may have taken it
  if (!page || !charge(page_bytes(w))) return nullptr;
  auto *pg = static_cast<Page *>(mem::alloc(page_bytes(w)));
  if (!pg) {
    bytes_ -= page_bytes(w);
    return nullptr;
  }
  *pg = *page;
  pg->width = static_cast<unsigned char>(w);
  std::memset(palette(pg), 0, page_bytes(w) - sizeof(Page));
  const std::uint64_t *old = palette(page);
  if (w != kWide) std::memcpy(palette(pg), old, page->used * sizeof(std::uint64_t));
  const std::size_t first = pn * kPage;
  for (std::size_t i = 0; i < kPage; ++i) {
    const std::uint64_t c = code_at(page, i);
    if (c == 0 || w != kWide) {
      set_code(pg, i, c);
      continue;
    }
    const std::uint64_t e = old[c - 1];
    std::uint64_t ahead = 0;
    switch (e & 3) {
      case kFails:
        set_code(pg, i, kWideFails);
        continue;
      case kAhead:
        ahead = e >> 2;
        break;
      default:
        ahead = (e >> 2) - (first + i);
        break;
    }
    if (ahead < UINT32_MAX - 2) set_code(pg, i, ahead + 2);  // else too far to say: not known
  }
  if (w == kWide) pg->used = 0;
  // The new page takes the old one's slot.
  for (std::size_t j = page_hash(state, pn) & (table_cap_ - 1);; j = (j + 1) & (table_cap_ - 1))
    if (table_[j] == page) {
      table_[j] = pg;
      break;
    }
  mem::release(page);
  bytes_ -= page_bytes(was);
  ++drops_;  // keys that hold the old page look it up again
  remember_last(state, pn, pg);
  return pg;
}

void Memo::counted(int state) {
  ++stats_.learnt;
  const auto s = static_cast<std::size_t>(state);
  if (s < last_cap_) ++last_[s].learnt;
}

// ---- The hooks ----------------------------------------------------------------------

int Memo::state(Pos at, bool start) {
  const int c = chain(at);
  return c < 0 ? -1 : 2 * c + (start ? 1 : 0);
}

Memo::Recall Memo::recall(Pos at, const char *s, bool start) { return recall(state(at, start), s); }

Memo::Recall Memo::recall(int state, const char *s) {
  Recall r;
  if (state < 0) return r;
  r.state = state;
  r.at = static_cast<std::size_t>(s - base_);
  Page *pg = find(r.state, r.at / kPage);
  r.page = pg;
  r.drops = drops_;
  if (!pg) return r;
  const std::uint64_t code = code_at(pg, r.at % kPage);
  if (code == 0) return r;
  r.known = true;
  ++last_[r.state].served;  // a state with a page has its entry
  if (pg->width == kWide) {
    r.end = code == kWideFails ? nullptr : s + (code - 2);
    return r;
  }
  const std::uint64_t e = palette(pg)[code - 1];
  switch (e & 3) {
    case kFails:
      r.end = nullptr;
      break;
    case kAhead:
      r.end = s + (e >> 2);
      break;
    default:
      r.end = base_ + (e >> 2);
      break;
  }
  return r;
}

void Memo::learn(const Recall &key, const char *end, const char *floor) {
  if (key.state < 0) return;
  const std::size_t pn = key.at / kPage, i = key.at % kPage;
  Page *pg = key.page && key.drops == drops_ ? key.page : find(key.state, pn);
  if (!pg) pg = add(key.state, pn, floor);
  const auto ahead = end ? static_cast<std::uint64_t>(end - (base_ + key.at)) : 0;
  const auto at = end ? static_cast<std::uint64_t>(end - base_) : 0;
  while (pg) {
    if (pg->width == kWide) {
      if (end && ahead >= UINT32_MAX - 2) return;  // too far to say in 32 bits: worked out again when asked
      set_code(pg, i, end ? ahead + 2 : kWideFails);
      counted(key.state);
      return;
    }
    std::uint64_t *pal = palette(pg);
    const std::uint64_t as_ahead = ahead << 2 | kAhead, as_at = at << 2 | kAt;
    unsigned k = 0;
    if (end) {
      while (k < pg->used && pal[k] != as_ahead && pal[k] != as_at) ++k;
    } else {
      while (k < pg->used && pal[k] != kFails) ++k;
    }
    if (k == pg->used) {
      if (k == palette_size(pg->width)) {  // no room in the palette
        pg = widen(pg, floor);
        continue;
      }
      // A new result: an end where the last success of the page (or, on a
      // page's first, of the state) ended is likely shared by the positions
      // around it; else its distance is.
      const auto s = static_cast<std::size_t>(key.state);
      const std::uint64_t before = pg->last_end ? pg->last_end : s < last_cap_ ? last_[s].last_end : 0;
      pal[k] = !end ? kFails : before == at + 1 ? as_at : as_ahead;
      ++pg->used;
    }
    if (end) {
      pg->last_end = at + 1;
      if (static_cast<std::size_t>(key.state) < last_cap_) last_[key.state].last_end = at + 1;
    }
    set_code(pg, i, k + 1);
    counted(key.state);
    return;
  }
}

// ---- Life -----------------------------------------------------------------------------

void Memo::forget() {
  if (nchains_ > 0) {
    if (++chains_gen_ == 0) {  // the count wrapped: empty the table for real
      for (std::size_t i = 0; i < chains_cap_; ++i) chains_[i].gen = 0;
      chains_gen_ = 1;
    }
    nchains_ = 0;
  }
  if (npages_ > 0) drop_pages([](const Page &) { return true; });
  for (std::size_t i = 0; i < last_cap_; ++i) last_[i].served = last_[i].learnt = last_[i].last_end = 0;
  top_pn_ = 0;
}

void Memo::release() {
  if (table_) drop_pages([](const Page &) { return true; });
  mem::release(table_);
  mem::release(chains_);
  mem::release(last_);
  table_ = nullptr;
  chains_ = nullptr;
  last_ = nullptr;
  table_cap_ = chains_cap_ = last_cap_ = npages_ = 0;
  nchains_ = 0;
  top_pn_ = 0;
  bytes_ = peak_bytes_ = 0;
}

}  // namespace awk
