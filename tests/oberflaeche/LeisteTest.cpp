// The tray menu's entries, the fallback without a tray, one instance per
// user, and revealing files through the file manager.

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QProcess>
#include <QUrl>

#include "Fenster.h"
#include "oberflaeche/Arbeitsplatz.h"
#include "oberflaeche/Einzelinstanz.h"
#include "oberflaeche/Leiste.h"

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// Reads the menu as a user sees it, so the tests can compare whole lists of entries, order
// included.
class LeisteTest : public Fenster {
 protected:
  // Hidden actions are left out and a separator becomes "—". An entry that exists but does not
  // apply now, such as Disconnect without a session, therefore must not turn up in the expected
  // list.
  QStringList eintraege(Leiste& l) {
    QStringList t;
    for (QAction* a : l.menue()->actions())
      if (a->isVisible()) t << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return t;
  }
  // Searches by object name, not by text, so the lookup still works after the language changes.
  // The result is null if no action has that name.
  QAction* eintrag(Leiste& l, const char* name) { return l.menue()->findChild<QAction*>(name); }
};

// Stands in for the desktop's file manager on the private bus.
class Dateimanager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList gezeigt;
 public slots:
  // Q_SCRIPTABLE is needed because the object is registered with ExportScriptableSlots, which
  // leaves out slots without the mark.
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { gezeigt += uris; }
};

}  // namespace

TEST_F(LeisteTest, EintraegeOhneUndMitSitzung) {
  // Built by hand, since the window makes no tray item of its own where there is no tray.
  Leiste leiste(adapter());
  const QString id = QString::fromStdString(Kennung::formatiert(dienst->id()));
  const QString pw = QString::fromStdString(dienst->passwort());
  EXPECT_EQ(eintraege(leiste),
            (QStringList{"VOK-ID " + id, "Passwort " + pw, "—", "VOK Remote macOS Client öffnen",
                         "Nach Updates suchen", "Beenden"}));
  EXPECT_EQ(leiste.symbol(), "display");

  // A real helper process connects over the loopback address, so the menu changes through the same
  // service events as in use.
  auto p = std::make_unique<QProcess>();
  p->start(QStringLiteral(VOK_HELFER),
           {"--name", "A&B", "--passwort", pw, QStringLiteral("127.0.0.1:%1").arg(dienst->heimnetzPort()),
            "--sitzung", "30"});
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  // Return accepts the request card; only then does the session have a name.
  QTest::keyClick(haupt(), Qt::Key_Return);
  ASSERT_TRUE(warteBis([&] { return dienst->sitzungName().has_value(); }, 10s));
  // "&" would be a shortcut mark in a menu; the name shows as the helper typed it.
  EXPECT_EQ(eintraege(leiste),
            (QStringList{"VOK-ID " + id, "Passwort " + pw, "—", "Verbunden mit A&&B", "Trennen", "—",
                         "VOK Remote macOS Client öffnen", "Nach Updates suchen", "Beenden"}));
  EXPECT_EQ(leiste.symbol(), "display.2");

  // The same Leiste object must change its texts while the session runs, without being built anew.
  klicke("sprache_en");
  EXPECT_EQ(eintrag(leiste, "leisteTrennen")->text(), "Disconnect");
  EXPECT_EQ(eintrag(leiste, "leisteVerbunden")->text(), "Connected to A&&B");
  EXPECT_EQ(eintrag(leiste, "leisteUpdate")->text(), "Check for updates");

  eintrag(leiste, "leisteTrennen")->trigger();
  EXPECT_TRUE(warteBis([&] { return !dienst->sitzungName().has_value(); }, 10s));
  EXPECT_EQ(leiste.symbol(), "display");
  // Lets the helper end by itself, because destroying a QProcess that still runs kills it.
  p->waitForFinished(10000);

  // Open: the closed window comes back.
  haupt()->close();
  EXPECT_FALSE(haupt()->isVisible());
  // The test makes this connection itself, as nothing else links the hand-built Leiste to the
  // window.
  QObject::connect(&leiste, &Leiste::fensterOeffnen, oberflaeche.get(), &Oberflaeche::zeigen);
  eintrag(leiste, "leisteOeffnen")->trigger();
  EXPECT_TRUE(warteBis([&] { return haupt()->isVisible(); }));

  bool beenden = false;
  QObject::connect(oberflaeche.get(), &Oberflaeche::beendenGewuenscht, [&] { beenden = true; });
  eintrag(leiste, "leisteBeenden")->trigger();
  // Checked without waiting: the signal has to arrive while trigger() is still running.
  EXPECT_TRUE(beenden);
}

TEST_F(LeisteTest, OhneLeisteBleibtAllesErreichbar) {
  // Xvfb has no tray: no item, the window is shown, closing it keeps the
  // host, and Quit is in the window.
  ASSERT_FALSE(Leiste::verfuegbar());
  EXPECT_EQ(oberflaeche->leiste(), nullptr);
  EXPECT_TRUE(haupt()->isVisible());
  haupt()->close();
  // Gives the event loop time to act on the close, so a service that ended with its window would
  // be noticed by the next check.
  QTest::qWait(100);
  EXPECT_NE(Dienst::gemeinsam(), nullptr);
  oberflaeche->zeigen();
  ASSERT_TRUE(warteBis([&] { return haupt()->isVisible(); }));
  bool beenden = false;
  QObject::connect(oberflaeche.get(), &Oberflaeche::beendenGewuenscht, [&] { beenden = true; });
  klicke("beenden");
  EXPECT_TRUE(beenden);
}

TEST_F(LeisteTest, ZweiterStartHoltDasErsteFensterNachVorn) {
  Einzelinstanz erste;
  ASSERT_EQ(erste.anmelden(), Einzelinstanz::Lage::erste);
  int gerufen = 0;
  QObject::connect(&erste, &Einzelinstanz::zeigenGewuenscht, [&] { ++gerufen; });
  // Closed first, so that a visible window at the end can only come from the second start's call.
  haupt()->close();
  QObject::connect(&erste, &Einzelinstanz::zeigenGewuenscht, oberflaeche.get(), &Oberflaeche::zeigen);

  // The second start is the real program in its own process. It must find the first instance, ask
  // it to show itself once and leave with code 0.
  QProcess zweiter;
  auto umgebung = QProcessEnvironment::systemEnvironment();
  umgebung.insert("XDG_CONFIG_HOME", QString::fromStdString((ordner.pfad() / "cfg").string()));
  umgebung.insert("VOK_HEIMNETZ_PORT", "0");
  umgebung.insert("VOK_SUCHE_PORT", "0");
  zweiter.setProcessEnvironment(umgebung);
  zweiter.start(QStringLiteral(VOK_REMOTE), {});
  ASSERT_TRUE(zweiter.waitForStarted());
  ASSERT_TRUE(warteBis([&] { return zweiter.state() == QProcess::NotRunning; }, 20s));
  EXPECT_EQ(zweiter.exitCode(), 0);
  EXPECT_EQ(gerufen, 1);
  EXPECT_TRUE(warteBis([&] { return haupt()->isVisible(); }));
}

TEST_F(LeisteTest, DateimanagerUeberDBusSonstXdgOpenOhneShell) {
  auto& a = oberflaeche->arbeitsplatz();
  QStringList wege;
  QObject::connect(&a, &Arbeitsplatz::gezeigt, [&](const QString& weg, const QString&) { wege << weg; });
  // The space, ";" and "$(...)" would split the path or run a command if a shell ever saw it.
  const QString pfad = QString::fromStdString((ordner.pfad() / "a b;$(touch x).txt").string());

  // No file manager on the bus: the folder goes to xdg-open as one argument.
  a.zeigen(pfad);
  ASSERT_TRUE(warteBis([&] { return wege.size() == 1; }));
  EXPECT_EQ(wege.back(), "xdg-open");
  const auto befehl = Arbeitsplatz::ersatzBefehl(pfad);
  // Exactly two parts, the program and one folder URL: the odd characters of the file name do not
  // add arguments, and the folder is opened in place of the file.
  ASSERT_EQ(befehl.size(), 2);
  EXPECT_EQ(befehl[0], "xdg-open");
  EXPECT_EQ(QUrl(befehl[1]).toLocalFile(), QString::fromStdString(ordner.pfad().string()));

  Dateimanager dm;
  auto bus = QDBusConnection::sessionBus();
  // The object is registered before the name, so whoever sees the name can already reach
  // ShowItems.
  ASSERT_TRUE(
      bus.registerObject("/org/freedesktop/FileManager1", &dm, QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  a.zeigen(pfad);
  ASSERT_TRUE(warteBis([&] { return wege.size() == 2; }));
  EXPECT_EQ(wege.back(), "dbus");
  ASSERT_EQ(dm.gezeigt.size(), 1);
  EXPECT_EQ(QUrl(dm.gezeigt[0]).toLocalFile(), pfad);
  // The name belongs to the process's shared bus connection and would outlive dm, leaving later
  // tests with a file manager that does not answer.
  bus.unregisterService("org.freedesktop.FileManager1");
  bus.unregisterObject("/org/freedesktop/FileManager1");
}

#include "LeisteTest.moc"
