// The session's parts on their own: flow control, key-frame bookkeeping,
// statistics and the helper's settings with a fake clock; the reader with a
// recording receiver; the consent slot; the clipboard exchange.

#include <gtest/gtest.h>

#include <clocale>
#include <future>
#include <thread>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Protokoll.h"
#include "sitzung/AblageAbgleich.h"
#include "sitzung/Fluss.h"
#include "sitzung/Schluesselbilder.h"
#include "sitzung/SitzungsLeser.h"
#include "sitzung/Statistik.h"
#include "sitzung/Vorgaben.h"
#include "zugang/Rueckfrage.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

struct FalscheUhr {
  Zeitpunkt jetzt = Zeitpunkt{} + 1000s;
  Uhr uhr() {
    return [this] { return jetzt; };
  }
};

TEST(Fluss, GrenzeQuittungenUndVerloreneQuittungen) {
  FalscheUhr u;
  Fluss f(u.uhr());
  // Switched off, anything goes.
  for (int i = 0; i < 5; ++i) f.gesendet();
  EXPECT_TRUE(f.darf(2));
  f.zuruecksetzen();
  f.setzeAn(true);
  f.gesendet();
  EXPECT_TRUE(f.darf(2));
  f.gesendet();
  EXPECT_FALSE(f.darf(2));  // two in flight: JPEG's limit
  EXPECT_TRUE(f.darf(3));   // video allows three
  u.jetzt += 2s;
  f.quittung();
  EXPECT_TRUE(f.darf(2));
  f.gesendet();
  EXPECT_FALSE(f.darf(2));
  // The acknowledgement renewed the window: 3 s from it, not from the first frame.
  u.jetzt += 3s;
  EXPECT_FALSE(f.darf(2));
  u.jetzt += 1ms;
  EXPECT_TRUE(f.darf(2));  // taken as lost
  EXPECT_EQ(f.offen(), 0);
  for (int i = 0; i < 3; ++i) f.quittung();  // never below zero
  EXPECT_EQ(f.offen(), 0);
}

TEST(Schluesselbilder, AnfragenHoechstensEinmalJeSekundeUndGezaehlt) {
  FalscheUhr u;
  Schluesselbilder k(u.uhr());
  EXPECT_TRUE(k.noetig());  // a run starts with one
  k.erzeugt(true);
  EXPECT_FALSE(k.noetig());
  u.jetzt += 400ms;
  k.anfrage();
  k.anfrage();
  k.pruefen();
  EXPECT_FALSE(k.noetig());  // within the second of the last key frame
  EXPECT_TRUE(k.wartet());
  EXPECT_EQ(k.faellig(), u.jetzt + 600ms);
  u.jetzt += 600ms;
  k.pruefen();
  EXPECT_TRUE(k.noetig());
  k.erzeugt(true);
  k.pruefen();
  EXPECT_FALSE(k.noetig());  // two requests, one key frame
  EXPECT_EQ(k.anfragenNehmen(), 2);
  EXPECT_EQ(k.anfragenNehmen(), 0);
  k.erzeugt(false);  // a delta frame does not move the second
  k.anfrage();
  u.jetzt += 1s;
  k.pruefen();
  EXPECT_TRUE(k.noetig());
}

TEST(Statistik, ZeilenOhneDivisionDurchNullUndUnabhaengigVomGebietsschema) {
  FalscheUhr u;
  Statistik s(u.uhr());
  EXPECT_FALSE(s.faellig());
  for (int i = 0; i < 99; ++i) s.jpeg();
  u.jetzt += 10s;
  EXPECT_TRUE(s.faellig());
  // A German locale writes "9,9" with printf; the log must not depend on it.
  const char* vorher = std::setlocale(LC_NUMERIC, nullptr);
  const std::string alt = vorher ? vorher : "C";
  const bool deutsch = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  Messwerte m{3, 12, 40, 5, 4, 1};
  auto [bilder, leitung] = s.zeilen(false, m, 7, 0);
  std::setlocale(LC_NUMERIC, alt.c_str());
  EXPECT_EQ(bilder, "Bilder in 10 s: 99 (9.9/s, JPEG)") << (deutsch ? "de_DE" : "C");
  EXPECT_EQ(
      leitung,
      "Leitung 10 s: ausgelassen 7, Sende-Schlange max 5 (4 KB), jetzt 1, Ping→Pong Ø 12 ms / max 40 ms (3 "
      "Pongs)");
  // A video window without key frames: averages of 0, no division by zero.
  s.video(3000, false);
  s.video(5192, false);
  u.jetzt += 10s;
  auto [b2, l2] = s.zeilen(true, Messwerte{}, 0, 2);
  EXPECT_EQ(b2, "Bilder in 10 s: 2 (0.2/s, H.264)");
  EXPECT_EQ(l2.rfind("Leitung 10 s: Key 0 (Ø 0 KB), Delta 2 (Ø 4 KB), VideoKey-Anfragen 2, ausgelassen 0", 0),
            0u);
  EXPECT_FALSE(s.faellig());  // a new window started
}

TEST(Vorgaben, EinstellungenDesHelfers) {
  TempOrdner ordner;
  setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
  Vorgaben v;
  ASSERT_TRUE(v.neuStartenNehmen());  // the first run
  struct Fall {
    HelferEinstellungen e;
    int fps, monitor;
    bool neu;
  };
  const Fall faelle[] = {
      {{.fps = 0}, 2, 0, true},
      {{.fps = 1}, 2, 0, true},
      {{.fps = 2}, 2, 0, false},
      {{.fps = 31}, 30, 0, true},
      {{.fps = -5}, 2, 0, true},
      {{.fps = 12}, 12, 0, true},
      {{.monitor = 3}, 12, 0, false},  // not below the number of displays
      {{.monitor = -1}, 12, 0, false},
      {{.monitor = 1}, 12, 1, true},
      {{.monitor = 1}, 12, 1, false},
      // Several changes in one message restart once.
      {{.qualitaet = "hoch", .fps = 20, .monitor = 0}, 20, 0, true},
      {{.zwischenablage = true, .bildOk = true}, 20, 0, false},
  };
  for (const auto& f : faelle) {
    v.anwenden(f.e, 3);
    EXPECT_EQ(v.fps(), f.fps);
    EXPECT_EQ(v.monitor(), f.monitor);
    EXPECT_EQ(v.neuStartenNehmen(), f.neu) << v.fps() << " " << v.monitor();
  }
  EXPECT_EQ(v.qualitaet(), "hoch");
  EXPECT_TRUE(v.zwischenablage());
  EXPECT_TRUE(v.bildOk());
  // H.264 after it failed: stored and logged, but no new run.
  v.videoUnmoeglich();
  v.anwenden({.h264 = true}, 3);
  EXPECT_TRUE(v.h264());
  EXPECT_FALSE(v.neuStartenNehmen());
  EXPECT_EQ(Vorgaben::stufe("hoch").maxSeite, 2560);
  EXPECT_EQ(Vorgaben::stufe("irgendwas").bitrate, 4'000'000);
  EXPECT_EQ(Vorgaben::stufe("schnell").guete, 0.55);
  Protokoll::warten();
  unsetenv("XDG_DATA_HOME");
}

// Writes every call it gets as one line.
class Mitschrift : public SitzungsEmpfaenger {
 public:
  std::vector<std::string> zeilen;
  void bildQuittung() override { zeilen.push_back("quittung"); }
  void keyAnfrage() override { zeilen.push_back("key"); }
  void maus(int x, int y, int a, int d) override {
    zeilen.push_back("maus " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(a) + " " +
                     std::to_string(d));
  }
  void taste(int c, bool r) override {
    zeilen.push_back("taste " + std::to_string(c) + (r ? " runter" : " hoch"));
  }
  void einstellungen(const HelferEinstellungen& e) override {
    zeilen.push_back("einstellungen fps=" + (e.fps ? std::to_string(*e.fps) : "-") +
                     " h264=" + (e.h264 ? std::to_string(*e.h264) : "-"));
  }
  void fensterBefehl(std::string b) override { zeilen.push_back("fenster " + b); }
  void chat(std::string t) override { zeilen.push_back("chat " + t); }
  void ende() override { zeilen.push_back("ende"); }
  void ordnerAnfrage(std::string p) override { zeilen.push_back("ordner " + p); }
  void dateiAnfang(const Daten& j) override { zeilen.push_back("anfang " + textAus(j)); }
  void dateiTeil(std::uint32_t nr, const std::uint8_t*, std::size_t n) override {
    zeilen.push_back("teil " + std::to_string(nr) + " " + std::to_string(n));
  }
  void dateiEnde(const Daten& j) override { zeilen.push_back("dateiende " + textAus(j)); }
  void dateiAnfrage(std::string p) override { zeilen.push_back("holen " + p); }
  void dateiAbbruch(const Daten& j) override { zeilen.push_back("abbruch " + textAus(j)); }
  void ton(const Daten& d) override { zeilen.push_back("ton " + std::to_string(d.size())); }
  void helferSpricht(bool an) override { zeilen.push_back(std::string("spricht ") + (an ? "an" : "aus")); }
  void ablage(std::string t) override { zeilen.push_back("ablage " + t); }
  void ping(const Daten& d) override { zeilen.push_back("ping " + std::to_string(d.size())); }
};

TEST(SitzungsLeser, JedeArtWirdZuEinemAufruf) {
  struct Fall {
    Art art;
    Daten inhalt;
    const char* erwartet;  // nullptr: dropped
  };
  const Fall faelle[] = {
      {Art::bildOk, {1, 2}, "quittung"},
      {Art::keyAnfrage, {}, "key"},
      // x and y unsigned, the wheel delta signed (two's complement).
      {Art::maus, {0xFF, 0xFF, 0x10, 0x00, 7, 0x88, 0xFF}, "maus 65535 16 7 -120"},
      {Art::maus, {1, 0, 2, 0, 7, 0x78, 0x00, 9, 9}, "maus 1 2 7 120"},
      {Art::maus, {1, 0, 2, 0, 7, 0x78}, nullptr},
      {Art::taste, {65, 0, 1}, "taste 65 runter"},
      {Art::taste, {65, 0, 2}, "taste 65 hoch"},
      {Art::taste, {65, 0}, nullptr},
      {Art::einstellungen, datenAus(R"({"fps": 12, "h264": "ja"})"), "einstellungen fps=12 h264=-"},
      {Art::einstellungen, datenAus("[1]"), "einstellungen fps=- h264=-"},
      {Art::fenster, datenAus("min"), "fenster min"},
      {Art::chat, {'a', 0xFF}, "chat a\xEF\xBF\xBD"},
      {Art::ende, {}, "ende"},
      {Art::ordner, datenAus("/tmp"), "ordner /tmp"},
      {Art::dateiTeil, {7, 0, 0, 0, 'x', 'y'}, "teil 7 2"},
      {Art::dateiTeil, {0xFF, 0xFF, 0xFF, 0xFF}, "teil 4294967295 0"},
      {Art::dateiTeil, {7, 0, 0}, nullptr},
      {Art::dateiHolen, datenAus("/a"), "holen /a"},
      {Art::ton, {1, 2, 3}, "ton 3"},
      {Art::mikro, datenAus(R"({"an": true})"), "spricht an"},
      {Art::mikro, datenAus(R"({"an": 1})"), nullptr},
      {Art::ablage, datenAus("x"), "ablage x"},
      {Art::ping, {9}, "ping 1"},
      // The handshake's kinds, the host's own and unknown ones are ignored.
      {Art::anmeldung, datenAus("{}"), nullptr},
      {Art::schluessel, Daten(91, 1), nullptr},
      {Art::jpeg, {}, nullptr},
      {Art::pong, {}, nullptr},
      {static_cast<Art>(99), {1}, nullptr},
  };
  for (const auto& f : faelle) {
    Mitschrift m;
    const bool genommen = SitzungsLeser::lesen(f.art, f.inhalt, m);
    EXPECT_EQ(genommen, f.erwartet != nullptr) << byte(f.art);
    if (f.erwartet) {
      ASSERT_EQ(m.zeilen.size(), 1u) << byte(f.art);
      EXPECT_EQ(m.zeilen[0], f.erwartet);
    } else {
      EXPECT_TRUE(m.zeilen.empty()) << byte(f.art);
    }
  }
}

TEST(Rueckfrage, NeuereFrageUebernimmtUndAeltereLaeuftAus) {
  Rueckfrage r(300ms);
  std::mutex sperre;
  std::vector<std::string> karten;
  const auto merken = [&](std::string e) {
    std::lock_guard lock(sperre);
    karten.push_back(std::move(e));
  };
  std::promise<void> ersteGezeigt;
  auto erste = std::async(std::launch::async, [&] {
    return r.fragen(
        [&](std::uint64_t n) {
          merken("zeigen " + std::to_string(n));
          ersteGezeigt.set_value();
        },
        [&](std::uint64_t n) { merken("vorbei " + std::to_string(n)); });
  });
  ersteGezeigt.get_future().wait();
  std::promise<void> zweiteGezeigt;
  auto zweite = std::async(std::launch::async, [&] {
    return r.fragen(
        [&](std::uint64_t n) {
          merken("zeigen " + std::to_string(n));
          zweiteGezeigt.set_value();
        },
        [&](std::uint64_t n) { merken("vorbei " + std::to_string(n)); });
  });
  zweiteGezeigt.get_future().wait();
  // A stale card answers nothing; the answer goes to the newer question.
  EXPECT_FALSE(r.antworten(true, 1));
  EXPECT_TRUE(r.antworten(true));
  EXPECT_TRUE(zweite.get());
  EXPECT_FALSE(erste.get());  // ran out unanswered after its limit
  std::lock_guard lock(sperre);
  // Only the question still holding the slot clears its card.
  EXPECT_EQ(karten, (std::vector<std::string>{"zeigen 1", "zeigen 2", "vorbei 2"}));
}

TEST(Rueckfrage, FristUndAbbruch) {
  Rueckfrage r(200ms);
  int vorbei = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.fragen([](std::uint64_t) {}, [&](std::uint64_t) { ++vorbei; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(vorbei, 1);
  EXPECT_FALSE(r.antworten(true));  // nothing pending
  auto frage =
      std::async(std::launch::async, [&] { return r.fragen([](std::uint64_t) {}, [](std::uint64_t) {}); });
  std::this_thread::sleep_for(50ms);
  r.alleAblehnen();
  EXPECT_FALSE(frage.get());
  EXPECT_FALSE(r.fragen([](std::uint64_t) {}, [](std::uint64_t) {}));  // after the stop nothing is asked
}

class AblageAbgleichTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(abgleich.starten()); }

  // The next text sent to the helper, or none within the time.
  std::optional<std::string> gesendet(std::chrono::milliseconds zeit = 3s) {
    std::unique_lock lock(sperre);
    if (!signal.wait_for(lock, zeit, [this] { return !texte.empty(); })) return std::nullopt;
    auto t = texte.front();
    texte.erase(texte.begin());
    return t;
  }
  bool warteAufDesktop(const std::string& text) {
    const auto bis = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < bis) {
      if (ablage.lesen(10'000'000, 0ms) == text) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  FalscheZwischenablage ablage;
  std::mutex sperre;
  std::condition_variable signal;
  std::vector<std::string> texte;
  AblageAbgleich abgleich{ablage, [this](Daten d) {
                            {
                              std::lock_guard lock(sperre);
                              texte.push_back(textAus(d));
                            }
                            signal.notify_all();
                            return true;
                          }};
};

TEST_F(AblageAbgleichTest, BeideRichtungenOhneEchoUndNurWennEingeschaltet) {
  ablage.setzen("vorher");
  EXPECT_FALSE(gesendet(300ms));  // the helper has not switched the exchange on
  abgleich.setzeAn(true);
  EXPECT_EQ(gesendet(), "vorher");  // a copy made while it was off goes once it is on
  abgleich.vomHelfer("vom Helfer");
  ASSERT_TRUE(warteAufDesktop("vom Helfer"));
  EXPECT_FALSE(gesendet(300ms));  // not echoed back
  ablage.setzen(std::string(AblageAbgleich::hoechstens + 1, 'x'));
  EXPECT_FALSE(gesendet(300ms));  // a million bytes or more are not sent
  ablage.setzen("vom Helfer");    // the text last exchanged: not sent again
  EXPECT_FALSE(gesendet(300ms));
  ablage.setzen("neu \xFF");
  EXPECT_EQ(gesendet(), "neu \xEF\xBF\xBD");  // made valid text
  abgleich.setzeAn(false);
  ablage.setzen("aus");
  EXPECT_FALSE(gesendet(300ms));
}

TEST_F(AblageAbgleichTest, NeuereTexteDesHelfersErsetzenAeltere) {
  for (int i = 0; i < 100; ++i) abgleich.vomHelfer("text " + std::to_string(i));
  EXPECT_TRUE(warteAufDesktop("text 99"));
}

}  // namespace
