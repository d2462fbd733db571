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
// 2021). Each (place, position) costs about a bit while the budget holds.
//
// What it keeps:
// - States: each place in a chain of pattern pieces that begins a branching
//   step, numbered on first sight by its identity (piece start, piece end,
//   and the number of the chain that follows), so that the chains
//   alternations build again and again get the same number. The pieces are
//   compared and hashed, never read. Only these places are remembered: the
//   items between them are walked again, which costs no more than reading
//   the subject. Chains are found in a hash table by their identity, and the
//   page a state used last by the state's number: nothing is keyed by where
//   the pattern lies in memory in a way whose collisions could lose what is
//   known.
// - Results: per state, pages of kPage positions, which exist only where the
//   search goes. A page holds one code of w bits per position (w = 1, 2 or
//   4) and a palette of up to 2^w - 1 results, which code k - 1 names (0:
//   not known). A result is "fails", "ends d bytes after the position" or
//   "ends at offset e of the text", so a run of positions whose ends are the
//   same distance ahead (a body of fixed length), or the same place (a
//   closure running to the end of a run), shares one entry: a page whose
//   positions all fail, or all succeed alike, costs one bit per position.
//   A page that meets more different results than 15 widens to 32 bits per
//   position: the distance to the end, plus 2 (1: fails; 0: not known).
//   Sizes: 168 bytes a page of one bit per position, 312 of two, 664 of
//   four, 4,128 of 32 (kPage 1,024).
//
// The bound: the pages, the tables and the chains take at most a budget of
// bytes (Tuning::memo_budget), fixed whatever the subject's length. When a
// page does not fit, one sweep over the pages gives back, until a quarter of
// the budget is free:
//   1. the pages of positions below the current attempt's start, which no
//      attempt asks for again;
//   2. then pages no step has looked at since the last sweep, farthest from
//      that start first: the next attempts start low, and what a step far
//      ahead needs is found again from what is kept below it;
//   3. only then pages looked at since the last sweep, farthest first.
// A sweep costs one pass over the table of pages and frees a quarter of the
// budget, so its cost is spread over the pages the next quarter holds:
// a constant per page. The pages the search is working on (looked at since
// the last sweep) stay, so whatever a step recomputes is remembered again
// as it is found: a step is worked out again only when a sweep has passed
// since it was, and a sweep passes only after a quarter of the budget in new
// pages. Past the budget the search goes on with less remembered: it walks
// again from the pages kept, slower, never wrong.
//
// Tests: tests/awk/memo_test.cpp (every width of page against a plain map
// of results; past the budget, forgetting but never answering wrong and
// never holding more than the budget; runs of like results at about a bit a
// position; the results learnt on the hard patterns at n and 2n, within the
// budget and past a small one), tests/awk/bounded_test.cpp (answers on long
// subjects with the memory on, off and with a budget of a few pages) and the
// differential tests (tests/awk/differential_test.cpp,
// fuzz/fuzz_differential.cpp), which run it from the first step and with a
// tiny budget.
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
    unsigned drops = 0;         // ... and no page has been dropped or moved since
  };

  // What the memory did since begin: the work it saves is that of the
  // results it gives back, and the results it learns bound the steps.
  struct Stats {
    std::size_t learnt = 0;   // results written
    std::size_t sweeps = 0;   // times pages were given back to make room
    std::size_t dropped = 0;  // pages given back by them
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
    stats_ = Stats{};
    if (nchains_ > 0 || npages_ > 0) forget();
    // Tables grown for an earlier text under a larger budget would leave
    // this one no room: give them back.
    if (bytes_ > budget_ / 4) release();
    peak_bytes_ = bytes_;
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
  const Stats &stats() const { return stats_; }

  static constexpr std::size_t kPage = 1024;  // positions per page
  static constexpr int kMaxChains = 1 << 15;

 private:
  using Piece = decltype(Pos::p);
  using PieceEnd = decltype(Seg::end);
  struct Chain {
    Piece p;
    PieceEnd end;
    int tail;
    int id;
    unsigned gen;  // an empty slot of the table unless it is chains_gen_
  };
  struct Last {
    std::size_t pn;
    Page *page;
    std::size_t served, learnt;  // look-ups of this state that found their result; results it learnt
    std::uint64_t last_end;      // offset + 1 of the end of its last success (0: none)
  };

  void forget();
  int intern(Piece p, PieceEnd end, int tail);
  int id_of(const Seg *seg);
  Page *find(int state, std::size_t pn);
  Page *add(int state, std::size_t pn, const char *floor);
  Page *widen(Page *page, const char *floor);
  bool make_room(std::size_t need, const char *floor);
  void sweep(std::size_t need, const char *floor);
  template <class Doomed>
  void drop_pages(Doomed doomed);
  bool reserve_table(std::size_t pages);
  void put(Page *page);
  bool charge(std::size_t n);
  void remember_last(int state, std::size_t pn, Page *page);
  void counted(int state);

  const char *base_ = nullptr;
  std::size_t budget_ = 0, bytes_ = 0, peak_bytes_ = 0;
  Stats stats_;

  Chain *chains_ = nullptr;  // open addressing by (p, end, tail)
  std::size_t chains_cap_ = 0;
  int nchains_ = 0;
  unsigned chains_gen_ = 1;

  Page **table_ = nullptr;  // open addressing by (state, page number)
  std::size_t table_cap_ = 0, npages_ = 0;
  std::size_t top_pn_ = 0;  // no page has a higher number
  unsigned drops_ = 0;      // times pages were dropped or moved

  Last *last_ = nullptr;  // per state: the page used last, and how its results served
  std::size_t last_cap_ = 0;
};

}  // namespace awk
