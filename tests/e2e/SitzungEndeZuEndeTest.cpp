// The host as a real process on a real X server, a helper on loopback.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Prozess.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"

using namespace vok;
using namespace std::chrono_literals;

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

namespace {

std::string befehl(const std::string& b) {
  std::string aus;
  if (FILE* p = ::popen(b.c_str(), "r")) {
    char puffer[512];
    while (std::fgets(puffer, sizeof puffer, p) != nullptr) aus += puffer;
    ::pclose(p);
  }
  return aus;
}

class EndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new Xvfb("1280x800x24"); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(x->anzeige().empty());
    char muster[] = "/tmp/vok-e2e-XXXXXX";
    ordner = ::mkdtemp(muster);
    tcp = freierPort(SOCK_STREAM);
    udp = freierPort(SOCK_DGRAM);
    host = std::make_unique<Gastgeber>(VOK_REMOTE, std::map<std::string, std::string>{
                                                       {"DISPLAY", x->anzeige()},
                                                       {"XDG_CONFIG_HOME", ordner + "/cfg"},
                                                       {"XDG_DATA_HOME", ordner + "/data"},
                                                       {"LANG", "de_DE.UTF-8"},
                                                       {"LANGUAGE", ""},
                                                       {"LC_ALL", ""},
                                                       {"VOK_HEIMNETZ_PORT", std::to_string(tcp)},
                                                       {"VOK_SUCHE_PORT", std::to_string(udp)},
                                                   });
    ASSERT_EQ(host->id.size(), 9u);
    ASSERT_EQ(host->passwort.size(), 6u);
  }

  void TearDown() override {
    EXPECT_EQ(host->beenden(), 0);
    std::filesystem::remove_all(ordner);
  }

  std::string log() { return dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log"); }

  bool imLog(const std::string& text, std::chrono::milliseconds zeit = 5s) {
    const auto ende = std::chrono::steady_clock::now() + zeit;
    while (std::chrono::steady_clock::now() < ende) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<HelferSitzung> verbinden() { return HelferSitzung::verbinden("127.0.0.1", tcp); }

  // Logs in and answers the consent question on the host's terminal.
  HelferAusgang anmelden(HelferSitzung& s, const std::string& antwort, const std::string& passwort = "") {
    HelferZugang z;
    z.name = "Hanna";
    z.rechner = "Laptop";
    z.passwort = passwort.empty() ? host->passwort : passwort;
    std::thread beantworter;
    if (!antwort.empty()) {
      const auto ab = host->anzahl();
      beantworter = std::thread([this, antwort, ab] {
        if (!host->warteAufZeile("^Anfrage: Hanna \\(Laptop\\) möchte sich verbinden", 20s, ab).empty())
          host->eingeben(antwort);
      });
    }
    auto a = s.anmelden(z);
    if (beantworter.joinable()) beantworter.join();
    return a;
  }

  static Xvfb* x;
  std::string ordner;
  std::uint16_t tcp = 0, udp = 0;
  std::unique_ptr<Gastgeber> host;
};

Xvfb* EndeZuEnde::x = nullptr;

}  // namespace

TEST_F(EndeZuEnde, ErlaubtSiehtSteuertUndTeiltDieZwischenablage) {
  auto s = verbinden();
  ASSERT_TRUE(s);
  auto a = anmelden(*s, "j");
  ASSERT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  EXPECT_EQ(a.antwort["ok"], true);
  EXPECT_EQ(a.antwort["breite"], 1280);
  EXPECT_EQ(a.antwort["hoehe"], 800);
  ASSERT_EQ(a.antwort["monitore"].size(), 1u);
  EXPECT_EQ(a.antwort["monitore"][0]["haupt"], true);
  EXPECT_TRUE(imLog("Anfrage von Hanna (Laptop) über Heimnetz\n"));
  EXPECT_TRUE(imLog("Verbunden mit Hanna (Laptop) über Heimnetz (LAN), 1 Bildschirm(e)"));

  HelferKlient k(s->verbindung());
  k.einstellungen({{"zwischenablage", true}, {"fps", 20}});
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 3; }, 10s));
  auto bild = k.letztesBild();
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->art, 10);
  EXPECT_EQ(bild->breite, 1280);
  EXPECT_EQ(bild->hoehe, 800);

  // Pointer to the middle of the screen, as the X server sees it.
  k.maus(32768, 32768, 0);
  bool angekommen = false;
  for (int i = 0; i < 50 && !angekommen; ++i) {
    std::this_thread::sleep_for(50ms);
    angekommen =
        befehl("DISPLAY=" + x->anzeige() + " xdotool getmouselocation --shell").find("X=640\nY=400") !=
        std::string::npos;
  }
  EXPECT_TRUE(angekommen);

  // Clipboard from the helper reaches the desktop and is not sent back.
  k.ablage("vom Helfer ✓");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(k.ablagen().empty());

  k.ping();
  EXPECT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().pongs == 1; }, 5s));

  k.ende();
  EXPECT_TRUE(imLog("Getrennt von Hanna (Laptop)"));
  EXPECT_FALSE(host->warteAufZeile("^Getrennt$", 5s).empty());
  EXPECT_FALSE(host->warteAufZeile("^Verbunden: Hanna \\(Laptop\\)$", 0s).empty());
}

TEST_F(EndeZuEnde, AbgelehntUndZweiterHelferBelegt) {
  auto s = verbinden();
  auto a = anmelden(*s, "n");
  EXPECT_EQ(a.stand, HelferStand::abgelehnt);
  EXPECT_EQ(a.grund, "nein");
  EXPECT_TRUE(imLog("Anfrage abgelehnt"));

  auto erster = verbinden();
  ASSERT_EQ(anmelden(*erster, "ja").stand, HelferStand::angenommen);
  HelferKlient k(erster->verbindung());
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 1; }, 10s));

  auto zweiter = verbinden();
  auto b = anmelden(*zweiter, "");
  EXPECT_EQ(b.stand, HelferStand::abgelehnt);
  EXPECT_EQ(b.grund, "belegt");
  // The running session goes on.
  const int vorher = k.zahlen().bilder;
  k.ping();
  EXPECT_TRUE(k.warten(
      [&](const HelferKlient& h) { return h.zahlen().pongs == 1 && h.zahlen().bilder > vorher; }, 5s));
  k.ende();
}

TEST_F(EndeZuEnde, FalschesPasswortUndSperre) {
  for (int i = 0; i < 5; ++i) {
    auto s = verbinden();
    auto a = anmelden(*s, "", "falsch");
    EXPECT_EQ(a.grund, "passwort") << i;
  }
  auto s = verbinden();
  auto a = anmelden(*s, "");
  EXPECT_EQ(a.grund, "gesperrt");
}

TEST_F(EndeZuEnde, PingsHaltenDieSitzungStilleBeendetSie) {
  auto s = verbinden();
  ASSERT_EQ(anmelden(*s, "y").stand, HelferStand::angenommen);
  HelferKlient k(s->verbindung(), false);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(k.ping());
  }
  EXPECT_TRUE(k.offen());
  EXPECT_FALSE(imLog("Getrennt von", 0ms));
  // Now silent: the host ends the session after 15 s.
  EXPECT_TRUE(k.warten([](const HelferKlient& h) { return !h.offen(); }, 20s));
  EXPECT_TRUE(imLog("Getrennt von Hanna (Laptop)"));
}

TEST_F(EndeZuEnde, UnbeantworteteAnfrageWirdNachEinerMinuteAbgelehnt) {
  auto s = verbinden();
  auto a = anmelden(*s, "");
  EXPECT_EQ(a.stand, HelferStand::abgelehnt);
  EXPECT_EQ(a.grund, "nein");
  EXPECT_TRUE(imLog("Anfrage abgelehnt"));
}
