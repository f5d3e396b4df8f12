// Speech in the session and the service, on the fake platform: the helper on
// the other end of a socket pair or, for the service, a real listener on
// loopback. Also the terminal command and the WAV files of vok-helfer.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Dienst.h"
#include "app/Mikroschalter.h"
#include "app/Protokoll.h"
#include "basis/Json.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "helfer/Wav.h"
#include "plattform/EigeneHauptschleife.h"
#include "programme/Konsole.h"
#include "sitzung/Sitzung.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

std::string logInhalt() {
  Protokoll::warten();
  std::ifstream f(Protokoll::datei());
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int zaehlen(const std::string& text, const std::string& teil) {
  int n = 0;
  for (auto i = text.find(teil); i != std::string::npos; i = text.find(teil, i + 1)) ++n;
  return n;
}

std::optional<bool> mikroMeldung(const Nachricht& n) {
  if (n.art != Art::mikro) return std::nullopt;
  return json::wahrheit(json::objekt(n.inhalt), "mikro");
}

class NullDienst : public SitzungsDienst {
 public:
  void chatEmpfangen(std::string) override {}
  void helferSpricht(bool an) override { spricht = an; }
  void schwarzbildErkannt() override {}
  void fensterBefehl(std::string) override {}
  void uebertragung(Uebertragung) override {}
  void fortschritt(const std::string&, std::int64_t, std::optional<std::string>) override {}
  std::atomic<bool> spricht{false};
};

class SitzungTon : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar), 0);
    auto a = std::make_shared<Kanal>(Fd(paar[0]));
    auto b = std::make_shared<Kanal>(Fd(paar[1]));
    ASSERT_TRUE(a->starten(1s) && b->starten(1s));
    host = std::make_shared<Verbindung>(a, false);
    helfer = std::make_shared<Verbindung>(b, false);
    sitzung = std::make_shared<Sitzung>(host, "Anna", dienst, plattform);
  }
  void TearDown() override {
    helfer->schliessen();
    if (lauf.joinable()) lauf.join();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }

  void starten() {
    lauf = std::thread([s = sitzung] { s->laufen(); });
  }

  // The next record of one of the kinds, skipping others.
  std::optional<Nachricht> naechste(std::initializer_list<Art> arten) {
    const auto ende = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < ende) {
      auto n = helfer->lesen(5s);
      if (!n) return std::nullopt;
      for (Art a : arten)
        if (n->art == a) return n;
    }
    return std::nullopt;
  }

  TempOrdner ordner;
  FalschePlattform plattform;
  std::shared_ptr<NullDienst> dienst = std::make_shared<NullDienst>();
  std::shared_ptr<Verbindung> host, helfer;
  std::shared_ptr<Sitzung> sitzung;
  std::thread lauf;
};

}  // namespace

TEST_F(SitzungTon, TonDesHelfersSpieltSchonAlsErsteNachricht) {
  // Audio first, before the helper has said anything else.
  helfer->senden(Art::ton, {0x00, 0x80, 0xff, 0x7f, 0x01});  // -32768, 32767, an odd byte
  helfer->senden(Art::ton, {0x05});                          // nothing to play
  helfer->senden(Art::mikro, json::daten({{"an", true}}));
  starten();
  ASSERT_TRUE(naechste({Art::antwort}));
  for (int i = 0; i < 100 && (plattform.ton.gespielt().size() < 2 || !dienst->spricht); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(plattform.ton.gespielt(), (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(plattform.ton.stuecke(), std::vector<std::size_t>{2});
  EXPECT_TRUE(dienst->spricht);

  // The end of the session releases the output.
  helfer->senden(Art::ende, {});
  lauf.join();
  EXPECT_EQ(plattform.ton.offeneAusgaben(), 0);
}

TEST_F(SitzungTon, MikrofonNurZwischenAnnahmeUndEnde) {
  // Before the helper has the acceptance nothing may reach it: switching off
  // says nothing, and a start (a click as soon as the session shows) waits.
  EXPECT_TRUE(sitzung->mikro(false));
  auto frueh = std::async(std::launch::async, [s = sitzung] { return s->mikro(true); });
  EXPECT_EQ(frueh.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(plattform.ton.eingabeVersuche(), 0);

  starten();
  auto annahme = helfer->lesen(5s);
  ASSERT_TRUE(annahme);
  EXPECT_EQ(annahme->art, Art::antwort);  // the first record, with nothing of the microphone before it
  ASSERT_EQ(frueh.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(frueh.get());
  auto an = naechste({Art::mikro});
  ASSERT_TRUE(an);
  EXPECT_EQ(mikroMeldung(*an), true);
  ASSERT_TRUE(plattform.ton.liefern(std::vector<float>{0.5f, -2.0f}));
  auto stueck = naechste({Art::ton});
  ASSERT_TRUE(stueck);
  EXPECT_EQ(stueck->inhalt, (Daten{0xff, 0x3f, 0x01, 0x80}));  // 16383, -32767
  EXPECT_TRUE(sitzung->mikro(false));
  auto aus = naechste({Art::mikro});
  ASSERT_TRUE(aus);
  EXPECT_EQ(mikroMeldung(*aus), false);

  // Left on when the helper goes: the teardown stops it, and it stays off.
  ASSERT_TRUE(sitzung->mikro(true));
  EXPECT_EQ(plattform.ton.offeneEingaben(), 1);
  helfer->senden(Art::ende, {});
  lauf.join();
  EXPECT_EQ(plattform.ton.offeneEingaben(), 0);
  const int versuche = plattform.ton.eingabeVersuche();
  EXPECT_FALSE(sitzung->mikro(true));
  EXPECT_EQ(plattform.ton.eingabeVersuche(), versuche);
  const auto l = logInhalt();
  EXPECT_EQ(zaehlen(l, "Mikrofon an\n"), 2);
  EXPECT_EQ(zaehlen(l, "Mikrofon aus\n"), 1);
  // Audio ends before the session says goodbye.
  EXPECT_NE(l.find("Getrennt von Anna"), std::string::npos);
}

TEST_F(SitzungTon, EineAbgelehnteSitzungLaesstDenWartendenStartNichtHaengen) {
  {
    std::lock_guard lock(plattform.quelle.sperre);
    plattform.quelle.liste.clear();  // no screen: the session refuses
  }
  auto frueh = std::async(std::launch::async, [s = sitzung] { return s->mikro(true); });
  starten();
  ASSERT_EQ(frueh.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(frueh.get());
  lauf.join();
  EXPECT_EQ(plattform.ton.eingabeVersuche(), 0);
  EXPECT_FALSE(naechste({Art::mikro, Art::ton}));
}

// --- the service -------------------------------------------------------------

namespace {

class DienstMikro : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
    dienst =
        Dienst::erstellen(Dienst::Umgebung{schleife, plattform, Einstellungen::oeffnen(ordner.pfad(), "d"),
                                           nullptr, std::uint16_t{0}, std::uint16_t{0}});
    dienst->beobachten([this](Dienst::Feld f) {
      if (f == Dienst::Feld::anfrage && dienst->anfrage()) dienst->antworten(true);
      if (f == Dienst::Feld::mikroAn) {
        std::lock_guard lock(sperre);
        mikroAn.push_back(dienst->mikroAn());
        signal.notify_all();
      }
    });
    dienst->starten();
    faden = std::thread([this] { schleife.laufen(); });
  }
  void TearDown() override {
    klient.reset();
    dienst->anhalten();
    schleife.beenden();
    faden.join();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }

  template <class F>
  auto aufSchleife(F f) {
    std::promise<decltype(f())> p;
    schleife.posten([&] {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    return p.get_future().get();
  }

  void verbinden(bool mitKlient = true) {
    sitzung = HelferSitzung::verbinden("127.0.0.1", dienst->heimnetzPort());
    ASSERT_TRUE(sitzung);
    HelferZugang z;
    z.passwort = dienst->passwort();
    ASSERT_EQ(sitzung->anmelden(z).stand, HelferStand::angenommen);
    if (mitKlient) klient = std::make_unique<HelferKlient>(sitzung->verbindung(), false);
    // The service has seen the session start (its reset of mikroAn is the first report).
    ASSERT_TRUE(warteAufMikroAn(1));
  }

  // Waits until mikroAn has been reported `anzahl` times in all.
  bool warteAufMikroAn(std::size_t anzahl) {
    std::unique_lock lock(sperre);
    return signal.wait_for(lock, 5s, [&] { return mikroAn.size() >= anzahl; });
  }
  std::vector<bool> berichte() {
    std::lock_guard lock(sperre);
    return mikroAn;
  }

  TempOrdner ordner;
  EigeneHauptschleife schleife;
  FalschePlattform plattform;
  std::shared_ptr<Dienst> dienst;
  std::thread faden;
  std::unique_ptr<HelferSitzung> sitzung;
  std::unique_ptr<HelferKlient> klient;
  std::mutex sperre;
  std::condition_variable signal;
  std::vector<bool> mikroAn;
};

}  // namespace

TEST_F(DienstMikro, OhneSitzungNichts) {
  EXPECT_FALSE(aufSchleife([&] { return dienst->mikroSetzen(true); }));
  aufSchleife([&] { dienst->mikroUmschalten(); });
  EXPECT_EQ(plattform.ton.eingabeVersuche(), 0);
  EXPECT_TRUE(berichte().empty());
}

TEST_F(DienstMikro, WasDerGastgeberSofortSendetErreichtDieRueckrufeDesHelfers) {
  // The person switches the microphone on the moment the session starts,
  // before the helper's client reads anything.
  verbinden(false);
  EXPECT_TRUE(aufSchleife([&] { return dienst->mikroSetzen(true); }));
  ASSERT_TRUE(warteAufMikroAn(2));
  plattform.ton.liefern(std::vector<float>(100, 0.25f));
  std::this_thread::sleep_for(200ms);

  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> zustaende;
  std::size_t bytes = 0;
  HelferKlient::Rueckrufe r;
  r.mikro = [&](bool an) {
    std::lock_guard l(m);
    zustaende.push_back(an);
  };
  r.ton = [&](const Daten& d) {
    std::lock_guard l(m);
    bytes += d.size();
    cv.notify_all();
  };
  klient = std::make_unique<HelferKlient>(sitzung->verbindung(), false, std::move(r));
  {
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, 5s, [&] { return bytes >= 200; }));
    EXPECT_EQ(zustaende, std::vector<bool>{true});
    EXPECT_EQ(bytes, 200u);
  }
  klient.reset();  // its receive thread uses the locals above
}

TEST_F(DienstMikro, SchalterWartetNichtAufDemHauptfadenUndVeroeffentlichtDort) {
  verbinden();
  // The sound system takes its time to open the device the first time.
  std::promise<void> weiter, imStart;
  auto frei = weiter.get_future().share();
  std::atomic<int> oeffnungen{0};
  plattform.ton.beimOeffnen([&imStart, &oeffnungen, frei] {
    if (++oeffnungen > 1) return;
    imStart.set_value();
    frei.wait();
  });
  std::promise<bool> ergebnis;
  aufSchleife([&] { dienst->mikroUmschalten(); });
  imStart.get_future().wait();
  // Meanwhile the main loop serves, and the state is still off.
  EXPECT_FALSE(aufSchleife([&] { return dienst->mikroAn(); }));
  // A second click while starting asks for the opposite of the state asked for.
  aufSchleife([&] { dienst->mikroSetzen(false, [&](bool erreicht) { ergebnis.set_value(erreicht); }); });
  // ... and a third one replaces that waiting switch: it never runs.
  std::promise<bool> drittes;
  aufSchleife([&] { dienst->mikroSetzen(true, [&](bool erreicht) { drittes.set_value(erreicht); }); });
  weiter.set_value();
  EXPECT_TRUE(drittes.get_future().get());
  EXPECT_EQ(aufSchleife([&] { return dienst->mikroAn(); }), true);
  EXPECT_EQ(plattform.ton.eingabeVersuche(), 2);  // the first and the third
  const auto b = berichte();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b, (std::vector<bool>{false, true, true}));

  // The helper heard each switch and then the microphone.
  ASSERT_TRUE(klient->warten([](const HelferKlient& h) { return h.zahlen().mikroMeldungen == 2; }, 5s));
  plattform.ton.liefern(std::vector<float>(100, 0.25f));
  EXPECT_TRUE(klient->warten([](const HelferKlient& h) { return h.zahlen().tonProben == 100; }, 5s));

  // Toggling now switches it off.
  aufSchleife([&] { dienst->mikroUmschalten(); });
  ASSERT_TRUE(warteAufMikroAn(4));
  EXPECT_FALSE(aufSchleife([&] { return dienst->mikroAn(); }));
  EXPECT_TRUE(klient->warten(
      [](const HelferKlient& h) { return h.zahlen().mikroMeldungen == 3 && h.zahlen().mikro == false; }, 5s));
}

TEST_F(DienstMikro, FehlstartBleibtAusUndEinErgebnisNachDemEndeZaehltNicht) {
  verbinden();
  plattform.ton.eingabeVerweigern("Verbindung verweigert");
  std::promise<bool> ergebnis;
  aufSchleife([&] { dienst->mikroSetzen(true, [&](bool erreicht) { ergebnis.set_value(erreicht); }); });
  EXPECT_FALSE(ergebnis.get_future().get());
  EXPECT_FALSE(aufSchleife([&] { return dienst->mikroAn(); }));
  EXPECT_NE(logInhalt().find("Fehler: Mikrofon startet nicht"), std::string::npos);

  // A start that is still opening when the session ends: the end waits for
  // it and stops it, and the service shows the microphone off.
  plattform.ton.eingabeVerweigern(std::nullopt);
  std::promise<void> weiter;
  std::promise<void> imStart;
  auto frei = weiter.get_future().share();
  plattform.ton.beimOeffnen([&imStart, frei] {
    imStart.set_value();
    frei.wait();
  });
  aufSchleife([&] { dienst->mikroSetzen(true); });
  imStart.get_future().wait();
  klient->ende();
  // The teardown waits for the start; let it go once the end is under way.
  std::this_thread::sleep_for(200ms);
  weiter.set_value();
  for (int i = 0; i < 250 && aufSchleife([&] { return dienst->sitzungLaeuft(); }); ++i)
    std::this_thread::sleep_for(20ms);
  // Everything the switch posted has run by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(aufSchleife([&] { return dienst->mikroAn(); }));
  EXPECT_EQ(plattform.ton.offeneEingaben(), 0);
}

TEST(Mikroschalter, NachDemAnhaltenNichtsMehr) {
  Mikroschalter s;
  std::promise<void> gelaufen;
  ASSERT_TRUE(s.auftragen([&] { gelaufen.set_value(); }));
  gelaufen.get_future().wait();
  s.anhalten();
  bool lief = false;
  EXPECT_FALSE(s.auftragen([&] { lief = true; }));
  EXPECT_FALSE(lief);
}

// --- the terminal ------------------------------------------------------------

TEST(KonsoleMikro, Befehle) {
  struct Fall {
    const char* zeile;
    std::optional<bool> erwartet;
  } faelle[] = {
      {"/mikro an", true},
      {"/mikro aus", false},
      {"  /MIKRO  On \r", true},
      {"/mikro off", false},
      {"/mikro", std::nullopt},
      {"/mikro an jetzt", std::nullopt},
      {"/mikrofon an", std::nullopt},
      {"mikro an", std::nullopt},
      {"/mikro ein", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(Konsole::mikroBefehl(f.zeile), f.erwartet) << f.zeile;
}

// --- WAV files of vok-helfer ---------------------------------------------------

namespace {

struct WavBauer {
  std::vector<std::uint8_t> b;
  void text(const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
  }
  void u32(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  void u16(std::uint16_t w) {
    b.push_back(static_cast<std::uint8_t>(w));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  // A RIFF header, a fmt chunk and the data chunk's header.
  static WavBauer normal(std::uint16_t art = 1, std::uint16_t kanaele = 1, std::uint32_t rate = 16000,
                         std::uint16_t bits = 16, std::uint32_t daten = 4) {
    WavBauer w;
    w.text("RIFF");
    w.u32(0);
    w.text("WAVE");
    w.text("fmt ");
    w.u32(16);
    w.u16(art);
    w.u16(kanaele);
    w.u32(rate);
    w.u32(rate * kanaele * bits / 8);
    w.u16(static_cast<std::uint16_t>(kanaele * bits / 8));
    w.u16(bits);
    w.text("data");
    w.u32(daten);
    return w;
  }
};

Ergebnis<std::uint32_t> kopf(const std::vector<std::uint8_t>& b) {
  std::size_t pos = 0;
  return wavKopfLesen([&](std::uint8_t* ziel, std::size_t n) {
    if (b.size() - pos < n) return false;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(pos), n, ziel);
    pos += n;
    return true;
  });
}

}  // namespace

TEST(Wav, KopfWirdGeprueft) {
  EXPECT_EQ(*kopf(WavBauer::normal().b), 4u);
  EXPECT_EQ(*kopf(WavBauer::normal(1, 1, 16000, 16, 0xFFFFFFFF).b), 0xFFFFFFFFu);

  // Other chunks before the data are skipped, with their pad byte.
  WavBauer mitListe;
  mitListe.text("RIFF");
  mitListe.u32(0);
  mitListe.text("WAVE");
  mitListe.text("LIST");
  mitListe.u32(3);
  mitListe.b.insert(mitListe.b.end(), {'a', 'b', 'c', 0});
  auto rest = WavBauer::normal().b;
  mitListe.b.insert(mitListe.b.end(), rest.begin() + 12, rest.end());
  EXPECT_EQ(*kopf(mitListe.b), 4u);

  struct Fall {
    const char* name;
    std::vector<std::uint8_t> b;
    const char* grund;
  };
  auto riesig = WavBauer::normal().b;
  riesig.resize(12);
  WavBauer r{riesig};
  r.text("junk");
  r.u32(0x7FFFFFFF);
  auto ohneFormat = WavBauer::normal().b;
  ohneFormat.erase(ohneFormat.begin() + 12, ohneFormat.begin() + 36);
  auto kurzesFormat = WavBauer::normal().b;
  auto abgeschnitten = WavBauer::normal().b;
  abgeschnitten.resize(30);
  kurzesFormat[16] = 8;
  const Fall faelle[] = {
      {"leer", {}, "Kopf unvollstaendig"},
      {"kein RIFF", std::vector<std::uint8_t>(44, 'x'), "kein RIFF/WAVE"},
      {"stereo", WavBauer::normal(1, 2).b, "nur PCM mit 16 Bit, mono, 16000 Hz"},
      {"44,1 kHz", WavBauer::normal(1, 1, 44100).b, "nur PCM mit 16 Bit, mono, 16000 Hz"},
      {"8 Bit", WavBauer::normal(1, 1, 16000, 8).b, "nur PCM mit 16 Bit, mono, 16000 Hz"},
      {"Gleitkomma", WavBauer::normal(3, 1, 16000, 32).b, "nur PCM mit 16 Bit, mono, 16000 Hz"},
      {"abgeschnitten", abgeschnitten, "Kopf unvollstaendig"},
      {"riesiger Block", r.b, "Kopf zu gross"},
      {"Daten vor dem Format", ohneFormat, "Format fehlt vor den Daten"},
      {"Format zu kurz", kurzesFormat, "Kopf unvollstaendig"},
  };
  for (const auto& f : faelle) {
    auto e = kopf(f.b);
    ASSERT_FALSE(e) << f.name;
    EXPECT_EQ(e.grund(), f.grund) << f.name;
  }
}

TEST(Wav, SchreibenUndLesenAlsDateiUndAlsRohr) {
  TempOrdner ordner;
  const auto pfad = (ordner.pfad() / "a.wav").string();
  const Daten proben{1, 2, 3, 4, 5, 6, 7};
  {
    auto z = WavZiel::oeffnen(pfad);
    ASSERT_TRUE(z);
    EXPECT_TRUE((*z)->schreiben(proben));  // the odd byte stays out
    EXPECT_EQ((*z)->bytes(), 6u);
  }
  // A file gets its true sizes.
  std::ifstream f(pfad, std::ios::binary);
  std::vector<std::uint8_t> inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(inhalt.size(), 50u);
  EXPECT_EQ(inhalt[4], 42);
  EXPECT_EQ(inhalt[40], 6);
  auto q = WavQuelle::oeffnen(pfad);
  ASSERT_TRUE(q);
  std::uint8_t puffer[16];
  EXPECT_EQ((*q)->lesen(puffer, sizeof puffer), 6u);
  EXPECT_EQ((*q)->lesen(puffer, sizeof puffer), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(puffer, puffer + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  // Through a named pipe the stream's header says "to the end".
  const auto rohr = (ordner.pfad() / "rohr").string();
  ASSERT_EQ(::mkfifo(rohr.c_str(), 0600), 0);
  std::thread schreiber([&] {
    auto z = WavZiel::oeffnen(rohr);
    ASSERT_TRUE(z);
    for (int i = 0; i < 3; ++i) (*z)->schreiben(Daten{9, 9});
  });
  auto r = WavQuelle::oeffnen(rohr);
  ASSERT_TRUE(r);
  std::size_t gesamt = 0;
  while (std::size_t n = (*r)->lesen(puffer, sizeof puffer)) gesamt += n;
  schreiber.join();
  EXPECT_EQ(gesamt, 6u);
  EXPECT_FALSE(WavQuelle::oeffnen((ordner.pfad() / "fehlt.wav").string()));
}
