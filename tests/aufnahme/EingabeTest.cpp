// Input mapping against a recording device and a hand-driven clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protokollblick.h"
#include "sitzung/Eingabe.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

class Mitschrift final : public Eingabegeraet {
 public:
  void bewegen(int x, int y) override { log.push_back("zu " + std::to_string(x) + "," + std::to_string(y)); }
  void knopf(Knopf k, bool runter) override {
    log.push_back(std::string(k == Knopf::links   ? "links"
                              : k == Knopf::mitte ? "mitte"
                                                  : "rechts") +
                  (runter ? " runter" : " hoch"));
  }
  void rad(int r) override { log.push_back("rad " + std::to_string(r)); }
  void taste(int evdev, bool runter) override {
    log.push_back("taste " + std::to_string(evdev) + (runter ? " runter" : " hoch"));
  }
  std::optional<std::pair<int, int>> zeigerOrt() override { return std::pair{0, 0}; }
  std::optional<Bildschirm> hauptBildschirm() override {
    Bildschirm b;
    b.breite = b.pixelBreite = 1000, b.hoehe = b.pixelHoehe = 500, b.haupt = true;
    return b;
  }
  std::unique_ptr<Bewegungsmelder> bewegungsmelder() override { return nullptr; }

  std::vector<std::string> nehmen() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};

struct Uhrwerk {
  std::chrono::steady_clock::time_point jetzt{std::chrono::hours(1)};
  Uhr uhr() {
    return [this] { return jetzt; };
  }
};

class EingabeTest : public ::testing::Test {
 protected:
  Mitschrift geraet;
  Uhrwerk zeit;
  Eingabe e{geraet, zeit.uhr()};
};

using Log = std::vector<std::string>;

TEST_F(EingabeTest, KoordinatenAufDenGewaehltenBildschirm) {
  e.maus(0, 0, 0, 0);
  e.maus(65535, 65535, 0, 0);  // the main display until the sender names one
  Bildschirm zweiter;
  zweiter.x = 1920, zweiter.y = 100, zweiter.breite = 1280, zweiter.hoehe = 1024;
  e.setzeDisplay(zweiter);
  e.maus(0, 0, 0, 0);
  e.maus(32768, 32768, 0, 0);
  e.maus(65535, 65535, 0, 0);  // stays on this monitor, not the neighbour's first pixel
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0", "zu 999,499", "zu 1920,100", "zu 2560,612", "zu 3199,1123"}));
}

TEST_F(EingabeTest, KnoepfeZiehenUndUnbekannteAktionen) {
  e.maus(0, 0, 1, 0);
  e.maus(65535, 0, 0, 0);  // drag
  e.maus(65535, 0, 2, 0);
  e.maus(0, 0, 3, 0);
  e.maus(0, 0, 4, 0);
  e.maus(0, 0, 5, 0);
  e.maus(0, 0, 6, 0);
  e.maus(0, 0, 8, 0);
  e.maus(0, 0, 255, 0);
  e.maus(0, 0, -1, 0);
  EXPECT_EQ(geraet.nehmen(),
            (Log{"zu 0,0", "links runter", "zu 999,0", "zu 999,0", "links hoch", "zu 0,0", "rechts runter",
                 "zu 0,0", "rechts hoch", "zu 0,0", "mitte runter", "zu 0,0", "mitte hoch"}));
}

TEST_F(EingabeTest, KlickZahl) {
  // 65535 units across 1000 pixels: 393 units are 6 pixels.
  struct Schritt {
    std::chrono::milliseconds nach;
    int x;
    int zahl;
  };
  const Schritt schritte[] = {
      {0ms, 0, 1},     {300ms, 196, 2},  // 3 px away, 0.3 s later
      {300ms, 196, 3}, {300ms, 196, 3},  // stays at 3
      {300ms, 655, 1},                   // 7 px away
      {500ms, 655, 1},                   // too late
      {449ms, 655, 2},
  };
  for (const auto& s : schritte) {
    zeit.jetzt += s.nach;
    e.maus(s.x, 0, 1, 0);
    e.maus(s.x, 0, 2, 0);
    EXPECT_EQ(e.klickZahl(), s.zahl) << s.x;
  }
}

TEST_F(EingabeTest, RadSammeltPixelZuRastungen) {
  struct Fall {
    int delta;
    const char* folge;  // "" = nothing posted
  };
  const Fall faelle[] = {
      {120, "rad 1"},                        // 40 px
      {-1, ""},                              // 0 px
      {60, ""},                              // 20 px kept
      {60, "rad 1"},                         // 20 + 20
      {9000, "rad 50"},                      // limited to 2000 px
      {-9000, "rad -50"}, {-200, "rad -1"},  // -66 px: one notch, -26 kept
      {-50, "rad -1"},                       // -26 - 16 = -42
  };
  for (const auto& f : faelle) {
    e.maus(0, 0, 7, f.delta);
    const Log erwartet = *f.folge ? Log{f.folge} : Log{};
    EXPECT_EQ(geraet.nehmen(), erwartet) << f.delta;
  }
}

TEST_F(EingabeTest, ModifikatorenNurUmDieEreignisseDieSieVeraendern) {
  // Ctrl+C becomes Control+C: Control goes down just before C.
  e.taste(17, true);
  e.taste('C', true);
  e.taste('C', false);
  e.taste(17, false);
  EXPECT_EQ(geraet.nehmen(), (Log{"taste 29 runter", "taste 46 runter", "taste 46 hoch", "taste 29 hoch"}));

  // Modifiers on their own press nothing: Super alone would open the
  // launcher, Alt alone the menu bar. Left and right Shift are one flag.
  e.taste(91, true);
  e.taste(164, true);
  e.taste(160, true);
  e.taste(161, true);
  e.taste(160, false);
  EXPECT_EQ(e.flags(), Eingabe::flagKontrolle | Eingabe::flagOption | Eingabe::flagShift);
  e.taste(161, false);
  e.taste(91, false);
  e.taste(164, false);
  EXPECT_EQ(geraet.nehmen(), Log{});

  // Alt+click and Ctrl+wheel: the flag goes down before the event. Alt let
  // go while the button is held is released at once.
  e.taste(18, true);
  e.maus(0, 0, 1, 0);
  e.taste(18, false);
  e.maus(0, 0, 2, 0);
  e.taste(17, true);
  e.maus(0, 0, 7, 360);
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0", "taste 56 runter", "links runter", "taste 56 hoch", "zu 0,0",
                                  "links hoch", "taste 29 runter", "rad 3"}));
  // A release that never comes is undone at the session's end.
  e.loslassen();
  EXPECT_EQ(geraet.nehmen(), (Log{"taste 29 hoch"}));
}

TEST_F(EingabeTest, UnbekannteTastenWerdenVerworfen) {
  for (const int vk : {144, 44, 19, 93, 124, 0, 65536}) {
    e.taste(vk, true);
    e.taste(vk, false);
  }
  EXPECT_TRUE(geraet.nehmen().empty());
}

TEST_F(EingabeTest, LoslassenGibtAllesFrei) {
  e.maus(0, 0, 1, 0);
  e.maus(0, 0, 3, 0);
  e.taste(17, true);
  e.taste('A', true);
  e.taste(13, true);
  geraet.nehmen();
  e.loslassen();
  EXPECT_EQ(geraet.nehmen(),
            (Log{"links hoch", "rechts hoch", "taste 28 hoch", "taste 30 hoch", "taste 29 hoch"}));
  EXPECT_EQ(e.flags(), 0u);
  // Nothing is held any more: a second release posts nothing, moves are plain.
  e.loslassen();
  e.maus(0, 0, 0, 0);
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0"}));
}

TEST_F(EingabeTest, LokaleBewegungUnterdruecktNurEinfacheBewegungen) {
  e.wache().bewegt();
  zeit.jetzt += 599ms;
  e.maus(0, 0, 0, 0);
  EXPECT_TRUE(geraet.nehmen().empty());
  e.maus(0, 0, 1, 0);
  e.maus(100, 0, 0, 0);  // a drag is never dropped
  e.maus(100, 0, 2, 0);
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0", "links runter", "zu 1,0", "zu 1,0", "links hoch"}));
  zeit.jetzt += 1ms;
  e.maus(0, 0, 0, 0);
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0"}));
}

TEST_F(EingabeTest, OhneMelderKeineUnterdrueckung) {
  test::Protokollblick protokoll;
  e.beobachten(true);  // the device offers no watcher: logged, nothing runs
  EXPECT_FALSE(e.wache().laeuft());
  EXPECT_TRUE(protokoll.enthaelt(
      "  Maus: lokale Bewegung nicht erkennbar (Ereignis-Abgriff nicht möglich, XInput2?)\n"));
  e.maus(0, 0, 0, 0);
  EXPECT_EQ(geraet.nehmen(), (Log{"zu 0,0"}));
  e.beobachten(false);
}

}  // namespace
}  // namespace vok
