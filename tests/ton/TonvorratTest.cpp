// The playback queue in front of the sound server: capacity, order, and the
// cut of a backlog that a steady stream would keep for good.

#include <gtest/gtest.h>

#include <vector>

#include "plattform/linux/ton/Tonvorrat.h"

using vok::pulse::Tonvorrat;

namespace {

// Numbered samples, so what comes out shows what was dropped.
struct Sender {
  float naechste = 0;
  std::vector<float> stueck(std::size_t n) {
    std::vector<float> x(n);
    for (auto& v : x) v = naechste++;
    return x;
  }
};

std::vector<float> nehmen(Tonvorrat& v, std::size_t n) {
  std::vector<float> x(n);
  x.resize(v.nehmen(x.data(), n));
  return x;
}

constexpr std::size_t kapazitaet = 1000, fenster = 100, rest = 5, stueck = 10;

}  // namespace

TEST(Tonvorrat, HoechstensDieKapazitaetUndDasAeltesteGehtZuerst) {
  Tonvorrat v(kapazitaet, fenster, rest);
  Sender s;
  v.anhaengen(s.stueck(700));
  v.anhaengen(s.stueck(700));
  EXPECT_EQ(v.anzahl(), kapazitaet);
  EXPECT_EQ(v.verworfen(), 400u);
  auto x = nehmen(v, 3);
  EXPECT_EQ(x, (std::vector<float>{400, 401, 402}));
  // A piece larger than everything keeps its newest samples.
  v.anhaengen(s.stueck(1500));
  EXPECT_EQ(nehmen(v, 1).front(), 1400 + 500);
  EXPECT_EQ(v.anzahl(), kapazitaet - 1);
  // Across the ring's end in both directions.
  nehmen(v, kapazitaet);
  for (int i = 0; i < 50; ++i) {
    v.anhaengen(s.stueck(37));
    const auto y = nehmen(v, 37);
    ASSERT_EQ(y.size(), 37u);
    EXPECT_EQ(y.back() - y.front(), 36);
  }
}

TEST(Tonvorrat, EinDauerhafterRueckstauWirdNachEinemFensterGekappt) {
  struct Fall {
    const char* name;
    std::size_t vorlauf;       // pieces queued before the steady stream (a burst)
    std::size_t nehmen;        // taken between two arrivals of `stueck`
    bool leerenAlleFuenf;      // the sender pauses: the queue runs empty
    std::size_t hoechstensAm;  // the most queued at an arrival after three windows
    bool verwirft;
  } faelle[] = {
      {"im Takt ohne Vorrat", 0, stueck, false, 0, false},
      {"im Takt mit einem Stau von fünf Stücken", 5, stueck, false, rest, true},
      // Drift: a level that keeps rising stays within two windows of it.
      {"Sender etwas schneller als die Karte", 0, stueck - 1, false, rest + 2 * fenster / stueck, true},
      {"Sender langsamer: läuft leer", 0, stueck + 2, false, 0, false},
      {"Stöße mit Pausen", 3, stueck, true, 3 * stueck, false},
  };
  for (const auto& f : faelle) {
    Tonvorrat v(kapazitaet, fenster, rest);
    Sender s;
    for (std::size_t i = 0; i < f.vorlauf; ++i) v.anhaengen(s.stueck(stueck));
    std::size_t amEnde = 0;
    float zuletzt = -1;
    bool luecke = false;
    for (std::size_t i = 0; i < 6 * fenster / stueck; ++i) {
      if (i >= 3 * fenster / stueck) amEnde = std::max(amEnde, v.anzahl());
      v.anhaengen(s.stueck(stueck));
      for (float x : nehmen(v, f.leerenAlleFuenf && i % 5 == 4 ? kapazitaet : f.nehmen)) {
        if (x != zuletzt + 1) luecke = true;
        zuletzt = x;
      }
    }
    EXPECT_LE(amEnde, f.hoechstensAm) << f.name;
    EXPECT_EQ(v.verworfen() > 0, f.verwirft) << f.name;
    EXPECT_EQ(luecke, f.verwirft) << f.name;
  }
}
