// The window's cards follow the service's state; controls reach the service.

#include <QClipboard>
#include <QGuiApplication>

#include "Fenster.h"

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// Builds one transfer record for the list. Number 3 incoming gives the id "ein-3" and the name
// "datei3.txt"; without a target path the file counts as not stored.
Uebertragung eintrag(int nr, bool ein, std::string zustand, std::int64_t groesse, std::int64_t fertig,
                     std::optional<std::string> ziel = std::nullopt) {
  Uebertragung u;
  // The prefix carries the direction, and progress reports later find the entry by this id.
  u.id = (ein ? "ein-" : "aus-") + std::to_string(nr);
  u.nr = nr;
  u.name = "datei" + std::to_string(nr) + ".txt";
  u.eingehend = ein;
  u.groesse = groesse;
  u.fertig = fertig;
  u.zustand = std::move(zustand);
  u.ziel = std::move(ziel);
  return u;
}

class Karten : public Fenster {};

// A stand-in update service with a state the test sets.
class FesteUpdates : public UpdateQuelle {
 public:
  Stand stand() const override { return s; }
  // Holds a single observer; a second registration would replace the first. The returned number is
  // fixed, and signing off ignores it.
  int beobachten(std::function<void()> f) override {
    beobachter = std::move(f);
    return 1;
  }
  void abmelden(int) override { beobachter = nullptr; }
  // Answers at once, within the call, and does not notify the observer itself. It sets only the
  // flag for a newer version; whether the card may show is left as it was.
  void pruefen(std::function<void()> fertig) override {
    ++pruefungen;
    s.neuer = true;
    fertig();
  }
  // Changes the state first and then calls the observer, so a reader woken by it sees the new
  // value. An observer must be registered by then, since calling an empty std::function throws.
  void spaeterSetzen() override {
    s.anzeigen = false;
    beobachter();
  }
  void spaeterLeeren() override {
    s.anzeigen = true;
    beobachter();
  }
  // Each installation fails with this text, which the test then looks for on the card.
  void installieren(std::function<void(std::string)> fertig) override { fertig("Prüfsumme falsch"); }
  Stand s;
  std::function<void()> beobachter;
  int pruefungen = 0;
};

class UpdateKarte : public Fenster {
 protected:
  void SetUp() override {
    // The values are positional, so their order must match the members of Stand.
    quelle.s = {true, true, false, 0, "0.2.0", "Schneller & besser", "updates.example"};
    // Set before the base SetUp runs, so the source and its state are in place when the fixture is
    // built.
    updates = &quelle;
    Fenster::SetUp();
  }
  FesteUpdates quelle;
};

}  // namespace

TEST_F(Karten, RuhezustandZeigtNurDieFestenKarten) {
  EXPECT_EQ(karte("karteHilfe"), "Hilfe bekommen");
  EXPECT_EQ(karte("karteFreigaben"), "Freigaben am Mac");
  EXPECT_EQ(karte("karteEinstellungen"), "Einstellungen");
  EXPECT_EQ(karte("karteAnfrage"), "");
  EXPECT_EQ(karte("karteSitzung"), "");
  EXPECT_EQ(karte("karteDateien"), "");
  EXPECT_EQ(karte("karteUpdate"), "");
  // The window shows the formatted ID, while the service returns the plain one.
  EXPECT_EQ(text(finde(haupt(), "idText")), QString::fromStdString(Kennung::formatiert(dienst->id())));
  EXPECT_EQ(text(finde(haupt(), "passwortText")), QString::fromStdString(dienst->passwort()));
  EXPECT_EQ(text(finde(haupt(), "serverText")), "Nur im Heimnetz");
  dienst->serverZustand(Dienst::ServerZustand::verbunden);
  EXPECT_TRUE(warteBis([&] { return text(finde(haupt(), "serverText")) == "Übers Internet erreichbar"; }));
}

TEST_F(Karten, IdKopierenLegtNeunZiffernAb) {
  klicke("idKopieren");
  const QString id = QString::fromStdString(dienst->id());
  // The clipboard must hold the plain nine digits and not the formatted text from the window.
  ASSERT_EQ(id.size(), 9);
  EXPECT_TRUE(warteBis([&] { return QGuiApplication::clipboard()->text() == id; }))
      << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(Karten, NeuesPasswortErsetztDasAlte) {
  const auto alt = dienst->passwort();
  klicke("neuesPasswort");
  EXPECT_NE(dienst->passwort(), alt);
  EXPECT_EQ(text(finde(haupt(), "passwortText")), QString::fromStdString(dienst->passwort()));
}

TEST_F(Karten, SchalterSchaltetFernzugriff) {
  // The two clicks below only prove anything from a known start: on, then off, then on again.
  ASSERT_TRUE(dienst->erlauben());
  klicke("erlaubenSchalter");
  EXPECT_FALSE(dienst->erlauben());
  klicke("erlaubenSchalter");
  EXPECT_TRUE(dienst->erlauben());
}

TEST_F(Karten, DateienZeigenHoechstensDreiInListenfolge) {
  // The first transfer alone must already bring up the card; the others come after it.
  dienst->uebertragung(eintrag(1, true, "fertig", 1000, 1000, "/tmp/x/datei1.txt"));
  ASSERT_TRUE(warteBis([&] { return !karte("karteDateien").isEmpty(); }));
  dienst->uebertragung(eintrag(2, false, "fertig", 2'500'000, 2'500'000));
  dienst->uebertragung(eintrag(3, true, "laeuft", 4'000'000, 1'000'000));
  dienst->uebertragung(eintrag(4, true, "fertig", 1500, 1500, "/tmp/x/datei4.txt"));
  // The negative size must not reach the text: a cancelled transfer shows its state without any
  // size.
  dienst->uebertragung(eintrag(5, false, "abgebrochen", -5, 0));
  // Five entries were added and three rows remain: the last three, in the order they were added.
  ASSERT_TRUE(warteBis([&] { return alle(haupt(), "dateiName").size() == 3; }));
  QStringList namen, status;
  for (auto* n : alle(haupt(), "dateiName")) namen << text(n);
  for (auto* s : alle(haupt(), "dateiStatus")) status << text(s);
  EXPECT_EQ(namen, (QStringList{"datei3.txt", "datei4.txt", "datei5.txt"}));
  // Sizes count in steps of 1000 with a German decimal comma: 1,000,000 of 4,000,000 bytes gives
  // "1,0 MB / 4,0 MB", and 1500 bytes give "1,5 kB".
  EXPECT_EQ(status, (QStringList{"1,0 MB / 4,0 MB", "Empfangen · 1,5 kB", "Abgebrochen"}));

  // "Show" only for a finished incoming file that was stored.
  QList<bool> zeigen;
  // Row by row: 3 is still running, 4 is finished and has a target path, 5 is outgoing.
  for (auto* z : alle(haupt(), "zeigen")) zeigen << z->isVisible();
  EXPECT_EQ(zeigen, (QList<bool>{false, true, false}));
  // Cancelling is offered only for the transfer that is still running.
  QList<bool> abbrechen;
  for (auto* a : alle(haupt(), "abbrechen")) abbrechen << a->isVisible();
  EXPECT_EQ(abbrechen, (QList<bool>{true, false, false}));

  // Row 0 belongs to "ein-3", which now changes from running to failed.
  dienst->fortschritt("ein-3", -1, "fehler");
  // No entry has this id; the report must not keep the failure above from showing.
  dienst->fortschritt("aus-99", 5, "fertig");
  EXPECT_TRUE(
      warteBis([&] { return text(alle(haupt(), "dateiStatus").value(0)) == "Fehler bei der Übertragung"; }));
}

TEST_F(Karten, SpracheUndDesignWechseln) {
  const QColor dunkel = haupt()->color();
  klicke("sprache_en");
  EXPECT_EQ(dienst->sprache(), "en");
  EXPECT_EQ(karte("karteHilfe"), "Get help");
  EXPECT_EQ(karte("karteEinstellungen"), "Settings");
  EXPECT_EQ(text(finde(haupt(), "idKopieren")), "Copy ID");
  EXPECT_EQ(text(finde(haupt(), "serverText")), "Home network only");

  // The theme through its picker, as a user picks it: open, choose "Light".
  auto* wahl = finde(haupt(), "designWahl");
  ASSERT_NE(wahl, nullptr);
  // This name is the same in both languages, unlike the "Light" and "Hell" entry below.
  EXPECT_EQ(wahl->property("displayText").toString(), "VOK");
  wahl->forceActiveFocus();
  // Two steps down lead from "VOK" to "Light", so the order of the picker's entries matters here.
  QTest::keyClick(haupt(), Qt::Key_Down);
  QTest::keyClick(haupt(), Qt::Key_Down);
  // The service stores a fixed key that does not depend on the window's language.
  EXPECT_TRUE(warteBis([&] { return dienst->design() == "hell"; })) << dienst->design();
  EXPECT_EQ(wahl->property("displayText").toString(), "Light");
  EXPECT_NE(haupt()->color(), dunkel);
  EXPECT_EQ(haupt()->color(), QColor("#eef2f7"));
  klicke("sprache_de");
  // Switching the language relabels the chosen entry and keeps the choice.
  EXPECT_EQ(wahl->property("displayText").toString(), "Hell");
}

TEST_F(Karten, TabErreichtJedenKnopf) {
  QStringList erreicht;
  // Thirty steps leave room for more stops than the nine names below. Only reaching them counts,
  // not their order.
  for (int i = 0; i < 30; ++i) {
    QTest::keyClick(haupt(), Qt::Key_Tab);
    if (auto* f = haupt()->activeFocusItem()) erreicht << f->objectName();
  }
  for (const char* name : {"einrichtung", "idKopieren", "neuesPasswort", "erlaubenSchalter", "designWahl",
                           "sprache_de", "sprache_en", "protokoll", "beenden"})
    EXPECT_TRUE(erreicht.contains(QString::fromLatin1(name)))
        << name << " " << erreicht.join(' ').toStdString();
}

TEST_F(Karten, FensterbefehlMinimiertUndHoltNachVorn) {
  // Both commands enter through the service, and the window follows while events are processed.
  dienst->fensterBefehl("min");
  EXPECT_TRUE(warteBis([&] { return haupt()->windowStates() & Qt::WindowMinimized; }));
  dienst->fensterBefehl("vor");
  EXPECT_TRUE(
      warteBis([&] { return !(haupt()->windowStates() & Qt::WindowMinimized) && haupt()->isVisible(); }));
}

TEST_F(UpdateKarte, ZeigtVersionUndFehler) {
  EXPECT_EQ(karte("karteUpdate"), "Neue Version 0.2.0");
  klicke("jetztAktualisieren");
  EXPECT_TRUE(warteBis([&] { return text(finde(haupt(), "updateFehler")) == "Prüfsumme falsch"; }));
  klicke("spaeter");
  EXPECT_TRUE(warteBis([&] { return karte("karteUpdate").isEmpty(); }));
  // The menu's update command checks and shows the card again.
  adapter().updatePruefen(true);
  EXPECT_EQ(quelle.pruefungen, 1);
  EXPECT_TRUE(warteBis([&] { return !karte("karteUpdate").isEmpty(); }));
}
