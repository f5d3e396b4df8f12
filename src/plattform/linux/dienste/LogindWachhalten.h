#pragma once
// Keep-awake through logind: Inhibit("idle:sleep", ..., "block") on the system
// bus (DBUS_SYSTEM_BUS_ADDRESS is honoured). The returned descriptor is the
// inhibitor; the Wachgriff owns it and closing it releases the inhibitor.
//
// halten() opens its own short-lived bus connection, so it may be called from
// any thread; it gives up after `frist` when logind does not answer.

#include <chrono>
#include <memory>

#include "plattform/Wachhalten.h"

namespace vok {

std::unique_ptr<Wachhalten> logindWachhalten(std::chrono::milliseconds frist = std::chrono::seconds(3));

}  // namespace vok
