// Renders the real window into PNG files for review without a desktop:
// German and English, three themes (dark, light, high contrast), idle, with
// a request and during a session with chat and two transfers, plus a notice;
// in the dark theme also the settings cards in use (fixed password, cloud
// linked with the stand-in cloud, a backup written), both permission guides,
// each step of the setup tour and the notice of a missing XTEST.
//
// Usage: vok_fensterbilder ORDNER (runs its own Xvfb and session bus).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <filesystem>

#include "ErsatzCloud.h"
#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "Xvfb.h"
#include "app/Dienst.h"
#include "app/Einstellungen.h"
#include "cloud/CloudModul.h"
#include "oberflaeche/DienstAdapter.h"
#include "oberflaeche/Hinweis.h"
#include "oberflaeche/Oberflaeche.h"
#include "oberflaeche/QtHauptschleife.h"
#include "sicherung/Sicherung.h"

#ifndef VOK_HELFER
#error "VOK_HELFER names the helper program"
#endif

using namespace vok;

namespace {

bool warteBis(const std::function<bool()>& b, int ms) {
  for (int i = 0; i < ms / 20 && !b(); ++i) QTest::qWait(20);
  return b();
}

bool speichern(QQuickWindow* w, const QString& datei) {
  // Two frames so a card that just appeared is laid out.
  QTest::qWait(250);
  const QImage bild = w->grabWindow();
  const bool ok = !bild.isNull() && bild.save(datei);
  std::printf("%s %s\n", ok ? "geschrieben" : "FEHLER", qPrintable(datei));
  return ok;
}

Uebertragung eintrag(int nr, bool ein, const char* name, std::int64_t groesse, std::int64_t fertig,
                     const char* zustand) {
  Uebertragung u;
  u.id = (ein ? "ein-" : "aus-") + std::to_string(nr);
  u.nr = nr;
  u.name = name;
  u.eingehend = ein;
  u.groesse = groesse;
  u.fertig = fertig;
  u.zustand = zustand;
  if (ein && std::string(zustand) == "fertig") u.ziel = "/tmp/" + u.name;
  return u;
}

// The settings cards in use, the guides, the tour's steps and the XTEST notice.
bool kartenUndTour(Oberflaeche& ui, Dienst& dienst, FalschePlattform& plattform,
                   const std::filesystem::path& tmp, const QString& ordner, const std::string& sprache) {
  QQuickWindow* w = ui.haupt();
  const QString stamm = ordner + "/" + QString::fromStdString(sprache) + "-";
  bool ok = true;

  // Permissions missing: the rows offer their buttons and the restart hint.
  plattform.bildschirm = false;
  plattform.steuerung = false;
  dienst.freigabenPruefen();
  ok = speichern(w, ordner + "/haupt-" + QString::fromStdString(sprache) + "-vok-ohne-freigaben.png") && ok;

  // Each guide, each step of the tour.
  for (const char* art : {"bildschirm", "steuerung"}) {
    w->setProperty("anleitung", QString::fromLatin1(art));
    ok = speichern(w, stamm + "anleitung-" + art + ".png") && ok;
    w->setProperty("anleitung", QString());
  }
  w->setProperty("tour", true);
  QObject* tour = w->findChild<QObject*>(QStringLiteral("tour"));
  ok = tour != nullptr && ok;
  for (int schritt = 0; tour != nullptr && schritt < 3; ++schritt) {
    // The last step with one permission granted and one missing.
    if (schritt == 2) {
      plattform.bildschirm = true;
      dienst.freigabenPruefen();
    }
    tour->setProperty("schritt", schritt);
    ok = speichern(w, stamm + "tour-" + QString::number(schritt + 1) + ".png") && ok;
  }
  w->setProperty("tour", false);

  // A request still refused: the notice says why.
  dienst.steuerungFreigeben();
  warteBis([&] { return ui.hinweis().panel() != nullptr; }, 3000);
  if (auto* p = ui.hinweis().panel()) {
    ok = QTest::qWaitForWindowExposed(p) && ok;
    ok = speichern(p, stamm + "hinweis-xtest.png") && ok;
  }
  ui.hinweis().schliessen();
  plattform.steuerung = true;
  dienst.freigabenPruefen();

  // The cards in use: a fixed password, a linked cloud, a backup written.
  ok = !dienst.festesPasswortSetzen("geheim-123") && ok;
  vok::test::TestCa::gemeinsam().vertrauen();
  vok::test::ErsatzCloud cloud;
  cloud.cloud({{"code", "K-123456"},
               {"schluessel", "modul-geheim"},
               {"kern", {{"basis", cloud.adresse()}, {"instanz", "inst-1"}}}});
  ok = dienst.cloud() && dienst.cloud()->verknuepfen(cloud.adresse(), "K-123456").ok && ok;
  ok = warteBis([&] { return ui.adapter().cloudVerknuepft(); }, 5000) && ok;
  const auto r = Sicherung::exportieren(dienst.speicher(), tmp / "sicherung.zip", "Testrechner");
  emit ui.adapter().sicherungErgebnis(r.ok, QString::fromStdString(r.meldung));
  ok = speichern(w, stamm + "karten.png") && ok;
  return ok;
}

// A started service on the fake platform with settings of its own.
auto dienstStarten(FalschePlattform& plattform, QtHauptschleife& schleife, const TempOrdner& tmp,
                   const std::string& sprache, const std::string& design) {
  auto speicher = Einstellungen::oeffnen(tmp.pfad(), "bilder");
  speicher->setzen("sprache", sprache);
  speicher->setzen("design", design);
  // The tour has its own pictures; the others show the window without it.
  speicher->setzen("tourGesehen", true);
  Dienst::Umgebung umgebung{schleife, plattform, speicher, {}, std::uint16_t{0}, std::uint16_t{0}};
  // A restart button pressed here must not replace this program.
  umgebung.neustart = [](const std::filesystem::path&) {};
  auto dienst = Dienst::erstellen(std::move(umgebung));
  dienst->starten();
  return dienst;
}

bool lauf(const QString& ordner, const std::string& sprache, const std::string& design) {
  TempOrdner tmp;
  FalschePlattform plattform;
  QtHauptschleife schleife;
  auto dienst = dienstStarten(plattform, schleife, tmp, sprache, design);
  bool ok = true;
  {
    Oberflaeche ui(dienst, {});
    ui.zeigen();
    QQuickWindow* w = ui.haupt();
    if (w == nullptr || !QTest::qWaitForWindowExposed(w)) return false;
    const QString stamm = ordner + "/haupt-" + QString::fromStdString(sprache + "-" + design);
    ok = speichern(w, stamm + "-ruhe.png") && ok;

    QProcess helfer;
    helfer.start(
        QStringLiteral(VOK_HELFER),
        {"--name", "Hanna", "--rechner", "Laptop", "--passwort", QString::fromStdString(dienst->passwort()),
         QStringLiteral("127.0.0.1:%1").arg(dienst->heimnetzPort()), "--sitzung", "20", "--chat",
         sprache == "de" ? "Hallo! Ich sehe deinen Bildschirm jetzt. Klick bitte einmal auf das Menü oben."
                         : "Hello! I can see your screen now. Please click the menu at the top once."});
    ok = warteBis([&] { return dienst->anfrage().has_value(); }, 15000) && ok;
    ok = speichern(w, stamm + "-anfrage.png") && ok;
    QTest::keyClick(w, Qt::Key_Return);
    ok = warteBis([&] { return dienst->sitzungName().has_value(); }, 10000) && ok;
    warteBis([&] { return !dienst->chat().empty(); }, 5000);
    dienst->chatSenden(sprache == "de" ? "Ja, mache ich." : "Sure, will do.");
    dienst->uebertragung(eintrag(1, true, "Rechnung März 2026.pdf", 2'400'000, 2'400'000, "fertig"));
    dienst->uebertragung(eintrag(2, false, "Fotos vom Ausflug mit einem sehr langen Namen.zip", 48'000'000,
                                 17'500'000, "laeuft"));
    ok = speichern(w, stamm + "-sitzung.png") && ok;
    if (design == "vok") {
      // "Send file…" with the dialog Qt shows where the desktop has none of its own.
      ui.adapter().dateiWaehlen();
      warteBis([&] { return ui.adapter().dateiDialog() != nullptr; }, 3000);
      if (auto* d = qobject_cast<QWidget*>(ui.adapter().dateiDialog())) {
        ok = QTest::qWaitForWindowExposed(d) && ok;
        QTest::qWait(250);
        const QString datei = stamm + "-dateidialog.png";
        const bool gut = d->grab().save(datei);
        std::printf("%s %s\n", gut ? "geschrieben" : "FEHLER", qPrintable(datei));
        ok = gut && ok;
        d->close();
        warteBis([&] { return ui.adapter().dateiDialog() == nullptr; }, 3000);
      } else {
        ok = false;
      }
    }

    ui.hinweis().zeigen(
        sprache == "de" ? "Nur schwarzes Bild" : "Black picture only",
        sprache == "de" ? "Die Bildschirmaufnahme liefert nur ein schwarzes Bild. Meist hilft ein "
                          "Neustart von VOK Remote macOS Client."
                        : "Screen recording only delivers a black picture. Restarting VOK Remote "
                          "macOS Client usually helps.",
        "rectangle.slash", {HinweisKnopf{sprache == "de" ? "Neu starten" : "Restart", "", true, {}}});
    warteBis([&] { return ui.hinweis().panel() != nullptr; }, 3000);
    if (auto* p = ui.hinweis().panel()) {
      ok = QTest::qWaitForWindowExposed(p) && ok;
      ok = speichern(p, ordner + "/hinweis-" + QString::fromStdString(sprache + "-" + design) + ".png") && ok;
    }
    dienst->sitzungBeenden();
    helfer.waitForFinished(10000);
    ui.hinweis().schliessen();

    if (design == "vok") ok = kartenUndTour(ui, *dienst, plattform, tmp.pfad(), ordner, sprache) && ok;
  }
  dienst->anhalten();
  return ok;
}

}  // namespace

// Where the desktop asks in a dialog of its own (Wayland's portal): the
// window without permissions and both guides.
bool dialogAnleitungen(const QString& ordner, const std::string& sprache) {
  TempOrdner tmp;
  FalschePlattform plattform;
  plattform.wege.dialog = true;
  plattform.bildschirm = false;
  plattform.steuerung = false;
  QtHauptschleife schleife;
  auto dienst = dienstStarten(plattform, schleife, tmp, sprache, "vok");
  bool ok = true;
  {
    Oberflaeche ui(dienst, {});
    ui.zeigen();
    QQuickWindow* w = ui.haupt();
    if (w == nullptr || !QTest::qWaitForWindowExposed(w)) return false;
    dienst->freigabenPruefen();
    // With permissions missing the tour opens by itself after a moment.
    QTest::qWait(800);
    w->setProperty("tour", false);
    const QString stamm = ordner + "/" + QString::fromStdString(sprache) + "-wayland-";
    ok = speichern(w, stamm + "ohne-freigaben.png") && ok;
    for (const char* art : {"bildschirm", "steuerung"}) {
      w->setProperty("anleitung", QString::fromLatin1(art));
      ok = speichern(w, stamm + "anleitung-" + art + ".png") && ok;
      w->setProperty("anleitung", QString());
    }
  }
  dienst->anhalten();
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Aufruf: vok_fensterbilder ORDNER\n", stderr);
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  vok::test::Xvfb x(std::string("1280x900x24"));
  if (!x.ok()) return 1;
  ::setenv("DISPLAY", x.name(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QString ordner = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  bool ok = true;
  for (const char* sprache : {"de", "en"})
    for (const char* design : {"vok", "hell", "kontrast"}) ok = lauf(ordner, sprache, design) && ok;
  for (const char* sprache : {"de", "en"}) ok = dialogAnleitungen(ordner, sprache) && ok;
  return ok ? 0 : 1;
}
