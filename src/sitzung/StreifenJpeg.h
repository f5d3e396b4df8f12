#pragma once
// JPEG pictures whose cost follows what changed. Each picture is a complete
// baseline JPEG (4:2:0, standard Huffman tables) with a restart marker after
// every row of MCUs (16 pixel rows). Rows are coded independently that way
// (the DC prediction starts afresh at every marker), so the coded bytes of a
// row depend only on its pixels, the width and the quality: rows that did not
// change are taken from the previous picture and only changed rows are coded
// again. The result is byte for byte the JPEG a whole encoding gives.
//
// Lifecycle: one per capture run (the kept rows belong to its pictures).
// Threads: not thread-safe; used from the capture thread.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "basis/Daten.h"
#include "plattform/Bildquelle.h"

namespace vok {

class StreifenJpeg {
 public:
  // The JPEG of `bild` at quality 1..100. Unless `ganz`, `bild` differs from
  // the picture given last only inside `geaendert`; a first picture, another
  // size or quality is coded whole. nullptr when libjpeg fails.
  std::shared_ptr<const Daten> kodieren(const Rohbild& bild, int qualitaet,
                                        std::span<const Rechteck> geaendert, bool ganz);

  // The whole picture coded with a restart marker after every row of MCUs:
  // what kodieren() returns. Empty when libjpeg fails.
  static Daten ganzKodieren(const Rohbild& bild, int qualitaet);

 private:
  // Splits a JPEG from ganzKodieren() into its header (up to the scan's
  // data) and the coded rows (without their markers). False if it is not
  // made of `zeilen` rows.
  static bool zerlegen(const Daten& jpeg, std::size_t zeilen, Daten* kopf, std::vector<Daten>& reihen);

  int breite_ = 0, hoehe_ = 0, qualitaet_ = 0;
  Daten kopf_;                 // SOI .. SOS of the whole picture
  std::vector<Daten> reihen_;  // coded bytes of each MCU row
};

}  // namespace vok
