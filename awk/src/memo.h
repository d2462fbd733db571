// The memory of results: what matching the pattern from a given place gave
// at a given subject position, kept for the rest of a search, and for the
// rest of a gsub or split, whose searches all read the same text.
//
// Why it is sound: whether a step of the matcher succeeds from a position,
// and where it ends, depends only on the pattern from that place on, the
// position, and whether the attempt began where the search did (only "^"
// reads that). The subject does not change while it is searched.
//
// Why it bounds the work: with every result of the steps that branch (a
// closure, "?", "|") remembered at each position, no such step is worked out
// twice at the same position, so a search costs at most the number of those
// places in the pattern times the length of the subject, times the cost of
// one step: linear in the subject, without back-references to spoil it
// (memoised backtracking, as in Davis, Servant and Lee, "Using Selective
// Memoization to Defeat Regular Expression Denial of Service", IEEE S&P
// 2021).
//
// What it keeps:
// - States: each place in a chain of pattern pieces that begins a branching
//   step, numbered on first sight by its bytes (piece start, piece end, and
//   the number of the chain that follows), so that the chains alternations
//   build again and again get the same number. Only these places are
//   remembered: the items between them are walked again, which costs no more
//   than reading the subject.
// - Results: per state, pages of kPage positions: a bit per position for
//   "fails here", and, in a page where some result succeeds, a 32-bit end
//   per position (its distance from the position, plus one; 0: unknown).
//   Pages exist only where the search goes.
//
// Limits: at most kMaxChains numbered chains (places beyond are not
// remembered), and a budget of bytes for the pages (Tuning::memo_budget).
// When the budget is reached, the pages of positions that no attempt can
// reach again (below the start of the current attempt) are given back
// first; if that is not enough, those of the farther half of the positions
// remembered, so that the positions the search is working on stay known.
// Past the budget the search goes on with less remembered: slower, never
// wrong.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chain.h"

namespace awk {

class Memo {
 public:
  // The outcome of a look-up, and the key to learn the result under.
  struct Page;
  struct Recall {
    bool known = false;
    const char *end = nullptr;  // when known: where the match ends, or null (it fails)
    int state = -1;             // -1: not to be remembered
    std::size_t at = 0;         // position, from the start of the text
    Page *page = nullptr;       // the page of (state, at), when it existed ...
    unsigned drops = 0;         // ... and no page has been dropped since
  };

  Memo() = default;
  Memo(const Memo &) = delete;
  Memo &operator=(const Memo &) = delete;
  ~Memo() {
    if (table_ || chains_ || last_) release();
  }

  // A new text: forgets every state and result. base is where positions
  // count from; budget is in bytes.
  void begin(const char *base, std::size_t budget) {
    base_ = base;
    budget_ = budget;
    starved_at_ = SIZE_MAX;
    peak_bytes_ = bytes_;
    if (nchains_ > 0 || npages_ > 0) forget();
  }

  // The number of the chain from at on (-1 when there are too many).
  int chain(Pos at);

  // Looks up the result of the step at `at` on s (start: the attempt began
  // where the search did, for a pattern where that matters).
  Recall recall(Pos at, const char *s, bool start);
  // The same in two: the state of the step at `at` (-1: none, not to be
  // remembered), then its result on s. A step taken at many positions
  // numbers its state once.
  int state(Pos at, bool start);
  Recall recall(int state, const char *s);
  // Remembers end (null: fails) as the result under key. floor: no attempt
  // starts before this position any more.
  void learn(const Recall &key, const char *end, const char *floor);

  // Gives back every byte it holds.
  void release();

  std::size_t bytes() const { return bytes_; }            // held now
  std::size_t peak_bytes() const { return peak_bytes_; }  // most held since begin

  static constexpr std::size_t kPage = 1024;  // positions per page
  static constexpr int kMaxChains = 1 << 15;

 private:
  struct Chain {
    const Inst *p, *end;
    int tail;
    int id;
    unsigned gen;  // an empty slot of the table unless it is chains_gen_
  };
  struct Last {
    std::size_t pn;
    Page *page;
  };

  void forget();
  int intern(const Inst *p, const Inst *end, int tail);
  int intern_slowly(const Inst *p, const Inst *end, int tail);
  int id_of(const Seg *seg);
  Page *find(int state, std::size_t pn);
  Page *add(int state, std::size_t pn, const char *floor);
  bool make_room(std::size_t need, const char *floor);
  void drop_pages(bool (*doomed)(const Page &, std::size_t), std::size_t arg);
  bool reserve_table(std::size_t pages);
  void put(Page *page);
  bool charge(std::size_t n);

  const char *base_ = nullptr;
  std::size_t budget_ = 0, bytes_ = 0, peak_bytes_ = 0;

  Chain *chains_ = nullptr;  // open addressing by (p, end, tail)
  std::size_t chains_cap_ = 0;
  int nchains_ = 0;
  unsigned chains_gen_ = 1;
  static constexpr unsigned kRecent = 64;
  Chain recent_[kRecent];              // direct-mapped in front of chains_: the few looked up over and over ...
  std::uint64_t recent_known_ = 0;     // ... valid where their bit is set
  unsigned drops_ = 0;                 // times pages were dropped
  std::size_t starved_at_ = SIZE_MAX;  // page of the floor where dropping last failed to make room

  Page **table_ = nullptr;  // open addressing by (state, page number)
  std::size_t table_cap_ = 0, npages_ = 0;

  Last *last_ = nullptr;  // per state: the page used last
  std::size_t last_cap_ = 0;
};

}  // namespace awk
