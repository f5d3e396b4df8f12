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

#include "XServer.h"
#include "app/Einstellungen.h"

namespace vok::test {

bool warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds zeit) {
  const auto ende = std::chrono::steady_clock::now() + zeit;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() >= ende) return bedingung();
    QTest::qWait(10);
  }
  return true;
}

namespace {
void sammeln(QQuickItem* item, const QString& name, QList<QQuickItem*>& gefunden) {
  if (item == nullptr) return;
  if (item->objectName() == name) gefunden.append(item);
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

void Fenster::SetUp() {
  ::setenv("XDG_DATA_HOME", (ordner.pfad() / "data").c_str(), 1);
  schleife = std::make_unique<QtHauptschleife>();
  auto speicher = Einstellungen::oeffnen(ordner.pfad(), "fenster");
  // German unless a test switches.
  speicher->setzen("sprache", std::string("de"));
  dienst = Dienst::erstellen(
      Dienst::Umgebung{*schleife, plattform, speicher, {}, std::uint16_t{0}, std::uint16_t{0}});
  dienst->starten();
  oberflaeche = std::make_unique<Oberflaeche>(dienst, Oberflaeche::Optionen{updates, false});
  ASSERT_NE(haupt(), nullptr);
  oberflaeche->zeigen();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(haupt()));
}

void Fenster::TearDown() {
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

namespace {

// A private session bus for the whole run, so tests never touch the desktop's.
pid_t busStarten() {
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(rohr[1], 3);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(rohr[1]);
  std::string adresse;
  char c = 0;
  while (::read(rohr[0], &c, 1) == 1 && c != '\n') adresse += c;
  ::close(rohr[0]);
  if (adresse.empty()) return pid;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  vok::test::Xvfb x(std::string("1280x900x24"));
  if (!x.ok()) {
    std::fputs("kein Xvfb\n", stderr);
    return 1;
  }
  ::setenv("DISPLAY", x.name(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // Services the bus starts (a keyring asked for by a host under test) keep
  // their files in a private home, never in the user's.
  TempOrdner heim;
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto o = heim.pfad() / v;
    std::filesystem::create_directories(o);
    std::filesystem::permissions(o, std::filesystem::perms::owner_all);
    ::setenv(v, o.c_str(), 1);
  }
  const pid_t bus = busStarten();
  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    code = RUN_ALL_TESTS();
  }
  if (bus > 0) {
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
  }
  return code;
}
