// The classic face's caches of programs: the text forms (match, sub, gsub,
// split) look their pattern text up by the text, the re_ forms their
// compiled pattern by its bytes, so that a loop calling them with the same
// patterns compiles and builds each once. Both compare the whole text or
// code on every hit: a caller's string changed in place is never taken for
// what it was.
//
// Limits: 64 entries of each kind, direct-mapped by a hash (a miss compiles
// again, never answers wrong); texts of more than 256 bytes are compiled
// afresh at every call.
//
// Tests: tests/awk/match_test.cpp (PatternsChangedInPlaceAreTakenAnew),
// tests/awk/alloc_test.cpp (the heap running out while building an entry).
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace awk {
namespace {

constexpr std::size_t kMaxText = 256;  // longer pattern texts are compiled afresh
constexpr unsigned kEntries = 64;      // direct-mapped by a hash of the text
constexpr unsigned kRecent = 8;        // slots of the look-up by address

std::uint32_t fnv1a(const char *s, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}

// Pattern texts are short: compare them in place rather than through a call.
inline bool same_text(const char *a, const char *b, std::size_t n) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// ---- Pattern texts -------------------------------------------------------------

struct TextEntry {
  std::size_t len = 0;  // of the text
  char text[kMaxText + 1] = {};
  bool compiles = false;
  std::size_t re_ptr_offset = 0;  // where compiling left _re_ptr
  Program program;
  bool used = false;
};

struct Texts {
  TextEntry entries[kEntries];
  // A pattern text too long for the cache: compiled into this, every time.
  Program uncached;
  // The entries last used for a few text addresses: a loop that passes the
  // same pattern strings again and again skips the hash.
  struct Recent {
    const char *re = nullptr;
    TextEntry *entry = nullptr;
  } recent[kRecent];
};

Texts &texts() {
  static Kept<Texts> kept;
  return kept.value;
}

Texts::Recent &recent_slot(const char *re) {
  auto a = reinterpret_cast<std::uintptr_t>(re);
  return texts().recent[(a ^ (a >> 7)) % kRecent];
}

const Program *hit(TextEntry &e, const char *re) {
  _re_ptr = re + e.re_ptr_offset;
  if (e.compiles) return &e.program;
  forget_compile_out_of_memory();  // the pattern's own fault, whatever an earlier makepat met
  return nullptr;
}

// The program of a compiled pattern text, built into p; null when the heap
// ran out, which is then noted.
const Program *built(const char *code, Program &p) {
  if (build_program(code, std::strlen(code), Width::classic, p)) return &p;
  note_compile_out_of_memory();
  return nullptr;
}

// A text not found by its address: looked up by its hash, compiled if new.
[[gnu::noinline]] const Program *compile_and_remember(const char *re) {
  Texts &t = texts();
  const std::size_t len = strnlen(re, kMaxText + 1);
  char code[PATSIZE];
  if (len > kMaxText) {
    if (!makepat(re, code)) return nullptr;
    return built(code, t.uncached);
  }
  const std::uint32_t h = fnv1a(re, len);
  TextEntry &e = t.entries[(h ^ (h >> 16)) % kEntries];
  if (e.used && e.len == len && same_text(e.text, re, len)) {
    recent_slot(re) = Texts::Recent{re, &e};
    return hit(e, re);
  }
  const bool compiles = makepat(re, code) != nullptr;
  if (!compiles && compile_ran_out_of_memory()) return nullptr;  // not the pattern's fault
  e.used = false;
  if (compiles && !built(code, e.program)) return nullptr;
  e.used = true;
  e.len = len;
  std::memcpy(e.text, re, len + 1);
  e.compiles = compiles;
  e.re_ptr_offset = static_cast<std::size_t>(_re_ptr - re);
  recent_slot(re) = Texts::Recent{re, &e};
  return compiles ? &e.program : nullptr;
}

// ---- Compiled patterns ---------------------------------------------------------

constexpr std::size_t kMaxCode = PATSIZE - 1;  // longer codes are no compiled pattern

struct CodeEntry {
  std::size_t len = 0;
  char code[PATSIZE] = {};
  Program program;
  bool used = false;
};

struct Codes {
  CodeEntry entries[kEntries];
  const char *recent_code = nullptr;  // the address last looked up ...
  CodeEntry *recent_entry = nullptr;  // ... and its entry
  // A code too long to be a compiled pattern: nothing matches it.
  Program unusable;
};

Codes &codes() {
  static Kept<Codes> kept;
  return kept.value;
}

}  // namespace

const Program *compile_cached(const char *re) {
  // The common case, a loop passing the same strings: a few compares.
  if (const Texts::Recent &r = recent_slot(re);
      r.re == re && r.entry->used && same_text(r.entry->text, re, r.entry->len + 1))
    return hit(*r.entry, re);
  return compile_and_remember(re);
}

const Program *analyzed(const char *code) {
  Codes &c = codes();
  const std::size_t len = strnlen(code, kMaxCode + 1);
  if (len > kMaxCode) return &c.unusable;
  if (c.recent_code == code && c.recent_entry->used && c.recent_entry->len == len &&
      same_text(c.recent_entry->code, code, len))
    return &c.recent_entry->program;
  const std::uint32_t h = fnv1a(code, len);
  CodeEntry &e = c.entries[(h ^ (h >> 16)) % kEntries];
  if (!(e.used && e.len == len && same_text(e.code, code, len))) {
    e.used = false;
    if (!build_program(code, len, Width::classic, e.program)) return nullptr;
    e.used = true;
    e.len = len;
    std::memcpy(e.code, code, len + 1);
  }
  c.recent_code = code;
  c.recent_entry = &e;
  return &e.program;
}

void release_caches() {
  Texts &t = texts();
  for (TextEntry &e : t.entries) {
    e.used = false;
    e.program.clear();
  }
  t.uncached.clear();
  for (Texts::Recent &r : t.recent) r = Texts::Recent{};
  Codes &c = codes();
  for (CodeEntry &e : c.entries) {
    e.used = false;
    e.program.clear();
  }
  c.recent_code = nullptr;
  c.recent_entry = nullptr;
}

}  // namespace awk
