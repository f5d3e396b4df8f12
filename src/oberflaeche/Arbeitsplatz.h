#pragma once
// The desktop's workspace services for the window: reveal a file in the
// file manager and put text on the clipboard.
//
// Main (Qt) thread only. Nothing here waits: the file manager is asked
// asynchronously over D-Bus, and its fallback runs as a detached process.

#include <QObject>
#include <QString>
#include <QStringList>

namespace vok {

class Arbeitsplatz : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // org.freedesktop.FileManager1.ShowItems on the session bus; when that
  // fails (no bus, no file manager), `xdg-open` of the containing folder,
  // started directly without a shell.
  void zeigen(const QString& pfad);
  void kopieren(const QString& text);

  // The fallback's command line for a file (program first); for tests.
  static QStringList ersatzBefehl(const QString& pfad);

 signals:
  // Which way a reveal went: "dbus" or "xdg-open" (for tests and the log).
  void gezeigt(const QString& weg, const QString& pfad);
};

}  // namespace vok
