#pragma once
// Frequency measurement of recorded audio for the sound tests and benchmarks.

#include <cmath>
#include <numbers>
#include <span>

namespace vok::test {

// Power of `x` at `frequenz` relative to its whole power: about 1 for a pure
// tone of that frequency, near 0 for a tone far from it or for noise.
inline double anteil(std::span<const float> x, double frequenz, double rate) {
  if (x.empty()) return 0;
  const double w = 2 * std::numbers::pi * frequenz / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0, gesamt = 0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    gesamt += static_cast<double>(v) * v;
  }
  const double leistung = s1 * s1 + s2 * s2 - k * s1 * s2;
  return gesamt > 0 ? leistung / (gesamt * static_cast<double>(x.size()) / 2) : 0;
}

// The frequency in [von, bis] (in steps of `schritt`) with the most power.
inline double frequenz(std::span<const float> x, double von, double bis, double schritt, double rate) {
  double beste = von, bestAnteil = -1;
  for (double f = von; f <= bis; f += schritt) {
    const double a = anteil(x, f, rate);
    if (a > bestAnteil) {
      bestAnteil = a;
      beste = f;
    }
  }
  return beste;
}

// Index of the first sample whose magnitude exceeds `schwelle`, or x.size().
inline std::size_t einsatz(std::span<const float> x, float schwelle) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > schwelle) return i;
  return x.size();
}

}  // namespace vok::test
