/*
 * Drives the real window for the tests: it starts a service on the test's platform and settings,
 * shows the window, then finds items by object name and sends them mouse and key events. Waiting
 * runs the Qt event loop on the test's own thread, so the window keeps working between checks.
 * Setup builds loop, service and window in that order, and teardown undoes it backwards.
 */
#include "Fenster.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QQmlProperty>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Xvfb.h"
#include "app/Einstellungen.h"

namespace vok::test {

bool warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds zeit) {
  const auto ende = std::chrono::steady_clock::now() + zeit;
  while (!bedingung()) {
    // Asked once more at the deadline, so a condition that came true at the last moment still
    // counts.
    if (std::chrono::steady_clock::now() >= ende) return bedingung();
    QTest::qWait(10);
  }
  return true;
}

namespace {
void sammeln(QQuickItem* item, const QString& name, QList<QQuickItem*>& gefunden) {
  if (item == nullptr) return;
  if (item->objectName() == name) gefunden.append(item);
  // Walks the visual children, parent before child, so the first hit is the earliest in that
  // order. Hidden items are collected too.
  for (QQuickItem* kind : item->childItems()) sammeln(kind, name, gefunden);
}
}  // namespace

QList<QQuickItem*> alle(QQuickWindow* fenster, const QString& name) {
  QList<QQuickItem*> gefunden;
  if (fenster != nullptr) sammeln(fenster->contentItem(), name, gefunden);
  return gefunden;
}

QQuickItem* finde(QQuickWindow* fenster, const QString& name) {
  auto l = alle(fenster, name);
  return l.isEmpty() ? nullptr : l.front();
}

bool sichtbar(QQuickItem* item) {
  return item != nullptr && item->isVisible();
}

void klicken(QQuickWindow* fenster, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  // A card that just appeared is laid out in the next frames: wait until the
  // item stays where it is.
  QPointF vorher(-1, -1);
  // Two equal positions in a row and a width above zero count as settled. After 50 rounds of 20
  // ms, about a second, it clicks anyway.
  for (int i = 0; i < 50; ++i) {
    const QPointF jetzt = item->mapToScene(QPointF(0, 0));
    if (jetzt == vorher && item->width() > 0) break;
    vorher = jetzt;
    QTest::qWait(20);
  }
  const QPointF mitte = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(fenster, Qt::LeftButton, Qt::NoModifier, mitte.toPoint());
}

QString text(QQuickItem* item) {
  return item != nullptr ? item->property("text").toString() : QString();
}

void schreiben(QQuickWindow* fenster, const QString& text) {
  for (QChar c : text) QTest::keyClick(fenster, c.toLatin1());
}

void Fenster::SetUp() {
  ::setenv("XDG_DATA_HOME", (ordner.pfad() / "data").c_str(), 1);
  schleife = std::make_unique<QtHauptschleife>();
  auto speicher = Einstellungen::oeffnen(ordner.pfad(), "fenster");
  // German unless a test switches.
  speicher->setzen("sprache", std::string("de"));
  // The tour would open over every test's window; its own tests clear this.
  speicher->setzen("tourGesehen", true);
  Dienst::Umgebung umgebung{*schleife, dienstPlattform(), speicher, {}, std::uint16_t{0}, std::uint16_t{0}};
  // A restart would replace the test process: it is only counted.
  umgebung.neustart = [this](const std::filesystem::path&) { ++neustarts; };
  // Runs after the defaults are set and before the move, so a test can replace any of them, the
  // restart counter included.
  vorStart(umgebung);
  dienst = Dienst::erstellen(std::move(umgebung));
  dienst->starten();
  oberflaeche = std::make_unique<Oberflaeche>(dienst, Oberflaeche::Optionen{updates, false});
  ASSERT_NE(haupt(), nullptr);
  oberflaeche->zeigen();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(haupt()));
}

void Fenster::TearDown() {
  // The window uses the service and the service holds a reference to the loop, so each goes before
  // what it depends on. The service may be null here, because GoogleTest calls TearDown even when
  // SetUp failed early.
  oberflaeche.reset();
  if (dienst) dienst->anhalten();
  dienst.reset();
  schleife.reset();
}

QString Fenster::karte(const QString& name) {
  QQuickItem* k = finde(haupt(), name);
  if (!sichtbar(k)) return {};
  return k->property("titel").toString();
}

void Fenster::klicke(const QString& name) {
  QQuickItem* item = finde(haupt(), name);
  ASSERT_NE(item, nullptr) << name.toStdString();
  klicken(haupt(), item);
}

}  // namespace vok::test
