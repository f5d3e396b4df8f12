/*
 * Turns captured BGRX pictures into sendable ones: the pointer blended in, the picture scaled or
 * halved, then compressed to JPEG or converted to BT.709 4:2:0. Scaler contexts, intermediate
 * pictures, the JPEG work buffer and up to four I420 buffers are kept between calls, so a steady
 * size avoids setting them up again. What skaliert() and halbieren() return may point into these
 * buffers and holds only until the same method runs again. halbieren() also rewrites the list of
 * changed areas to the halved picture's coordinates, the form in which yuv() can use it for that
 * picture.
 */
#include "sitzung/Bildwandler.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vok {

void Bildwandler::Frei::operator()(SwsContext* k) const {
  sws_freeContext(k);
}
void Bildwandler::Frei::operator()(void* tj) const {
  tjDestroy(tj);
}
void Bildwandler::Frei::operator()(unsigned char* puffer) const {
  tjFree(puffer);
}

// If tjInitCompress() fails, `tj_` stays null and jpeg() returns nullptr; the other conversions do
// not need it.
Bildwandler::Bildwandler() : tj_(tjInitCompress()) {}
Bildwandler::~Bildwandler() = default;

void Bildwandler::zeigerZeichnen(Rohbild& bild, const Zeigerbild& zeiger) {
  if (bild.pixel == nullptr || zeiger.argb.size() < static_cast<std::size_t>(zeiger.breite) * zeiger.hoehe)
    return;
  // Clips the pointer to the picture. At zeiger.x = -3 drawing starts at picture column 0 with the
  // pointer's column 3; a pointer wholly outside leaves the loops empty.
  const int x0 = std::max(zeiger.x, 0), x1 = std::min(zeiger.x + zeiger.breite, bild.breite);
  const int y0 = std::max(zeiger.y, 0), y1 = std::min(zeiger.y + zeiger.hoehe, bild.hoehe);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* reihe = bild.pixel + static_cast<std::ptrdiff_t>(y) * bild.zeilenLaenge;
    const std::uint32_t* quelle = zeiger.argb.data() + static_cast<std::size_t>(y - zeiger.y) * zeiger.breite;
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t p = quelle[x - zeiger.x];
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* z = reihe + static_cast<std::ptrdiff_t>(x) * 4;
      const std::uint32_t rest = 255 - a;
      // Premultiplied source over destination; channel order B, G, R.
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t s = (p >> (8 * c)) & 0xFF;
        // Example: s = 128 with a = 128 over 100 gives 128 + (100 * 127 + 127) / 255 = 178. The
        // cap catches colour bytes larger than their alpha, which would otherwise wrap.
        z[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + (z[c] * rest + 127) / 255));
      }
    }
  }
}

// Keeps one context per Skalierer and rebuilds it when a size changes. `nachYuv` is not part of
// the comparison, so a Skalierer must stay with one target format: `bgra_` with false, `i420_`
// with true. After a failure `s.k` is null, so the next call tries again.
bool Bildwandler::passend(Skalierer& s, int qb, int qh, int zb, int zh, bool nachYuv) {
  if (s.k && s.qb == qb && s.qh == qh && s.zb == zb && s.zh == zh) return true;
  s.k.reset(sws_getContext(qb, qh, AV_PIX_FMT_BGR0, zb, zh, nachYuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR0,
                           SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!s.k) return false;
  if (nachYuv) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source RGB is full range; target is video range (16..235) with the BT.709 matrix.
    sws_setColorspaceDetails(s.k.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  s.qb = qb, s.qh = qh, s.zb = zb, s.zh = zh;
  return true;
}

// At equal size the source view itself comes back, uncopied and with its own row length; otherwise
// the result is tightly packed in `kopie_`. An empty Rohbild means failure.
Rohbild Bildwandler::skaliert(const Rohbild& quelle, int breite, int hoehe) {
  if (quelle.breite == breite && quelle.hoehe == hoehe) return quelle;
  if (quelle.pixel == nullptr || !passend(bgra_, quelle.breite, quelle.hoehe, breite, hoehe, false))
    return {};
  kopie_.resize(static_cast<std::size_t>(breite) * hoehe * 4);
  const std::uint8_t* const qe[1] = {quelle.pixel};
  const int ql[1] = {quelle.zeilenLaenge};
  std::uint8_t* const ze[1] = {kopie_.data()};
  const int zl[1] = {breite * 4};
  sws_scale(bgra_.k.get(), qe, ql, 0, quelle.hoehe, ze, zl);
  return Rohbild{kopie_.data(), breite, hoehe, breite * 4};
}

std::shared_ptr<const Daten> Bildwandler::jpeg(const Rohbild& bild, int qualitaet) {
  if (!tj_ || bild.pixel == nullptr || bild.breite < 1 || bild.hoehe < 1) return nullptr;
  const unsigned long noetig = tjBufSize(bild.breite, bild.hoehe, TJSAMP_420);
  if (noetig == static_cast<unsigned long>(-1)) return nullptr;
  if (ausgabeGroesse_ < noetig) {
    ausgabe_.reset(tjAlloc(static_cast<int>(noetig)));
    // Size 0 after a failed allocation makes the next call try again.
    ausgabeGroesse_ = ausgabe_ ? noetig : 0;
    if (!ausgabe_) return nullptr;
  }
  // TJFLAG_NOREALLOC keeps the compressor from replacing the buffer, so `ziel` stays owned by
  // `ausgabe_`; this needs the worst-case size from tjBufSize(). `laenge` goes in as the capacity
  // and comes back as the length of the JPEG.
  unsigned char* ziel = ausgabe_.get();
  unsigned long laenge = ausgabeGroesse_;
  if (tjCompress2(tj_.get(), bild.pixel, bild.breite, bild.zeilenLaenge, bild.hoehe, TJPF_BGRX, &ziel,
                  &laenge, TJSAMP_420, std::clamp(qualitaet, 1, 100), TJFLAG_NOREALLOC) != 0) {
    return nullptr;
  }
  return std::make_shared<const Daten>(ziel, ziel + laenge);
}

namespace {

// Plain loops over restrict pointers, so the compiler vectorises them.
void lumaZeile(const std::uint8_t* __restrict p, std::uint8_t* __restrict y, int n) {
  for (int i = 0; i < n; ++i) {
    const int b = p[4 * i], g = p[4 * i + 1], r = p[4 * i + 2];
    // The weights add up to 220: white gives ((220 * 255 + 128) >> 8) + 16 = 235, black gives 16.
    y[i] = static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
  }
}

void chromaZeile(const std::uint8_t* __restrict a, const std::uint8_t* __restrict c,
                 std::uint8_t* __restrict u, std::uint8_t* __restrict v, int n) {
  for (int i = 0; i < n; ++i) {
    const int bl = a[8 * i] + a[8 * i + 4] + c[8 * i] + c[8 * i + 4];
    const int g = a[8 * i + 1] + a[8 * i + 5] + c[8 * i + 1] + c[8 * i + 5];
    const int r = a[8 * i + 2] + a[8 * i + 6] + c[8 * i + 2] + c[8 * i + 6];
    // Sums of four pixels reach 1020. Pure blue gives ((112 * 1020 + 512) >> 10) + 128 = 240, the
    // upper end of the chroma range.
    u[i] = static_cast<std::uint8_t>(((-26 * r - 86 * g + 112 * bl + 512) >> 10) + 128);
    v[i] = static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * bl + 512) >> 10) + 128);
  }
}

// Halves one row of BGRX pixels from two source rows: each byte the rounded
// mean of its 2x2 block.
void halbZeile(const std::uint8_t* __restrict a, const std::uint8_t* __restrict c, std::uint8_t* __restrict z,
               int n) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 4; ++k) {
      z[4 * i + k] = static_cast<std::uint8_t>(
          (a[8 * i + k] + a[8 * i + 4 + k] + c[8 * i + k] + c[8 * i + 4 + k] + 2) >> 2);
    }
  }
}

}  // namespace

// Rewrites only the changed areas in `halb_`; the rest stays from earlier calls, so `geaendert`
// must cover everything that changed since the last one. A new size forces a full pass. An odd
// last column or row of the source is dropped.
Rohbild Bildwandler::halbieren(const Rohbild& quelle, std::vector<Rechteck>& geaendert, bool ganz) {
  const int b = quelle.breite / 2, h = quelle.hoehe / 2;
  if (quelle.pixel == nullptr || b < 1 || h < 1) return {};
  if (b != halbBreite_ || h != halbHoehe_) {
    halb_.resize(static_cast<std::size_t>(b) * h * 4);
    halbBreite_ = b, halbHoehe_ = h;
    ganz = true;
  }
  if (ganz) geaendert.assign(1, Rechteck{0, 0, quelle.breite, quelle.hoehe});
  const Rohbild ziel{halb_.data(), b, h, b * 4};
  for (auto& r : geaendert) {
    const int qx1 = std::min(r.x + r.breite, quelle.breite), qy1 = std::min(r.y + r.hoehe, quelle.hoehe);
    // Starts round down and ends round up, so partly touched 2x2 blocks are redone: source columns
    // 3 to 6 (x = 3, width 4) become x0 = 1 and x1 = 4.
    const int x0 = std::max(r.x, 0) / 2, y0 = std::max(r.y, 0) / 2;
    const int x1 = std::min((qx1 + 1) / 2, b), y1 = std::min((qy1 + 1) / 2, h);
    if (qx1 <= 0 || qy1 <= 0 || x1 <= x0 || y1 <= y0) {
      // Happens for areas outside the picture or only in the dropped edge, such as column 4 of a
      // source 5 wide. The entry is reset, not erased, so the loop over the list stays valid.
      r = {};
      continue;
    }
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* a = quelle.pixel + static_cast<std::ptrdiff_t>(2 * y) * quelle.zeilenLaenge +
                              static_cast<std::ptrdiff_t>(x0) * 8;
      halbZeile(a, a + quelle.zeilenLaenge, halb_.data() + (static_cast<std::size_t>(y) * b + x0) * 4,
                x1 - x0);
    }
    r = {x0, y0, x1 - x0, y1 - y0};
  }
  return ziel;
}

void Bildwandler::bt709(const Rohbild& quelle, Bildpuffer& ziel) {
  bt709(quelle, ziel, Rechteck{0, 0, quelle.breite, quelle.hoehe});
}

void Bildwandler::bt709(const Rohbild& quelle, Bildpuffer& ziel, Rechteck r) {
  // Chroma covers 2x2 blocks: the area grows to even edges, then is clipped
  // to the whole blocks of the picture.
  const int x0 = std::max(r.x, 0) & ~1, y0 = std::max(r.y, 0) & ~1;
  // Example: x = 3 with width 2 grows to x0 = 2 and x1 = 6, the two blocks that hold columns 3 and
  // 4.
  const int x1 = std::min(r.x + r.breite + 1, quelle.breite) & ~1;
  const int y1 = std::min(r.y + r.hoehe + 1, quelle.hoehe) & ~1;
  if (x1 <= x0 || y1 <= y0) return;
  // Fixed point x256 (luma) and x1024 with the 2x2 sum (chroma); each chroma
  // row sums to zero so grey stays at 128.
  const int yl = ziel.zeilenLaenge[0], cl = ziel.zeilenLaenge[1];
  const int paare = (x1 - x0) / 2;
  for (int j = y0; j < y1; j += 2) {
    const std::uint8_t* a = quelle.pixel + static_cast<std::ptrdiff_t>(j) * quelle.zeilenLaenge +
                            static_cast<std::ptrdiff_t>(x0) * 4;
    const std::uint8_t* b = a + quelle.zeilenLaenge;
    std::uint8_t* y = ziel.ebene(0) + static_cast<std::ptrdiff_t>(j) * yl + x0;
    lumaZeile(a, y, 2 * paare);
    lumaZeile(b, y + yl, 2 * paare);
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j / 2) * cl + x0 / 2;
    chromaZeile(a, b, ziel.ebene(1) + c, ziel.ebene(2) + c, paare);
  }
}

// A use count of one means that only `vorrat_` still holds the buffer. Its pixels and `geaendert`
// are left over from the last use, so callers must overwrite both.
std::shared_ptr<Bildpuffer> Bildwandler::freierPuffer(int breite, int hoehe) {
  for (auto& p : vorrat_) {
    // Only this thread makes new holders, so a count of one stays one.
    if (p.use_count() == 1 && p->breite == breite && p->hoehe == hoehe) {
      p->nr = p->vorgaenger = 0;
      return p;
    }
  }
  auto neu = Bildpuffer::neu(Bildpuffer::Format::i420, breite, hoehe);
  // With four buffers kept, the oldest leaves the pool; whoever still holds it keeps it alive.
  if (vorrat_.size() >= 4) vorrat_.erase(vorrat_.begin());
  vorrat_.push_back(neu);
  return neu;
}

// Converts only the changed areas into `stand_`, which carries the whole picture from call to
// call. The areas must therefore include all changes since the previous call.
std::shared_ptr<Bildpuffer> Bildwandler::yuv(const Rohbild& quelle, int breite, int hoehe,
                                             std::span<const Rechteck> geaendert) {
  if (quelle.pixel == nullptr || quelle.breite != breite || quelle.hoehe != hoehe || breite % 2 != 0 ||
      hoehe % 2 != 0 || breite < 2 || hoehe < 2) {
    // The full conversion does not update `stand_`; dropping it makes the next suitable picture
    // start from a complete one.
    stand_.reset();
    return yuv(quelle, breite, hoehe);
  }
  const bool ganz = !stand_ || stand_->breite != breite || stand_->hoehe != hoehe;
  if (ganz) {
    stand_ = Bildpuffer::neu(Bildpuffer::Format::i420, breite, hoehe);
    bt709(quelle, *stand_);
  } else {
    for (const auto& r : geaendert) bt709(quelle, *stand_, r);
  }
  auto puffer = freierPuffer(breite, hoehe);
  // The whole picture is copied because the pooled buffer may hold an older one, and `stand_`
  // itself must stay private: it is patched later, while published buffers must not change.
  std::copy(stand_->daten.begin(), stand_->daten.end(), puffer->daten.begin());
  if (ganz) {
    puffer->geaendert.assign(1, Rechteck{0, 0, breite, hoehe});
  } else {
    puffer->geaendert.assign(geaendert.begin(), geaendert.end());
  }
  return puffer;
}

std::shared_ptr<Bildpuffer> Bildwandler::yuv(const Rohbild& quelle, int breite, int hoehe) {
  if (quelle.pixel == nullptr || breite < 1 || hoehe < 1) return nullptr;
  // The own loops handle whole 2x2 blocks without scaling; swscale takes over for other sizes and
  // odd sides.
  if (quelle.breite == breite && quelle.hoehe == hoehe && breite % 2 == 0 && hoehe % 2 == 0) {
    auto puffer = freierPuffer(breite, hoehe);
    bt709(quelle, *puffer);
    puffer->geaendert.assign(1, Rechteck{0, 0, breite, hoehe});
    return puffer;
  }
  if (!passend(i420_, quelle.breite, quelle.hoehe, breite, hoehe, true)) return nullptr;
  auto puffer = freierPuffer(breite, hoehe);
  const std::uint8_t* const qe[1] = {quelle.pixel};
  const int ql[1] = {quelle.zeilenLaenge};
  std::uint8_t* const ze[3] = {puffer->ebene(0), puffer->ebene(1), puffer->ebene(2)};
  const int zl[3] = {puffer->zeilenLaenge[0], puffer->zeilenLaenge[1], puffer->zeilenLaenge[2]};
  sws_scale(i420_.k.get(), qe, ql, 0, quelle.hoehe, ze, zl);
  puffer->geaendert.assign(1, Rechteck{0, 0, breite, hoehe});
  return puffer;
}

}  // namespace vok
