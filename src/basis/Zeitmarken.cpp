/*
 * Collects time marks in a fixed table and prints them at the end. The pointer `marken` is also
 * the switch: while it is null, setzen() and schreiben() return at once. Each mark claims its own
 * slot through the counter `belegt` and fills it with a single atomic store, so threads never
 * share a slot.
 */
#include "basis/Zeitmarken.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vok::zeitmarken {

namespace {

// The stage in the top byte, the steady clock's nanoseconds below (56 bits
// last over two years of uptime); 0 is a place not yet written.
using Marke = std::atomic<std::uint64_t>;
// Stage 2 at 5 ns is stored as (2 << 56) | 5; shifting right by 56 gives the stage back.
constexpr int stufeBits = 56;

std::atomic<Marke*> marken{nullptr};
std::atomic<std::size_t> belegt{0};
std::string ziel;

}  // namespace

std::string_view name(Stufe s) {
  switch (s) {
    case Stufe::eingabe:
      return "eingabe";
    case Stufe::eingespeist:
      return "eingespeist";
    case Stufe::geweckt:
      return "geweckt";
    case Stufe::lesen:
      return "lesen";
    case Stufe::gelesen:
      return "gelesen";
    case Stufe::kodiert:
      return "kodiert";
    case Stufe::abgeholt:
      return "abgeholt";
    case Stufe::gesendet:
      return "gesendet";
  }
  return "?";
}

void einrichten() {
  const char* datei = std::getenv("VOK_ZEITMARKEN");
  // A table that already exists is kept, along with its marks and its target path.
  if (datei == nullptr || *datei == '\0' || marken.load() != nullptr) return;
  // Set before the table is published, because schreiben() uses the path as soon as it sees the
  // pointer.
  ziel = datei;
  // Never freed: marks may still be set while the process ends.
  marken.store(new Marke[platz](), std::memory_order_release);
}

void setzen(Stufe s) noexcept {
  Marke* m = marken.load(std::memory_order_relaxed);
  if (m == nullptr) return;
  const std::size_t i = belegt.fetch_add(1, std::memory_order_relaxed);
  // The table is full: later marks are dropped and the first 65536 stay.
  if (i >= platz) return;
  const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
  // The mask keeps high bits of the time from spilling into the stage byte.
  m[i].store(static_cast<std::uint64_t>(s) << stufeBits | (ns & ((std::uint64_t{1} << stufeBits) - 1)),
             std::memory_order_relaxed);
}

void schreiben() {
  Marke* m = marken.load(std::memory_order_acquire);
  if (m == nullptr) return;
  // The counter goes on rising after the table is full, so it has to be capped before it serves as
  // a length.
  const std::size_t n = std::min(belegt.load(), platz);
  // An existing file is emptied first; if it cannot be opened, nothing is written and nobody is
  // told.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(ziel.c_str(), "we"), &std::fclose);
  if (!f) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t w = m[i].load(std::memory_order_relaxed);
    if (w == 0) continue;  // claimed by a mark still being set
    const std::string_view s = name(static_cast<Stufe>(w >> stufeBits));
    std::fprintf(f.get(), "%.*s %llu\n", static_cast<int>(s.size()), s.data(),
                 static_cast<unsigned long long>(w & ((std::uint64_t{1} << stufeBits) - 1)));
  }
}

}  // namespace vok::zeitmarken
