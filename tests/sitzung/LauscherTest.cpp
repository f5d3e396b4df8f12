#include "zugang/Lauscher.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "basis/Fd.h"
#include "basis/Json.h"
#include "helfer/HelferSitzung.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

HandschlagWerte werte(bool erlaubt = true) {
  HandschlagWerte w;
  w.id = "123456789";
  w.name = "Testrechner";
  w.typ = "mac";
  w.programm = "VOK Remote macOS Client";
  w.version = "0.1.6";
  w.passwort = "abc123";
  w.erlaubt = erlaubt;
  return w;
}

// A plain TCP connection from a chosen loopback address (the whole 127/8
// is local), so tests can play several sources.
Fd verbinden(std::uint16_t port, const char* von = "127.0.0.1") {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in quelle{};
  quelle.sin_family = AF_INET;
  ::inet_pton(AF_INET, von, &quelle.sin_addr);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&quelle), sizeof quelle) != 0) return Fd();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return s;
}

// True when the host closed the connection within `zeit` (after whatever it sent).
bool wirdGeschlossen(const Fd& s, std::chrono::milliseconds zeit) {
  const auto bis = std::chrono::steady_clock::now() + zeit;
  char puffer[4096];
  while (std::chrono::steady_clock::now() < bis) {
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const auto n = ::recv(s.get(), puffer, sizeof puffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

int faedenImProzess() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return n;
}

// A listener whose admitted helpers get {"ok": true} and are then held until the test ends.
struct Aufbau {
  explicit Aufbau(Lauscher::Grenzen g = {}, bool erlaubt = true) {
    lauscher = Lauscher::starten(
        0, [erlaubt] { return werte(erlaubt); }, fehler,
        [this](std::shared_ptr<Verbindung> v, Anmeldung a) {
          ++angemeldet;
          {
            std::lock_guard lock(sperre);
            namen.push_back(a.name);
          }
          v->senden(Art::antwort, json::daten(json::Objekt{{"ok", true}}));
          while (v->offen() && !ende) std::this_thread::sleep_for(10ms);
        },
        g);
  }
  ~Aufbau() {
    ende = true;
    lauscher.reset();
  }
  HelferAusgang anmelden(const std::string& passwort, bool tausch = true) {
    auto s = HelferSitzung::verbinden("127.0.0.1", lauscher->port());
    if (!s) return {};
    HelferZugang z;
    z.name = "Hilde";
    z.passwort = passwort;
    z.schluesseltausch = tausch;
    z.zeit = 5s;
    auto aus = s->anmelden(z);
    verschluesselt = s->verschluesselt();
    return aus;
  }

  Fehlversuche fehler;
  std::atomic<int> angemeldet{0};
  std::atomic<bool> ende{false};
  std::mutex sperre;
  std::vector<std::string> namen;
  bool verschluesselt = false;
  std::unique_ptr<Lauscher> lauscher;
};

TEST(Lauscher, HandschlagAufDerSchleifeUndUebergabeMitSchluesseln) {
  for (const bool tausch : {true, false}) {
    Aufbau a;
    ASSERT_TRUE(a.lauscher);
    // The acceptance is sent sealed on the handed-over connection: the helper
    // opening it proves keys and counters came along.
    const auto aus = a.anmelden("ABC123", tausch);
    EXPECT_EQ(aus.stand, HelferStand::angenommen) << tausch;
    EXPECT_EQ(a.verschluesselt, tausch);
    EXPECT_EQ(a.angemeldet.load(), 1);
    EXPECT_EQ(a.lauscher->wartende(), 0);
  }
}

TEST(Lauscher, AblehnungenKommenAnUndNurFalschePasswoerterZaehlen) {
  struct Fall {
    bool erlaubt;
    std::string passwort;
    std::string grund;
    std::size_t fehlversuche;
  };
  for (const auto& f : {Fall{true, "falsch", "passwort", 1}, Fall{false, "abc123", "aus", 0}}) {
    Aufbau a({}, f.erlaubt);
    const auto aus = a.anmelden(f.passwort);
    EXPECT_EQ(aus.stand, HelferStand::abgelehnt) << f.grund;
    EXPECT_EQ(aus.grund, f.grund);
    EXPECT_EQ(a.fehler.anzahl(), f.fehlversuche);
  }
}

TEST(Lauscher, UebergrosseSaetzeVorDerAnmeldungSchliessenOhneFehlversuch) {
  Aufbau a;
  auto s = verbinden(a.lauscher->port());
  ASSERT_TRUE(s.gueltig());
  // A login announcing 64 MiB: closed at once, nothing buffered for it.
  const std::uint8_t kopf[5] = {static_cast<std::uint8_t>(Art::anmeldung), 0, 0, 0, 4};
  ASSERT_EQ(::send(s.get(), kopf, sizeof kopf, MSG_NOSIGNAL), 5);
  EXPECT_TRUE(wirdGeschlossen(s, 2s));
  EXPECT_EQ(a.fehler.anzahl(), 0U);
}

TEST(Lauscher, EineFristFuerDenGanzenHandschlagAuchWennBytesTroepfeln) {
  Lauscher::Grenzen g;
  g.frist = 400ms;
  Aufbau a(g);
  auto s = verbinden(a.lauscher->port());
  const std::uint8_t kopf[5] = {static_cast<std::uint8_t>(Art::anmeldung), 100, 0, 0, 0};
  const auto beginn = std::chrono::steady_clock::now();
  bool zu = false;
  // One byte every 100 ms would keep a per-read limit alive for ever.
  for (int i = 0; i < 30 && !zu; ++i) {
    ::send(s.get(), &kopf[i % 5], 1, MSG_NOSIGNAL);
    zu = wirdGeschlossen(s, 100ms);
  }
  EXPECT_TRUE(zu);
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, 2s);
  EXPECT_EQ(a.lauscher->wartende(), 0);
}

TEST(Lauscher, EineQuelleBekommtIhrenAnteilDerUeberzaehligeGehtVorJederArbeit) {
  Lauscher::Grenzen g;
  g.jeQuelle = 10;
  g.schonzeit = 1s;
  Aufbau a(g);
  std::vector<Fd> stille;
  for (int i = 0; i < 200; ++i) stille.push_back(verbinden(a.lauscher->port(), "127.0.0.1"));
  // While its ten are young, what else the address opens is closed without a
  // hello: nothing arrives before the close.
  int ohneHallo = 0;
  for (std::size_t i = 10; i < 200; ++i) {
    pollfd p{stille[i].get(), POLLIN, 0};
    char puffer[64];
    if (::poll(&p, 1, 2000) == 1 && ::recv(stille[i].get(), puffer, sizeof puffer, 0) == 0) ++ohneHallo;
  }
  EXPECT_EQ(ohneHallo, 190);
  EXPECT_EQ(a.lauscher->wartende(), 10);
  // Once they had time to finish, a helper behind the same address pushes
  // the oldest out and gets in.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(a.anmelden("abc123").stand, HelferStand::angenommen);
  EXPECT_TRUE(wirdGeschlossen(stille[0], 1s));
  EXPECT_FALSE(wirdGeschlossen(stille[9], 50ms));
  EXPECT_EQ(a.fehler.anzahl(), 0U);
}

TEST(Lauscher, VollVerdraengtDerNeueDenAeltestenUndDerEchteHelferKommtDurch) {
  Lauscher::Grenzen g;
  g.jeQuelle = 5;
  g.hoechstens = 60;
  Aufbau a(g);
  const int faedenVorher = faedenImProzess();
  std::vector<Fd> stille;
  // Connected one after the other, so accepted in this order.
  for (int i = 0; i < 300; ++i) {
    const std::string von = "127.0.1." + std::to_string(1 + i / 5);
    stille.push_back(verbinden(a.lauscher->port(), von.c_str()));
  }
  // The last one's hello: every connection before it was taken.
  pollfd p{stille.back().get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(a.lauscher->wartende(), g.hoechstens);
  // Waiting connections cost no thread each.
  EXPECT_LT(faedenImProzess() - faedenVorher, 5);
  // The oldest went, the newest wait.
  int alteZu = 0, neueOffen = 0;
  for (std::size_t i = 0; i < 240; ++i) alteZu += wirdGeschlossen(stille[i], 5ms) ? 1 : 0;
  for (std::size_t i = 240; i < 300; ++i) neueOffen += wirdGeschlossen(stille[i], 5ms) ? 0 : 1;
  EXPECT_EQ(alteZu, 240);
  EXPECT_EQ(neueOffen, 60);
  const auto aus = a.anmelden("abc123");
  EXPECT_EQ(aus.stand, HelferStand::angenommen);
  EXPECT_EQ(a.fehler.anzahl(), 0U);
}

TEST(Lauscher, SitzungenSindBegrenztDerUeberzaehligeHoertBelegt) {
  Lauscher::Grenzen g;
  g.sitzungen = 1;
  Aufbau a(g);
  EXPECT_EQ(a.anmelden("abc123").stand, HelferStand::angenommen);
  const auto zweiter = a.anmelden("abc123");
  EXPECT_EQ(zweiter.stand, HelferStand::abgelehnt);
  EXPECT_EQ(zweiter.grund, "belegt");
  EXPECT_EQ(a.lauscher->verbindungen(), 1);
}

TEST(Lauscher, OhneFadenWirdDerHelferAbgewiesenUndDerLauscherLebt) {
  Aufbau a;
  Faden::startsVerweigern(1);
  const auto aus = a.anmelden("abc123");
  // Refused "belegt" by the refusal's own sender, or dropped when that start was the refused one.
  EXPECT_NE(aus.stand, HelferStand::angenommen);
  EXPECT_EQ(a.anmelden("abc123").stand, HelferStand::angenommen);
}

TEST(Lauscher, BelegterPortGibtNichts) {
  Fehlversuche f;
  auto a = Lauscher::starten(
      0, [] { return werte(); }, f, [](std::shared_ptr<Verbindung>, Anmeldung) {});
  ASSERT_TRUE(a);
  EXPECT_EQ(Lauscher::starten(
                a->port(), [] { return werte(); }, f, [](std::shared_ptr<Verbindung>, Anmeldung) {}),
            nullptr);
}

}  // namespace
