#include "sitzung/VideoKodierer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

#include "Dekoder.h"
#include "Testbild.h"
#include "app/Protokoll.h"

namespace vok {
namespace {

using test::Dekoder;
using test::kopf;
using test::nalTypen;
using test::testbild;

constexpr int typSps = 7, typPps = 8, typIdr = 5;

using Weg = VideoKodierer::Weg;
// libx264 driven directly, and through libavcodec where it cannot open.
const auto softwareWege = testing::Values(Weg::x264, Weg::libavcodec);
std::string wegName(Weg w) {
  return w == Weg::x264 ? "X264" : w == Weg::libavcodec ? "Libavcodec" : "Hardware";
}

// Points the session log at a fresh folder and reads it back.
class MitProtokoll : public testing::Test {
 protected:
  void SetUp() override {
    Protokoll::warten();
    char muster[] = "/tmp/vok-video-XXXXXX";
    ASSERT_NE(mkdtemp(muster), nullptr);
    ordner_ = muster;
    setenv("XDG_DATA_HOME", muster, 1);
  }
  void TearDown() override {
    Protokoll::warten();
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
  }
  std::vector<std::string> zeilen() {
    Protokoll::warten();
    std::ifstream ein(Protokoll::datei());
    std::vector<std::string> z;
    for (std::string s; std::getline(ein, s);) z.push_back(s.substr(21));  // after the time stamp
    return z;
  }
  std::filesystem::path ordner_;
};

struct Kodiert {
  std::shared_ptr<Bildpuffer> quelle;
  Daten inhalt;
};

// A run as the sender drives it: forced key frame first, a helper request
// in the middle, deltas otherwise.
std::vector<Kodiert> lauf(Weg weg, Bildpuffer::Format format, int breite, int hoehe, int bilder,
                          int bitrate = 1'000'000) {
  auto k = VideoKodierer::erstellenUeber(weg, breite & ~1, hoehe & ~1, bitrate, 30);
  EXPECT_TRUE(k);
  if (!k) return {};
  std::vector<Kodiert> lauf;
  for (int i = 0; i < bilder; ++i) {
    auto bild = testbild(format, breite, hoehe, i);
    auto inhalt = k->kodieren(*bild, i == 0 || i == bilder / 2);
    EXPECT_TRUE(inhalt) << "picture " << i;  // one picture in, one payload out
    if (inhalt) lauf.push_back({bild, std::move(*inhalt)});
  }
  return lauf;
}

class Strom : public testing::TestWithParam<std::tuple<Weg, Bildpuffer::Format>> {};

TEST_P(Strom, GanzerStromUndJederSchluesselAllein) {
  const auto [weg, format] = GetParam();
  const auto bilder = lauf(weg, format, 320, 240, 40);
  ASSERT_EQ(bilder.size(), 40u);
  Dekoder ganz;
  int schluessel = 0;
  for (std::size_t i = 0; i < bilder.size(); ++i) {
    const auto& b = bilder[i];
    const auto k = kopf(b.inhalt);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->breite, 320);
    EXPECT_EQ(k->hoehe, 240);
    EXPECT_EQ(k->schluessel, i == 0 || i == 20) << "picture " << i;
    int status = 0;
    auto bild = ganz.dekodieren(b.inhalt, status);
    ASSERT_TRUE(bild) << "picture " << i << " status " << status;
    EXPECT_EQ(bild->width, 320);
    EXPECT_EQ(bild->height, 240);
    // Planes in the wrong place or a swapped chroma drop far below this.
    EXPECT_GT(test::psnr(*bild, *b.quelle, 0), 28.0) << "picture " << i;
    EXPECT_GT(test::psnr(*bild, *b.quelle, 1), 30.0) << "picture " << i;
    EXPECT_GT(test::psnr(*bild, *b.quelle, 2), 30.0) << "picture " << i;
    if (!k->schluessel) continue;
    ++schluessel;
    Dekoder allein;
    auto einzeln = allein.dekodieren(b.inhalt, status);
    ASSERT_TRUE(einzeln) << "key frame " << i << " alone, status " << status;
    EXPECT_EQ(einzeln->key_frame, 1);
  }
  EXPECT_EQ(schluessel, 2);
  const auto& kontext = ganz.kontext();
  EXPECT_TRUE(kontext.profile == FF_PROFILE_H264_BASELINE ||
              kontext.profile == FF_PROFILE_H264_CONSTRAINED_BASELINE);
  EXPECT_EQ(kontext.color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(kontext.color_trc, AVCOL_TRC_BT709);
  EXPECT_EQ(kontext.colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(kontext.color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(kontext.has_b_frames, 0);
}

INSTANTIATE_TEST_SUITE_P(WegeUndFormate, Strom,
                         testing::Combine(softwareWege, testing::Values(Bildpuffer::Format::i420,
                                                                        Bildpuffer::Format::nv12)),
                         [](const auto& i) {
                           return wegName(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) == Bildpuffer::Format::i420 ? "I420" : "NV12");
                         });

class Einheiten : public testing::TestWithParam<Weg> {};

TEST_P(Einheiten, SchluesselMitSatzVornDeltaOhne) {
  const auto bilder = lauf(GetParam(), Bildpuffer::Format::i420, 160, 96, 12);
  ASSERT_EQ(bilder.size(), 12u);
  for (std::size_t i = 0; i < bilder.size(); ++i) {
    const auto typen = nalTypen(bilder[i].inhalt);
    ASSERT_GE(typen.size(), 1u);
    const auto anzahl = [&](int t) { return std::count(typen.begin(), typen.end(), t); };
    if (i == 0 || i == 6) {
      ASSERT_GE(typen.size(), 3u);
      EXPECT_EQ(typen[0], typSps);
      EXPECT_EQ(typen[1], typPps);
      EXPECT_EQ(anzahl(typSps), 1);
      EXPECT_EQ(anzahl(typPps), 1);
      EXPECT_GE(anzahl(typIdr), 1) << "a forced key frame must be an IDR picture";
    } else {
      EXPECT_EQ(bilder[i].inhalt[0], 0);
      EXPECT_EQ(anzahl(typSps) + anzahl(typPps) + anzahl(typIdr), 0) << "picture " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wege, Einheiten, softwareWege, [](const auto& i) { return wegName(i.param); });

TEST(Groesse, UngeradePufferWerdenGeradeBeschriftet) {
  const auto bilder = lauf(Weg::x264, Bildpuffer::Format::nv12, 1365, 767, 2, 4'000'000);
  ASSERT_EQ(bilder.size(), 2u);
  Dekoder d;
  for (const auto& b : bilder) {
    const auto k = kopf(b.inhalt);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->breite, 1364);
    EXPECT_EQ(k->hoehe, 766);
    int status = 0;
    auto bild = d.dekodieren(b.inhalt, status);
    ASSERT_TRUE(bild) << status;
    EXPECT_EQ(bild->width, 1364);
    EXPECT_EQ(bild->height, 766);
  }
  // Rows read with the wrong stride (1365 is odd) would shear the picture
  // to well below this; the key frame is coarse at this rate, hence the bar.
  int status = 0;
  auto erstes = Dekoder().dekodieren(bilder[0].inhalt, status);
  ASSERT_TRUE(erstes);
  EXPECT_GT(test::psnr(*erstes, *bilder[0].quelle, 0), 20.0);
  EXPECT_GT(test::psnr(*erstes, *bilder[0].quelle, 1), 25.0);
}

// A picture of another size than the run's (the display changed before the
// restart) is scaled into the stream and keeps its own labels.
TEST(Groesse, AndereGroesseWirdSkaliert) {
  auto k = VideoKodierer::erstellen(320, 240, 1'000'000, 30);
  ASSERT_TRUE(k);
  Dekoder d;
  int status = 0;
  for (const auto& [b, h] : {std::pair{640, 480}, std::pair{161, 99}}) {
    const auto inhalt = k->kodieren(*testbild(Bildpuffer::Format::i420, b, h, 0), true);
    ASSERT_TRUE(inhalt);
    EXPECT_EQ(kopf(*inhalt)->breite, b & ~1);
    EXPECT_EQ(kopf(*inhalt)->hoehe, h & ~1);
    auto bild = d.dekodieren(*inhalt, status);
    ASSERT_TRUE(bild) << status;
    EXPECT_EQ(bild->width, 320);
    EXPECT_EQ(bild->height, 240);
  }
}

TEST(Takt, FpsEinsGiltAlsZweiMitSchluesselAlle40Bilder) {
  auto k = VideoKodierer::erstellen(64, 64, 200'000, 1);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->fps(), 2);
  EXPECT_EQ(k->schluesselAbstand(), 40);
  std::vector<int> schluessel;
  for (int i = 0; i < 81; ++i) {
    const auto inhalt = k->kodieren(*testbild(Bildpuffer::Format::i420, 64, 64, i), i == 0);
    ASSERT_TRUE(inhalt);
    if ((*inhalt)[0] == 1) schluessel.push_back(i);
  }
  EXPECT_EQ(schluessel, (std::vector<int>{0, 40, 80}));
  EXPECT_EQ(k->nr(), 81);
}

std::chrono::steady_clock::time_point gestellteZeit;
std::chrono::steady_clock::time_point gestellteUhr() {
  return gestellteZeit;
}

TEST(Takt, SpaetestensNach20SekundenEinSchluessel) {
  gestellteZeit = std::chrono::steady_clock::time_point{};
  auto k = VideoKodierer::erstellen(64, 64, 200'000, 30, &gestellteUhr);
  ASSERT_TRUE(k);
  const auto bild = testbild(Bildpuffer::Format::i420, 64, 64, 0);
  const auto schluessel = [&] {
    const auto inhalt = k->kodieren(*bild, false);
    return inhalt && (*inhalt)[0] == 1;
  };
  EXPECT_TRUE(schluessel());  // the encoder's own first picture
  gestellteZeit += std::chrono::milliseconds(19'900);
  EXPECT_FALSE(schluessel());
  gestellteZeit += std::chrono::milliseconds(100);
  EXPECT_TRUE(schluessel());
  gestellteZeit += std::chrono::seconds(1);
  EXPECT_FALSE(schluessel()) << "the 20 seconds count from the last key frame";
}

// The one-second cap (1.5 × the average rate), computed from payload sizes
// over every window of fps consecutive pictures, on content that changes in
// every picture at the "mittel" level, with a key frame requested mid-run.
TEST(Datenrate, JedeSekundeUnterDerKappe) {
  constexpr int fps = 30, bitrate = 4'000'000;
  auto k = VideoKodierer::erstellen(1920, 1080, bitrate, fps);
  ASSERT_TRUE(k);
  std::vector<std::size_t> groessen;
  for (int i = 0; i < 3 * fps; ++i) {
    const auto inhalt = k->kodieren(*testbild(Bildpuffer::Format::i420, 1920, 1080, i), i == 0 || i == 45);
    ASSERT_TRUE(inhalt);
    groessen.push_back(inhalt->size());
  }
  constexpr std::size_t kappe = bitrate / 8 * 3 / 2;
  for (std::size_t i = 0; i + fps <= groessen.size(); ++i) {
    const auto summe = std::accumulate(groessen.begin() + static_cast<long>(i),
                                       groessen.begin() + static_cast<long>(i + fps), std::size_t{0});
    EXPECT_LE(summe, kappe) << "window starting at picture " << i;
  }
}

// Without a render node (this machine, most servers) the hardware path
// must fail quietly and libx264 take over.
TEST(Hardware, OhneRenderKnotenSoftware) {
  std::error_code f;
  bool knoten = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", f))
    knoten = knoten || e.path().filename().string().starts_with("renderD");
  if (knoten) GTEST_SKIP() << "this machine has a render node";
  auto k = VideoKodierer::erstellen(64, 64, 200'000, 30);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->hardware());
}

class Fehler : public MitProtokoll {};
class Bildfehler : public MitProtokoll, public testing::WithParamInterface<Weg> {};

TEST_F(Fehler, UnmoeglicheGroesseGibtNichtsUndProtokollzeile) {
  for (const auto& [b, h] : {std::pair{0, 0}, std::pair{-2, 100}, std::pair{100000, 100000}}) {
    EXPECT_FALSE(VideoKodierer::erstellen(b, h, 4'000'000, 30));
    const auto z = zeilen();
    ASSERT_FALSE(z.empty());
    const std::string ende = ", " + std::to_string(b) + "×" + std::to_string(h) + ")";
    EXPECT_TRUE(z.back().starts_with("Fehler libavcodec: Kodierer nicht anlegbar (Status -")) << z.back();
    EXPECT_TRUE(z.back().ends_with(ende)) << z.back();
  }
}

// Broken pictures are counted, logged sparingly, and do not stop the encoder.
TEST_P(Bildfehler, GezaehltUndSparsamProtokolliert) {
  auto k = VideoKodierer::erstellenUeber(GetParam(), 64, 64, 200'000, 30);
  ASSERT_TRUE(k);
  const std::string bibliothek = GetParam() == Weg::x264 ? "libx264" : "libavcodec";
  auto kaputt = testbild(Bildpuffer::Format::i420, 64, 64, 0);
  kaputt->daten.resize(kaputt->daten.size() - 1);  // last chroma row cut short
  Bildpuffer leer;
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(k->kodieren(i % 2 ? *kaputt : leer, false));
  EXPECT_EQ(k->fehlerZahl(), 200);
  std::vector<std::string> erwartet;
  for (int n : {1, 2, 3, 4, 5, 100, 200})
    erwartet.push_back("Fehler " + bibliothek + ": Bild nicht kodiert (Status -22, " + std::to_string(n) +
                       "×)");
  EXPECT_EQ(zeilen(), erwartet);
  const auto inhalt = k->kodieren(*testbild(Bildpuffer::Format::i420, 64, 64, 1), true);
  ASSERT_TRUE(inhalt);
  EXPECT_EQ((*inhalt)[0], 1);
}

INSTANTIATE_TEST_SUITE_P(Wege, Bildfehler, softwareWege, [](const auto& i) { return wegName(i.param); });

TEST(Wege, DirektesLibx264ZuerstSonstLibavcodec) {
  auto k = VideoKodierer::erstellen(64, 64, 200'000, 30);
  ASSERT_TRUE(k);
  if (!k->hardware()) {
    EXPECT_EQ(k->weg(), Weg::x264);
  }
  // Sizes libx264 cannot take are refused before it is asked.
  EXPECT_FALSE(VideoKodierer::erstellenUeber(Weg::x264, 63, 64, 200'000, 30));
  EXPECT_FALSE(VideoKodierer::erstellenUeber(Weg::x264, 0, 64, 200'000, 30));
}

// ---- Pictures that name what changed since the one before ----

// Worst PSNR over the blocks of one plane (16 × 16 luma, 8 × 8 chroma) of a
// decoded picture against its source: a stale macroblock shows here even
// where the whole picture's PSNR hardly moves.
double schlechtesterBlock(const AVFrame& d, const Bildpuffer& q, int ebene) {
  const bool chroma = ebene > 0;
  const int b = chroma ? (d.width + 1) / 2 : d.width;
  const int h = chroma ? (d.height + 1) / 2 : d.height;
  const int kante = chroma ? 8 : 16;
  double schlechtest = 99.0;
  for (int by = 0; by < h; by += kante) {
    for (int bx = 0; bx < b; bx += kante) {
      double summe = 0;
      int n = 0;
      for (int y = by; y < std::min(by + kante, h); ++y) {
        for (int x = bx; x < std::min(bx + kante, b); ++x) {
          const int dw = d.data[ebene][y * d.linesize[ebene] + x];
          const auto zeile = static_cast<std::size_t>(y * q.zeilenLaenge[static_cast<std::size_t>(ebene)]);
          int qw;
          if (!chroma || q.format == Bildpuffer::Format::i420) {
            qw = q.ebene(ebene)[zeile + static_cast<std::size_t>(x)];
          } else {
            qw = q.ebene(1)[static_cast<std::size_t>(y * q.zeilenLaenge[1] + 2 * x + (ebene - 1))];
          }
          summe += (dw - qw) * (dw - qw);
          ++n;
        }
      }
      const double mse = summe / n;
      schlechtest = std::min(schlechtest, mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse));
    }
  }
  return schlechtest;
}

// Copies the area `r` (clipped) of picture `nr` of the synthetic content into `p`.
void uebermalen(Bildpuffer& p, const Rechteck& r, int nr) {
  const auto quelle = testbild(p.format, p.breite, p.hoehe, nr);
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.breite, p.breite), y1 = std::min(r.y + r.hoehe, p.hoehe);
  if (x0 >= x1 || y0 >= y1) return;
  for (int y = y0; y < y1; ++y) {
    const auto z = static_cast<std::size_t>(y * p.zeilenLaenge[0]);
    std::copy(quelle->daten.begin() + static_cast<long>(z + static_cast<std::size_t>(x0)),
              quelle->daten.begin() + static_cast<long>(z + static_cast<std::size_t>(x1)),
              p.daten.begin() + static_cast<long>(z + static_cast<std::size_t>(x0)));
  }
  // Chroma of every sample the area touches, as a converter widening to even edges does.
  for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
    for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
      for (int e = 1; e < p.ebenen; ++e) {
        const bool nv12 = p.format == Bildpuffer::Format::nv12;
        for (int k = 0; k < (nv12 ? 2 : 1); ++k) {
          const auto i = p.versatz[static_cast<std::size_t>(e)] +
                         static_cast<std::size_t>(cy * p.zeilenLaenge[static_cast<std::size_t>(e)] +
                                                  (nv12 ? 2 * cx + k : cx));
          p.daten[i] = quelle->daten[i];
        }
      }
    }
  }
}

struct Teilfall {
  const char* name;
  Bildpuffer::Format format;
  int breite, hoehe;
  unsigned saat;
  friend void PrintTo(const Teilfall& f, std::ostream* aus) { *aus << f.name; }
};

class Teilweise : public testing::TestWithParam<Teilfall> {};

// A run of pictures where random areas change (odd edges, beyond the
// picture, empty, several at once), with a forced key frame, a picture sent
// twice and a gap in the numbering among them. Encoded with the changed
// areas and once more without them, both decoded: the picture told what
// changed is as close to its source as the one coded whole, in every block.
TEST_P(Teilweise, GleichtDemGanzKodiertenBild) {
  const auto fall = GetParam();
  auto teil = VideoKodierer::erstellenUeber(Weg::x264, fall.breite & ~1, fall.hoehe & ~1, 1'000'000, 30);
  auto ganz = VideoKodierer::erstellenUeber(Weg::x264, fall.breite & ~1, fall.hoehe & ~1, 1'000'000, 30);
  ASSERT_TRUE(teil && ganz);
  std::mt19937 zufall(fall.saat);
  const auto wuerfel = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
  Dekoder dTeil, dGanz;
  std::uint64_t nr = 1;
  const auto aendern = [&](const Bildpuffer& vorher) {
    auto neu = std::make_shared<Bildpuffer>(vorher);
    neu->geaendert.clear();
    for (int n = wuerfel(0, 3); n > 0; --n) {
      const Rechteck r{wuerfel(-20, fall.breite), wuerfel(-20, fall.hoehe), wuerfel(0, fall.breite / 3),
                       wuerfel(0, fall.hoehe / 3)};
      uebermalen(*neu, r, wuerfel(1, 1000));
      neu->geaendert.push_back(r);
    }
    neu->vorgaenger = vorher.nr;
    neu->nr = ++nr;
    return neu;
  };
  auto bild = testbild(fall.format, fall.breite, fall.hoehe, 0);
  bild->nr = nr;
  double summeTeil = 0, summeGanz = 0;
  constexpr int bilder = 60;
  for (int i = 0; i < bilder; ++i) {
    if (i == 40) {
      // The encoders never see the picture in between: what changed since
      // their last one is not known.
      bild = aendern(*aendern(*bild));
    } else if (i > 0 && i != 25) {  // picture 25 is picture 24 once more
      bild = aendern(*bild);
    }
    Bildpuffer ohne = *bild;
    ohne.nr = ohne.vorgaenger = 0;
    const bool schluessel = i == 0 || i == 30;
    const auto a = teil->kodieren(*bild, schluessel);
    const auto b = ganz->kodieren(ohne, schluessel);
    ASSERT_TRUE(a && b) << "picture " << i;
    int status = 0;
    const auto da = dTeil.dekodieren(*a, status);
    ASSERT_TRUE(da) << "picture " << i << " status " << status;
    const auto db = dGanz.dekodieren(*b, status);
    ASSERT_TRUE(db) << "picture " << i << " status " << status;
    for (int e = 0; e < 3; ++e) {
      const double wa = schlechtesterBlock(*da, *bild, e), wb = schlechtesterBlock(*db, *bild, e);
      EXPECT_GT(wa, std::min(wb - 3.0, 26.0)) << fall.name << " picture " << i << " plane " << e;
    }
    summeTeil += test::psnr(*da, *bild, 0);
    summeGanz += test::psnr(*db, *bild, 0);
  }
  // Unchanged areas are not coded again at every finer QP the rate control
  // gives, only a slice at a time, so on average they may trail a little.
  EXPECT_GT(summeTeil / bilder, summeGanz / bilder - 2.0) << fall.name;
}

INSTANTIATE_TEST_SUITE_P(Faelle, Teilweise,
                         testing::Values(Teilfall{"I420_320x240", Bildpuffer::Format::i420, 320, 240, 1},
                                         // not a whole number of macroblocks either way
                                         Teilfall{"NV12_328x184", Bildpuffer::Format::nv12, 328, 184, 2},
                                         // odd: the encoder codes 160 x 98 of it
                                         Teilfall{"I420_161x99", Bildpuffer::Format::i420, 161, 99, 3}),
                         [](const auto& i) { return std::string(i.param.name); });

// A picture that leaves a change out keeps the old content there: proof that
// the map reaches libx264 the right way round (an area announced at
// macroblock column 2, row 5 and one left out at column 5, row 2).
TEST(Teilweise, VerschwiegeneAenderungBleibtAlt) {
  auto k = VideoKodierer::erstellenUeber(Weg::x264, 160, 128, 1'000'000, 30);
  ASSERT_TRUE(k);
  Dekoder d;
  auto alt = testbild(Bildpuffer::Format::i420, 160, 128, 0);
  alt->nr = 1;
  int status = 0;
  for (int i = 0; i < 4; ++i) {  // the same picture until it is coded well
    ASSERT_TRUE(d.dekodieren(*k->kodieren(*alt, i == 0), status)) << status;
  }
  auto neu = std::make_shared<Bildpuffer>(*alt);
  const Rechteck gesagt{32, 80, 16, 16}, verschwiegen{80, 32, 16, 16};
  for (const auto& r : {gesagt, verschwiegen}) {
    for (int y = r.y; y < r.y + r.hoehe; ++y)
      std::fill_n(neu->ebene(0) + y * neu->zeilenLaenge[0] + r.x, r.breite, 0);
  }
  neu->nr = 2;
  neu->vorgaenger = 1;
  neu->geaendert = {gesagt};
  const auto inhalt = k->kodieren(*neu, false);
  ASSERT_TRUE(inhalt);
  const auto bild = d.dekodieren(*inhalt, status);
  ASSERT_TRUE(bild) << status;
  // Mean absolute luma difference of the inner 8 x 8 of a block.
  const auto luma = [](const Bildpuffer& q, int x, int y) {
    return int{q.ebene(0)[y * q.zeilenLaenge[0] + x]};
  };
  const auto mittel = [](const Rechteck& r, const auto& unterschied) {
    double summe = 0;
    for (int y = r.y + 4; y < r.y + 12; ++y)
      for (int x = r.x + 4; x < r.x + 12; ++x) summe += std::abs(unterschied(x, y));
    return summe / 64;
  };
  const auto abstand = [&](const Rechteck& r, const Bildpuffer& q) {
    return mittel(r, [&](int x, int y) { return bild->data[0][y * bild->linesize[0] + x] - luma(q, x, y); });
  };
  for (const auto& r : {gesagt, verschwiegen}) {
    ASSERT_GT(mittel(r, [&](int x, int y) { return luma(*neu, x, y) - luma(*alt, x, y); }), 30.0)
        << "the new content must differ from the old";
  }
  EXPECT_LT(abstand(gesagt, *neu), 8.0);
  EXPECT_LT(abstand(verschwiegen, *alt), 8.0);
  EXPECT_GT(abstand(verschwiegen, *neu), 20.0);
}

// ---- Rate control: what did not change is not coded again ----

namespace ruhe {

constexpr int breite = 640, hoehe = 352, fps = 30;
constexpr int spalten = breite / 16, reihen = hoehe / 16;

// PSNR of the luma rows [y0, y1) of a decoded picture against its source.
double lumaPsnr(const AVFrame& d, const Bildpuffer& q, int y0, int y1) {
  double summe = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < breite; ++x) {
      const int u = d.data[0][y * d.linesize[0] + x] - q.ebene(0)[y * q.zeilenLaenge[0] + x];
      summe += u * u;
    }
  }
  const double mse = summe / (breite * (y1 - y0));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Macroblocks outside the rows [r0, r1) whose decoded pixels differ between two pictures.
int anders(const AVFrame& a, const AVFrame& b, int r0, int r1) {
  int n = 0;
  for (int my = 0; my < reihen; ++my) {
    if (my >= r0 && my < r1) continue;
    for (int mx = 0; mx < spalten; ++mx) {
      bool gleich = true;
      for (int e = 0; e < 3 && gleich; ++e) {
        const int k = e == 0 ? 16 : 8;
        for (int y = my * k; y < (my + 1) * k && gleich; ++y)
          gleich = std::memcmp(a.data[e] + y * a.linesize[e] + mx * k, b.data[e] + y * b.linesize[e] + mx * k,
                               static_cast<std::size_t>(k)) == 0;
      }
      n += gleich ? 0 : 1;
    }
  }
  return n;
}

// A terminal where one line is typed again and again (a macroblock row in
// the top half; the bottom half never changes), coded once with what
// changed and once whole by a second encoder.
struct Tippen {
  std::vector<Daten> teil, ganz;
  std::vector<std::shared_ptr<Bildpuffer>> quellen;
  bool verfeinertZuletzt = true;
};

Tippen tippen(int bilder, int bitrate) {
  Tippen t;
  auto teil = VideoKodierer::erstellenUeber(Weg::x264, breite, hoehe, bitrate, fps);
  auto ganz = VideoKodierer::erstellenUeber(Weg::x264, breite, hoehe, bitrate, fps);
  EXPECT_TRUE(teil && ganz);
  if (!teil || !ganz) return t;
  auto bild = testbild(Bildpuffer::Format::i420, breite, hoehe, 0);
  bild->nr = 1;
  for (int i = 0; i < bilder; ++i) {
    if (i > 0) {
      auto neu = std::make_shared<Bildpuffer>(*bild);
      const Rechteck zeile{0, 16 * (2 + i % 8), breite, 16};
      uebermalen(*neu, zeile, 1 + i);
      neu->geaendert = {zeile};
      neu->vorgaenger = bild->nr;
      neu->nr = bild->nr + 1;
      bild = neu;
    }
    Bildpuffer ohne = *bild;
    ohne.nr = ohne.vorgaenger = 0;
    auto a = teil->kodieren(*bild, i == 0);
    auto b = ganz->kodieren(ohne, i == 0);
    EXPECT_TRUE(a && b) << "picture " << i;
    if (!a || !b) return t;
    t.teil.push_back(std::move(*a));
    t.ganz.push_back(std::move(*b));
    t.quellen.push_back(bild);
  }
  t.verfeinertZuletzt = teil->verfeinern();
  return t;
}

}  // namespace ruhe

// Outside the typed line a picture changes at most the slice being
// sharpened (a thirtieth of the picture), also while the rate control
// lowers the QP picture by picture; the unchanged half still ends as sharp
// as where the whole picture is coded every time.
TEST(Ruhe, NurDieGetippteZeileUndEinStreifen) {
  using namespace ruhe;
  const auto t = tippen(4 * fps, 1'000'000);
  ASSERT_EQ(t.teil.size(), std::size_t{4 * fps});
  Dekoder dt, dg;
  AvZeiger<AVFrame> vorher;
  int status = 0;
  const int streifen = spalten * reihen / fps;
  for (std::size_t i = 0; i < t.teil.size(); ++i) {
    auto a = dt.dekodieren(t.teil[i], status);
    ASSERT_TRUE(a) << "picture " << i << " status " << status;
    auto b = dg.dekodieren(t.ganz[i], status);
    ASSERT_TRUE(b) << "picture " << i << " status " << status;
    if (i > 0) {
      const int zeile = 2 + static_cast<int>(i) % 8;
      EXPECT_LE(anders(*vorher, *a, zeile, zeile + 1), streifen) << "picture " << i;
    }
    if (i + 1 == t.teil.size()) {
      // The typed line as sharp as coded whole, the still half no more than 1 dB below.
      const int y = 16 * (2 + static_cast<int>(i) % 8);
      EXPECT_GT(lumaPsnr(*a, *t.quellen[i], y, y + 16), lumaPsnr(*b, *t.quellen[i], y, y + 16) - 1.0);
      EXPECT_GT(lumaPsnr(*a, *t.quellen[i], hoehe / 2, hoehe),
                lumaPsnr(*b, *t.quellen[i], hoehe / 2, hoehe) - 1.0);
    }
    vorher = std::move(a);
  }
}

// The sender's refresh of a still screen: the same picture again sharpens
// it to where the encoder coding it whole gets, and then stops asking.
TEST(Ruhe, StillesBildWirdScharfUndDannKlein) {
  using namespace ruhe;
  auto teil = VideoKodierer::erstellenUeber(Weg::x264, breite, hoehe, 1'000'000, fps);
  auto ganz = VideoKodierer::erstellenUeber(Weg::x264, breite, hoehe, 1'000'000, fps);
  ASSERT_TRUE(teil && ganz);
  auto bild = testbild(Bildpuffer::Format::i420, breite, hoehe, 0);
  bild->nr = 7;
  Bildpuffer ohne = *bild;
  ohne.nr = 0;
  Dekoder dt, dg;
  int status = 0;
  double erstes = 0, letztes = 0, ganzLetztes = 0;
  int wiederholungen = 0;
  std::size_t groesse = 0;
  for (int i = 0; i < 20 * fps && (i == 0 || teil->verfeinern()); ++i, ++wiederholungen) {
    const auto a = teil->kodieren(*bild, i == 0);
    ASSERT_TRUE(a);
    const auto d = dt.dekodieren(*a, status);
    ASSERT_TRUE(d) << status;
    letztes = lumaPsnr(*d, *bild, 0, hoehe);
    if (i == 0) erstes = letztes;
  }
  EXPECT_FALSE(teil->verfeinern()) << "still coarse after " << wiederholungen << " refreshes";
  EXPECT_GT(letztes, erstes + 3.0) << "the key frame was not coarse: nothing shown";
  for (int i = 0; i < wiederholungen; ++i) {
    const auto b = ganz->kodieren(ohne, i == 0);
    ASSERT_TRUE(b);
    const auto d = dg.dekodieren(*b, status);
    ASSERT_TRUE(d) << status;
    ganzLetztes = lumaPsnr(*d, *bild, 0, hoehe);
  }
  EXPECT_GT(letztes, ganzLetztes - 1.0);
  // Once sharp, a refresh is a picture of skipped blocks.
  const auto danach = teil->kodieren(*bild, false);
  ASSERT_TRUE(danach);
  groesse = danach->size();
  EXPECT_LT(groesse, 64u);
}
}  // namespace
}  // namespace vok
