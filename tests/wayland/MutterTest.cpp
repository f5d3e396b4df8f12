// The Wayland backend on a real headless GNOME compositor (see
// mit-mutter.sh): the test window's pattern arrives through the PipeWire
// stream, injected input reaches the window, and pointer motion from another
// device is told from ours.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "Kindprozess.h"
#include "plattform/linux/wayland/Busleitung.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/Wayland.h"

using namespace vok;
using namespace std::chrono_literals;
using test::Kindprozess;
using Uhr = std::chrono::steady_clock;

#ifndef VOK_TESTFENSTER
#error "VOK_TESTFENSTER names the test client"
#endif

namespace {

constexpr int breite = 1280, hoehe = 720;

struct Farbe {
  int r, g, b;
};

// The colour at (x, y) of a picture whose pixels are blue first.
Farbe farbe(const Rohbild& b, int x, int y) {
  const std::uint8_t* p = b.pixel + static_cast<std::ptrdiff_t>(y) * b.zeilenLaenge + x * 4;
  return {p[2], p[1], p[0]};
}

bool nahe(Farbe a, Farbe b) {
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

// Waits for a delivered picture.
Aufnahmelauf::Lieferung bildAbwarten(Aufnahmelauf& lauf, std::chrono::milliseconds zeit) {
  const auto ende = Uhr::now() + zeit;
  Aufnahmelauf::Lieferung l;
  while (Uhr::now() < ende) {
    l = lauf.naechstes(std::min(ende, Uhr::now() + 500ms));
    if (l.lage != Aufnahmelauf::Lage::unveraendert) return l;
  }
  return l;
}

class Mutter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fenster = new Kindprozess({VOK_TESTFENSTER});
    const auto b = fenster->warteAufZeile("^bereit (\\d+) (\\d+)$", 20s);
    bereit = b.size() == 3 && b[1] == std::to_string(breite) && b[2] == std::to_string(hoehe);
    // Past the compositor's fade-in before the first stream starts: Mutter 43
    // can drop the fade's last frame when it follows a cursor-only frame
    // closely and sends nothing until the screen changes again (not seen
    // with the cursor embedded; a repaint brings the full picture at once).
    std::this_thread::sleep_for(1s);
    desktop = waylandDesktop(nullptr).release();
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
    delete fenster;
    fenster = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(bereit) << "the test window did not show its pattern";
    ASSERT_NE(desktop, nullptr);
    ASSERT_EQ(desktop->weg(), WaylandDesktop::Weg::mutter);
  }

  // The window's next line matching `muster` after line `ab`.
  static std::vector<std::string> fensterSagt(const std::string& muster, std::size_t ab) {
    return fenster->warteAufZeile(muster, 5s, ab);
  }

  // The window has the pointer and the keyboard of the current session (see
  // Testfenster.cpp: a headless compositor makes them on the first event).
  static bool sitzUndFokus() {
    const auto z = fenster->zeilen();
    std::size_t i = z.size();
    while (i > 0 && z[i - 1].rfind("sitz ", 0) != 0) --i;
    if (i == 0 || z[i - 1] != "sitz 3") return false;
    return std::find(z.begin() + static_cast<std::ptrdiff_t>(i), z.end(), "fokus") != z.end();
  }
  static bool geraeteBereit(Eingabegeraet& e) {
    const auto ende = Uhr::now() + 10s;
    while (Uhr::now() < ende) {
      if (sitzUndFokus()) return true;
      e.bewegen(5, 5);
      e.taste(42, true);  // KEY_LEFTSHIFT
      e.taste(42, false);
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  static Kindprozess* fenster;
  static bool bereit;
  static WaylandDesktop* desktop;
};

Kindprozess* Mutter::fenster = nullptr;
bool Mutter::bereit = false;
WaylandDesktop* Mutter::desktop = nullptr;

}  // namespace

TEST_F(Mutter, ListetDenMonitorMitDerFreigabe) {
  // Mutter's interfaces on the bus are the grant, for both permissions.
  EXPECT_TRUE(desktop->freigegeben());
  EXPECT_TRUE(desktop->steuerungFreigegeben());
  auto& q = desktop->bildquelle();
  EXPECT_EQ(q.dienst(), "Wayland");
  EXPECT_TRUE(q.schwarzHeisstFreigabe());
  const auto liste = q.bildschirme();
  ASSERT_EQ(liste.size(), 1u);
  const auto& s = liste.front();
  EXPECT_EQ(s.name, "Meta-0");
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
  EXPECT_EQ(s.breite, breite);
  EXPECT_EQ(s.hoehe, hoehe);
  EXPECT_EQ(s.pixelBreite, breite);
  EXPECT_EQ(s.pixelHoehe, hoehe);
  EXPECT_TRUE(s.haupt);
  // The same id every time: the capture finds its display by it.
  EXPECT_EQ(q.bildschirme().front().id, s.id);
  EXPECT_NE(s.id, 0u);
  const auto haupt = desktop->eingabegeraet().hauptBildschirm();
  ASSERT_TRUE(haupt);
  EXPECT_EQ(haupt->id, s.id);
}

TEST_F(Mutter, DasBildZeigtDasMusterDesFensters) {
  auto& q = desktop->bildquelle();
  const auto liste = q.bildschirme();
  ASSERT_EQ(liste.size(), 1u);
  auto o = q.oeffnen(liste.front());
  ASSERT_TRUE(o.lauf) << o.fehler.text;
  const struct {
    int x, y;
    Farbe f;
  } punkte[] = {
      {100, 100, {0xE0, 0, 0}},
      {breite - 100, 100, {0, 0xC0, 0}},
      {100, hoehe - 100, {0, 0, 0xE0}},
      {breite - 100, hoehe - 100, {0x80, 0x80, 0x80}},
      {breite / 2, hoehe / 2, {0xFF, 0xFF, 0xFF}},
  };
  // Pictures until the pattern shows.
  std::string abweichung = "no picture";
  const auto ende = Uhr::now() + 10s;
  while (!abweichung.empty() && Uhr::now() < ende) {
    const auto l = bildAbwarten(*o.lauf, 2s);
    if (l.lage != Aufnahmelauf::Lage::bild) continue;
    ASSERT_EQ(l.bild.breite, breite);
    ASSERT_EQ(l.bild.hoehe, hoehe);
    ASSERT_GE(l.bild.zeilenLaenge, breite * 4);
    abweichung.clear();
    for (const auto& p : punkte) {
      const auto f = farbe(l.bild, p.x, p.y);
      if (!nahe(f, p.f))
        abweichung += std::to_string(p.x) + "," + std::to_string(p.y) + ": " + std::to_string(f.r) + " " +
                      std::to_string(f.g) + " " + std::to_string(f.b) + "; ";
    }
  }
  EXPECT_EQ(abweichung, "");
  // A still screen goes quiet: a call then waits until its deadline (the
  // compositor may send a few more frames after the start).
  bool still = false;
  for (int i = 0; i < 20 && !still; ++i) {
    const auto t = Uhr::now();
    still = o.lauf->naechstes(t + 300ms).lage == Aufnahmelauf::Lage::unveraendert && Uhr::now() - t >= 290ms;
  }
  EXPECT_TRUE(still);
  const auto start = Uhr::now();
  // aufwecken() ends a wait early.
  std::thread w([&] {
    std::this_thread::sleep_for(100ms);
    o.lauf->aufwecken();
  });
  const auto geweckt = o.lauf->naechstes(Uhr::now() + 20s);
  w.join();
  EXPECT_EQ(geweckt.lage, Aufnahmelauf::Lage::unveraendert);
  EXPECT_LT(Uhr::now() - start, 10s);
}

// A run that is not asked for a while (a slow session thread) while the
// screen changes a few times and then stays still gets the last picture
// as soon as it asks again, not one from the middle of the changes.
TEST_F(Mutter, NachEinerPauseKommtDasLetzteBild) {
  auto& q = desktop->bildquelle();
  auto o = q.oeffnen(q.bildschirme().front());
  ASSERT_TRUE(o.lauf) << o.fehler.text;
  ASSERT_EQ(bildAbwarten(*o.lauf, 5s).lage, Aufnahmelauf::Lage::bild);
  // More changes than a stream has buffers; pauses shorter and longer than a frame.
  const struct {
    int stufen;
    std::chrono::milliseconds pause;
  } runden[] = {{12, 300ms}, {3, 20ms}, {20, 1000ms}, {12, 300ms}};
  for (const auto& r : runden) {
    const auto ab = fenster->anzahl();
    fenster->eingeben("stufen " + std::to_string(r.stufen));
    const auto fertig = fensterSagt("^stufen fertig (\\d+) (\\d+) (\\d+)$", ab);
    ASSERT_EQ(fertig.size(), 4u) << "the window did not finish its changes";
    const Farbe ziel{std::stoi(fertig[1]), std::stoi(fertig[2]), std::stoi(fertig[3])};
    std::this_thread::sleep_for(r.pause);
    Farbe gesehen{-1, -1, -1};
    const auto ende = Uhr::now() + 1s;
    while (!nahe(gesehen, ziel) && Uhr::now() < ende) {
      const auto l = o.lauf->naechstes(ende);
      ASSERT_NE(l.lage, Aufnahmelauf::Lage::ende) << l.fehler.text;
      if (l.lage == Aufnahmelauf::Lage::bild) gesehen = farbe(l.bild, 232, 472);
    }
    EXPECT_TRUE(nahe(gesehen, ziel)) << r.stufen << " changes, " << r.pause.count() << " ms still: saw "
                                     << gesehen.r << " " << gesehen.g << " " << gesehen.b << ", wanted "
                                     << ziel.r << " " << ziel.g << " " << ziel.b;
  }
}

TEST_F(Mutter, EingabenErreichenDasFenster) {
  auto& e = desktop->eingabegeraet();
  // The watcher keeps the session (and its devices) between the events.
  auto melder = e.bewegungsmelder();
  ASSERT_TRUE(melder);
  ASSERT_TRUE(geraeteBereit(e));
  auto ab = fenster->anzahl();
  e.bewegen(320, 180);
  EXPECT_FALSE(fensterSagt("^zeiger 320 180$", ab).empty());
  e.bewegen(breite - 1, hoehe - 1);
  EXPECT_FALSE(fensterSagt("^zeiger 1279 719$", ab).empty());
  // Outside every monitor: dropped, the pointer stays.
  e.bewegen(breite + 50, 10);

  const struct {
    Eingabegeraet::Knopf knopf;
    const char* code;
  } knoepfe[] = {{Eingabegeraet::Knopf::links, "272"},
                 {Eingabegeraet::Knopf::rechts, "273"},
                 {Eingabegeraet::Knopf::mitte, "274"}};
  for (const auto& k : knoepfe) {
    ab = fenster->anzahl();
    e.knopf(k.knopf, true);
    e.knopf(k.knopf, false);
    EXPECT_FALSE(fensterSagt(std::string("^knopf ") + k.code + " 1$", ab).empty()) << k.code;
    EXPECT_FALSE(fensterSagt(std::string("^knopf ") + k.code + " 0$", ab).empty()) << k.code;
  }

  ab = fenster->anzahl();
  e.taste(30, true);  // KEY_A
  e.taste(30, false);
  EXPECT_FALSE(fensterSagt("^taste 30 1$", ab).empty());
  EXPECT_FALSE(fensterSagt("^taste 30 0$", ab).empty());
  // Codes outside the evdev range are not sent.
  e.taste(0, true);
  e.taste(100000, true);

  // One notch up scrolls away from the user: a negative vertical axis.
  ab = fenster->anzahl();
  e.rad(1);
  EXPECT_FALSE(fensterSagt("^achse -\\d+$", ab).empty());
  ab = fenster->anzahl();
  e.rad(-2);
  EXPECT_FALSE(fensterSagt("^achse \\d+$", ab).empty());
  for (const auto& z : fenster->zeilen()) EXPECT_EQ(z.find("zeiger 1330"), std::string::npos) << z;
}

TEST_F(Mutter, ZeigerortUndBewegungEinesAnderenGeraets) {
  auto& q = desktop->bildquelle();
  auto o = q.oeffnen(q.bildschirme().front());
  ASSERT_TRUE(o.lauf) << o.fehler.text;
  // The cursor metadata flows while the run is driven.
  std::atomic<bool> halt{false};
  std::atomic<int> mitZeiger{0};
  std::mutex sperre;
  Zeigerbild letzter;
  std::thread treiber([&] {
    while (!halt) {
      const auto l = o.lauf->naechstes(Uhr::now() + 100ms);
      if (l.lage != Aufnahmelauf::Lage::bild || l.zeiger == nullptr) continue;
      ++mitZeiger;
      std::lock_guard lock(sperre);
      letzter = *l.zeiger;
    }
  });
  auto& e = desktop->eingabegeraet();
  auto melder = e.bewegungsmelder();
  ASSERT_TRUE(melder);
  ASSERT_TRUE(geraeteBereit(e));

  auto ortIst = [&](int x, int y) {
    for (int i = 0; i < 100; ++i) {
      if (e.zeigerOrt() == std::make_pair(x, y)) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  };
  e.bewegen(200, 150);
  EXPECT_TRUE(ortIst(200, 150));
  e.bewegen(640, 360);
  EXPECT_TRUE(ortIst(640, 360));
  // The window's pointer image arrives as metadata, its hot spot subtracted.
  auto zeigerBei = [&](int x, int y) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(sperre);
        if (letzter.x == x && letzter.y == y) return true;
      }
      std::this_thread::sleep_for(30ms);
    }
    return false;
  };
  EXPECT_TRUE(zeigerBei(640 - 4, 360 - 4));
  EXPECT_GT(mitZeiger.load(), 0);
  {
    std::lock_guard lock(sperre);
    EXPECT_EQ(letzter.breite, 16);
    EXPECT_EQ(letzter.hoehe, 16);
    ASSERT_EQ(letzter.argb.size(), 256u);
    EXPECT_EQ(letzter.argb[0], 0xFFFF00FFu);
    EXPECT_EQ(letzter.argb[255], 0xFFFF00FFu);
  }
  // Our own moves are not local motion.
  EXPECT_EQ(melder->warten(Uhr::now() + 300ms), Bewegungsmelder::Meldung::nichts);

  // Another device: a second remote-desktop session of its own bus connection.
  auto leitung = wl::Busleitung::oeffnen();
  ASSERT_TRUE(leitung);
  auto andere = wl::mutterSitzung(*leitung);
  ASSERT_TRUE(andere) << andere.grund();
  (*andere)->zeiger((*andere)->stroeme().front(), 900, 500);
  bool bewegt = false;
  const auto ende = Uhr::now() + 5s;
  while (!bewegt && Uhr::now() < ende) bewegt = melder->warten(ende) == Bewegungsmelder::Meldung::bewegung;
  EXPECT_TRUE(bewegt);
  EXPECT_TRUE(ortIst(900, 500));

  halt = true;
  treiber.join();
  (*andere)->schliessen();
}

TEST_F(Mutter, ZwischenablageDerFernsitzung) {
  auto& ablage = desktop->zwischenablage();
  std::atomic<int> meldungen{0};
  // Watching holds the session, and with it the session's clipboard.
  auto abo = ablage.beobachten([&] { ++meldungen; });
  ASSERT_TRUE(abo);
  ASSERT_TRUE(ablage.verfuegbar());

  // Another program on the desktop: a second session with its own clipboard access.
  auto leitung = wl::Busleitung::oeffnen();
  ASSERT_TRUE(leitung);
  auto andere = wl::mutterSitzung(*leitung);
  ASSERT_TRUE(andere) << andere.grund();
  auto& fremd = **andere;
  ASSERT_TRUE(fremd.ablageDa());

  const auto vorher = ablage.zahl();
  const auto nachSetzen = ablage.setzen("vom Helfer ✓");
  EXPECT_GT(nachSetzen, vorher);
  std::optional<std::string> dort;
  for (int i = 0; i < 40 && dort != "vom Helfer ✓"; ++i) {
    std::this_thread::sleep_for(50ms);
    dort = fremd.ablageLesen(1000, 1s);
  }
  EXPECT_EQ(dort, "vom Helfer ✓");

  const auto gezaehlt = meldungen.load();
  fremd.ablageSetzen("vom Desktop");
  std::optional<std::string> hier;
  for (int i = 0; i < 40 && hier != "vom Desktop"; ++i) {
    std::this_thread::sleep_for(50ms);
    hier = ablage.lesen(1000, 1s);
  }
  EXPECT_EQ(hier, "vom Desktop");
  EXPECT_GT(ablage.zahl(), nachSetzen);
  EXPECT_GT(meldungen.load(), gezaehlt);
  // Longer than the caller allows: nothing.
  EXPECT_FALSE(ablage.lesen(5, 1s));
  fremd.schliessen();
}
