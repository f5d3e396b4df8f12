/*
 * Tests how the service object starts from stored settings, keeps them up to date and collects
 * chat lines and file transfers. The tests put values into the stores or the fake platform, build
 * the service on them, and compare what it returns with what a newly opened store holds. Received
 * chat lines and transfer reports take effect on the main loop, so a test runs the loop before it
 * looks at the lists.
 */
#include "app/Dienst.h"

#include <gtest/gtest.h>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Sprache.h"
#include "plattform/EigeneHauptschleife.h"

using namespace vok;

namespace {

class DienstTest : public ::testing::Test {
 protected:
  std::shared_ptr<Einstellungen> speicher() { return Einstellungen::oeffnen(ordner.pfad(), "neu"); }
  std::shared_ptr<Einstellungen> alte() { return Einstellungen::oeffnen(ordner.pfad(), "alt"); }

  // The old settings are passed as a function, which gives null when no file for alt exists, so a
  // test decides by writing through alte() whether there is something to take over.
  std::shared_ptr<Dienst> erstellen() {
    auto pfad = ordner.pfad();
    return Dienst::erstellen(Dienst::Umgebung{
        schleife, plattform, speicher(), [pfad] { return Einstellungen::vorhandeneOeffnen(pfad, "alt"); },
        std::uint16_t{0}, std::uint16_t{0}});
  }

  // Runs what is queued on the loop so far.
  void abarbeiten() {
    // The end request queues behind what was posted earlier, so that work is done before laufen()
    // returns.
    schleife.posten([this] { schleife.beenden(); });
    schleife.laufen();
  }

  TempOrdner ordner;
  EigeneHauptschleife schleife;
  FalschePlattform plattform;
};

}  // namespace

TEST_F(DienstTest, ErsterStartOhneAlteEinstellungen) {
  auto d = erstellen();
  auto s = speicher();
  EXPECT_EQ(s->wahrheit("alteUebernommen"), true);
  EXPECT_EQ(s->text("passwort"), d->passwort());
  EXPECT_EQ(d->passwort().size(), 6u);
  EXPECT_EQ(d->id(), "962872145");
  EXPECT_TRUE(d->erlauben());
  EXPECT_EQ(s->wahrheit("erlauben"), true);
  EXPECT_TRUE(d->wachHalten());
  EXPECT_EQ(d->design(), "vok");
  EXPECT_EQ(d->sprache(), "de");
  EXPECT_EQ(d->server(), "verbinde");
  EXPECT_EQ(Dienst::gemeinsam(), d);
}

TEST_F(DienstTest, AlteEinstellungenWerdenEinmalUebernommen) {
  auto alt = alte();
  alt->setzen("passwort", "altpw2");
  alt->setzen("idVersuch", 2);
  alt->setzen("erlauben", false);
  alt->setzen("design", "nacht");
  alt->setzen("sprache", "en");
  alt->setzen("server", "relay.example:47820");
  alt->setzen("ersatzKennung", "0123456789ABCDEF0123456789ABCDEF");
  alt->setzen("tourGesehen", true);
  alt->setzen("fremd", "bleibt");

  auto d = erstellen();
  auto s = speicher();
  EXPECT_EQ(s->text("passwort"), "altpw2");
  EXPECT_EQ(s->ganzzahl("idVersuch"), 2);
  EXPECT_EQ(s->text("design"), "nacht");
  EXPECT_EQ(s->text("sprache"), "en");
  EXPECT_EQ(s->text("server"), "relay.example:47820");
  EXPECT_EQ(s->text("ersatzKennung"), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(s->wahrheit("tourGesehen"), true);
  EXPECT_FALSE(s->wert("fremd"));
  EXPECT_EQ(d->passwort(), "altpw2");
  EXPECT_FALSE(d->erlauben());
  EXPECT_EQ(d->id(), Kennung::idFuer("mac", "ABC", 2));

  // Once the takeover is done, later changes in the old store no longer count: the second service
  // still finds altpw2 and 2, not anders and 9.
  alt->setzen("passwort", "anders");
  alt->setzen("idVersuch", 9);
  d.reset();
  auto d2 = erstellen();
  EXPECT_EQ(speicher()->text("passwort"), "altpw2");
  EXPECT_EQ(speicher()->ganzzahl("idVersuch"), 2);
}

TEST_F(DienstTest, VorhandenesPasswortVerhindertUebernahme) {
  speicher()->setzen("passwort", "meins2");
  alte()->setzen("passwort", "altpw2");
  alte()->setzen("design", "nacht");
  // A password in the new store blocks the whole takeover, so even design, which the new store
  // lacks, is not copied. The mark is set all the same.
  auto d = erstellen();
  auto s = speicher();
  EXPECT_EQ(s->wahrheit("alteUebernommen"), true);
  EXPECT_EQ(s->text("passwort"), "meins2");
  EXPECT_FALSE(s->wert("design"));
}

TEST_F(DienstTest, FalscheTypenGeltenAlsFehlend) {
  auto s = speicher();
  // Text where a truth value belongs and a number where text belongs are not converted; the
  // service falls back to its defaults, true and vok.
  s->setzen("wachHalten", "nein");
  s->setzen("erlauben", "nein");
  s->setzen("design", 3);
  auto d = erstellen();
  EXPECT_TRUE(d->wachHalten());
  EXPECT_TRUE(d->erlauben());
  EXPECT_EQ(d->design(), "vok");
}

// The stored language wins over the system's, and en_GB.UTF-8 is reduced to en. The service also
// sets the process-wide language.
TEST_F(DienstTest, SpracheAusEinstellungOderSystem) {
  plattform.sprachen = {"en_GB.UTF-8"};
  EXPECT_EQ(erstellen()->sprache(), "en");
  EXPECT_EQ(Sprache::aktuell(), "en");
  speicher()->setzen("sprache", "de");
  EXPECT_EQ(erstellen()->sprache(), "de");
  EXPECT_EQ(Sprache::aktuell(), "de");
}

TEST_F(DienstTest, AenderungenWerdenGespeichertUndGemeldet) {
  auto d = erstellen();
  std::vector<Dienst::Feld> gemeldet;
  d->beobachten([&](Dienst::Feld f) { gemeldet.push_back(f); });
  d->setzeErlauben(false);
  d->setzeDesign("wald");
  d->setzeSprache("en");
  d->setzeWachHalten(false);
  auto altesPasswort = d->passwort();
  d->passwortErneuern();
  auto s = speicher();
  EXPECT_EQ(s->wahrheit("erlauben"), false);
  EXPECT_EQ(s->text("design"), "wald");
  EXPECT_EQ(s->text("sprache"), "en");
  EXPECT_EQ(Sprache::aktuell(), "en");
  EXPECT_EQ(s->wahrheit("wachHalten"), false);
  EXPECT_EQ(s->text("passwort"), d->passwort());
  EXPECT_EQ(gemeldet,
            (std::vector<Dienst::Feld>{Dienst::Feld::erlauben, Dienst::Feld::design, Dienst::Feld::sprache,
                                       Dienst::Feld::wachHalten, Dienst::Feld::passwort}));
  // The language is shared by the whole process and would carry over into later tests.
  Sprache::setzeAktuell("de");
}

TEST_F(DienstTest, FreigabenWerdenNurBeiAenderungGemeldet) {
  plattform.bildschirm = false;
  auto d = erstellen();
  EXPECT_FALSE(d->bildschirmFrei());
  int meldungen = 0;
  d->beobachten([&](Dienst::Feld f) { meldungen += f == Dienst::Feld::bildschirmFrei ? 1 : 0; });
  // Still refused as at creation, so nothing is reported; of the two checks after the grant, just
  // the first sees a change.
  d->freigabenPruefen();
  EXPECT_EQ(meldungen, 0);
  plattform.bildschirm = true;
  d->freigabenPruefen();
  d->freigabenPruefen();
  EXPECT_EQ(meldungen, 1);
  EXPECT_TRUE(d->bildschirmFrei());
}

TEST_F(DienstTest, StartenPrueftFreigabenJedeSekunde) {
  plattform.steuerung = false;
  auto d = erstellen();
  d->starten();
  // The loop ends only through this report. No check is called by hand, so the one started by
  // starten() has to notice the grant.
  d->beobachten([&](Dienst::Feld f) {
    if (f == Dienst::Feld::steuerungFrei) schleife.beenden();
  });
  plattform.steuerung = true;
  schleife.laufen();
  EXPECT_TRUE(d->steuerungFrei());
}

TEST_F(DienstTest, ChatVomHelferKommtUeberDieSchleife) {
  auto d = erstellen();
  d->chatEmpfangen("Hallo");
  EXPECT_TRUE(d->chat().empty());
  abarbeiten();
  ASSERT_EQ(d->chat().size(), 1u);
  EXPECT_TRUE(d->chat()[0].vonHelfer);
  EXPECT_EQ(d->chat()[0].text, "Hallo");
}

TEST_F(DienstTest, UebertragungenNachListenregel) {
  auto d = erstellen();
  auto eintrag = [](int nr, const char* zustand) {
    Uebertragung u;
    u.id = "ein-" + std::to_string(nr);
    u.nr = nr;
    u.zustand = zustand;
    return u;
  };
  // Seven running: the eighth removes nothing.
  for (int i = 1; i <= 8; ++i) d->uebertragung(eintrag(i, "laeuft"));
  std::size_t zwischendurch = 0;
  // Queued between the two groups of calls, so it sees the list after the eight additions and
  // before the first one finishes.
  schleife.posten([&] { zwischendurch = d->uebertragungen().size(); });
  // Finished ones go once more than six are listed; running ones stay.
  for (int i = 1; i <= 6; ++i) d->fortschritt("ein-" + std::to_string(i), -1, "fertig");
  d->fortschritt("ein-7", 700, std::nullopt);
  // No entry has this ID, and the report must not create one.
  d->fortschritt("ein-99", 5, "fehler");
  d->uebertragung(eintrag(9, "laeuft"));
  abarbeiten();
  EXPECT_EQ(zwischendurch, 8u);
  // Six of the nine are finished and gone, which leaves 7, 8 and 9.
  ASSERT_EQ(d->uebertragungen().size(), 3u);
  EXPECT_EQ(d->uebertragungen()[0].id, "ein-7");
  EXPECT_EQ(d->uebertragungen()[0].fertig, 700);
  EXPECT_EQ(d->uebertragungen()[0].zustand, "laeuft");
  EXPECT_EQ(d->uebertragungen()[2].id, "ein-9");
}

TEST_F(DienstTest, SpaeterFortschrittUndWiederholteIds) {
  auto d = erstellen();
  Uebertragung u;
  u.id = "aus-1";
  u.groesse = 100;
  d->uebertragung(u);
  d->fortschritt("aus-1", 100, "fertig");
  // A progress report that was on its way when the file ended.
  d->fortschritt("aus-1", 40, std::nullopt);
  // Once an entry is finished, neither a lower amount nor an error changes it, so it keeps 100 and
  // fertig.
  d->fortschritt("aus-1", -1, "fehler");
  // The next session numbers from 1 again: its entry is the one that moves.
  d->uebertragung(u);
  d->fortschritt("aus-1", 10, std::nullopt);
  // The amount -1 leaves the 10 reached so far in place, and just the state changes.
  d->fortschritt("aus-1", -1, "abgebrochen");
  abarbeiten();
  ASSERT_EQ(d->uebertragungen().size(), 2u);
  EXPECT_EQ(d->uebertragungen()[0].fertig, 100);
  EXPECT_EQ(d->uebertragungen()[0].zustand, "fertig");
  EXPECT_EQ(d->uebertragungen()[1].fertig, 10);
  EXPECT_EQ(d->uebertragungen()[1].zustand, "abgebrochen");
}

TEST_F(DienstTest, ChatIstInBytesBegrenzt) {
  auto d = erstellen();
  const std::string lang(Dienst::maxChatZeile + 10, 'x');
  // Each line is cut, and the oldest go once the bytes pass the limit.
  for (std::size_t i = 0; i < Dienst::maxChatBytes / Dienst::maxChatZeile + 5; ++i) d->chatEmpfangen(lang);
  // A cut never splits a character.
  d->chatEmpfangen(std::string(Dienst::maxChatZeile - 1, 'y') + "ä");
  abarbeiten();
  std::size_t bytes = 0;
  for (const auto& z : d->chat()) bytes += z.text.size();
  EXPECT_LE(bytes, Dienst::maxChatBytes);
  EXPECT_EQ(d->chat().front().text.size(), Dienst::maxChatZeile);
  // The ä takes two bytes, which makes the line one byte too long; cutting inside it would leave
  // broken UTF-8, so the whole character goes.
  EXPECT_EQ(d->chat().back().text, std::string(Dienst::maxChatZeile - 1, 'y'));
  // Six more lines were sent than fit, so the six oldest are gone.
  EXPECT_EQ(d->chat().size(), Dienst::maxChatBytes / Dienst::maxChatZeile);
}

TEST_F(DienstTest, ChatOhneSitzungOderTextBleibtWeg) {
  auto d = erstellen();
  d->chatSenden("Hallo");
  d->chatSenden(" \t\r\n ");
  EXPECT_TRUE(d->chat().empty());
}
