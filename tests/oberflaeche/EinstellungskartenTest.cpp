// The settings cards with the fake platform: the fixed password's rules and
// messages, keep-awake, the cloud link against the stand-in cloud, and the
// backup through Qt's file dialog.

#include <QFileDialog>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "ErsatzCloud.h"
#include "Fenster.h"
#include "TestCa.h"
#include "app/Einstellungen.h"

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// Colours as 8-bit RGB: QML keeps them as floats.
QRgb farbe(DienstAdapter& a, const char* name) {
  return a.farben().value(QString::fromLatin1(name)).value<QColor>().rgb();
}

QRgb farbeVon(QQuickItem* item) {
  return item != nullptr ? item->property("color").value<QColor>().rgb() : 0;
}

class Einstellungskarten : public Fenster {
 protected:
  // Clicks into the field, empties it and types `text`.
  void tippen(const QString& feld, const QString& text) {
    QQuickItem* f = finde(haupt(), feld);
    ASSERT_NE(f, nullptr) << feld.toStdString();
    klicken(haupt(), f);
    ASSERT_TRUE(warteBis([&] { return f->hasActiveFocus(); }));
    QTest::keyClick(haupt(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(haupt(), Qt::Key_Backspace);
    schreiben(haupt(), text);
  }
  QString status() { return text(finde(haupt(), "festStatus")); }
};

}  // namespace

TEST_F(Einstellungskarten, FestesPasswortRegelnUndMeldungen) {
  EXPECT_EQ(karte("karteUnbeaufsichtigt"), "Unbeaufsichtigter Zugriff");
  EXPECT_EQ(status(), "Kein festes Passwort, jede Verbindung muss hier erlaubt werden.");
  EXPECT_EQ(finde(haupt(), "festesPasswortFeld")->property("placeholderText").toString(),
            "Festes Passwort (mind. 8 Zeichen)");
  EXPECT_FALSE(sichtbar(finde(haupt(), "festEntfernen")));

  // Seven characters inside spaces: refused, nothing stored, the field keeps its text.
  tippen("festesPasswortFeld", "  1234567 ");
  klicke("festSpeichern");
  ASSERT_TRUE(warteBis([&] { return status() == "Mindestens 8 Zeichen."; })) << status().toStdString();
  EXPECT_EQ(farbeVon(finde(haupt(), "festStatus")), farbe(adapter(), "gefahr"));
  EXPECT_EQ(text(finde(haupt(), "festesPasswortFeld")), "  1234567 ");
  EXPECT_FALSE(plattform.bund.lesen("festesPasswort"));
  EXPECT_EQ(dienst->festesPasswort(), "");

  // The keyring refuses: the old state stays.
  plattform.bund.erreichbar = false;
  tippen("festesPasswortFeld", "  12345678 ");
  QTest::keyClick(haupt(), Qt::Key_Return);
  ASSERT_TRUE(warteBis([&] { return status() == "Schlüsselbund nicht erreichbar."; }))
      << status().toStdString();
  EXPECT_EQ(dienst->festesPasswort(), "");
  plattform.bund.erreichbar = true;

  // Eight characters inside spaces: stored trimmed, the field empties.
  klicke("festSpeichern");
  ASSERT_TRUE(warteBis([&] {
    return status() == "Gespeichert. Unbeaufsichtigter Zugriff ist eingeschaltet.";
  })) << status().toStdString();
  EXPECT_EQ(farbeVon(finde(haupt(), "festStatus")), farbe(adapter(), "ok"));
  EXPECT_EQ(plattform.bund.lesen("festesPasswort"), std::optional<std::string>("12345678"));
  EXPECT_EQ(dienst->festesPasswort(), "12345678");
  EXPECT_EQ(text(finde(haupt(), "festesPasswortFeld")), "");
  EXPECT_EQ(finde(haupt(), "festesPasswortFeld")->property("placeholderText").toString(),
            "Neues festes Passwort");
  // Keep-awake follows: remote access on, a fixed password, "wachHalten" on.
  EXPECT_TRUE(warteBis([&] { return dienst->wachAn(); }));

  // Removing: the button goes, the status says so in the ok colour.
  ASSERT_TRUE(warteBis([&] { return sichtbar(finde(haupt(), "festEntfernen")); }));
  klicke("festEntfernen");
  ASSERT_TRUE(warteBis([&] { return status() == "Festes Passwort entfernt."; })) << status().toStdString();
  EXPECT_EQ(farbeVon(finde(haupt(), "festStatus")), farbe(adapter(), "ok"));
  EXPECT_TRUE(warteBis([&] { return !sichtbar(finde(haupt(), "festEntfernen")); }));
  EXPECT_FALSE(plattform.bund.lesen("festesPasswort"));
  EXPECT_TRUE(warteBis([&] { return !dienst->wachAn(); }));
}

TEST_F(Einstellungskarten, WachHaltenUndAutostartSchalter) {
  ASSERT_TRUE(dienst->wachHalten());
  klicke("wachSchalter");
  EXPECT_FALSE(dienst->wachHalten());
  EXPECT_EQ(dienst->speicher().wahrheit("wachHalten"), std::optional<bool>(false));
  klicke("wachSchalter");
  EXPECT_TRUE(dienst->wachHalten());

  // A refused change flips the switch back to what the system reports.
  plattform.start.geht = false;
  klicke("autostartSchalter");
  EXPECT_TRUE(warteBis([&] { return !finde(haupt(), "autostartSchalter")->property("checked").toBool(); }));
  EXPECT_FALSE(plattform.start.aktiv());
  plattform.start.geht = true;
  klicke("autostartSchalter");
  EXPECT_TRUE(plattform.start.aktiv());
  EXPECT_TRUE(finde(haupt(), "autostartSchalter")->property("checked").toBool());
}

class CloudKarte : public Einstellungskarten {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestCa::gemeinsam().ordner.empty());
    TestCa::gemeinsam().vertrauen();
    ASSERT_TRUE(cloud.laeuft());
    Einstellungskarten::SetUp();
  }
  QString meldung() { return text(finde(haupt(), "cloudMeldung")); }
  ErsatzCloud cloud;
};

TEST_F(CloudKarte, VerknuepfenFalscherCodeUndTrennen) {
  EXPECT_EQ(karte("karteCloud"), "VOK Cloud");
  ASSERT_TRUE(sichtbar(finde(haupt(), "cloudNichtVerknuepft")));
  cloud.cloud({{"code", "K-123456"},
               {"schluessel", "modul-geheim"},
               {"kern", {{"basis", cloud.adresse()}, {"instanz", "inst-1"}}}});

  // Without a code the module refuses before asking.
  tippen("cloudAdresse", QString::fromStdString(cloud.adresse()));
  klicke("cloudVerknuepfen");
  ASSERT_TRUE(warteBis([&] { return meldung() == "Bitte Adresse und Kopplungscode eingeben."; }, 10s))
      << meldung().toStdString();

  tippen("cloudCode", "K-000000");
  klicke("cloudVerknuepfen");
  ASSERT_TRUE(warteBis([&] { return meldung() == "Der Kopplungscode ist falsch oder abgelaufen."; }, 10s))
      << meldung().toStdString();
  EXPECT_EQ(farbeVon(finde(haupt(), "cloudMeldung")), farbe(adapter(), "gefahr"));
  EXPECT_TRUE(finde(haupt(), "cloudVerknuepfen")->isEnabled());

  // Return in the code field pairs.
  tippen("cloudCode", "K-123456");
  QTest::keyClick(haupt(), Qt::Key_Return);
  ASSERT_TRUE(warteBis([&] { return meldung() == "Mit der VOK Cloud verknüpft."; }, 10s))
      << meldung().toStdString();
  ASSERT_TRUE(warteBis([&] { return sichtbar(finde(haupt(), "cloudVerknuepft")); }));
  EXPECT_FALSE(sichtbar(finde(haupt(), "cloudNichtVerknuepft")));
  EXPECT_EQ(text(finde(haupt(), "cloudBasis")), QString::fromStdString(cloud.adresse()));
  EXPECT_EQ(plattform.bund.lesen("cloudSchluessel"), std::optional<std::string>("modul-geheim"));
  EXPECT_EQ(text(finde(haupt(), "cloudCode")), "");
  EXPECT_TRUE(warteBis([&] { return text(finde(haupt(), "cloudStatus")) == "Verknüpft."; }));

  // Unlinking ends in the unlinked form even though the cloud now fails.
  cloud.regel("/api/kern/verknuepfen", {{"status", 500}, {"json", {{"fehler", "kaputt"}}}}, "DELETE");
  klicke("cloudTrennen");
  ASSERT_TRUE(warteBis([&] { return meldung() == "Von der VOK Cloud getrennt."; }, 10s))
      << meldung().toStdString();
  EXPECT_TRUE(warteBis([&] { return sichtbar(finde(haupt(), "cloudNichtVerknuepft")); }));
  EXPECT_FALSE(plattform.bund.lesen("cloudSchluessel"));
  EXPECT_FALSE(dienst->speicher().text("cloudBasis"));
}

TEST_F(Einstellungskarten, SicherungExportUndImportUeberDenDateidialog) {
  const auto datei = ordner.pfad() / "meine-sicherung.zip";
  const auto dialogFuellen = [&](const std::filesystem::path& pfad) {
    ASSERT_TRUE(warteBis([&] { return adapter().sicherungDialog() != nullptr; }));
    auto* dialog = qobject_cast<QFileDialog*>(adapter().sicherungDialog());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // A completer popup that shows late would take the Return key.
    name->setCompleter(nullptr);
    name->selectAll();
    QTest::keyClicks(name, QString::fromStdString(pfad.string()));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(warteBis([&] { return adapter().sicherungDialog() == nullptr; }));
  };
  const auto meldung = [&] { return text(finde(haupt(), "sicherungMeldung")); };

  dienst->setzeDesign("ozean");
  klicke("exportieren");
  dialogFuellen(datei);
  ASSERT_TRUE(warteBis([&] { return !meldung().isEmpty(); }));
  EXPECT_EQ(meldung(), "Gesichert: meine-sicherung.zip");
  EXPECT_EQ(farbeVon(finde(haupt(), "sicherungMeldung")), farbe(adapter(), "ok"));
  ASSERT_TRUE(std::filesystem::exists(datei)) << meldung().toStdString();

  // Cancelling the dialog changes nothing.
  dienst->setzeDesign("wald");
  klicke("importieren");
  ASSERT_TRUE(warteBis([&] { return adapter().sicherungDialog() != nullptr; }));
  qobject_cast<QFileDialog*>(adapter().sicherungDialog())->reject();
  ASSERT_TRUE(warteBis([&] { return adapter().sicherungDialog() == nullptr; }));
  QTest::qWait(1500);
  EXPECT_EQ(neustarts, 0);

  // Importing restores the exported settings and restarts once.
  klicke("importieren");
  dialogFuellen(datei);
  EXPECT_TRUE(warteBis([&] { return meldung() == "Importiert. VOK Remote macOS Client startet neu."; }))
      << meldung().toStdString();
  // The restart comes 1.2 seconds later.
  EXPECT_EQ(neustarts, 0);
  ASSERT_TRUE(warteBis([&] { return neustarts == 1; }, 5s));
  EXPECT_EQ(farbeVon(finde(haupt(), "sicherungMeldung")), farbe(adapter(), "ok"));
  EXPECT_EQ(dienst->speicher().text("design"), std::optional<std::string>("ozean"));

  // A file that is no backup: the error in the danger colour, no restart.
  const auto kaputt = ordner.pfad() / "kaputt.zip";
  { std::ofstream(kaputt) << "kein zip"; }
  klicke("importieren");
  dialogFuellen(kaputt);
  ASSERT_TRUE(warteBis([&] {
    return farbeVon(finde(haupt(), "sicherungMeldung")) == farbe(adapter(), "gefahr");
  })) << meldung().toStdString();
  QTest::qWait(1500);
  EXPECT_EQ(neustarts, 1);
}
