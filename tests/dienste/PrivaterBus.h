#pragma once
// Test-side D-Bus: a private dbus-daemon and a small sd-bus service on it,
// to stand in for the system or session bus of a real desktop.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vok::test {

// A dbus-daemon with a permissive policy in a temporary folder; stopped and
// cleaned up by the destructor.
class PrivaterBus {
 public:
  PrivaterBus();
  ~PrivaterBus();
  PrivaterBus(const PrivaterBus&) = delete;
  PrivaterBus& operator=(const PrivaterBus&) = delete;

  // "" when the daemon did not start.
  const std::string& adresse() const { return adresse_; }

 private:
  std::filesystem::path ordner_;
  pid_t pid_ = -1;
  std::string adresse_;
};

// Owns `name` on the bus at `adresse` and hands every method call to
// `behandeln` on its own thread until destroyed. behandeln returns what an
// sd-bus message handler returns (1 handled, 0 not; not answering is allowed).
class BusDienst {
 public:
  using Behandlung = std::function<int(sd_bus_message*)>;
  BusDienst(const std::string& adresse, const char* name, Behandlung behandeln);
  ~BusDienst();
  BusDienst(const BusDienst&) = delete;
  BusDienst& operator=(const BusDienst&) = delete;

  bool bereit() const { return bereit_; }

 private:
  static int weiterleiten(sd_bus_message* m, void* daten, sd_bus_error*);

  struct BusLoeser {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
  };
  struct SlotLoeser {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
  };

  Behandlung behandeln_;
  std::unique_ptr<sd_bus, BusLoeser> bus_;
  std::unique_ptr<sd_bus_slot, SlotLoeser> slot_;
  bool bereit_ = false;
  std::atomic<bool> stopp_ = false;
  std::thread faden_;
};

}  // namespace vok::test
