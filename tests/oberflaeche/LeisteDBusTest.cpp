// The windowed host against a tray host on the session bus: it registers a
// StatusNotifierItem whose exported menu carries the entries, and "Beenden"
// chosen there ends the process.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>

#include "Fenster.h"

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the desktop's tray (the watcher a StatusNotifier host runs).
class TrayWaechter : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostDa)
  Q_PROPERTY(int ProtocolVersion READ version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ eintraege)
 public:
  bool hostDa() const { return true; }
  int version() const { return 0; }
  QStringList eintraege() const { return items; }
  // Filled by registrations arriving over the bus and polled by the test.
  QStringList items;
 public slots:
  // Exported because it is marked scriptable; the object is registered with scriptable slots only.
  Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& dienst) { items << dienst; }
  Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}
};

// One node of the menu tree: its id, its properties by name and its child entries in order.
struct MenuEintrag {
  int id = 0;
  QVariantMap werte;
  QList<MenuEintrag> kinder;
};

// Reads one node of the form id, properties, array of children. The calls must follow this order,
// since the argument is a stream that moves on with each read.
MenuEintrag lesen(const QDBusArgument& a) {
  MenuEintrag e;
  a.beginStructure();
  a >> e.id >> e.werte;
  a.beginArray();
  while (!a.atEnd()) {
    QDBusVariant v;
    a >> v;
    // Each child is wrapped in a variant that holds a still unread structure, so it is unpacked
    // and read the same way. An empty array ends the recursion.
    e.kinder.append(lesen(v.variant().value<QDBusArgument>()));
  }
  a.endArray();
  a.endStructure();
  return e;
}

}  // namespace

TEST(LeisteMitTray, MenueUeberDBusUndBeenden) {
  auto bus = QDBusConnection::sessionBus();
  TrayWaechter waechter;
  // The object is registered before the name, so whoever sees the name appear also finds the
  // object behind it.
  ASSERT_TRUE(
      bus.registerObject("/StatusNotifierWatcher", &waechter,
                         QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));

  // Declared before the process, so it is destroyed after it and the directory outlives the host.
  QTemporaryDir ordner;
  QProcess host;
  // Starting from the inherited environment gives the host the same display and session bus as the
  // test.
  auto umgebung = QProcessEnvironment::systemEnvironment();
  umgebung.insert("XDG_CONFIG_HOME", ordner.path() + "/cfg");
  umgebung.insert("XDG_DATA_HOME", ordner.path() + "/data");
  umgebung.insert("VOK_HEIMNETZ_PORT", "0");
  umgebung.insert("VOK_SUCHE_PORT", "0");
  // The labels below are compared in German. LANGUAGE and LC_ALL would outrank LANG, so inherited
  // values for them are replaced as well.
  umgebung.insert("LANG", "de_DE.UTF-8");
  umgebung.insert("LANGUAGE", "");
  umgebung.insert("LC_ALL", "");
  umgebung.remove("XDG_CURRENT_DESKTOP");
  host.setProcessEnvironment(umgebung);
  host.start(QStringLiteral(VOK_REMOTE), {});
  ASSERT_TRUE(host.waitForStarted());
  // The wait has to keep Qt's events running, or the registration call would not reach the
  // watcher.
  ASSERT_TRUE(warteBis([&] { return !waechter.items.isEmpty(); }, 20s));

  QString dienst = waechter.items.front();
  QString pfad = QStringLiteral("/StatusNotifierItem");
  if (dienst.contains(u'/')) {  // some send "name/path"
    // ":1.5/Foo" splits into the path "/Foo" and the name ":1.5". The path is taken first because
    // the next line shortens the string.
    pfad = dienst.mid(dienst.indexOf(u'/'));
    dienst = dienst.left(dienst.indexOf(u'/'));
  }
  QDBusInterface item(dienst, pfad, "org.kde.StatusNotifierItem", bus);
  const auto menuePfad = item.property("Menu").value<QDBusObjectPath>().path();
  ASSERT_FALSE(menuePfad.isEmpty());

  QStringList sichtbar;
  int beenden = -1;
  // Fetches the whole menu anew and returns false until at least six visible lines are there, so
  // it can be polled while the host is still building it.
  auto abfragen = [&] {
    auto ruf = QDBusMessage::createMethodCall(dienst, menuePfad, "com.canonical.dbusmenu", "GetLayout");
    // Starts at the root entry 0, with depth -1 for all levels and an empty list for all
    // properties.
    ruf << 0 << -1 << QStringList();
    const auto antwort = bus.call(ruf, QDBus::Block, 5000);
    // The reply carries a revision number first and the layout second.
    if (antwort.type() != QDBusMessage::ReplyMessage || antwort.arguments().size() < 2) return false;
    const auto wurzel = lesen(antwort.arguments()[1].value<QDBusArgument>());
    // Without this, lines from an earlier attempt would add up and reach six too soon.
    sichtbar.clear();
    for (const auto& e : wurzel.kinder) {
      // A property left out of the reply has its default, and entries are visible by default.
      if (!e.werte.value("visible", true).toBool()) continue;
      if (e.werte.value("type").toString() == "separator") {
        sichtbar << "—";
        continue;
      }
      const auto text = e.werte.value("label").toString();
      sichtbar << text;
      if (text == "Beenden") beenden = e.id;
    }
    return sichtbar.size() >= 6;
  };
  ASSERT_TRUE(warteBis(abfragen, 10s)) << sichtbar.join(" | ").toStdString();
  // The poll accepts six or more; this catches an extra entry and prints the lines.
  ASSERT_EQ(sichtbar.size(), 6) << sichtbar.join(" | ").toStdString();
  // The ID and password differ between runs, so only the start of these two lines is fixed.
  EXPECT_TRUE(sichtbar[0].startsWith("VOK-ID ")) << sichtbar[0].toStdString();
  EXPECT_TRUE(sichtbar[1].startsWith("Passwort ")) << sichtbar[1].toStdString();
  EXPECT_EQ(sichtbar.mid(2),
            (QStringList{"—", "VOK Remote macOS Client öffnen", "Nach Updates suchen", "Beenden"}));

  // Quit from the tray ends the host.
  ASSERT_GE(beenden, 0);
  auto klick = QDBusMessage::createMethodCall(dienst, menuePfad, "com.canonical.dbusmenu", "Event");
  // The arguments are the entry's id, the event name, a data value and a timestamp. The data must
  // travel as a variant, hence the extra wrapping.
  klick << beenden << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
        << static_cast<uint>(0);
  bus.call(klick, QDBus::Block, 5000);
  EXPECT_TRUE(warteBis([&] { return host.state() == QProcess::NotRunning; }, 10s));
  // A host that ignored the click is killed, so the wait below ends soon and the exit code check
  // fails.
  if (host.state() != QProcess::NotRunning) host.kill();
  host.waitForFinished();
  EXPECT_EQ(host.exitCode(), 0);
  // The bus connection is shared and outlives this test, while the watcher is a local object.
  bus.unregisterService("org.kde.StatusNotifierWatcher");
  bus.unregisterObject("/StatusNotifierWatcher");
}

#include "LeisteDBusTest.moc"
