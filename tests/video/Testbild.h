#pragma once
// Synthetic screen content that changes in every picture: scrolling
// text-like glyph rows on a light background, a dark title bar, and two
// coloured blocks moving across (so a swapped or misplaced chroma plane
// shows). Deterministic for a given picture number.

#include <cstdint>

#include "sitzung/Bildpuffer.h"

namespace vok::test {

inline std::uint32_t mischen(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline std::uint8_t lumaAn(int x, int y, int nr) {
  if (y < 24) return 50;         // title bar
  const int zeile = y + 3 * nr;  // scrolls up three pixels per picture
  const int zelleX = x / 8, zelleY = zeile / 16;
  const int px = x % 8, py = zeile % 16;
  if (px >= 6 || py < 2 || py >= 14) return 225;  // spacing between glyphs
  const std::uint32_t glyphe = mischen(static_cast<std::uint32_t>(zelleX * 7919 + zelleY * 104729));
  if (glyphe % 5 == 0) return 225;            // blanks between words
  const int bit = (py - 2) / 2 * 3 + px / 2;  // 3 × 6 cells of 2 × 2 pixels
  return ((glyphe >> bit) & 1) != 0 ? 30 : 225;
}

// Chroma (u, v) at chroma sample (cx, cy).
inline void chromaAn(int cx, int cy, int nr, int cb, int ch, std::uint8_t& u, std::uint8_t& v) {
  u = 128;
  v = 128;
  const int x1 = (nr * 4) % (cb > 0 ? cb : 1);
  if (cx >= x1 && cx < x1 + cb / 4 && cy >= ch / 4 && cy < ch / 2) {
    u = 90;
    v = 200;
  }
  const int x2 = cb - 1 - (nr * 3) % (cb > 0 ? cb : 1);
  if (cx <= x2 && cx > x2 - cb / 5 && cy >= ch / 2 && cy < 3 * ch / 4) {
    u = 200;
    v = 70;
  }
}

inline std::shared_ptr<Bildpuffer> testbild(Bildpuffer::Format format, int breite, int hoehe, int nr) {
  auto p = Bildpuffer::neu(format, breite, hoehe);
  for (int y = 0; y < hoehe; ++y) {
    std::uint8_t* z =
        p->ebene(0) + static_cast<std::size_t>(y) * static_cast<std::size_t>(p->zeilenLaenge[0]);
    for (int x = 0; x < breite; ++x) z[x] = lumaAn(x, y, nr);
  }
  const int cb = (breite + 1) / 2, ch = (hoehe + 1) / 2;
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cb; ++cx) {
      std::uint8_t u, v;
      chromaAn(cx, cy, nr, cb, ch, u, v);
      if (format == Bildpuffer::Format::i420) {
        p->ebene(1)[static_cast<std::size_t>(cy * p->zeilenLaenge[1] + cx)] = u;
        p->ebene(2)[static_cast<std::size_t>(cy * p->zeilenLaenge[2] + cx)] = v;
      } else {
        p->ebene(1)[static_cast<std::size_t>(cy * p->zeilenLaenge[1] + 2 * cx)] = u;
        p->ebene(1)[static_cast<std::size_t>(cy * p->zeilenLaenge[1] + 2 * cx + 1)] = v;
      }
    }
  }
  return p;
}

}  // namespace vok::test
