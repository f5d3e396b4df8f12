// The setup tour and the permission guides in the real window: when the tour
// opens by itself, where it starts, how it moves on, and what the guides offer.

#include "Fenster.h"
#include "app/Einstellungen.h"

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

class Tour : public Fenster {
 protected:
  void vorStart(Dienst::Umgebung& u) override {
    u.speicher->setzen("tourGesehen", tourGesehen);
    plattform.bildschirm = bildschirm;
    plattform.steuerung = steuerung;
  }
  bool offen() { return sichtbar(finde(haupt(), "tourSchritt")); }
  QString schritt() { return text(finde(haupt(), "tourSchritt")); }
  // The visible item of that name (the tour and the guide share some).
  QQuickItem* sichtbares(const QString& name) {
    for (auto* i : alle(haupt(), name))
      if (sichtbar(i)) return i;
    return nullptr;
  }
  int sichtbareSchritte() {
    int n = 0;
    for (auto* i : alle(haupt(), "schritt")) n += sichtbar(i) ? 1 : 0;
    return n;
  }
  void neuesFenster() {
    oberflaeche.reset();
    oberflaeche = std::make_unique<Oberflaeche>(dienst, Oberflaeche::Optionen{nullptr, false});
    ASSERT_NE(haupt(), nullptr);
    oberflaeche->zeigen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(haupt()));
  }

  bool tourGesehen = false;
  bool bildschirm = true;
  bool steuerung = true;
};

class TourGesehen : public Tour {
 protected:
  void vorStart(Dienst::Umgebung& u) override {
    tourGesehen = true;
    Tour::vorStart(u);
  }
};

class TourOhneFreigaben : public Tour {
 protected:
  void vorStart(Dienst::Umgebung& u) override {
    bildschirm = false;
    steuerung = false;
    Tour::vorStart(u);
  }
};

}  // namespace

TEST_F(Tour, OeffnetBeimErstenStartUndNichtMehrNachDemFertigwerden) {
  // Not at once: 0.6 seconds after the window shows.
  EXPECT_FALSE(offen());
  ASSERT_TRUE(warteBis([&] { return offen(); }, 3s));
  // Both permissions hold: the last step, the welcome.
  EXPECT_EQ(schritt(), "Schritt 3 von 3");
  EXPECT_EQ(text(sichtbares("tourTitel")), "Bereit für deinen Helfer");
  EXPECT_EQ(text(finde(haupt(), "tourWeiter")), "Fertig");
  EXPECT_TRUE(sichtbar(finde(haupt(), "tourZurueck")));
  klicke("tourWeiter");
  ASSERT_TRUE(warteBis([&] { return !offen(); }));
  EXPECT_EQ(dienst->speicher().wahrheit("tourGesehen"), std::optional<bool>(true));
  EXPECT_EQ(neustarts, 0);

  // The next window (the next start) shows no tour.
  neuesFenster();
  QTest::qWait(1500);
  EXPECT_FALSE(offen());

  // A permission lost: the tour opens again when the window is shown.
  plattform.steuerung = false;
  ASSERT_TRUE(warteBis([&] { return !dienst->steuerungFrei(); }, 3s));
  neuesFenster();
  ASSERT_TRUE(warteBis([&] { return offen(); }, 3s));
  EXPECT_EQ(schritt(), "Schritt 2 von 3");
  EXPECT_EQ(text(sichtbares("tourTitel")), "Bedienungshilfen erlauben");
}

TEST_F(TourGesehen, EinrichtungOeffnetSieEscapeSchliesst) {
  QTest::qWait(1200);
  ASSERT_FALSE(offen());
  klicke("einrichtung");
  ASSERT_TRUE(warteBis([&] { return offen(); }));
  EXPECT_EQ(schritt(), "Schritt 3 von 3");
  QTest::keyClick(haupt(), Qt::Key_Escape);
  EXPECT_TRUE(warteBis([&] { return !offen(); }));
  EXPECT_FALSE(haupt()->property("tour").toBool());
}

TEST_F(TourOhneFreigaben, SchritteFolgenDenFreigaben) {
  ASSERT_TRUE(warteBis([&] { return offen(); }, 3s));
  EXPECT_EQ(schritt(), "Schritt 1 von 3");
  EXPECT_EQ(text(sichtbares("tourTitel")), "Bildschirmaufnahme erlauben");
  EXPECT_EQ(sichtbareSchritte(), 4);
  EXPECT_FALSE(sichtbar(finde(haupt(), "tourZurueck")));
  EXPECT_FALSE(sichtbar(sichtbares("tourErteilt")));

  // Return moves on, Back goes back.
  QTest::keyClick(haupt(), Qt::Key_Return);
  ASSERT_TRUE(warteBis([&] { return schritt() == "Schritt 2 von 3"; }));
  EXPECT_EQ(sichtbareSchritte(), 3);
  klicke("tourZurueck");
  ASSERT_TRUE(warteBis([&] { return schritt() == "Schritt 1 von 3"; }));

  // The screen granted on step 1: a second after the poll sees it, step 2.
  plattform.bildschirm = true;
  ASSERT_TRUE(warteBis([&] { return dienst->bildschirmFrei(); }, 3s));
  EXPECT_TRUE(warteBis([&] { return sichtbar(sichtbares("tourErteilt")); }));
  EXPECT_EQ(schritt(), "Schritt 1 von 3");
  ASSERT_TRUE(warteBis([&] { return schritt() == "Schritt 2 von 3"; }, 3s));
  EXPECT_EQ(text(sichtbares("tourTitel")), "Bedienungshilfen erlauben");

  // Input granted on step 2: on to the last step.
  plattform.steuerung = true;
  ASSERT_TRUE(warteBis([&] { return schritt() == "Schritt 3 von 3"; }, 4s));
  for (const char* art : {"tourStand_bildschirm", "tourStand_steuerung"})
    EXPECT_TRUE(sichtbar(finde(haupt(), art))) << art;

  // "Later" finishes the tour too.
  klicke("tourSpaeter");
  ASSERT_TRUE(warteBis([&] { return !offen(); }));
  EXPECT_EQ(dienst->speicher().wahrheit("tourGesehen"), std::optional<bool>(true));
}

TEST_F(TourGesehen, AnleitungenJeFreigabe) {
  const auto anleitungOffen = [&] { return sichtbar(finde(haupt(), "anleitungTitel")); };
  QTest::qWait(1200);

  klicke("einrichten_bildschirm");
  ASSERT_TRUE(warteBis(anleitungOffen));
  EXPECT_EQ(haupt()->property("anleitung").toString(), "bildschirm");
  EXPECT_EQ(text(finde(haupt(), "anleitungTitel")), "Bildschirmaufnahme erlauben");
  EXPECT_EQ(sichtbareSchritte(), 4);
  EXPECT_TRUE(sichtbar(finde(haupt(), "anleitungErteilt")));
  EXPECT_TRUE(sichtbar(finde(haupt(), "anleitungNeustart")));
  // X11 remembers no entry and has no settings page.
  EXPECT_FALSE(sichtbar(sichtbares("eintragZuruecksetzen")));
  EXPECT_FALSE(sichtbar(sichtbares("programmZeigen")));
  EXPECT_EQ(text(sichtbares("einstellungenOeffnen")), "Erneut prüfen");
  klicke("anleitungNeustart");
  EXPECT_TRUE(warteBis([&] { return neustarts == 1; }));
  QTest::keyClick(haupt(), Qt::Key_Escape);
  ASSERT_TRUE(warteBis([&] { return !anleitungOffen(); }));
  EXPECT_EQ(haupt()->property("anleitung").toString(), "");

  plattform.steuerung = false;
  ASSERT_TRUE(warteBis([&] { return !dienst->steuerungFrei(); }, 3s));
  klicke("einrichten_steuerung");
  ASSERT_TRUE(warteBis(anleitungOffen));
  EXPECT_EQ(text(finde(haupt(), "anleitungTitel")), "Bedienungshilfen erlauben");
  EXPECT_EQ(sichtbareSchritte(), 3);
  EXPECT_FALSE(sichtbar(finde(haupt(), "anleitungErteilt")));
  EXPECT_FALSE(sichtbar(finde(haupt(), "anleitungNeustart")));
  // "Check again" asks the platform once more.
  plattform.anfragen.clear();
  klicken(haupt(), sichtbares("einstellungenOeffnen"));
  EXPECT_EQ(plattform.anfragen, std::vector<FreigabeArt>{FreigabeArt::steuerung});
  // The check mark appears by itself once the poll sees the grant.
  plattform.steuerung = true;
  EXPECT_TRUE(warteBis([&] { return sichtbar(finde(haupt(), "anleitungErteilt")); }, 3s));
  klicke("anleitungSchliessen");
  EXPECT_TRUE(warteBis([&] { return !anleitungOffen(); }));
}

// Where the desktop asks in a dialog of its own (Wayland's portal) the guides
// say so, and their first button opens that dialog.
class AnleitungMitDialog : public TourGesehen {
 protected:
  void vorStart(Dienst::Umgebung& u) override {
    plattform.wege.dialog = true;
    steuerung = false;
    TourGesehen::vorStart(u);
  }
};

TEST_F(AnleitungMitDialog, ErsterKnopfOeffnetDenDialogDesDesktops) {
  const auto anleitungOffen = [&] { return sichtbar(finde(haupt(), "anleitungTitel")); };
  QTest::qWait(1200);
  if (offen()) klicke("tourSpaeter");
  klicke("einrichten_steuerung");
  ASSERT_TRUE(warteBis(anleitungOffen));
  EXPECT_EQ(sichtbareSchritte(), 3);
  EXPECT_EQ(text(sichtbares("einstellungenOeffnen")), "Freigabe anfragen");
  bool nenntSchalter = false;
  for (auto* i : alle(haupt(), "schritt"))
    nenntSchalter = nenntSchalter || (sichtbar(i) && text(i).contains("„Fernsteuerung erlauben“"));
  EXPECT_TRUE(nenntSchalter);
  plattform.anfragen.clear();
  klicken(haupt(), sichtbares("einstellungenOeffnen"));
  EXPECT_EQ(plattform.anfragen, std::vector<FreigabeArt>{FreigabeArt::steuerung});
}
