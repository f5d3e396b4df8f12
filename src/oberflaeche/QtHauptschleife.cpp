#include "oberflaeche/QtHauptschleife.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace vok {

QtHauptschleife::QtHauptschleife() = default;

// The timers are children of kontext_ and go with it.
QtHauptschleife::~QtHauptschleife() = default;

void QtHauptschleife::posten(Aufgabe aufgabe) {
  // Queued even on the loop thread: tasks run after the caller, in order.
  QMetaObject::invokeMethod(&kontext_, std::move(aufgabe), Qt::QueuedConnection);
}

void QtHauptschleife::nach(Dauer verzoegerung, Aufgabe aufgabe) {
  posten([this, verzoegerung, aufgabe = std::move(aufgabe)]() mutable {
    QTimer::singleShot(verzoegerung, &kontext_, std::move(aufgabe));
  });
}

int QtHauptschleife::wiederholen(Dauer takt, Aufgabe aufgabe) {
  int nummer = 0;
  {
    std::lock_guard lock(sperre_);
    nummer = naechsteNummer_++;
  }
  posten([this, nummer, takt, aufgabe = std::move(aufgabe)]() mutable {
    auto* t = new QTimer(&kontext_);
    t->setInterval(std::max(takt, Dauer(1)));
    QObject::connect(t, &QTimer::timeout, &kontext_, std::move(aufgabe));
    zeitgeber_[nummer] = t;
    t->start();
  });
  return nummer;
}

void QtHauptschleife::anhalten(int zeitgeber) {
  // Posted after the start of the same timer, so it always finds it.
  posten([this, zeitgeber] {
    auto it = zeitgeber_.find(zeitgeber);
    if (it == zeitgeber_.end()) return;
    if (it->second) it->second->deleteLater();
    zeitgeber_.erase(it);
  });
}

bool QtHauptschleife::aufSchleife() const {
  return QThread::currentThread() == kontext_.thread();
}

void QtHauptschleife::laufen() {
  QCoreApplication::exec();
}

void QtHauptschleife::beenden() {
  posten([] { QCoreApplication::quit(); });
}

}  // namespace vok
