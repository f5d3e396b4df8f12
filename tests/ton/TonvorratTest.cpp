// The playback queue in front of the sound server: capacity, order, and the
// cut of a backlog that a steady stream would keep for good.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST(Tonvorrat, HoechstensDieKapazitaetUndVollWirdAufDenRestGekuerzt) {
  Tonvorrat v(kapazitaet, 1'000'000, rest);  // no window closes here
  Sender s;
  v.anhaengen(s.stueck(700));
  v.anhaengen(s.stueck(700));
  // The second piece alone is more than `rest`: only it stays.
  EXPECT_EQ(v.anzahl(), 700u);
  EXPECT_EQ(v.verworfen(), 700u);
  EXPECT_EQ(nehmen(v, 3), (std::vector<float>{700, 701, 702}));
  // A queue at the brim is cut to `rest` at once, not by each piece's
  // overflow: the newest `rest` samples stay, in order.
  nehmen(v, kapazitaet);
  for (int i = 0; i < 500; ++i) v.anhaengen(s.stueck(2));
  EXPECT_EQ(v.anzahl(), kapazitaet);
  v.anhaengen(s.stueck(2));
  EXPECT_EQ(nehmen(v, kapazitaet), (std::vector<float>{2397, 2398, 2399, 2400, 2401}));
  // A piece larger than everything keeps its newest samples.
  v.anhaengen(s.stueck(1500));
  EXPECT_EQ(nehmen(v, 1).front(), 2402 + 500);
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

TEST(Tonvorrat, EinSchnittBlendetUeberStattZuKnacken) {
  // A sine whose queue is cut half a period off: without the fade the
  // waveform jumps from one crest to the other trough.
  constexpr double periode = 36.0;
  constexpr std::size_t blende = 80;
  const auto sinus = [](std::size_t von, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] =
          static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * static_cast<double>(von + i) / periode));
    return x;
  };
  struct Fall {
    const char* name;
    std::size_t blende;
    float hoechsterSprung;
  } faelle[] = {{"ohne Blende", 0, 0.5f}, {"mit Blende", blende, 0.1f}};
  for (const auto& f : faelle) {
    // Capacity 1000 at the brim, then a piece that cuts it to `rest` = 533
    // (half a period past a multiple of the period from the head).
    Tonvorrat v(1000, 100000, 533, f.blende);
    std::vector<float> aus;
    std::size_t gesendet = 0;
    for (; gesendet < 1000; gesendet += 100) v.anhaengen(sinus(gesendet, 100));
    // What played before the cut: the head moves on to the crest.
    std::vector<float> x(9);
    v.nehmen(x.data(), x.size());
    aus.insert(aus.end(), x.begin(), x.end());
    v.anhaengen(sinus(gesendet, 100));
    ASSERT_EQ(v.anzahl(), 533u) << f.name;
    x.assign(v.anzahl(), 0);
    v.nehmen(x.data(), x.size());
    aus.insert(aus.end(), x.begin(), x.end());
    float sprung = 0;
    for (std::size_t i = 1; i < aus.size(); ++i) sprung = std::max(sprung, std::fabs(aus[i] - aus[i - 1]));
    if (f.blende == 0)
      EXPECT_GT(sprung, f.hoechsterSprung) << f.name;  // the fixture does show the fault
    else
      EXPECT_LT(sprung, f.hoechsterSprung) << f.name;
    // After the fade the newest samples come unchanged.
    EXPECT_EQ(aus.back(), sinus(gesendet + 99, 1)[0]) << f.name;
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
