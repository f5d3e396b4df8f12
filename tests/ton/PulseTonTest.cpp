// The PulseAudio backend, alone and under the session's sound core, against
// a private pulseaudio: tones go in at one end and their frequency is
// measured at the other.

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "Goertzel.h"
#include "Protokollzaehler.h"
#include "Tonserver.h"
#include "basis/Json.h"
#include "plattform/linux/ton/PulseTonanlage.h"
#include "sitzung/Ton.h"

using namespace std::chrono_literals;
using vok::Art;
using vok::Daten;
using vok::Ton;
using vok::Tonanlage;
using vok::Tonausgabe;
using vok::test::Mitschnitt;
using vok::test::Tonserver;

namespace {

constexpr double rate = Tonanlage::rate;

// A sine of `frequenz` continued from sample number `n`.
std::vector<float> sinus(double frequenz, std::size_t anzahl, std::size_t& n, float pegel = 0.5f) {
  std::vector<float> x(anzahl);
  for (auto& v : x)
    v = pegel * static_cast<float>(std::sin(2 * std::numbers::pi * frequenz * double(n++) / rate));
  return x;
}

// The kind-60 payload of a sine piece.
Daten sinusStueck(double frequenz, std::size_t anzahl, std::size_t& n) {
  return Ton::alsDaten(sinus(frequenz, anzahl, n));
}

// Plays `dauer` of a tone through the core at the speed of real time, one
// tap-sized piece at a time, kept one piece ahead.
void spielen(Ton& ton, double frequenz, std::chrono::milliseconds dauer, std::size_t& n) {
  const auto stueckDauer = std::chrono::microseconds(Tonanlage::stueck * 1'000'000LL / Tonanlage::rate);
  const auto anfang = std::chrono::steady_clock::now();
  for (int i = 0; stueckDauer * i < dauer; ++i) {
    std::this_thread::sleep_until(anfang + stueckDauer * (i - 1));
    ton.abspielen(sinusStueck(frequenz, Tonanlage::stueck, n));
  }
}

// The part of a recording that sounds: from the first loud sample on, the
// rest of `laenge` after skipping the onset's first 50 ms.
std::span<const float> klang(const std::vector<float>& x, std::size_t laenge) {
  const std::size_t a = vok::test::einsatz(x, 0.05f) + 800;
  if (a >= x.size()) return {};
  return std::span<const float>(x).subspan(a, std::min(laenge, x.size() - a));
}

// Seconds in which 10-ms blocks carry sound.
double klingendeZeit(const std::vector<float>& x) {
  int bloecke = 0;
  for (std::size_t a = 0; a + 160 <= x.size(); a += 160) {
    double summe = 0;
    for (std::size_t i = a; i < a + 160; ++i) summe += double(x[i]) * x[i];
    if (std::sqrt(summe / 160) > 0.05) ++bloecke;
  }
  return bloecke * 0.01;
}

template <class Bedingung>
bool warteBis(Bedingung b, std::chrono::milliseconds frist) {
  const auto bis = std::chrono::steady_clock::now() + frist;
  while (!b()) {
    if (std::chrono::steady_clock::now() > bis) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Sammler {
 public:
  Ton::Senden senden() {
    return [this](Art a, Daten d) {
      std::lock_guard lock(sperre_);
      liste_.emplace_back(a, std::move(d));
      return true;
    };
  }
  std::vector<std::pair<Art, Daten>> liste() {
    std::lock_guard lock(sperre_);
    return liste_;
  }
  std::size_t stuecke() {
    std::size_t n = 0;
    for (const auto& [a, d] : liste()) n += a == Art::ton;
    return n;
  }

 private:
  std::mutex sperre_;
  std::vector<std::pair<Art, Daten>> liste_;
};

TEST(PulseTon, ToenDesHelfersKommenMit440HertzAmLautsprecherAn) {
  Tonserver server;
  ASSERT_TRUE(server.ok());
  vok::test::Protokollzaehler log;
  auto anlage = vok::pulseTonanlage();
  Ton ton(*anlage, [](Art, Daten) { return true; });

  Mitschnitt mitschnitt("ausgang.monitor", 3500ms);
  ASSERT_TRUE(mitschnitt.ok());
  std::size_t n = 0;
  // A second of silence first: the null sink only takes a new stream's audio
  // once it has rendered the block it started with, and the backlog of that
  // start is cut (which must not fall into the tone being judged).
  spielen(ton, 0, 1000ms, n);
  spielen(ton, 440, 1500ms, n);
  const auto& x = mitschnitt.proben();
  const auto teil = klang(x, 16000);
  ASSERT_GE(teil.size(), 12000u) << "too little sound arrived";
  EXPECT_NEAR(vok::test::frequenz(teil, 300, 600, 1, rate), 440, 3);
  EXPECT_GT(vok::test::anteil(teil, 440, rate), 0.9);
  EXPECT_EQ(log.zaehlen("Ton:"), 0);
}

TEST(PulseTon, AusgabeHaeltHoechstensEineSekundeUndVerwirftDasAelteste) {
  Tonserver server;
  ASSERT_TRUE(server.ok());
  auto anlage = vok::pulseTonanlage();
  auto a = anlage->ausgabe();
  ASSERT_TRUE(a) << a.grund();
  auto& ausgabe = **a;
  ASSERT_TRUE(warteBis([&] { return ausgabe.lage() != Tonausgabe::Lage::startet; }, 5s));
  ASSERT_EQ(ausgabe.lage(), Tonausgabe::Lage::laeuft) << ausgabe.fehler();

  Mitschnitt mitschnitt("ausgang.monitor", 3000ms);
  ASSERT_TRUE(mitschnitt.ok());
  // Three seconds at once: two of 300 Hz, then one of 440 Hz. Each time the
  // queue is full it is cut to its rest, so between that and a second is heard.
  std::size_t n = 0;
  for (int i = 0; i < 24; ++i) ausgabe.einreihen(sinus(i < 16 ? 300 : 440, 2000, n));
  const auto& x = mitschnitt.proben();
  const double zeit = klingendeZeit(x);
  EXPECT_GT(zeit, 0.25);
  EXPECT_LT(zeit, 1.3);
  const auto teil = klang(x, 12000);
  EXPECT_GT(vok::test::anteil(teil, 440, rate), 0.8);
  EXPECT_LT(vok::test::anteil(teil, 300, rate), 0.1);
}

TEST(PulseTon, MikrofonMitEinemKiloHertzKommtAlsTonStueckeAn) {
  Tonserver server;  // its microphone is a 1 kHz sine
  ASSERT_TRUE(server.ok());
  vok::test::Protokollzaehler log;
  auto anlage = vok::pulseTonanlage();
  Sammler sammler;
  Ton ton(*anlage, sammler.senden());

  ASSERT_TRUE(ton.mikro(true));
  ASSERT_TRUE(warteBis([&] { return sammler.stuecke() >= 13; }, 10s));
  EXPECT_TRUE(ton.mikro(false));
  const auto bisAus = sammler.liste();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sammler.liste().size(), bisAus.size()) << "pieces after the microphone was switched off";

  ASSERT_GE(bisAus.size(), 15u);
  EXPECT_EQ(bisAus.front().first, Art::mikro);
  EXPECT_EQ(vok::json::wahrheit(vok::json::objekt(bisAus.front().second), "mikro"), true);
  EXPECT_EQ(bisAus.back().first, Art::mikro);
  EXPECT_EQ(vok::json::wahrheit(vok::json::objekt(bisAus.back().second), "mikro"), false);
  std::vector<float> x;
  for (std::size_t i = 2; i + 1 < bisAus.size(); ++i) {  // the first piece may hold the start
    ASSERT_EQ(bisAus[i].first, Art::ton);
    EXPECT_EQ(bisAus[i].second.size(), std::size_t(Tonanlage::stueck) * 2);
    const auto p = Ton::alsProben(bisAus[i].second);
    x.insert(x.end(), p.begin(), p.end());
  }
  ASSERT_GE(x.size(), 16000u);
  EXPECT_NEAR(vok::test::frequenz(x, 800, 1200, 1, rate), 1000, 3);
  EXPECT_GT(vok::test::anteil(x, 1000, rate), 0.9);
  EXPECT_EQ(log.zaehlen("Mikrofon an"), 1);
}

TEST(PulseTon, OhneServerScheitertAllesSofortUndDieSitzungLaeuftWeiter) {
  vok::test::keinTonserver();
  vok::test::Protokollzaehler log;
  auto anlage = vok::pulseTonanlage();
  const std::string zeitUm = pa_strerror(PA_ERR_TIMEOUT);

  // Refused by the system at once, not given up after the waiting time.
  auto e = anlage->eingabe([](std::span<const float>) {});
  ASSERT_FALSE(e);
  EXPECT_FALSE(e.grund().empty());
  EXPECT_NE(e.grund(), zeitUm);

  auto a = anlage->ausgabe();
  if (a) {
    ASSERT_TRUE(warteBis([&] { return (*a)->lage() == Tonausgabe::Lage::gestoert; }, 10s));
    EXPECT_NE((*a)->fehler(), zeitUm);
    (*a)->einreihen(std::vector<float>(1000, 0.5f));  // dropped, no harm
  }

  Sammler sammler;
  Ton ton(*anlage, sammler.senden());
  std::size_t n = 0;
  for (int i = 0; i < 20; ++i) {
    ton.abspielen(sinusStueck(440, 320, n));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe startet nicht ("), 1);
  EXPECT_FALSE(ton.mikro(true));
  EXPECT_EQ(log.zaehlen("Fehler: Mikrofon startet nicht"), 1);
  EXPECT_TRUE(sammler.liste().empty());
}

TEST(PulseTon, EinServerDerNichtAntwortetHaeltNiemandenAuf) {
  Tonserver server;
  ASSERT_TRUE(server.ok());
  server.einfrieren();  // accepts connections in the kernel, never answers
  auto anlage = vok::pulseTonanlage();
  const std::string zeitUm = pa_strerror(PA_ERR_TIMEOUT);

  auto a = anlage->ausgabe();
  ASSERT_TRUE(a) << a.grund();
  (*a)->einreihen(std::vector<float>(1000, 0.5f));  // returns at once
  auto e = anlage->eingabe([](std::span<const float>) {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.grund(), zeitUm);
  ASSERT_TRUE(warteBis([&] { return (*a)->lage() == Tonausgabe::Lage::gestoert; }, 10s));
  EXPECT_EQ((*a)->fehler(), zeitUm);
  a = vok::Grund{"weg"};  // the destructor returns although the server is frozen
  server.auftauen();
}

TEST(PulseTon, NachDemWegfallDesServersSpieltDieWiedergabeWiederWennErZurueckIst) {
  Tonserver server;
  ASSERT_TRUE(server.ok());
  vok::test::Protokollzaehler log;
  auto anlage = vok::pulseTonanlage();
  auto jetzt = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::mutex uhrSperre;
  Ton ton(
      *anlage, [](Art, Daten) { return true; },
      [&] {
        std::lock_guard lock(uhrSperre);
        return jetzt;
      });
  std::size_t n = 0;
  spielen(ton, 440, 500ms, n);

  server.beenden();
  ASSERT_TRUE(warteBis(
      [&] {
        ton.abspielen(sinusStueck(440, 320, n));
        return log.zaehlen("Ton: Wiedergabe unterbrochen (") == 1;
      },
      10s));

  ASSERT_TRUE(server.neuStarten());
  spielen(ton, 440, 300ms, n);  // still within the pause: nothing is tried
  {
    std::lock_guard lock(uhrSperre);
    jetzt += Ton::wiederholung;
  }
  Mitschnitt mitschnitt("ausgang.monitor", 2000ms);
  ASSERT_TRUE(mitschnitt.ok());
  spielen(ton, 440, 1500ms, n);
  const auto teil = klang(mitschnitt.proben(), 12000);
  ASSERT_GE(teil.size(), 8000u);
  EXPECT_NEAR(vok::test::frequenz(teil, 300, 600, 1, rate), 440, 3);
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe"), 1);
}

}  // namespace
