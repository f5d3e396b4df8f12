#pragma once
// A raw 4:2:0 picture (BT.709, video range) handed from the capture to the
// H.264 encoder. Immutable once published; shared by reference so the
// capture slot and the encoder can hold the same picture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "basis/Daten.h"
#include "plattform/Bildquelle.h"

namespace vok {

struct Bildpuffer {
  enum class Format { i420, nv12 };

  Format format = Format::i420;
  int breite = 0;  // pixels; may be odd
  int hoehe = 0;
  int ebenen = 3;                        // 3 for I420, 2 for NV12
  std::array<std::size_t, 3> versatz{};  // start of each plane in `daten`
  std::array<int, 3> zeilenLaenge{};     // bytes per row of each plane
  Daten daten;

  // The capture numbers its pictures (0: not numbered). Outside `geaendert`
  // (areas that may reach beyond the picture) this picture equals the one
  // numbered `vorgaenger`; with `vorgaenger` 0 it may differ anywhere.
  std::uint64_t nr = 0;
  std::uint64_t vorgaenger = 0;
  std::vector<Rechteck> geaendert;

  const std::uint8_t* ebene(int i) const { return daten.data() + versatz[static_cast<std::size_t>(i)]; }
  std::uint8_t* ebene(int i) { return daten.data() + versatz[static_cast<std::size_t>(i)]; }

  // Tightly packed buffer of the given size, planes laid out one after another.
  static std::shared_ptr<Bildpuffer> neu(Format format, int breite, int hoehe) {
    auto p = std::make_shared<Bildpuffer>();
    p->format = format;
    p->breite = breite;
    p->hoehe = hoehe;
    const int cb = (breite + 1) / 2;
    const int ch = (hoehe + 1) / 2;
    const auto luma = static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe);
    if (format == Format::i420) {
      p->ebenen = 3;
      p->zeilenLaenge = {breite, cb, cb};
      const auto chroma = static_cast<std::size_t>(cb) * static_cast<std::size_t>(ch);
      p->versatz = {0, luma, luma + chroma};
      p->daten.resize(luma + 2 * chroma);
    } else {
      p->ebenen = 2;
      p->zeilenLaenge = {breite, 2 * cb, 0};
      p->versatz = {0, luma, 0};
      p->daten.resize(luma + static_cast<std::size_t>(2 * cb) * static_cast<std::size_t>(ch));
    }
    return p;
  }
};

using BildpufferZeiger = std::shared_ptr<const Bildpuffer>;

}  // namespace vok
