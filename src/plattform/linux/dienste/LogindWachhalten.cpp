/*
 * Asks logind for a lock against idling and sleep and hands the resulting descriptor to the
 * caller. Each halten() opens a connection, sends the call asynchronously and drives the bus
 * itself until antwortAuswerten() has filled the Rueckmeldung on its stack or the deadline has
 * passed. The descriptor is duplicated out of the reply, so it outlives both message and
 * connection.
 */
#include "plattform/linux/dienste/LogindWachhalten.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>

#include "basis/Fd.h"

namespace vok {

namespace {

struct BusLoeser {
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
struct SlotLoeser {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusLoeser>;
using Slot = std::unique_ptr<sd_bus_slot, SlotLoeser>;

class FdGriff final : public Wachgriff {
 public:
  explicit FdGriff(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
};

struct Rueckmeldung {
  bool fertig = false;
  Fd fd;
};

// Called from within sd_bus_process() on the thread of halten(). It sets fertig first, so a
// refusal ends the loop as well, with fd left invalid.
int antwortAuswerten(sd_bus_message* m, void* daten, sd_bus_error*) {
  auto* r = static_cast<Rueckmeldung*>(daten);
  r->fertig = true;
  // Errors include sd-bus's own timeout reply; anything but one descriptor is a refusal.
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  int fd = -1;
  if (sd_bus_message_read(m, "h", &fd) < 0 || fd < 0) return 0;
  // The message owns its copy; ours must outlive it.
  r->fd = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  return 0;
}

class LogindWachhalten final : public Wachhalten {
 public:
  explicit LogindWachhalten(std::chrono::milliseconds frist) : frist_(frist) {}

  std::unique_ptr<Wachgriff> halten() override {
    using Uhr = std::chrono::steady_clock;
    const auto ende = Uhr::now() + frist_;
    sd_bus* roh = nullptr;
    if (sd_bus_open_system(&roh) < 0) return nullptr;
    Bus bus(roh);
    const auto usec = static_cast<std::uint64_t>(std::chrono::microseconds(frist_).count());
    sd_bus_set_method_call_timeout(bus.get(), usec);

    // Declared before slot and so destroyed after it: once the slot is released, the callback can
    // no longer write here.
    Rueckmeldung rueck;
    sd_bus_slot* slotRoh = nullptr;
    if (sd_bus_call_method_async(bus.get(), &slotRoh, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", antwortAuswerten, &rueck,
                                 "ssss", "idle:sleep", "VOK Remote macOS Client",
                                 "VOK Remote macOS Client: Fernzugriff an", "block") < 0) {
      return nullptr;
    }
    Slot slot(slotRoh);
    // Our own deadline also covers connecting and authenticating, which the call timeout does not.
    while (!rueck.fertig) {
      const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(ende - Uhr::now()).count();
      if (rest <= 0) return nullptr;
      const int r = sd_bus_process(bus.get(), nullptr);
      if (r < 0) return nullptr;
      // More may already be queued, perhaps the reply itself, so fertig is checked again before
      // sleeping.
      if (r > 0) continue;
      const int w = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(rest));
      // A signal only cuts the sleep short; the remaining time is worked out afresh each round, so
      // it does not extend the deadline.
      if (w < 0 && w != -EINTR) return nullptr;
    }
    if (!rueck.fd.gueltig()) return nullptr;
    return std::make_unique<FdGriff>(std::move(rueck.fd));
  }

 private:
  std::chrono::milliseconds frist_;
};

}  // namespace

std::unique_ptr<Wachhalten> logindWachhalten(std::chrono::milliseconds frist) {
  return std::make_unique<LogindWachhalten>(frist);
}

}  // namespace vok
