/*
 * Stateless arithmetic that turns a display and its limits into an even picture size and the time
 * of the next picture.
 */
#include "sitzung/Groessen.h"

#include <algorithm>

namespace vok::groessen {

namespace {
int seite(int pixel, double s) {
  // Halving as an integer drops the odd pixel: 1366 at s = 0.5 gives 683, then 682.
  const int g = static_cast<int>(pixel * s) / 2 * 2;
  return g < 3 ? 2 : g;
}
}  // namespace

std::pair<int, int> pixel(const Bildschirm& b) {
  if (b.pixelBreite > 0 && b.pixelHoehe > 0) return {b.pixelBreite, b.pixelHoehe};
  return {2 * b.breite, 2 * b.hoehe};
}

std::pair<int, int> aufnahme(int pw, int ph, int maxSeite) {
  const int laengste = std::max(pw, ph);
  const double s = laengste > 0 ? std::min(static_cast<double>(maxSeite) / laengste, 1.0) : 1.0;
  return {seite(std::max(pw, 0), std::max(s, 0.0)), seite(std::max(ph, 0), std::max(s, 0.0))};
}

int bildrate(int fps) {
  return std::clamp(fps, 2, 30);
}

std::chrono::nanoseconds abstand(int fps) {
  return std::chrono::nanoseconds(1'000'000'000 / bildrate(fps));
}

std::chrono::steady_clock::time_point naechstesBild(std::chrono::steady_clock::time_point frei,
                                                    std::chrono::steady_clock::time_point zeit,
                                                    std::chrono::nanoseconds abstand) {
  // With abstand 40 ms and frei at 100, a picture at 103 gives max(140, 138) = 140, on the grid;
  // one at 120 gives 155, a new grid.
  return std::max(frei + abstand, zeit + abstand - abstand / 8);
}

}  // namespace vok::groessen
