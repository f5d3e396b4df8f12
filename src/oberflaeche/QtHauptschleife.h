#pragma once
// The main loop when windows run: Qt's event loop on the thread that made
// the QApplication. Tasks and timers are Qt events and QTimers on that
// thread, so the service's published fields are written where QML reads them.
//
// Lifetime: made after the QApplication and destroyed before it. posten,
// nach, wiederholen, anhalten and beenden may be called from any thread.

#include <QObject>
#include <QPointer>
#include <map>
#include <mutex>

#include "plattform/Hauptschleife.h"

class QTimer;

namespace vok {

class QtHauptschleife final : public Hauptschleife {
 public:
  QtHauptschleife();
  ~QtHauptschleife() override;

  void posten(Aufgabe aufgabe) override;
  void nach(Dauer verzoegerung, Aufgabe aufgabe) override;
  int wiederholen(Dauer takt, Aufgabe aufgabe) override;
  void anhalten(int zeitgeber) override;
  bool aufSchleife() const override;
  void laufen() override;
  void beenden() override;

 private:
  // Receiver living on the loop's thread; posted lambdas run in its context
  // and are dropped with it.
  QObject kontext_;
  std::mutex sperre_;
  int naechsteNummer_ = 1;
  std::map<int, QPointer<QTimer>> zeitgeber_;  // loop thread only
};

}  // namespace vok
