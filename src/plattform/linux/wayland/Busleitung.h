#pragma once
// One connection to the session bus shared by the Wayland backend, with a
// thread of its own ("vok.wayland") that dispatches signals.
//
// sd-bus is not thread-safe: every use of the connection goes through mit(),
// which holds the connection's lock. Signal handlers run on the bus thread
// with that lock held; they may use the bus they are given (including
// synchronous calls) but must not wait for other threads.
//
// Lifecycle: the owner destroys every Abo it got before the Busleitung.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "basis/Faden.h"
#include "basis/Meldeliste.h"
#include "basis/Wecker.h"
#include "plattform/linux/wayland/Griffe.h"

namespace vok::wl {

class Busleitung {
 public:
  // The session bus ($DBUS_SESSION_BUS_ADDRESS); nullptr when it cannot be
  // reached or no thread can be started.
  static std::unique_ptr<Busleitung> oeffnen();
  ~Busleitung();
  Busleitung(const Busleitung&) = delete;
  Busleitung& operator=(const Busleitung&) = delete;

  // Runs `f(bus)` under the lock, then wakes the bus thread: a synchronous
  // call may have read signals that wait for dispatch.
  template <class F>
  decltype(auto) mit(F&& f) {
    struct Wach {
      const Wecker& w;
      ~Wach() { w.wecken(); }
    } wach{weck_};
    std::lock_guard lock(sperre_);
    return f(bus_.get());
  }

  using Ruf = std::function<void(sd_bus*, sd_bus_message*)>;
  // Calls `ruf` for each matching signal until the Abo is destroyed (its
  // destructor waits for a running call). `sender` may be a well-known name.
  // nullptr when the bus refused the match.
  std::unique_ptr<Abo> abonnieren(const char* sender, const char* pfad, const char* schnittstelle,
                                  const char* signal, Ruf ruf);

  // Called on the bus thread, without the connection's lock, about once a
  // second. Returns after a running call of the previous tick has ended.
  void setzeTakt(std::function<void()> takt);

  // False once the connection broke.
  bool offen();
  // Our unique name (":1.42").
  std::string eigenerName();

 private:
  explicit Busleitung(Bus bus);
  void laufen(std::stop_token halt);

  std::recursive_mutex sperre_;  // the connection; recursive for handlers that call mit()
  Bus bus_;
  bool offen_ = true;
  Wecker weck_;
  std::mutex taktSperre_;
  std::function<void()> takt_;
  Faden faden_;
};

// Helpers for message building and reading; all run inside mit() or a handler.
namespace bus {

// Appends one "{sv}" entry of a dictionary that is open for writing.
int eintrag(sd_bus_message* m, const char* schluessel, char typ, const void* wert);
int eintragText(sd_bus_message* m, const char* schluessel, const std::string& wert);
int eintragZahl(sd_bus_message* m, const char* schluessel, std::uint32_t wert);
int eintragWahr(sd_bus_message* m, const char* schluessel, bool wert);
int eintragTexte(sd_bus_message* m, const char* schluessel, const std::vector<std::string>& werte);

// Reads an "a{sv}" dictionary and hands each key, the variant's signature
// and the message positioned inside the variant to `feld`; `feld` returns
// whether it read the whole value (else it is skipped). Negative on a
// malformed message.
using Feld = std::function<bool(const std::string& schluessel, const std::string& typ, sd_bus_message* m)>;
int woerterbuch(sd_bus_message* m, const Feld& feld);

// Reads a string list at the current position, given as "as" or wrapped as
// "(as)" (Mutter's owner-change signal wraps it; `typ` is the variant's
// signature); false for any other type.
bool texte(sd_bus_message* m, const std::string& typ, std::vector<std::string>& werte);

}  // namespace bus

}  // namespace vok::wl
