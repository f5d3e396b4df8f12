#include "oberflaeche/Einzelinstanz.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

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
  if (bus.registerService(name_)) {
    angemeldet_ = true;
    return Lage::erste;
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
