/*
 * Looks for one bright spot on a coarse grid and stops at the first, so only a dark picture costs
 * all 96 probes.
 */
#include "sitzung/Schwarzpruefung.h"

#include <algorithm>
#include <cstddef>

namespace vok {

bool Schwarzpruefung::hell(const std::uint8_t* basis, int breite, int hoehe, int zeilenLaenge, Art art) {
  if (basis == nullptr || breite < 1 || hoehe < 1) return false;
  for (int i = 0; i < zeilen; ++i) {
    const std::uint8_t* reihe = basis + static_cast<std::ptrdiff_t>(zeile(hoehe, i)) * zeilenLaenge;
    for (int j = 0; j < spalten; ++j) {
      // For a width of 1920 the columns run from 79 to 1839, clear of both edges.
      const int x = spalte(breite, j);
      if (art == Art::luma) {
        if (reihe[x] > lumaSchwelle) return true;
      } else {
        const std::uint8_t* p = reihe + static_cast<std::ptrdiff_t>(x) * 4;
        if (std::max({p[0], p[1], p[2]}) > bgraSchwelle) return true;
      }
    }
  }
  return false;
}

}  // namespace vok
