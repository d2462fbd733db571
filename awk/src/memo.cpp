// The memory of results (see memo.h for what it keeps and why).
#include "memo.h"

#include <cstring>

#include "internal.h"

namespace awk {

struct Memo::Page {
  int state;
  std::size_t pn;  // page number: positions [pn * kPage, (pn + 1) * kPage)
  std::uint64_t fails[kPage / 64];
  std::uint32_t *ends;  // null until a result succeeds in this page
};

namespace {

std::size_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

std::size_t chain_hash(const Inst *p, const Inst *end, int tail) {
  return mix(reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ULL ^
             reinterpret_cast<std::uintptr_t>(end) * 0xC2B2AE3D27D4EB4FULL ^ static_cast<std::uint64_t>(tail + 2));
}

std::size_t page_hash(int state, std::size_t pn) {
  return mix((static_cast<std::uint64_t>(pn) << 20) ^ static_cast<std::uint64_t>(state) * 0x9E3779B97F4A7C15ULL);
}

unsigned recent_slot(const Inst *p, const Inst *end, int tail, unsigned n) {
  const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(end);
  return static_cast<unsigned>((a ^ (b << 2) ^ (static_cast<std::uintptr_t>(tail) * 0x9E3779B1u)) % n);
}

constexpr int kNone = -1;     // a chain with nothing after it
constexpr int kTooMany = -2;  // a chain that could not be numbered

}  // namespace

// ---- Chains -------------------------------------------------------------------------

int Memo::intern(const Inst *p, const Inst *end, int tail) {
  const unsigned i = recent_slot(p, end, tail, kRecent);
  Chain &r = recent_[i];
  if ((recent_known_ >> i & 1) && r.p == p && r.end == end && r.tail == tail) return r.id;
  const int id = intern_slowly(p, end, tail);
  if (id >= 0) {
    r = Chain{p, end, tail, id, chains_gen_};
    recent_known_ |= std::uint64_t{1} << i;
  }
  return id;
}

int Memo::intern_slowly(const Inst *p, const Inst *end, int tail) {
  if (2 * static_cast<std::size_t>(nchains_ + 1) > chains_cap_) {
    if (nchains_ >= kMaxChains) {
      // Full: only chains already numbered are found.
      if (!chains_) return kTooMany;
    } else {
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
  }
  std::size_t j = chain_hash(p, end, tail) & (chains_cap_ - 1);
  for (; chains_[j].gen == chains_gen_; j = (j + 1) & (chains_cap_ - 1))
    if (chains_[j].p == p && chains_[j].end == end && chains_[j].tail == tail) return chains_[j].id;
  if (nchains_ >= kMaxChains || 2 * static_cast<std::size_t>(nchains_ + 1) > chains_cap_) return kTooMany;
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

Memo::Page *Memo::find(int state, std::size_t pn) {
  const auto s = static_cast<std::size_t>(state);
  if (s < last_cap_ && last_[s].page && last_[s].pn == pn) return last_[s].page;
  if (!table_) return nullptr;
  for (std::size_t j = page_hash(state, pn) & (table_cap_ - 1); table_[j]; j = (j + 1) & (table_cap_ - 1)) {
    Page *pg = table_[j];
    if (pg->state == state && pg->pn == pn) {
      if (s < last_cap_) last_[s] = Last{pn, pg};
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

// Frees the pages doomed(page, arg) picks and files the others again.
void Memo::drop_pages(bool (*doomed)(const Page &, std::size_t), std::size_t arg) {
  ++drops_;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table_cap_; ++i) {
    Page *pg = table_[i];
    if (!pg) continue;
    table_[i] = nullptr;
    if (doomed(*pg, arg)) {
      if (pg->ends) bytes_ -= kPage * sizeof(std::uint32_t);
      mem::release(pg->ends);
      mem::release(pg);
      bytes_ -= sizeof(Page);
    } else {
      table_[kept++] = pg;  // compacted to the front, filed again below
    }
  }
  npages_ = kept;
  // File the survivors again. Each is taken out of its slot at the front
  // before it is filed, and filing only takes empty slots, so no survivor
  // is written over before its turn.
  for (std::size_t i = 0; i < kept; ++i) {
    Page *pg = table_[i];
    table_[i] = nullptr;
    put(pg);
  }
  for (std::size_t i = 0; i < last_cap_; ++i) last_[i].page = nullptr;
}

bool Memo::make_room(std::size_t need, const char *floor) {
  if (bytes_ + need <= budget_) return true;
  if (!table_) return false;
  // Positions below the current attempt's start are never asked for again.
  const auto below = static_cast<std::size_t>(floor - base_);
  // Dropping did not make room the last time, and nothing has fallen behind
  // the attempts since: give up at once rather than drop again and again.
  if (starved_at_ == below / kPage) return false;
  drop_pages([](const Page &pg, std::size_t lowest) { return (pg.pn + 1) * kPage <= lowest; }, below);
  if (bytes_ + need <= budget_ - budget_ / 4) return true;
  // Then the farther half of what is left: the attempts to come start low.
  std::size_t lo = SIZE_MAX, hi = 0;
  for (std::size_t i = 0; i < table_cap_; ++i)
    if (table_[i]) {
      if (table_[i]->pn < lo) lo = table_[i]->pn;
      if (table_[i]->pn > hi) hi = table_[i]->pn;
    }
  if (lo != SIZE_MAX) {
    const std::size_t cut = lo + (hi - lo + 1) / 2;
    drop_pages([](const Page &pg, std::size_t from) { return pg.pn >= from; }, cut);
  }
  if (bytes_ + need <= budget_) return true;
  starved_at_ = below / kPage;
  return false;
}

Memo::Page *Memo::add(int state, std::size_t pn, const char *floor) {
  if (!make_room(sizeof(Page) + 2 * sizeof(Page *), floor) || !reserve_table(npages_ + 1)) return nullptr;
  if (!charge(sizeof(Page))) return nullptr;
  auto *pg = static_cast<Page *>(mem::alloc(sizeof(Page)));
  if (!pg) {
    bytes_ -= sizeof(Page);
    return nullptr;
  }
  pg->state = state;
  pg->pn = pn;
  std::memset(pg->fails, 0, sizeof pg->fails);
  pg->ends = nullptr;
  put(pg);
  ++npages_;
  const auto s = static_cast<std::size_t>(state);
  if (s >= last_cap_) {
    std::size_t cap = last_cap_ ? last_cap_ : 64;
    while (cap <= s) cap *= 2;
    if (charge((cap - last_cap_) * sizeof(Last))) {
      auto *t = static_cast<Last *>(mem::grow(last_, cap * sizeof(Last)));
      if (t) {
        for (std::size_t i = last_cap_; i < cap; ++i) t[i] = Last{0, nullptr};
        last_ = t;
        last_cap_ = cap;
      } else {
        bytes_ -= (cap - last_cap_) * sizeof(Last);
      }
    }
  }
  if (s < last_cap_) last_[s] = Last{pn, pg};
  return pg;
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
  const std::size_t i = r.at % kPage;
  if (pg->fails[i / 64] >> (i % 64) & 1) {
    r.known = true;
  } else if (pg->ends && pg->ends[i] != 0) {
    r.known = true;
    r.end = s + (pg->ends[i] - 1);
  }
  return r;
}

void Memo::learn(const Recall &key, const char *end, const char *floor) {
  if (key.state < 0) return;
  const std::size_t pn = key.at / kPage, i = key.at % kPage;
  Page *pg = key.page && key.drops == drops_ ? key.page : find(key.state, pn);
  if (!pg) pg = add(key.state, pn, floor);
  if (!pg) return;
  if (!end) {
    pg->fails[i / 64] |= std::uint64_t{1} << (i % 64);
    return;
  }
  const std::size_t length = static_cast<std::size_t>(end - (base_ + key.at));
  if (length >= UINT32_MAX) return;  // too far to say in 32 bits: worked out again when asked
  if (!pg->ends) {
    if (!make_room(kPage * sizeof(std::uint32_t), floor)) return;
    pg = find(key.state, pn);  // making room may have taken this very page
    if (!pg || !charge(kPage * sizeof(std::uint32_t))) return;
    pg->ends = static_cast<std::uint32_t *>(mem::alloc(kPage * sizeof(std::uint32_t)));
    if (!pg->ends) {
      bytes_ -= kPage * sizeof(std::uint32_t);
      return;
    }
    std::memset(pg->ends, 0, kPage * sizeof(std::uint32_t));
  }
  pg->ends[i] = static_cast<std::uint32_t>(length + 1);
}

// ---- Life -----------------------------------------------------------------------------

void Memo::forget() {
  if (nchains_ > 0) {
    if (++chains_gen_ == 0) {  // the count wrapped: empty the table for real
      for (std::size_t i = 0; i < chains_cap_; ++i) chains_[i].gen = 0;
      chains_gen_ = 1;
    }
    recent_known_ = 0;
    nchains_ = 0;
  }
  if (npages_ > 0) drop_pages([](const Page &, std::size_t) { return true; }, 0);
}

void Memo::release() {
  if (table_) drop_pages([](const Page &, std::size_t) { return true; }, 0);
  mem::release(table_);
  mem::release(chains_);
  mem::release(last_);
  table_ = nullptr;
  chains_ = nullptr;
  last_ = nullptr;
  table_cap_ = chains_cap_ = last_cap_ = npages_ = 0;
  nchains_ = 0;
  recent_known_ = 0;
  bytes_ = peak_bytes_ = 0;
}

}  // namespace awk
