// A whole session against the fake platform, the helper on the other end of
// a socket pair.

#include "sitzung/Sitzung.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Json.h"
#include "sitzung/VideoKodierer.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

class FalscherDienst : public SitzungsDienst {
 public:
  void chatEmpfangen(std::string t) override {
    std::lock_guard lock(sperre);
    chats.push_back(std::move(t));
  }
  void helferSpricht(bool an) override { spricht = an; }
  void schwarzbildErkannt() override { ++schwarz; }
  void fensterBefehl(std::string) override {}
  void uebertragung(Uebertragung) override {}
  void fortschritt(const std::string&, std::int64_t, std::optional<std::string>) override {}
  std::mutex sperre;
  std::vector<std::string> chats;
  std::atomic<bool> spricht{false};
  std::atomic<int> schwarz{0};
};

class SitzungTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar), 0);
    auto a = std::make_shared<Kanal>(Fd(paar[0]));
    auto b = std::make_shared<Kanal>(Fd(paar[1]));
    ASSERT_TRUE(a->starten(std::chrono::seconds(1)) && b->starten(std::chrono::seconds(1)));
    host = std::make_shared<Verbindung>(a, false);
    helfer = std::make_shared<Verbindung>(b, false);
  }
  void TearDown() override {
    helfer->schliessen();
    if (lauf.joinable()) lauf.join();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }

  void starten(Sitzung::KodiererFabrik fabrik = {}) {
    sitzung = std::make_shared<Sitzung>(host, "Anna", dienst, plattform);
    if (fabrik) sitzung->setzeKodiererFabrik(std::move(fabrik));
    lauf = std::thread([s = sitzung] { s->laufen(); });
  }

  // The next record of one of the kinds, skipping others.
  std::optional<Nachricht> naechste(std::initializer_list<Art> arten, std::chrono::seconds zeit = 5s) {
    const auto ende = std::chrono::steady_clock::now() + zeit;
    while (std::chrono::steady_clock::now() < ende) {
      auto n = helfer->lesen(zeit);
      if (!n) return std::nullopt;
      for (Art a : arten)
        if (n->art == a) return n;
    }
    return std::nullopt;
  }

  std::string log() {
    Protokoll::warten();
    std::ifstream f(Protokoll::datei());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  TempOrdner ordner;
  FalschePlattform plattform;
  std::shared_ptr<FalscherDienst> dienst = std::make_shared<FalscherDienst>();
  std::shared_ptr<Verbindung> host, helfer;
  std::shared_ptr<Sitzung> sitzung;
  std::thread lauf;
};

Daten maus(int x, int y, int art, int delta, std::size_t laenge = 7) {
  Daten d = {static_cast<std::uint8_t>(x),
             static_cast<std::uint8_t>(x >> 8),
             static_cast<std::uint8_t>(y),
             static_cast<std::uint8_t>(y >> 8),
             static_cast<std::uint8_t>(art),
             static_cast<std::uint8_t>(delta & 0xFF),
             static_cast<std::uint8_t>((delta >> 8) & 0xFF)};
  d.resize(laenge, 0);
  return d;
}

}  // namespace

TEST_F(SitzungTest, AnnahmeMitMonitorlisteHauptBildschirmZuerst) {
  plattform.quelle.liste = {{7, 640, 0, 320, 200, 320, 200, false, "B"},
                            {3, 0, 0, 640, 400, 640, 400, true, "A"}};
  starten();
  auto n = naechste({Art::antwort});
  ASSERT_TRUE(n);
  auto o = json::objekt(n->inhalt);
  EXPECT_EQ(o["ok"], true);
  EXPECT_EQ(o["breite"], 640);
  EXPECT_EQ(o["hoehe"], 400);
  EXPECT_EQ(o["rechner"], "Testrechner");
  EXPECT_EQ(o["benutzer"], "Test Person");
  ASSERT_EQ(o["monitore"].size(), 2u);
  EXPECT_EQ(o["monitore"][0], (json::Objekt{{"nr", 0}, {"breite", 640}, {"hoehe", 400}, {"haupt", true}}));
  EXPECT_EQ(o["monitore"][1], (json::Objekt{{"nr", 1}, {"breite", 320}, {"hoehe", 200}, {"haupt", false}}));
  EXPECT_TRUE(naechste({Art::jpeg}));
  helfer->senden(Art::ende, {});
  lauf.join();
  const auto l = log();
  EXPECT_NE(l.find("Verbunden mit Anna über Heimnetz (LAN), 2 Bildschirm(e)"), std::string::npos);
  EXPECT_NE(l.find("Aufnahme: Weg JPEG, Bildschirm 1 (640×400), gesendet 640×400, Qualität mittel, 10 fps"),
            std::string::npos);
  EXPECT_NE(l.find("Getrennt von Anna"), std::string::npos);
}

TEST_F(SitzungTest, OhneBildschirmAbgelehnt) {
  plattform.quelle.liste.clear();
  starten();
  auto n = naechste({Art::antwort});
  ASSERT_TRUE(n);
  EXPECT_EQ(json::objekt(n->inhalt), (json::Objekt{{"ok", false}, {"grund", "nein"}}));
  lauf.join();
  EXPECT_NE(log().find("Fehler: kein Bildschirm verfügbar (Bildschirmaufnahme-Freigabe?)"),
            std::string::npos);
}

TEST_F(SitzungTest, EinstellungenWerdenGeprueft) {
  sitzung = std::make_shared<Sitzung>(host, "Anna", dienst, plattform);
  struct Fall {
    const char* json;
    int fps;
  };
  const Fall faelle[] = {{R"({"fps": 0})", 2},     {R"({"fps": 1})", 2},   {R"({"fps": -5})", 2},
                         {R"({"fps": 31})", 30},   {R"({"fps": 12})", 12}, {R"({"fps": "20"})", 12},
                         {R"({"fps": 12.0})", 12}, {R"([1,2])", 12},       {"kein json", 12}};
  for (const auto& f : faelle) {
    sitzung->verarbeiten(Art::einstellungen, datenAus(f.json));
    EXPECT_EQ(sitzung->vorgaben().fps(), f.fps) << f.json;
  }
  sitzung->verarbeiten(Art::einstellungen, datenAus(R"({"qualitaet": "hoch", "h264": true, "monitor": 0})"));
  EXPECT_EQ(sitzung->vorgaben().qualitaet(), "hoch");
  EXPECT_TRUE(sitzung->vorgaben().h264());
  EXPECT_EQ(Vorgaben::stufe("hoch").maxSeite, 2560);
  EXPECT_EQ(Vorgaben::stufe("irgendwas").bitrate, 4'000'000);
  EXPECT_EQ(Vorgaben::stufe("schnell").guete, 0.55);
  EXPECT_NE(log().find("Helfer: H.264 an"), std::string::npos);
}

TEST_F(SitzungTest, MonitorwahlNurImGueltigenBereich) {
  plattform.quelle.liste = {{1, 0, 0, 640, 400, 640, 400, true, "A"},
                            {2, 640, 0, 320, 200, 320, 200, false, "B"}};
  starten();
  ASSERT_TRUE(naechste({Art::jpeg}));
  for (const char* j : {R"({"monitor": 2})", R"({"monitor": -1})", R"({"monitor": 0})"})
    helfer->senden(Art::einstellungen, datenAus(j));
  helfer->senden(Art::einstellungen, datenAus(R"({"monitor": 1, "fps": 15, "qualitaet": "schnell"})"));
  const auto ende = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < ende &&
         log().find("Bildschirm 2 (320×200), gesendet 320×200, Qualität schnell, 15 fps") ==
             std::string::npos)
    std::this_thread::sleep_for(50ms);
  const auto l = log();
  EXPECT_NE(l.find("Bildschirm 2 (320×200), gesendet 320×200, Qualität schnell, 15 fps"), std::string::npos);
  // One restart for the three settings of one message, none for the ignored ones.
  std::size_t starts = 0;
  for (auto p = l.find("Aufnahme: Weg"); p != std::string::npos; p = l.find("Aufnahme: Weg", p + 1)) ++starts;
  EXPECT_EQ(starts, 2u);
}

TEST_F(SitzungTest, EingabeKurzeNachrichtenVerworfenPingUndUnbekanntes) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::maus, maus(100, 200, 0, 0, 6));
  helfer->senden(Art::taste, Daten{65, 0});
  helfer->senden(static_cast<Art>(99), Daten{1, 2, 3});
  helfer->senden(Art::einstellungen, datenAus("{kaputt"));
  helfer->senden(Art::maus, maus(65535, 65535, 0, 0, 9));
  helfer->senden(Art::taste, Daten{65, 0, 1});
  helfer->senden(Art::taste, Daten{65, 0, 0});
  helfer->senden(Art::ping, Daten{9, 8, 7});
  auto pong = naechste({Art::pong});
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->inhalt, (Daten{9, 8, 7}));
  const auto e = plattform.eingabe.ereignisse();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], "bewegen 639,399");  // the last pixel of the display, not the next one
  EXPECT_EQ(e[1], "taste 30 runter");  // A at its evdev position
  EXPECT_EQ(e[2], "taste 30 hoch");
  helfer->senden(Art::chat, datenAus("Hallo \xFF"));
  helfer->senden(Art::mikro, datenAus(R"({"an": true})"));
  helfer->senden(Art::ping, {});
  ASSERT_TRUE(naechste({Art::pong}));
  std::lock_guard lock(dienst->sperre);
  EXPECT_EQ(dienst->chats, (std::vector<std::string>{"Hallo \xEF\xBF\xBD"}));
  EXPECT_TRUE(dienst->spricht);
}

TEST_F(SitzungTest, ZwischenablageInBeideRichtungenOhneEcho) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"zwischenablage": true})"));
  helfer->senden(Art::ablage, datenAus("vom Helfer"));
  helfer->senden(Art::ping, {});
  ASSERT_TRUE(naechste({Art::pong}));
  // Set on the clipboard's own thread, so input behind it never waits.
  const auto bis = std::chrono::steady_clock::now() + 5s;
  while (plattform.ablage.lesen(100, 0ms) != "vom Helfer" && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(plattform.ablage.lesen(100, 0ms), "vom Helfer");
  // A change on the host is sent; setting back the helper's text is not.
  plattform.ablage.setzen("vom Gastgeber");
  auto n = naechste({Art::ablage});
  ASSERT_TRUE(n);
  EXPECT_EQ(textAus(n->inhalt), "vom Gastgeber");
  plattform.ablage.setzen(std::string(1'000'000, 'x'));
  plattform.ablage.setzen("vom Gastgeber");  // same as last exchanged: not sent again
  plattform.ablage.setzen("zweiter");
  n = naechste({Art::ablage});
  ASSERT_TRUE(n);
  EXPECT_EQ(textAus(n->inhalt), "zweiter");
}

TEST_F(SitzungTest, FlusskontrolleWartetAufQuittungen) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"bildOk": true, "fps": 30})"));
  helfer->senden(Art::ping, {});
  ASSERT_TRUE(naechste({Art::pong}));  // bildOk is in force from here
  // Without acknowledgements two frames go out, then the sender waits until
  // 3 s after the first of them.
  ASSERT_TRUE(naechste({Art::jpeg}));
  const auto erstes = std::chrono::steady_clock::now();
  ASSERT_TRUE(naechste({Art::jpeg}));
  ASSERT_TRUE(naechste({Art::jpeg}));
  EXPECT_GE(std::chrono::steady_clock::now() - erstes, 2900ms);
  // With acknowledgements frames keep coming.
  for (int i = 0; i < 10; ++i) {
    helfer->senden(Art::bildOk, {});
    ASSERT_TRUE(naechste({Art::jpeg}));
  }
}

TEST_F(SitzungTest, SchwarzesBildWirdEinmalGemeldet) {
  plattform.quelle.helligkeit = 0;
  Sprache::setzeAktuell("en");
  starten();
  auto n = naechste({Art::chat}, 10s);
  ASSERT_TRUE(n);
  EXPECT_EQ(textAus(n->inhalt).rfind("Note from the Mac: screen recording only delivers a black picture.", 0),
            0u);
  helfer->senden(Art::einstellungen,
                 datenAus(R"({"fps": 25})"));  // a new run is judged again, but not reported again
  EXPECT_FALSE(naechste({Art::chat}, 3s));
  EXPECT_EQ(dienst->schwarz, 1);
  EXPECT_NE(log().find("Warnung: die ersten Aufnahmen sind komplett schwarz"), std::string::npos);
  Sprache::setzeAktuell("de");
}

TEST_F(SitzungTest, VideoMitSchluesselbildZuerst) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true})"));
  auto n = naechste({Art::video}, 10s);
  ASSERT_TRUE(n);
  ASSERT_GE(n->inhalt.size(), 9u);
  EXPECT_EQ(n->inhalt[0] & 1, 1);
  EXPECT_EQ(n->inhalt[1] | n->inhalt[2] << 8, 640);
  EXPECT_EQ(n->inhalt[3] | n->inhalt[4] << 8, 400);
  EXPECT_EQ((Daten(n->inhalt.begin() + 5, n->inhalt.begin() + 9)), (Daten{0, 0, 0, 1}));
  EXPECT_NE(log().find("Video: H.264 Software, 4 Mbit/s"), std::string::npos);
}

TEST_F(SitzungTest, OhneKodiererWeiterMitJpeg) {
  starten([](int, int, int, int) { return std::unique_ptr<VideoKodierer>(); });
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true})"));
  auto n = naechste({Art::videoAus});
  ASSERT_TRUE(n);
  EXPECT_EQ(json::objekt(n->inhalt), (json::Objekt{{"video", false}}));
  ASSERT_TRUE(naechste({Art::jpeg}));
  // Asking again is logged but stays on JPEG: no second capture start.
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": false})"));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true})"));
  for (int i = 0; i < 5; ++i) {
    auto b = naechste({Art::jpeg, Art::video, Art::videoAus});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->art, Art::jpeg);
  }
  const auto l = log();
  EXPECT_NE(l.find("Video: H.264 nicht möglich, weiter mit JPEG"), std::string::npos);
  EXPECT_NE(l.find("Helfer: H.264 aus"), std::string::npos);
  // After the failure one JPEG start, none for asking again. (Whether the
  // first start was JPEG depends on whether the setting came before it.)
  std::size_t starts = 0;
  for (auto p = l.find("Aufnahme: Weg", l.find("Video: H.264 nicht möglich")); p != std::string::npos;
       p = l.find("Aufnahme: Weg", p + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << l;
  EXPECT_NE(l.find("Aufnahme: Weg H.264"), std::string::npos) << l;
}

TEST_F(SitzungTest, SchluesselbildAufAnfrageHoechstensEinmalJeSekunde) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true, "fps": 20})"));
  auto erstes = naechste({Art::video}, 10s);
  ASSERT_TRUE(erstes);
  ASSERT_EQ(erstes->inhalt[0] & 1, 1);
  const auto t0 = std::chrono::steady_clock::now();
  helfer->senden(Art::keyAnfrage, {});
  helfer->senden(Art::keyAnfrage, {});
  int schluessel = 0;
  std::chrono::steady_clock::duration wann{};
  while (std::chrono::steady_clock::now() - t0 < 2500ms) {
    auto n = naechste({Art::video});
    ASSERT_TRUE(n);
    if ((n->inhalt[0] & 1) != 0) {
      if (++schluessel == 1) wann = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ((Daten(n->inhalt.begin() + 5, n->inhalt.begin() + 9)), (Daten{0, 0, 0, 1}));
    }
  }
  EXPECT_EQ(schluessel, 1);  // two requests, one key frame
  EXPECT_GE(wann, 900ms);    // not before a second has passed since the last one
}

TEST_F(SitzungTest, StatistikzeilenNachZehnSekunden) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true})"));
  const auto ende = std::chrono::steady_clock::now() + 12s;
  while (std::chrono::steady_clock::now() < ende && log().find("Leitung 10 s: Key") == std::string::npos) {
    helfer->senden(Art::ping, {});
    ASSERT_TRUE(naechste({Art::pong}));
    std::this_thread::sleep_for(200ms);
  }
  const auto l = log();
  EXPECT_TRUE(std::regex_search(l, std::regex("  Bilder in 10 s: \\d+ \\(\\d+\\.\\d/s, H\\.264\\)\n"))) << l;
  EXPECT_TRUE(std::regex_search(
      l,
      std::regex("  Leitung 10 s: Key \\d+ \\(Ø \\d+ KB\\), Delta \\d+ \\(Ø \\d+ KB\\), VideoKey-Anfragen 0, "
                 "ausgelassen \\d+, Sende-Schlange max \\d+ \\(\\d+ KB\\), jetzt \\d+, Ping→Pong Ø \\d+ ms / "
                 "max \\d+ ms \\([1-9]\\d* Pongs\\)\n")))
      << l;
}

TEST_F(SitzungTest, StillerBildschirmAlleZweiSekundenAufgefrischt) {
  plattform.quelle.stillstand = true;
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  ASSERT_TRUE(naechste({Art::jpeg}));
  const auto erstes = std::chrono::steady_clock::now();
  // Nothing changes: the same picture comes again after two seconds, not sooner.
  ASSERT_TRUE(naechste({Art::jpeg}, 4s));
  EXPECT_GE(std::chrono::steady_clock::now() - erstes, 1900ms);
  ASSERT_TRUE(naechste({Art::jpeg}, 4s));
  EXPECT_GE(std::chrono::steady_clock::now() - erstes, 3900ms);
}

// H.264 likewise, while the encoder can still sharpen what it coded: the
// repeated picture is a delta, two seconds after the last.
TEST_F(SitzungTest, StillesVideoNachZweiSekundenNachgeschaerft) {
  plattform.quelle.stillstand = true;
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"h264": true})"));
  auto n = naechste({Art::video}, 10s);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->inhalt[0] & 1, 1);
  const auto erstes = std::chrono::steady_clock::now();
  n = naechste({Art::video}, 4s);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->inhalt[0] & 1, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - erstes, 1900ms);
}

TEST_F(SitzungTest, BilderHoechstensMitDerVerlangtenRate) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"fps": 4})"));
  // The source changes every 5 ms; the sender still keeps to 4 pictures a second.
  ASSERT_TRUE(naechste({Art::jpeg}));
  const auto ende = std::chrono::steady_clock::now() + 2s;
  int bilder = 0;
  while (std::chrono::steady_clock::now() < ende) {
    auto n = helfer->lesen(std::chrono::seconds(3));  // a read that times out ends the connection
    ASSERT_TRUE(n);
    if (n->art == Art::jpeg) ++bilder;
  }
  EXPECT_LE(bilder, 4 * 2 + 2);
  EXPECT_GE(bilder, 2);
}

TEST_F(SitzungTest, NeuerLaufWartetNichtAufDenTaktDesAlten) {
  // At 2 pictures a second the next one is due half a second after the
  // last; a restart at 30 a second sends its first picture at once.
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"fps": 2})"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(naechste({Art::jpeg}));
  helfer->senden(Art::einstellungen, datenAus(R"({"fps": 30})"));
  const auto gesendet = std::chrono::steady_clock::now();
  ASSERT_TRUE(naechste({Art::jpeg}));
  EXPECT_LT(std::chrono::steady_clock::now() - gesendet, 300ms);
}

TEST_F(SitzungTest, NachEinemAufgehaltenenBildWiederImTaktDerAufnahme) {
  // The capture delivers on its own grid of 250 ms. Two unacknowledged
  // pictures hold the sender back; once the acknowledgements come 150 ms
  // late, the sender must find back to the capture's grid instead of
  // keeping every later picture 150 ms (less the slack) behind it.
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"bildOk": true, "fps": 4})"));
  helfer->senden(Art::ping, {});
  ASSERT_TRUE(naechste({Art::pong}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(naechste({Art::jpeg}));
    helfer->senden(Art::bildOk, {});
  }
  ASSERT_TRUE(naechste({Art::jpeg}));
  ASSERT_TRUE(naechste({Art::jpeg}));
  std::this_thread::sleep_for(400ms);  // the next picture waits for these two
  helfer->senden(Art::bildOk, {});
  helfer->senden(Art::bildOk, {});
  std::vector<double> spaet;
  for (int i = 0; i < 12; ++i) {
    auto n = naechste({Art::jpeg});
    ASSERT_TRUE(n);
    const auto jetzt = std::chrono::steady_clock::now();
    helfer->senden(Art::bildOk, {});
    const auto geliefert = plattform.quelle.lieferzeiten.letzteBis(jetzt);
    ASSERT_TRUE(geliefert);
    if (i >= 6) spaet.push_back(std::chrono::duration<double, std::milli>(jetzt - *geliefert).count());
  }
  // Coding a 640x400 picture takes a few ms; a sender held on a grid of its
  // own shows about 120 ms here.
  std::sort(spaet.begin(), spaet.end());
  EXPECT_LT(spaet[spaet.size() / 2], 60.0);
}

TEST_F(SitzungTest, VideoHoechstensDreiUnquittierteBilder) {
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  helfer->senden(Art::einstellungen, datenAus(R"({"bildOk": true, "h264": true, "fps": 30})"));
  ASSERT_TRUE(naechste({Art::video}, 10s));
  const auto erstes = std::chrono::steady_clock::now();
  ASSERT_TRUE(naechste({Art::video}));
  ASSERT_TRUE(naechste({Art::video}));
  // Three in flight: the fourth waits until the acknowledgements count as lost.
  ASSERT_TRUE(naechste({Art::video}, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - erstes, 2900ms);
}

TEST_F(SitzungTest, SchwarzOhneFreigabebedeutungKeinHinweis) {
  // Where black cannot mean a missing permission (X11), a black desktop is
  // not reported: a restart could not help.
  plattform.quelle.helligkeit = 0;
  plattform.quelle.schwarzPruefen = false;
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  EXPECT_FALSE(naechste({Art::chat}, 3s));
  EXPECT_EQ(dienst->schwarz, 0);
}
