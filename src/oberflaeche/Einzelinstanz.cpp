#include "oberflaeche/Einzelinstanz.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>
#include <chrono>
#include <cstdlib>

#include "app/Neustart.h"

namespace vok {
namespace {
constexpr const char* pfad = "/de/vokwerk/remote/mac/client";
}

Einzelinstanz::Einzelinstanz(QString name, QObject* eltern) : QObject(eltern), name_(std::move(name)) {}

Einzelinstanz::~Einzelinstanz() {
  if (!angemeldet_) return;
  auto bus = QDBusConnection::sessionBus();
  bus.unregisterObject(QString::fromLatin1(pfad));
  bus.unregisterService(name_);
}

Einzelinstanz::Lage Einzelinstanz::anmelden() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Lage::ohneBus;
  if (!bus.registerObject(QString::fromLatin1(pfad), this, QDBusConnection::ExportScriptableSlots))
    return Lage::ohneBus;
  // After a restart by exec the bus may not yet have noticed that the old
  // program's connection closed: the name it held is ours, once it is free.
  const bool zurueck = Neustart::nachNeustart();
  ::unsetenv(Neustart::marke);
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(zurueck ? 5 : 0);
  for (;;) {
    if (bus.registerService(name_)) {
      angemeldet_ = true;
      return Lage::erste;
    }
    if (std::chrono::steady_clock::now() >= bis) break;
    QThread::msleep(50);
  }
  bus.unregisterObject(QString::fromLatin1(pfad));
  auto ruf =
      QDBusMessage::createMethodCall(name_, QString::fromLatin1(pfad), name_, QStringLiteral("Zeigen"));
  bus.call(ruf, QDBus::Block, 2000);
  return Lage::zweite;
}

void Einzelinstanz::Zeigen() {
  emit zeigenGewuenscht();
}

}  // namespace vok
