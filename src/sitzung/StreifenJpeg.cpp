/*
 * Builds JPEG pictures by patching freshly coded rows into those kept from the picture before.
 * kodieren() maps the changed rectangles to rows of 16 pixels, has ganzKodieren() code runs of
 * them as small pictures, lets zerlegen() cut the results at their restart markers and joins
 * header and rows again. When reuse is impossible or not worth it, the whole picture is coded and
 * its rows are kept instead. The stored size and quality tell whether the kept rows may be used;
 * zeros mean they may not.
 */
#include "sitzung/StreifenJpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace vok {
namespace {

constexpr int reihenHoehe = 16;  // pixel rows of one MCU row at 4:2:0

// basis must stay the first member: libjpeg hands back a pointer to it, which abbrechen() casts to
// the whole struct.
struct Fehler {
  jpeg_error_mgr basis;
  std::jmp_buf sprung;
};

// Replaces libjpeg's default handler, which ends the process; error_exit must not return, hence
// the jump.
[[noreturn]] void abbrechen(j_common_ptr k) {
  std::longjmp(reinterpret_cast<Fehler*>(k->err)->sprung, 1);
}
void schweigen(j_common_ptr) {}

// Only plain C objects live between setjmp and a longjmp out of libjpeg.
bool libjpeg(const Rohbild& bild, int qualitaet, unsigned char** aus, unsigned long* laenge) {
  jpeg_compress_struct k{};
  Fehler f{};
  k.err = jpeg_std_error(&f.basis);
  f.basis.error_exit = abbrechen;
  f.basis.output_message = schweigen;
  // Set before the first call that can fail; k starts zeroed, so it can be destroyed even if its
  // creation failed.
  if (setjmp(f.sprung) != 0) {
    jpeg_destroy_compress(&k);
    return false;
  }
  jpeg_create_compress(&k);
  jpeg_mem_dest(&k, aus, laenge);
  k.image_width = static_cast<JDIMENSION>(bild.breite);
  k.image_height = static_cast<JDIMENSION>(bild.hoehe);
  k.input_components = 4;
  k.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&k);  // YCbCr 4:2:0, standard Huffman tables, no optimisation
  jpeg_set_quality(&k, qualitaet, TRUE);
  k.dct_method = JDCT_IFAST;  // as libjpeg-turbo's TurboJPEG codes by default
  k.restart_in_rows = 1;
  jpeg_start_compress(&k, TRUE);
  while (k.next_scanline < k.image_height) {
    JSAMPROW zeile = bild.pixel + static_cast<std::ptrdiff_t>(k.next_scanline) * bild.zeilenLaenge;
    jpeg_write_scanlines(&k, &zeile, 1);
  }
  jpeg_finish_compress(&k);
  jpeg_destroy_compress(&k);
  return true;
}

}  // namespace

Daten StreifenJpeg::ganzKodieren(const Rohbild& bild, int qualitaet) {
  if (bild.pixel == nullptr || bild.breite < 1 || bild.hoehe < 1 || bild.breite > 65500 || bild.hoehe > 65500)
    return {};
  unsigned char* aus = nullptr;
  unsigned long laenge = 0;
  const bool ok = libjpeg(bild, std::clamp(qualitaet, 1, 100), &aus, &laenge);
  Daten jpeg;
  if (ok && aus != nullptr) jpeg.assign(aus, aus + laenge);
  std::free(aus);
  return jpeg;
}

bool StreifenJpeg::zerlegen(const Daten& jpeg, std::size_t zeilen, Daten* kopf, std::vector<Daten>& reihen) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  // Marker segments up to and including the start of scan.
  std::size_t i = 2;
  for (;;) {
    if (i + 4 > n || jpeg[i] != 0xFF) return false;
    const std::uint8_t marke = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker: FF DB 00 43 means
    // 67, so i moves on by 69.
    const std::size_t laenge = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (laenge < 2 || i + 2 + laenge > n) return false;
    i += 2 + laenge;
    if (marke == 0xDA) break;
  }
  // Strips pass no kopf, as their header names the strip's height instead of the picture's.
  if (kopf != nullptr) kopf->assign(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(i));
  // Coded data: 0xFF is followed by a stuffed 0x00, a restart marker or the end.
  reihen.resize(zeilen);
  std::size_t reihe = 0, anfang = i;
  while (i + 1 < n) {
    if (jpeg[i] != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t folgt = jpeg[i + 1];
    if (folgt == 0x00) {
      i += 2;
      continue;
    }
    const bool ende = folgt == 0xD9;
    if (!ende && (folgt < 0xD0 || folgt > 0xD7)) return false;
    if (reihe >= zeilen) return false;
    reihen[reihe].assign(jpeg.begin() + static_cast<std::ptrdiff_t>(anfang),
                         jpeg.begin() + static_cast<std::ptrdiff_t>(i));
    ++reihe;
    i += 2;
    anfang = i;
    // The end marker closes the last row, so three rows need two restart markers; a missing row or
    // bytes after the end give false.
    if (ende) return reihe == zeilen && i == n;
  }
  return false;
}

std::shared_ptr<const Daten> StreifenJpeg::kodieren(const Rohbild& bild, int qualitaet,
                                                    std::span<const Rechteck> geaendert, bool ganz) {
  if (bild.pixel == nullptr || bild.breite < 1 || bild.hoehe < 1) return nullptr;
  qualitaet = std::clamp(qualitaet, 1, 100);
  // Rounded up: 1080 pixel rows make 68 coded rows, the last holding 8. Of these, 34 changed ones
  // are still coded as strips, while 35 lead to a whole picture.
  const auto zeilen = static_cast<std::size_t>((bild.hoehe + reihenHoehe - 1) / reihenHoehe);
  std::vector<bool> neu(zeilen, false);
  std::size_t neuZahl = 0;
  if (!ganz && bild.breite == breite_ && bild.hoehe == hoehe_ && qualitaet == qualitaet_ &&
      reihen_.size() == zeilen) {
    for (const auto& r : geaendert) {
      const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.hoehe, bild.hoehe);
      if (y1 <= y0 || r.breite <= 0 || r.x >= bild.breite || r.x + r.breite <= 0) continue;
      // y1 is exclusive: y 30 with height 4 covers pixels 30 to 33 and marks rows 1 and 2.
      for (int z = y0 / reihenHoehe; z <= (y1 - 1) / reihenHoehe; ++z) {
        if (!neu[static_cast<std::size_t>(z)]) ++neuZahl;
        neu[static_cast<std::size_t>(z)] = true;
      }
    }
    // Coding many strips costs more than one whole picture.
    ganz = neuZahl * 2 > zeilen;
  } else {
    ganz = true;
  }

  if (!ganz) {
    for (std::size_t a = 0; a < zeilen;) {
      if (!neu[a]) {
        ++a;
        continue;
      }
      // Neighbouring changed rows share one strip, which starts on a multiple of 16 so that its
      // blocks line up with the whole picture's.
      std::size_t b = a;
      while (b < zeilen && neu[b]) ++b;
      const int oben = static_cast<int>(a) * reihenHoehe;
      const int unten = std::min(static_cast<int>(b) * reihenHoehe, bild.hoehe);
      const Rohbild streifen{bild.pixel + static_cast<std::ptrdiff_t>(oben) * bild.zeilenLaenge, bild.breite,
                             unten - oben, bild.zeilenLaenge};
      std::vector<Daten> teile;
      // A failed encoding arrives as an empty JPEG, which zerlegen() rejects, so it too falls back
      // to the whole picture.
      if (!zerlegen(ganzKodieren(streifen, qualitaet), b - a, nullptr, teile)) {
        ganz = true;
        break;
      }
      std::move(teile.begin(), teile.end(), reihen_.begin() + static_cast<std::ptrdiff_t>(a));
      a = b;
    }
  }

  if (ganz) {
    // Cleared first, since zerlegen() can fail with rows half replaced; a width of 0 matches no
    // picture, so the next call codes whole again.
    breite_ = hoehe_ = qualitaet_ = 0;
    Daten jpeg = ganzKodieren(bild, qualitaet);
    if (jpeg.empty()) return nullptr;
    if (zerlegen(jpeg, zeilen, &kopf_, reihen_)) {
      breite_ = bild.breite, hoehe_ = bild.hoehe, qualitaet_ = qualitaet;
    }
    return std::make_shared<const Daten>(std::move(jpeg));
  }

  std::size_t groesse = kopf_.size() + 2 * zeilen + 2;
  for (const auto& r : reihen_) groesse += r.size();
  Daten jpeg;
  jpeg.reserve(groesse);
  jpeg.insert(jpeg.end(), kopf_.begin(), kopf_.end());
  for (std::size_t z = 0; z < zeilen; ++z) {
    jpeg.insert(jpeg.end(), reihen_[z].begin(), reihen_[z].end());
    if (z + 1 < zeilen) {
      jpeg.push_back(0xFF);
      // A strip's own markers count from 0, so they are numbered anew by place in the picture: D0
      // after row 0, D7 after row 7, D0 again after row 8.
      jpeg.push_back(static_cast<std::uint8_t>(0xD0 + z % 8));
    }
  }
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return std::make_shared<const Daten>(std::move(jpeg));
}

}  // namespace vok
