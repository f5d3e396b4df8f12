#include "oberflaeche/Arbeitsplatz.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include "app/Protokoll.h"

namespace vok {

QStringList Arbeitsplatz::ersatzBefehl(const QString& pfad) {
  // The folder, not the file: xdg-open of the file would open it in its program.
  return {QStringLiteral("xdg-open"), QUrl::fromLocalFile(QFileInfo(pfad).absolutePath()).toString()};
}

void Arbeitsplatz::zeigen(const QString& pfad) {
  const QString datei = QFileInfo(pfad).absoluteFilePath();
  auto ersatz = [this, datei] {
    const auto befehl = ersatzBefehl(datei);
    // QProcess execs the program with its arguments; no shell sees the path.
    if (!QProcess::startDetached(befehl.front(), befehl.mid(1)))
      Protokoll::schreiben("Hinweis: Dateimanager nicht erreichbar");
    emit gezeigt(QStringLiteral("xdg-open"), datei);
  };
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    ersatz();
    return;
  }
  auto anfrage = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  anfrage << QStringList{QUrl::fromLocalFile(datei).toString()} << QString();
  // Without a file manager the bus answers at once (no activatable service);
  // a hanging one is given up after three seconds.
  auto* warter = new QDBusPendingCallWatcher(bus.asyncCall(anfrage, 3000), this);
  connect(warter, &QDBusPendingCallWatcher::finished, this, [this, warter, datei, ersatz] {
    warter->deleteLater();
    if (warter->isError()) {
      ersatz();
      return;
    }
    emit gezeigt(QStringLiteral("dbus"), datei);
  });
}

void Arbeitsplatz::kopieren(const QString& text) {
  auto* ablage = QGuiApplication::clipboard();
  ablage->clear();
  ablage->setText(text);
}

}  // namespace vok
