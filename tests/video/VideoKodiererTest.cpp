#include "sitzung/VideoKodierer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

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
std::vector<Kodiert> lauf(Bildpuffer::Format format, int breite, int hoehe, int bilder,
                          int bitrate = 1'000'000) {
  auto k = VideoKodierer::erstellen(breite & ~1, hoehe & ~1, bitrate, 30);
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

class Strom : public testing::TestWithParam<Bildpuffer::Format> {};

TEST_P(Strom, GanzerStromUndJederSchluesselAllein) {
  const auto bilder = lauf(GetParam(), 320, 240, 40);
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

INSTANTIATE_TEST_SUITE_P(Formate, Strom, testing::Values(Bildpuffer::Format::i420, Bildpuffer::Format::nv12),
                         [](const auto& i) { return i.param == Bildpuffer::Format::i420 ? "I420" : "NV12"; });

TEST(Einheiten, SchluesselMitSatzVornDeltaOhne) {
  const auto bilder = lauf(Bildpuffer::Format::i420, 160, 96, 12);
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

TEST(Groesse, UngeradePufferWerdenGeradeBeschriftet) {
  const auto bilder = lauf(Bildpuffer::Format::nv12, 1365, 767, 2, 4'000'000);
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
TEST_F(Fehler, BildfehlerGezaehltUndSparsamProtokolliert) {
  auto k = VideoKodierer::erstellen(64, 64, 200'000, 30);
  ASSERT_TRUE(k);
  auto kaputt = testbild(Bildpuffer::Format::i420, 64, 64, 0);
  kaputt->daten.resize(kaputt->daten.size() - 1);  // last chroma row cut short
  Bildpuffer leer;
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(k->kodieren(i % 2 ? *kaputt : leer, false));
  EXPECT_EQ(k->fehlerZahl(), 200);
  std::vector<std::string> erwartet;
  for (int n : {1, 2, 3, 4, 5, 100, 200})
    erwartet.push_back("Fehler libavcodec: Bild nicht kodiert (Status -22, " + std::to_string(n) + "×)");
  EXPECT_EQ(zeilen(), erwartet);
  const auto inhalt = k->kodieren(*testbild(Bildpuffer::Format::i420, 64, 64, 1), true);
  ASSERT_TRUE(inhalt);
  EXPECT_EQ((*inhalt)[0], 1);
}

}  // namespace
}  // namespace vok
