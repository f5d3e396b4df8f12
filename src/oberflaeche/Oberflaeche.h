#pragma once
// The windowed front end: the QML window "haupt", the tray menu, notices
// and the service's window hooks, built on a running QApplication.
//
// Lifetime: made on the Qt thread after the service and destroyed before
// it. Everything here runs on the Qt thread.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <memory>

#include "app/Dienst.h"

class QQmlApplicationEngine;

namespace vok {

class Arbeitsplatz;
class DienstAdapter;
class Hinweis;
class Leiste;
class QtTexte;
class UpdateQuelle;

class Oberflaeche : public QObject {
  Q_OBJECT
 public:
  struct Optionen {
    UpdateQuelle* updates = nullptr;
    // Whether to put an item into the tray (when the desktop has one).
    bool leiste = true;
  };

  Oberflaeche(std::shared_ptr<Dienst> dienst, Optionen optionen);
  ~Oberflaeche() override;

  // Shows the window "haupt", restores it when minimised and raises it.
  void zeigen();
  // The session's window command: "min" minimises, anything else shows.
  void fensterBefehl(const QString& befehl);

  QQuickWindow* haupt() const { return haupt_; }
  QQmlApplicationEngine& engine() { return *engine_; }
  DienstAdapter& adapter() { return *adapter_; }
  Hinweis& hinweis() { return *hinweis_; }
  Arbeitsplatz& arbeitsplatz() { return *arbeitsplatz_; }
  // None when the desktop has no tray.
  Leiste* leiste() const { return leiste_.get(); }

 signals:
  void beendenGewuenscht();

 private:
  std::shared_ptr<Dienst> dienst_;
  std::unique_ptr<QtTexte> qtTexte_;
  std::unique_ptr<Arbeitsplatz> arbeitsplatz_;
  std::unique_ptr<DienstAdapter> adapter_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<Hinweis> hinweis_;
  std::unique_ptr<Leiste> leiste_;
  QPointer<QQuickWindow> haupt_;
};

struct UpdateKonfig;

// Runs the host with windows until it is quit; the process's exit code.
// `updates`: this build's update settings.
int mitFenster(int argc, char** argv, const UpdateKonfig& updates);

}  // namespace vok
