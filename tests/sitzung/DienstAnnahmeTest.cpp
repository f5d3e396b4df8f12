// Acceptance of helpers by the service, against the fake platform and a real
// listener on loopback; the helper side is the reference helper's library.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Dienst.h"
#include "app/Protokoll.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "plattform/EigeneHauptschleife.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

// Runs a real service on its own loop thread with a fake platform, logs helpers in over loopback
// and checks the outcome on three sides: what the helper was told, what the platform recorded and
// what the log says. SetUp builds the service, registers the consent callback and starts it before
// the loop thread runs; TearDown stops them in the opposite order. Because service state changes
// on the loop while tests run on their own thread, aufSchleife both makes calls there and, given
// an empty function, lets work queued earlier finish before a test looks at the result.
class DienstAnnahme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the service is created, so data looked up through this variable lands in the
    // test's temporary folder.
    setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
    // Port 0 lets the system pick free ports, so tests must ask heimnetzPort() and suchePort() for
    // the real ones. The value of fragefrist is taken here; changing it later has no effect on
    // this service.
    dienst =
        Dienst::erstellen(Dienst::Umgebung{schleife, plattform, Einstellungen::oeffnen(ordner.pfad(), "d"),
                                           nullptr, std::uint16_t{0}, std::uint16_t{0}, fragefrist});
    // Answers every consent question with `antwort` as soon as it is shown.
    dienst->beobachten([this](Dienst::Feld f) {
      // The field is also reported when a question disappears, hence the check that one is
      // present. The last condition asks whether an answer is set, not whether it is yes: false
      // still answers, with a refusal.
      if (f == Dienst::Feld::anfrage && dienst->anfrage() && antwort) {
        gefragt = *dienst->anfrage();
        dienst->antworten(*antwort);
      }
    });
    dienst->starten();
    faden = std::thread([this] { schleife.laufen(); });
  }
  void TearDown() override {
    // Connection threads hold the service; they end here, before the loop goes.
    dienst->anhalten();
    schleife.beenden();
    faden.join();
    // Waits for pending log output while the variable still points at the temporary folder.
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }

  // Runs `f` on the loop and waits for it.
  void aufSchleife(std::function<void()> f) {
    // Capturing by reference is sound because the caller blocks until the task has run. For the
    // same reason this must not be called from the loop thread, which would wait for itself.
    std::promise<void> fertig;
    schleife.posten([&] {
      f();
      fertig.set_value();
    });
    fertig.get_future().wait();
  }

  // Blocks until the host has decided. The session goes to the caller through `s`, since an
  // accepted connection is used further after this returns.
  HelferAusgang anmelden(std::unique_ptr<HelferSitzung>& s, const std::string& passwort) {
    s = HelferSitzung::verbinden("127.0.0.1", dienst->heimnetzPort());
    EXPECT_TRUE(s);
    HelferZugang z;
    z.name = "Ben";
    z.passwort = passwort;
    return s->anmelden(z);
  }

  std::string log() {
    Protokoll::warten();
    std::ifstream f(Protokoll::datei());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  // Members are destroyed in reverse order, so the service goes before the platform, loop and
  // folder it was given.
  TempOrdner ordner;
  EigeneHauptschleife schleife;
  FalschePlattform plattform;
  std::shared_ptr<Dienst> dienst;
  std::thread faden;
  // Three states: true accepts, false refuses, empty leaves the question unanswered.
  std::optional<bool> antwort = true;
  std::string gefragt;
  std::chrono::milliseconds fragefrist = 60s;
};

class DienstAnnahmeKurzeFrage : public DienstAnnahme {
 protected:
  // The shorter limit has to be in place before the base SetUp hands it to the service.
  void SetUp() override {
    fragefrist = 500ms;
    DienstAnnahme::SetUp();
  }
};

}  // namespace

TEST_F(DienstAnnahme, ErlaubtLaeuftDieSitzungUndHaeltWach) {
  ASSERT_NE(dienst->heimnetzPort(), 0);
  std::unique_ptr<HelferSitzung> s;
  auto a = anmelden(s, dienst->passwort());
  ASSERT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  EXPECT_EQ(gefragt, "Ben");
  HelferKlient k(s->verbindung());
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 1; }, 5s));
  EXPECT_TRUE(dienst->sitzungLaeuft());
  // Without a fixed password the computer is kept awake only during the session.
  aufSchleife([] {});
  EXPECT_EQ(plattform.wach.gehalten, 1);
  k.ende();
  // The host learns of the helper's goodbye asynchronously, so this polls for up to 100 × 20 ms =
  // 2 s until the session and the keep-awake hold are both gone.
  for (int i = 0; i < 100 && (dienst->sitzungLaeuft() || plattform.wach.gehalten != 0); ++i)
    std::this_thread::sleep_for(20ms);
  aufSchleife([] {});
  EXPECT_EQ(plattform.wach.gehalten, 0);
  const auto l = log();
  // The newline is part of the check: a login by fixed password adds a remark after "Heimnetz" and
  // would not match.
  EXPECT_NE(l.find("Anfrage von Ben über Heimnetz\n"), std::string::npos);
  EXPECT_NE(l.find("Mac bleibt wach (Fernzugriff an)"), std::string::npos);
  EXPECT_NE(l.find("Mac darf wieder schlafen"), std::string::npos);
}

TEST_F(DienstAnnahme, AbgelehntUndOhneBildschirmfreigabe) {
  antwort = false;
  std::unique_ptr<HelferSitzung> s;
  auto a = anmelden(s, dienst->passwort());
  EXPECT_EQ(a.grund, "nein");
  EXPECT_NE(log().find("Anfrage abgelehnt"), std::string::npos);

  // With consent granted again, the second refusal can only come from the missing screen
  // permission. The helper hears "nein" both times; only the log tells the cases apart.
  antwort = true;
  plattform.bildschirm = false;
  std::unique_ptr<HelferSitzung> t;
  auto b = anmelden(t, dienst->passwort());
  EXPECT_EQ(b.grund, "nein");
  EXPECT_NE(log().find("Fehler: Bildschirmaufnahme nicht freigegeben, Verbindung abgelehnt"),
            std::string::npos);
}

TEST_F(DienstAnnahme, FestesPasswortOhneRueckfrage) {
  std::optional<std::string> fehler;
  // Surrounding blanks and tabs are stripped before storing, so the login below uses the bare
  // word.
  aufSchleife([&] { fehler = dienst->festesPasswortSetzen("  geheim123\t"); });
  EXPECT_FALSE(fehler);
  EXPECT_EQ(plattform.bund.werte["festesPasswort"], "geheim123");
  antwort.reset();  // nobody answers: a question would run into its minute
  std::unique_ptr<HelferSitzung> s;
  auto a = anmelden(s, "geheim123");
  ASSERT_EQ(a.stand, HelferStand::angenommen);
  EXPECT_TRUE(gefragt.empty());
  EXPECT_NE(log().find("Anfrage von Ben über Heimnetz (festes Passwort, ohne Rückfrage)"), std::string::npos);
  s->beenden();
}

TEST_F(DienstAnnahme, FestesPasswortRegelnUndWachHalten) {
  std::optional<std::string> fehler;
  // Length counts after trimming: nine characters here leave seven, which is too short, while the
  // eight of "12345678" pass.
  aufSchleife([&] { fehler = dienst->festesPasswortSetzen(" 1234567 "); });
  EXPECT_EQ(fehler, "kurz");
  plattform.bund.erreichbar = false;
  aufSchleife([&] { fehler = dienst->festesPasswortSetzen("12345678"); });
  EXPECT_EQ(fehler, "schluesselbund");
  // A failed store must not leave the password active in memory.
  EXPECT_EQ(dienst->festesPasswort(), "");
  plattform.bund.erreichbar = true;
  aufSchleife([&] { fehler = dienst->festesPasswortSetzen(" 12345678 "); });
  EXPECT_FALSE(fehler);
  aufSchleife([] {});  // the queued keep-awake check
  EXPECT_EQ(dienst->festesPasswort(), "12345678");
  // No helper is connected: a fixed password alone holds the computer awake, as long as access and
  // keep-awake are both on. The next steps switch each off in turn.
  EXPECT_EQ(plattform.wach.gehalten, 1);
  aufSchleife([&] { dienst->setzeErlauben(false); });
  EXPECT_EQ(plattform.wach.gehalten, 0);
  aufSchleife([&] { dienst->setzeErlauben(true); });
  EXPECT_EQ(plattform.wach.gehalten, 1);
  aufSchleife([&] { dienst->setzeWachHalten(false); });
  EXPECT_EQ(plattform.wach.gehalten, 0);
  // Keep-awake is switched back on first, so the final 0 is due to the removed password.
  aufSchleife([&] {
    dienst->setzeWachHalten(true);
    dienst->festesPasswortEntfernen();
  });
  aufSchleife([] {});
  EXPECT_EQ(plattform.wach.gehalten, 0);
  EXPECT_EQ(plattform.bund.werte.count("festesPasswort"), 0u);
  aufSchleife([&] { dienst->festesPasswortEntfernen(); });  // nothing stored: still fine
  const auto l = log();
  EXPECT_NE(l.find("Festes Passwort gesetzt (unbeaufsichtigter Zugriff an)"), std::string::npos);
  EXPECT_NE(l.find("Festes Passwort entfernt"), std::string::npos);
  EXPECT_EQ(l.find("12345678"), std::string::npos);  // never logged
}

TEST_F(DienstAnnahme, SucheAntwortetMitDemPortDesLauschers) {
  auto fund = hostSuchen(dienst->id(), "127.0.0.1", dienst->suchePort(), 3s);
  ASSERT_TRUE(fund);
  EXPECT_EQ(fund->port, dienst->heimnetzPort());
  EXPECT_EQ(fund->name, "Testrechner");
  aufSchleife([&] { dienst->setzeErlauben(false); });
  // With access off the search stays unanswered and runs out after its second.
  EXPECT_FALSE(hostSuchen(dienst->id(), "127.0.0.1", dienst->suchePort(), 1s));
}

TEST_F(DienstAnnahme, RelaisMeldungenUndBelegteId) {
  const auto alteId = dienst->id();
  // Called from the test thread as a relay thread would; the effect is visible only after the loop
  // has caught up.
  dienst->serverZustand(Dienst::ServerZustand::verbunden);
  aufSchleife([] {});
  EXPECT_EQ(dienst->server(), "verbunden");
  dienst->serverZustand(Dienst::ServerZustand::idBelegt);
  aufSchleife([] {});
  // A taken ID changes the ID but not the shown connection state.
  EXPECT_EQ(dienst->server(), "verbunden");
  EXPECT_NE(dienst->id(), alteId);
  // The replacement is computed, not random: the same inputs with 1 as the last argument give the
  // same ID again.
  EXPECT_EQ(dienst->id(), Kennung::idFuer("mac", "ABC", 1));
  dienst->serverZustand(Dienst::ServerZustand::getrennt);
  aufSchleife([] {});
  EXPECT_EQ(dienst->server(), "getrennt");
  const auto l = log();
  EXPECT_NE(l.find("VOK-Server: angemeldet"), std::string::npos);
  EXPECT_NE(l.find("VOK-Server: getrennt"), std::string::npos);
}

TEST_F(DienstAnnahme, ZweiGleichzeitigeHelferEineSitzung) {
  std::optional<std::string> fehler;
  aufSchleife([&] { fehler = dienst->festesPasswortSetzen("geheim123"); });
  ASSERT_FALSE(fehler);
  // Both logins need no question, so their handshakes overlap; only one may
  // get the session and the other is refused without disturbing it.
  std::unique_ptr<HelferSitzung> a, b;
  // Each thread writes only its own session and outcome, and both are read after the joins, so no
  // lock is needed.
  HelferAusgang ea, eb;
  std::thread ta([&] { ea = anmelden(a, "geheim123"); });
  std::thread tb([&] { eb = anmelden(b, "geheim123"); });
  ta.join();
  tb.join();
  const int angenommen = (ea.stand == HelferStand::angenommen) + (eb.stand == HelferStand::angenommen);
  ASSERT_EQ(angenommen, 1) << ea.grund << " / " << eb.grund;
  auto& gewinner = ea.stand == HelferStand::angenommen ? a : b;
  EXPECT_EQ((ea.stand == HelferStand::angenommen ? eb : ea).grund, "belegt");
  HelferKlient k(gewinner->verbindung());
  // A picture and a ping's reply, both after the other helper was turned away, show that the
  // winner's session still works.
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 1; }, 5s));
  k.ping();
  EXPECT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().pongs == 1; }, 5s));
  k.ende();
}

TEST_F(DienstAnnahmeKurzeFrage, UnbeantworteteFrageLaeuftAusUndIhreKarteGeht) {
  antwort.reset();
  std::vector<std::optional<std::string>> karten;
  dienst->beobachten([&](Dienst::Feld f) {
    if (f == Dienst::Feld::anfrage) karten.push_back(dienst->anfrage());
  });
  std::unique_ptr<HelferSitzung> s;
  const auto start = std::chrono::steady_clock::now();
  auto a = anmelden(s, dienst->passwort());
  EXPECT_EQ(a.grund, "nein");
  // The login blocks for the whole question period, so a quicker "nein" would mean something other
  // than the timeout refused it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  // The card list is filled on the loop; this lets the removal notice arrive before the list is
  // compared.
  aufSchleife([] {});
  EXPECT_EQ(karten, (std::vector<std::optional<std::string>>{"Ben", std::nullopt}));
  EXPECT_FALSE(dienst->anfrage());
  EXPECT_NE(log().find("Anfrage abgelehnt"), std::string::npos);
}

TEST_F(DienstAnnahme, OhneFreigabeErklaertEinChatDenGrundInDerSprache) {
  plattform.bildschirm = false;
  for (const auto& [sprache, text] : std::vector<std::pair<std::string, std::string>>{
           {"de",
            "Am Mac fehlt noch die Freigabe für die Bildschirmaufnahme. Bitte dort in VOK Remote auf "
            "\"Freigeben\" "
            "klicken."},
           {"en",
            "Screen recording permission is still missing on the Mac. Please click \"Grant\" in VOK Remote "
            "there."}}) {
    // The copy `s` is needed because a structured binding cannot be captured by reference in C++17
    // lambdas.
    aufSchleife([&, s = sprache] { dienst->setzeSprache(s); });
    auto s = HelferSitzung::verbinden("127.0.0.1", dienst->heimnetzPort());
    ASSERT_TRUE(s);
    HelferZugang z;
    z.passwort = dienst->passwort();
    auto a = s->anmelden(z);
    EXPECT_EQ(a.grund, "nein");
    // Fatal on purpose, since the next line reads the first entry.
    ASSERT_EQ(a.chats.size(), 1u);
    EXPECT_EQ(a.chats[0], text);
  }
}
