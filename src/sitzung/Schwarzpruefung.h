#pragma once
// The black-screen probe: 8 rows x 12 columns of a picture.

#include <cstdint>

namespace vok {

struct Schwarzpruefung {
  enum class Art { bgra, luma };
  static constexpr int zeilen = 8;
  static constexpr int spalten = 12;
  static constexpr int lumaSchwelle = 24;  // a luma byte above this is bright
  static constexpr int bgraSchwelle = 10;  // the largest of B, G, R above this is bright

  // True when any probe is bright (stops at the first). A picture without
  // width or height has no bright probe.
  static bool hell(const std::uint8_t* basis, int breite, int hoehe, int zeilenLaenge, Art art);

  // The probe's position for row i (0..7) and column j (0..11).
  static int zeile(int hoehe, int i) { return ((hoehe - 1) * (2 * i + 1)) / 16; }
  static int spalte(int breite, int j) { return ((breite - 1) * (2 * j + 1)) / 24; }
};

}  // namespace vok
