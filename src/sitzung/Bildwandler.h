#pragma once
// Turns grabbed BGRX pictures into what the sender takes: a scaled copy, a
// JPEG (libjpeg-turbo, 4:2:0) or an I420 buffer (BT.709, video range).
// One instance per capture thread; not thread-safe. Holds its scaler and
// compressor so that no per-frame set-up happens.

#include <memory>
#include <span>
#include <vector>

#include "basis/Daten.h"
#include "plattform/Bildquelle.h"
#include "sitzung/Bildpuffer.h"

struct SwsContext;

namespace vok {

class Bildwandler {
 public:
  Bildwandler();
  ~Bildwandler();
  Bildwandler(const Bildwandler&) = delete;
  Bildwandler& operator=(const Bildwandler&) = delete;

  // Draws the premultiplied pointer over the picture, clipped to its edges.
  static void zeigerZeichnen(Rohbild& bild, const Zeigerbild& zeiger);

  // The picture at breite x hoehe: `quelle` itself when the size matches,
  // else a scaled copy held here until the next call. An empty Rohbild on failure.
  Rohbild skaliert(const Rohbild& quelle, int breite, int hoehe);

  // `quelle` halved exactly (the mean of each 2x2 block) into the half-size
  // picture kept here, valid until the next call. Unless `ganz`, `quelle`
  // differs from the previous picture given here only inside `geaendert`:
  // only those areas are computed again. `geaendert` comes back as the
  // changed areas of the half-size picture (the whole of it when it was
  // computed whole). An empty Rohbild when `quelle` is smaller than 2x2.
  Rohbild halbieren(const Rohbild& quelle, std::vector<Rechteck>& geaendert, bool ganz);

  // JPEG of the picture at quality 1..100, 4:2:0; nullptr when compression fails.
  std::shared_ptr<const Daten> jpeg(const Rohbild& bild, int qualitaet);

  // I420 at breite x hoehe, BT.709 video range; nullptr on failure. Its
  // `geaendert` is the whole picture; it is not numbered.
  std::shared_ptr<Bildpuffer> yuv(const Rohbild& quelle, int breite, int hoehe);
  // The same, where `quelle` differs from the previous picture given here
  // only inside `geaendert`: only these areas are converted (into the kept
  // I420 picture, which is then copied out) and named in the result's
  // `geaendert`. Pictures that are scaled or of odd size, or a first
  // picture, are converted whole.
  std::shared_ptr<Bildpuffer> yuv(const Rohbild& quelle, int breite, int hoehe,
                                  std::span<const Rechteck> geaendert);

  // I420 of an even-sized picture at its own size: luma per pixel, chroma from
  // the mean of each 2x2 block. Twice as fast as libswscale's bilinear path
  // at 1920x1080 (bench/aufnahme), which serves only when scaling.
  static void bt709(const Rohbild& quelle, Bildpuffer& ziel);
  // Only the area `r` (clipped and widened to even edges).
  static void bt709(const Rohbild& quelle, Bildpuffer& ziel, Rechteck r);

 private:
  // A buffer of this size that nobody else holds any more, or a new one.
  std::shared_ptr<Bildpuffer> freierPuffer(int breite, int hoehe);

  // Recycled video buffers: a fresh 3 MB allocation per frame costs page
  // faults on every picture.
  std::vector<std::shared_ptr<Bildpuffer>> vorrat_;
  // The last full-size picture, kept up to date area by area; never handed out.
  std::shared_ptr<Bildpuffer> stand_;

  struct Frei {
    void operator()(SwsContext* k) const;
    void operator()(void* tj) const;
    void operator()(unsigned char* puffer) const;
  };
  // A scaler with the sizes it was made for.
  struct Skalierer {
    std::unique_ptr<SwsContext, Frei> k;
    int qb = 0, qh = 0, zb = 0, zh = 0;
  };
  static bool passend(Skalierer& s, int qb, int qh, int zb, int zh, bool nachYuv);

  std::unique_ptr<void, Frei> tj_;
  std::unique_ptr<unsigned char, Frei> ausgabe_;  // turbojpeg's output buffer, reused
  unsigned long ausgabeGroesse_ = 0;
  Skalierer bgra_;
  Skalierer i420_;
  Daten kopie_;  // the scaled BGRX picture
  Daten halb_;   // the halved BGRX picture, kept between pictures
  int halbBreite_ = 0, halbHoehe_ = 0;
};

}  // namespace vok
