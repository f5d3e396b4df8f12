// Renders the real window into PNG files for review without a desktop:
// German and English, three themes (dark, light, high contrast), idle, with
// a request and during a session with chat and two transfers, plus a notice.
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
#include <cstdio>
#include <filesystem>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "XServer.h"
#include "app/Dienst.h"
#include "app/Einstellungen.h"
#include "oberflaeche/Hinweis.h"
#include "oberflaeche/Oberflaeche.h"
#include "oberflaeche/QtHauptschleife.h"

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

bool lauf(const QString& ordner, const std::string& sprache, const std::string& design) {
  TempOrdner tmp;
  FalschePlattform plattform;
  QtHauptschleife schleife;
  auto speicher = Einstellungen::oeffnen(tmp.pfad(), "bilder");
  speicher->setzen("sprache", sprache);
  speicher->setzen("design", design);
  auto dienst = Dienst::erstellen(
      Dienst::Umgebung{schleife, plattform, speicher, {}, std::uint16_t{0}, std::uint16_t{0}});
  dienst->starten();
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

    // Permissions missing: the rows offer their buttons and the restart hint.
    if (design == "vok") {
      plattform.bildschirm = false;
      plattform.steuerung = false;
      dienst->freigabenPruefen();
      ok = speichern(w, stamm + "-ohne-freigaben.png") && ok;
    }
  }
  dienst->anhalten();
  return ok;
}

}  // namespace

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
  return ok ? 0 : 1;
}
