// Capture core against a scripted picture source.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "Protokollblick.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/Bildwandler.h"
#include "sitzung/Groessen.h"
#include "sitzung/Schwarzpruefung.h"
#include "sitzung/StreifenJpeg.h"
#include "sitzung/Tasten.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

TEST(Groessen, Seitenregeln) {
  struct Fall {
    int pw, ph, maxSeite, b, h;
  };
  const Fall faelle[] = {
      {5120, 2880, 1920, 1920, 1080},  // scaled down
      {5120, 2880, 2560, 2560, 1440},
      {1280, 800, 1920, 1280, 800},    // never enlarged
      {2048, 1536, 1365, 1364, 1022},  // odd results rounded down to even
      {4000, 1, 1920, 1920, 2},        // 0 or 1 becomes 2
      {0, 0, 1920, 2, 2},              // no size at all
      {1921, 1081, 4000, 1920, 1080},  // odd native sizes
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(groessen::aufnahme(f.pw, f.ph, f.maxSeite), std::make_pair(f.b, f.h))
        << f.pw << "x" << f.ph << " max " << f.maxSeite;
  }
}

TEST(Groessen, BildrateBegrenzt) {
  EXPECT_EQ(groessen::abstand(1), 500ms);
  EXPECT_EQ(groessen::abstand(60), std::chrono::nanoseconds(33'333'333));
  EXPECT_EQ(groessen::abstand(10), 100ms);
  EXPECT_EQ(groessen::bildrate(-5), 2);
}

TEST(Groessen, BilderAufDemRasterDerBildrate) {
  using T = std::chrono::steady_clock::time_point;
  const T t0{std::chrono::seconds(100)};
  const auto a = std::chrono::nanoseconds(32ms);
  struct Fall {
    T frei, zeit, naechstes;
    const char* was;
  };
  const Fall faelle[] = {
      // Back to back: the time a picture takes does not push the next one out.
      {t0, t0 + 1ms, t0 + a, "am Raster"},
      {t0, t0 + 4ms, t0 + a, "Verzug in der Toleranz"},
      // Later than the slack: a new grid, less the slack.
      {t0, t0 + 10ms, t0 + 10ms + 28ms, "verspaetet"},
      // After a pause the next picture is an interval (less the slack) away,
      // never earlier: the rate stays bounded.
      {t0, t0 + 5s, t0 + 5s + 28ms, "nach einer Pause"},
  };
  for (const auto& f : faelle) EXPECT_EQ(groessen::naechstesBild(f.frei, f.zeit, a), f.naechstes) << f.was;
}

// A BGRX picture of one colour with a chosen probe made bright.
struct Bild {
  int breite, hoehe;
  Daten pixel;
  Bild(int b, int h, std::uint8_t grau = 0)
      : breite(b), hoehe(h), pixel(static_cast<std::size_t>(b) * h * 4, grau) {}
  std::uint8_t* bei(int x, int y) { return pixel.data() + (static_cast<std::size_t>(y) * breite + x) * 4; }
  Rohbild roh() { return {pixel.data(), breite, hoehe, breite * 4}; }
};

TEST(Schwarzpruefung, ProbenRaster) {
  // Every one of the 96 probes alone decides; a pixel between probes does not.
  Bild bild(1920, 1080);
  for (int i = 0; i < Schwarzpruefung::zeilen; ++i) {
    for (int j = 0; j < Schwarzpruefung::spalten; ++j) {
      std::uint8_t* p = bild.bei(Schwarzpruefung::spalte(1920, j), Schwarzpruefung::zeile(1080, i));
      p[1] = 11;
      EXPECT_TRUE(Schwarzpruefung::hell(bild.pixel.data(), 1920, 1080, 1920 * 4, Schwarzpruefung::Art::bgra));
      p[1] = 10;  // at the threshold: still dark
      EXPECT_FALSE(
          Schwarzpruefung::hell(bild.pixel.data(), 1920, 1080, 1920 * 4, Schwarzpruefung::Art::bgra));
    }
  }
  bild.bei(0, 0)[2] = 255;  // (0, 0) is not a probe
  EXPECT_FALSE(Schwarzpruefung::hell(bild.pixel.data(), 1920, 1080, 1920 * 4, Schwarzpruefung::Art::bgra));
  EXPECT_EQ(Schwarzpruefung::zeile(1080, 0), 67);
  EXPECT_EQ(Schwarzpruefung::spalte(1920, 11), 1839);
}

TEST(Schwarzpruefung, LumaSchwelleUndLeeresBild) {
  Daten luma(64 * 8, 24);
  EXPECT_FALSE(Schwarzpruefung::hell(luma.data(), 64, 8, 64, Schwarzpruefung::Art::luma));
  luma[static_cast<std::size_t>(Schwarzpruefung::zeile(8, 3)) * 64 + Schwarzpruefung::spalte(64, 5)] = 25;
  EXPECT_TRUE(Schwarzpruefung::hell(luma.data(), 64, 8, 64, Schwarzpruefung::Art::luma));
  EXPECT_FALSE(Schwarzpruefung::hell(luma.data(), 0, 8, 64, Schwarzpruefung::Art::luma));
  // A 1x1 picture has all probes on its one pixel.
  const std::uint8_t hell[4] = {0, 0, 200, 0};
  EXPECT_TRUE(Schwarzpruefung::hell(hell, 1, 1, 4, Schwarzpruefung::Art::bgra));
}

TEST(Bildwandler, ZeigerWirdGeklipptUndGemischt) {
  Bild bild(4, 4, 100);
  Zeigerbild z;
  z.x = 2, z.y = -1, z.breite = 4, z.hoehe = 2;
  // Opaque red, then half-transparent premultiplied white, then transparent.
  z.argb = {0xFFFF0000, 0x80808080, 0x00000000, 0xFFFFFFFF, 0xFF00FF00, 0x80808080, 0, 0};
  auto roh = bild.roh();
  Bildwandler::zeigerZeichnen(roh, z);
  // Row y=0 of the picture is row 1 of the pointer, columns 2 and 3.
  EXPECT_EQ(bild.bei(2, 0)[1], 255);  // green opaque
  EXPECT_EQ(bild.bei(2, 0)[2], 0);
  EXPECT_EQ(bild.bei(3, 0)[0], 128 + 50);  // 0x80 + 100 * 127 / 255
  EXPECT_EQ(bild.bei(1, 0)[0], 100);       // left of the pointer untouched
  EXPECT_EQ(bild.bei(2, 1)[0], 100);       // below the pointer untouched
}

TEST(Bildwandler, Bt709Videobereich) {
  Bild bild(16, 16, 0);
  for (int x = 8; x < 16; ++x) {
    for (int y = 0; y < 16; ++y) std::fill_n(bild.bei(x, y), 3, 255);
  }
  Bildwandler w;
  auto p = w.yuv(bild.roh(), 16, 16);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->format, Bildpuffer::Format::i420);
  EXPECT_NEAR(p->ebene(0)[0], 16, 1);    // black
  EXPECT_NEAR(p->ebene(0)[15], 235, 1);  // white
  EXPECT_NEAR(p->ebene(1)[0], 128, 1);
  // Pure red has luma 16 + 219 * 0.2126 under BT.709 (BT.601 would give 81).
  Bild rot(16, 16, 0);
  for (int i = 0; i < 256; ++i) rot.pixel[static_cast<std::size_t>(i) * 4 + 2] = 255;
  auto q = w.yuv(rot.roh(), 16, 16);
  ASSERT_TRUE(q);
  EXPECT_NEAR(q->ebene(0)[0], 63, 2);
  // Chroma is the mean of each 2x2 block: blue (Cb 240, Cr 118) in one of four pixels.
  // Left block all blue, right block blue in one pixel.
  Bild blau(4, 2, 0);
  for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}}) blau.bei(x, y)[0] = 255;
  auto c = w.yuv(blau.roh(), 4, 2);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->ebene(1)[0], 240, 1);
  EXPECT_NEAR(c->ebene(2)[0], 118, 1);
  EXPECT_NEAR(c->ebene(1)[1], 128 + 112 / 4, 1);
  EXPECT_NEAR(c->ebene(2)[1], 128 - 10 / 4, 1);
}

TEST(Bildwandler, TeilweiseGewandeltGleichtDemGanzen) {
  // After any sequence of changed areas (odd edges, beyond the picture,
  // empty, overlapping) the partly converted picture equals a whole
  // conversion; pictures handed out earlier stay as they were.
  std::mt19937 zufall(11);
  const auto wuerfel = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
  for (const auto& [b, h] : {std::pair{64, 48}, {2, 2}, {66, 34}, {33, 21}}) {
    Bild bild(b, h);
    for (auto& p : bild.pixel) p = static_cast<std::uint8_t>(wuerfel(0, 255));
    Bildwandler teile;
    const Rechteck alles{0, 0, b, h};
    auto vorher = teile.yuv(bild.roh(), b, h, std::span(&alles, 1));
    ASSERT_TRUE(vorher);
    for (int runde = 0; runde < 60; ++runde) {
      const Daten vorherDaten = vorher->daten;
      std::vector<Rechteck> geaendert;
      for (int n = wuerfel(0, 3); n > 0; --n) {
        Rechteck r{wuerfel(-4, b), wuerfel(-4, h), wuerfel(0, b / 2 + 2), wuerfel(0, h / 2 + 2)};
        geaendert.push_back(r);
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.hoehe, h); ++y)
          for (int x = std::max(r.x, 0); x < std::min(r.x + r.breite, b); ++x)
            for (int c = 0; c < 4; ++c) bild.bei(x, y)[c] = static_cast<std::uint8_t>(wuerfel(0, 255));
      }
      auto jetzt = teile.yuv(bild.roh(), b, h, geaendert);
      ASSERT_TRUE(jetzt);
      Bildwandler ganz;
      auto soll = ganz.yuv(bild.roh(), b, h);
      ASSERT_TRUE(soll);
      ASSERT_EQ(jetzt->daten, soll->daten) << b << "x" << h << " Runde " << runde;
      EXPECT_EQ(vorher->daten, vorherDaten) << "ein ausgegebenes Bild wurde verändert";
      vorher = jetzt;
    }
  }
}

TEST(Bildwandler, HalbierenTeilweiseGleichtDemGanzen) {
  // A display of twice the sent size is halved area by area: the result
  // equals a whole halving, and the areas handed back cover every change.
  std::mt19937 zufall(23);
  const auto wuerfel = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
  for (const auto& [b, h] : {std::pair{64, 48}, {66, 34}, {9, 7}}) {
    Bild bild(b, h);
    for (auto& p : bild.pixel) p = static_cast<std::uint8_t>(wuerfel(0, 255));
    Bildwandler teile;
    std::vector<Rechteck> g;
    const Rohbild erstes = teile.halbieren(bild.roh(), g, false);  // a first picture: whole
    ASSERT_EQ(g, (std::vector<Rechteck>{{0, 0, b / 2, h / 2}}));
    Daten vorher(erstes.pixel, erstes.pixel + static_cast<std::size_t>(erstes.zeilenLaenge) * erstes.hoehe);
    const int mittel =
        (bild.bei(2, 2)[1] + bild.bei(3, 2)[1] + bild.bei(2, 3)[1] + bild.bei(3, 3)[1] + 2) / 4;
    EXPECT_EQ(erstes.pixel[(1 * erstes.breite + 1) * 4 + 1], mittel);
    for (int runde = 0; runde < 40; ++runde) {
      g.clear();
      for (int n = wuerfel(0, 3); n > 0; --n) {
        Rechteck r{wuerfel(-4, b), wuerfel(-4, h), wuerfel(0, b / 2), wuerfel(0, h / 2)};
        g.push_back(r);
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.hoehe, h); ++y)
          for (int x = std::max(r.x, 0); x < std::min(r.x + r.breite, b); ++x)
            bild.bei(x, y)[0] = static_cast<std::uint8_t>(wuerfel(0, 255));
      }
      const Rohbild klein = teile.halbieren(bild.roh(), g, false);
      Bildwandler ganz;
      std::vector<Rechteck> egal;
      const Rohbild soll = ganz.halbieren(bild.roh(), egal, true);
      ASSERT_EQ(klein.breite, b / 2);
      ASSERT_EQ(klein.hoehe, h / 2);
      const auto n = static_cast<std::size_t>(klein.zeilenLaenge) * klein.hoehe;
      ASSERT_TRUE(std::equal(klein.pixel, klein.pixel + n, soll.pixel))
          << b << "x" << h << " Runde " << runde;
      for (int y = 0; y < klein.hoehe; ++y)
        for (int x = 0; x < klein.breite; ++x) {
          const std::size_t i = (static_cast<std::size_t>(y) * klein.breite + x) * 4;
          if (std::equal(klein.pixel + i, klein.pixel + i + 4,
                         vorher.begin() + static_cast<std::ptrdiff_t>(i)))
            continue;
          EXPECT_TRUE(std::any_of(g.begin(), g.end(),
                                  [&](const Rechteck& r) {
                                    return x >= r.x && x < r.x + r.breite && y >= r.y && y < r.y + r.hoehe;
                                  }))
              << "Änderung bei " << x << "," << y << " nicht gemeldet";
        }
      vorher.assign(klein.pixel, klein.pixel + n);
    }
  }
}

TEST(StreifenJpeg, ZeilenweiseGleichtDemGanzen) {
  // Only the changed rows are coded again, yet after any sequence of
  // changes the JPEG is byte for byte the whole picture's, and it decodes
  // to the picture.
  std::mt19937 zufall(17);
  const auto wuerfel = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
  tjhandle tj = tjInitDecompress();
  for (const auto& [b, h] : {std::pair{640, 100}, {70, 37}, {64, 48}, {8, 5}, {33, 16}}) {
    Bild bild(b, h, 90);
    const auto malen = [&](const Rechteck& r) {
      const std::uint8_t farbe[3] = {static_cast<std::uint8_t>(wuerfel(0, 255)),
                                     static_cast<std::uint8_t>(wuerfel(0, 255)),
                                     static_cast<std::uint8_t>(wuerfel(0, 255))};
      for (int y = std::max(r.y, 0); y < std::min(r.y + r.hoehe, h); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.breite, b); ++x)
          std::copy_n(farbe, 3, bild.bei(x, y));
    };
    StreifenJpeg s;
    int qualitaet = 70;
    auto erstes = s.kodieren(bild.roh(), qualitaet, {}, true);
    ASSERT_TRUE(erstes);
    EXPECT_EQ(*erstes, StreifenJpeg::ganzKodieren(bild.roh(), qualitaet));
    for (int runde = 0; runde < 40; ++runde) {
      std::vector<Rechteck> geaendert;
      for (int n = wuerfel(0, 2); n > 0; --n) {
        geaendert.push_back({wuerfel(-5, b), wuerfel(-5, h), wuerfel(1, b / 2 + 1), wuerfel(1, 12)});
        malen(geaendert.back());
      }
      if (runde == 20) qualitaet = 40;  // another quality: coded whole
      auto jpeg = s.kodieren(bild.roh(), qualitaet, geaendert, false);
      ASSERT_TRUE(jpeg);
      ASSERT_EQ(*jpeg, StreifenJpeg::ganzKodieren(bild.roh(), qualitaet))
          << b << "x" << h << " Runde " << runde;
    }
    auto jpeg = s.kodieren(bild.roh(), qualitaet, {}, false);
    ASSERT_TRUE(jpeg);
    int db = 0, dh = 0, sub = 0, farbraum = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &db, &dh, &sub, &farbraum), 0);
    EXPECT_EQ(std::pair(db, dh), std::pair(b, h));
    EXPECT_EQ(sub, TJSAMP_420);
    // The same picture as libjpeg-turbo codes it without restart markers.
    Bildwandler w;
    auto vergleich = w.jpeg(bild.roh(), qualitaet);
    ASSERT_TRUE(vergleich);
    Daten unsere(static_cast<std::size_t>(b) * h * 4), andere(unsere.size());
    ASSERT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), unsere.data(), b, 0, h, TJPF_BGRX, 0), 0);
    ASSERT_EQ(tjDecompress2(tj, vergleich->data(), vergleich->size(), andere.data(), b, 0, h, TJPF_BGRX, 0),
              0);
    int abweichung = 0;
    for (std::size_t i = 0; i < unsere.size(); ++i)
      abweichung = std::max(abweichung, std::abs(static_cast<int>(unsere[i]) - static_cast<int>(andere[i])));
    EXPECT_LE(abweichung, 1) << b << "x" << h;
  }
  tjDestroy(tj);
}

TEST(Bildwandler, JpegHatDieGroesseUndSkaliert) {
  Bild bild(640, 480, 200);
  Bildwandler w;
  const Rohbild klein = w.skaliert(bild.roh(), 320, 240);
  ASSERT_NE(klein.pixel, nullptr);
  auto jpeg = w.jpeg(klein, 70);
  ASSERT_TRUE(jpeg);
  tjhandle d = tjInitDecompress();
  int b = 0, h = 0, sub = 0, farbe = 0;
  ASSERT_EQ(tjDecompressHeader3(d, jpeg->data(), jpeg->size(), &b, &h, &sub, &farbe), 0);
  tjDestroy(d);
  EXPECT_EQ(b, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(sub, TJSAMP_420);
}

TEST(Tasten, Tabellen) {
  const auto& mac = Tasten::mac();
  EXPECT_EQ(mac.size(), 94u);
  // Every reference code has a place on a Linux keyboard.
  for (const auto& [vk, code] : mac) EXPECT_TRUE(Tasten::evdev(vk).has_value()) << vk;
  struct Fall {
    int vk, mac, evdev;
  };
  const Fall faelle[] = {
      {'A', 0, 30},  {'Y', 6, 44},   {'Z', 16, 21},  {'C', 8, 46},   {48, 29, 11},   {13, 36, 28},
      {220, 10, 41}, {226, 50, 86},  {191, 42, 43},  {219, 27, 12},  {112, 122, 59}, {123, 111, 88},
      {105, 92, 73}, {173, 74, 113}, {46, 117, 111}, {37, 123, 105},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(mac.at(f.vk), f.mac) << f.vk;
    EXPECT_EQ(Tasten::evdev(f.vk), f.evdev) << f.vk;
  }
  for (const int fehlt : {144, 44, 19, 93, 124, 0, -1, 70000}) EXPECT_FALSE(Tasten::evdev(fehlt)) << fehlt;
}

// A picture source whose pictures the test hands in one by one.
class SkriptLauf final : public Aufnahmelauf {
 public:
  struct Geteilt {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Lieferung> warteschlange;
    std::deque<Bild> bilder;  // keeps delivered pixels alive
    int aufrufe = 0;
    bool drin = false;  // a call to naechstes() is waiting
    bool geweckt = false;
    bool zerstoert = false;
  };
  explicit SkriptLauf(std::shared_ptr<Geteilt> g) : g_(std::move(g)) {}
  ~SkriptLauf() override {
    std::lock_guard lock(g_->m);
    g_->zerstoert = true;
    g_->cv.notify_all();
  }
  Lieferung naechstes(std::chrono::steady_clock::time_point bis) override {
    std::unique_lock lock(g_->m);
    ++g_->aufrufe;
    g_->drin = true;
    g_->cv.notify_all();
    g_->cv.wait_until(lock, bis, [&] { return !g_->warteschlange.empty() || g_->geweckt; });
    g_->drin = false;
    g_->geweckt = false;
    if (g_->warteschlange.empty()) return {};
    auto l = g_->warteschlange.front();
    g_->warteschlange.pop_front();
    return l;
  }
  void aufwecken() override {
    std::lock_guard lock(g_->m);
    g_->geweckt = true;
    g_->cv.notify_all();
  }

 private:
  std::shared_ptr<Geteilt> g_;
};

class SkriptQuelle final : public Bildquelle {
 public:
  bool schwarzHeisstFreigabe() const override { return true; }
  std::string_view dienst() const override { return "Test"; }
  std::vector<Bildschirm> bildschirme() override { return schirme; }
  Oeffnung oeffnen(const Bildschirm&) override {
    Oeffnung o;
    if (fehler) {
      o.fehler = {"kaputt", 7};
      return o;
    }
    g = std::make_shared<SkriptLauf::Geteilt>();
    o.lauf = std::make_unique<SkriptLauf>(g);
    return o;
  }

  // Queues a uniform picture and waits until the capture has handled it.
  void bild(std::uint8_t grau, int b = 64, int h = 48) {
    std::unique_lock lock(g->m);
    g->bilder.emplace_back(b, h, grau);
    Aufnahmelauf::Lieferung l;
    l.lage = Aufnahmelauf::Lage::bild;
    l.bild = g->bilder.back().roh();
    schicken(lock, l);
  }
  // Hands in a prepared delivery (its pixels belong to the caller).
  void liefern(const Aufnahmelauf::Lieferung& l) {
    std::unique_lock lock(g->m);
    schicken(lock, l);
  }
  // The run ends; the capture reports it through its melder.
  void ende(Aufnahmelauf::Lage lage) {
    std::lock_guard lock(g->m);
    Aufnahmelauf::Lieferung l;
    l.lage = lage;
    l.fehler = {"weg", 3};
    g->warteschlange.push_back(l);
    g->cv.notify_all();
  }

  std::vector<Bildschirm> schirme;
  bool fehler = false;
  std::shared_ptr<SkriptLauf::Geteilt> g;

 private:
  void schicken(std::unique_lock<std::mutex>& lock, const Aufnahmelauf::Lieferung& l) {
    // The call after the one that takes the picture comes only once the
    // picture was handled.
    const int ziel = g->aufrufe + (g->drin ? 1 : 2);
    g->warteschlange.push_back(l);
    g->cv.notify_all();
    g->cv.wait_for(lock, 5s, [&] { return g->aufrufe >= ziel && g->warteschlange.empty(); });
  }
};

Bildschirm schirm(int b, int h) {
  Bildschirm s;
  s.id = 1, s.breite = s.pixelBreite = b, s.hoehe = s.pixelHoehe = h, s.haupt = true;
  return s;
}

TEST(Aufnahme, NurDasNeuesteBildUndUeberholt) {
  SkriptQuelle q;
  Aufnahme a(q);
  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, false));
  EXPECT_TRUE(a.laeuft());
  EXPECT_EQ(a.groesse(), std::make_pair(64, 48));
  EXPECT_EQ(a.nimmJpeg(false), nullptr);
  q.bild(10);
  q.bild(200);
  auto j = a.nimmJpeg(false);
  ASSERT_TRUE(j);
  EXPECT_EQ(a.nimmJpeg(false), nullptr);  // taken
  EXPECT_EQ(a.nimmJpeg(true), j);         // forced: the same picture stays in place
  EXPECT_EQ(a.ueberholtNehmen(), 1);
  EXPECT_EQ(a.ueberholtNehmen(), 0);
  a.stoppen();
  EXPECT_FALSE(a.laeuft());
}

TEST(Aufnahme, VideoLiefertI420InDerSkaliertenGroesse) {
  SkriptQuelle q;
  Aufnahme a(q);
  ASSERT_TRUE(a.starten(schirm(64, 48), 33, 30, true));  // scale 33/64: 32x24
  EXPECT_TRUE(a.video());
  q.bild(255, 64, 48);
  auto p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->breite, 32);
  EXPECT_EQ(p->hoehe, 24);
  EXPECT_NEAR(p->ebene(0)[0], 235, 1);
  EXPECT_EQ(a.nimmJpeg(true), nullptr);
}

TEST(Aufnahme, NurGeaenderteBereicheUndDerZeiger) {
  // A source that keeps its picture names what changed and re-reads where
  // the pointer was drawn; the core converts that and the pointer drawn now,
  // and the result equals the whole picture with the pointer in its new place.
  SkriptQuelle q;
  Aufnahme a(q);
  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, true));
  Bild bild(64, 48, 50);
  Zeigerbild z;
  z.x = 3, z.y = 5, z.breite = 5, z.hoehe = 7;
  z.argb.assign(35, 0xFFFFFFFF);
  Aufnahmelauf::Lieferung l;
  l.lage = Aufnahmelauf::Lage::bild;
  l.bild = bild.roh();
  l.zeiger = &z;
  q.liefern(l);
  ASSERT_TRUE(a.nimmPuffer(false));
  EXPECT_EQ(bild.bei(3, 5)[0], 255);  // the pointer was drawn into the source's picture

  // The source re-reads the old pointer area, one more area changed, the
  // pointer moved.
  const Rechteck alt{z.x, z.y, z.breite, z.hoehe};
  for (int y = alt.y; y < alt.y + alt.hoehe; ++y)
    for (int x = alt.x; x < alt.x + alt.breite; ++x) std::fill_n(bild.bei(x, y), 4, 50);
  const Rechteck neu{20, 21, 9, 3};
  for (int y = neu.y; y < neu.y + neu.hoehe; ++y)
    for (int x = neu.x; x < neu.x + neu.breite; ++x) std::fill_n(bild.bei(x, y), 4, 180);
  z.x = 41, z.y = 30;
  l.ganz = false;
  l.geaendert = {alt, neu};
  q.liefern(l);
  auto p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  Bildwandler w;
  auto soll = w.yuv(bild.roh(), 64, 48);  // `bild` now holds the pointer at its new place
  ASSERT_TRUE(soll);
  EXPECT_EQ(bild.bei(3, 5)[0], 50);
  EXPECT_EQ(bild.bei(41, 30)[0], 255);
  EXPECT_EQ(p->daten, soll->daten);
}

TEST(Aufnahme, VideobilderNennenWasSeitDemGenommenenAnders) {
  // Each picture names the one it differs from only in its areas; pictures
  // replaced before anyone took them pass their areas on, so the sender
  // learns everything that changed since the picture it took last.
  SkriptQuelle q;
  Aufnahme a(q);
  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, true));
  Bild bild(64, 48, 50);
  Aufnahmelauf::Lieferung l;
  l.lage = Aufnahmelauf::Lage::bild;
  l.bild = bild.roh();
  q.liefern(l);
  const auto erstes = a.nimmPuffer(false);
  ASSERT_TRUE(erstes);
  EXPECT_NE(erstes->nr, 0u);
  EXPECT_EQ(erstes->vorgaenger, 0u) << "the first picture of a run is new everywhere";

  l.ganz = false;
  const Rechteck r1{2, 3, 4, 5}, r2{30, 20, 7, 9};
  l.geaendert = {r1};
  q.liefern(l);
  l.geaendert = {r2};
  q.liefern(l);
  auto p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->vorgaenger, erstes->nr);
  EXPECT_EQ(p->geaendert, (std::vector<Rechteck>{r2, r1}));
  EXPECT_EQ(a.nimmPuffer(true)->nr, p->nr) << "taken again, it is the same picture";

  // Many small areas piling up in a waiting picture become one that covers them.
  const auto davor = p->nr;
  for (int i = 0; i < 70; ++i) {
    l.geaendert = {{i % 60, i % 40, 2, 2}};
    q.liefern(l);
  }
  p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->vorgaenger, davor);
  ASSERT_FALSE(p->geaendert.empty());
  ASSERT_LE(p->geaendert.size(), 64u);
  for (int i = 0; i < 70; ++i) {
    const int x = i % 60, y = i % 40;
    EXPECT_TRUE(std::any_of(p->geaendert.begin(), p->geaendert.end(),
                            [&](const Rechteck& r) {
                              return r.x <= x && r.y <= y && x + 2 <= r.x + r.breite &&
                                     y + 2 <= r.y + r.hoehe;
                            }))
        << "area " << i << " lost";
  }

  // A new run starts over.
  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, true));
  q.liefern(l);
  p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->vorgaenger, 0u);
}

TEST(Aufnahme, SchwarzUrteilNachSechsBildern) {
  struct Fall {
    bool video;
    std::vector<std::uint8_t> graus;
    std::optional<bool> urteil;
  };
  const Fall faelle[] = {
      {false, {0, 0, 0, 0, 0, 0}, true},
      {false, {0, 0, 0, 0, 0, 11}, false},
      {false, {0, 0, 0, 0, 0}, std::nullopt},  // five pictures: no verdict yet
      {false, {10, 10, 10, 10, 10, 10}, true},
      {true, {0, 0, 0, 0, 0, 0}, true},  // black is luma 16: below 24
      {true, {0, 0, 40, 0, 0, 0}, false},
  };
  for (const auto& f : faelle) {
    SkriptQuelle q;
    Aufnahme a(q);
    ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, f.video));
    for (const auto g : f.graus) q.bild(g);
    EXPECT_EQ(a.schwarzNehmen(), f.urteil) << f.video << " " << f.graus.size();
    if (!f.urteil) continue;
    // Taken once; later pictures are not judged again in this run.
    EXPECT_EQ(a.schwarzNehmen(), std::nullopt);
    for (int i = 0; i < 6; ++i) q.bild(0);
    EXPECT_EQ(a.schwarzNehmen(), std::nullopt);
    // A new run is judged afresh.
    ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, f.video));
    for (int i = 0; i < 6; ++i) q.bild(0);
    EXPECT_EQ(a.schwarzNehmen(), true);
  }
}

TEST(Aufnahme, StartFehlerUndEndeDesLaufs) {
  test::Protokollblick protokoll;
  SkriptQuelle q;
  Aufnahme a(q);
  // The capture's last act for a run that ended: the report, once it no
  // longer runs (a picture's report comes while it runs).
  std::mutex m;
  std::condition_variable cv;
  int enden = 0;
  a.setzeMelder([&] {
    if (a.laeuft()) return;
    std::lock_guard lock(m);
    ++enden;
    cv.notify_all();
  });
  const auto endeAbwarten = [&](Aufnahmelauf::Lage lage) {
    std::unique_lock lock(m);
    const int vorher = enden;
    q.ende(lage);
    return cv.wait_for(lock, 5s, [&] { return enden > vorher; });
  };
  q.fehler = true;
  EXPECT_FALSE(a.starten(schirm(64, 48), 1920, 30, false));
  EXPECT_FALSE(a.laeuft());
  q.fehler = false;

  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, false));
  q.bild(100);
  ASSERT_TRUE(endeAbwarten(Aufnahmelauf::Lage::ende));
  EXPECT_FALSE(a.laeuft());
  EXPECT_FALSE(a.umbauNehmen());
  EXPECT_TRUE(a.nimmJpeg(false));  // the last picture stays available

  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 30, false));
  ASSERT_TRUE(endeAbwarten(Aufnahmelauf::Lage::geaendert));
  EXPECT_FALSE(a.laeuft());
  EXPECT_TRUE(a.umbauNehmen());
  EXPECT_FALSE(a.umbauNehmen());
  EXPECT_TRUE(protokoll.enthaelt("  Fehler Test: Aufnahme startet nicht (kaputt [7])\n"));
  EXPECT_TRUE(protokoll.enthaelt("  Fehler Test: Aufnahme beendet (weg [3])\n"));
  EXPECT_TRUE(
      protokoll.enthaelt("  Hinweis Test: Bildschirmgeometrie geändert, Aufnahme wird neu aufgebaut\n"));
}

TEST(Aufnahme, StoppenWecktEinenWartendenLauf) {
  SkriptQuelle q;
  Aufnahme a(q);
  ASSERT_TRUE(a.starten(schirm(64, 48), 1920, 2, false));  // waits up to 0.5 s per call
  q.bild(1);
  a.stoppen();  // returns through aufwecken(), without hanging
  EXPECT_TRUE(q.g->zerstoert);
}

}  // namespace
}  // namespace vok
