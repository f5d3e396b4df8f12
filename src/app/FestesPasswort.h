#pragma once
// The fixed password of unattended access: one unit for the service and the
// command line. The value lives in the keyring; this object keeps the one
// last read or set, so connection threads never wait for the keyring.
//
// Threads: aktuell() from any thread, never blocks; neuLesen, setzen and
// entfernen make a keyring round trip (bounded by the keyring's deadline)
// and belong off the main loop where that matters.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "basis/Faden.h"
#include "basis/Meldeliste.h"
#include "plattform/Schluesselbund.h"

namespace vok {

class FestesPasswort {
 public:
  static constexpr const char* konto = "festesPasswort";
  static constexpr std::size_t mindestens = 8;

  explicit FestesPasswort(Schluesselbund& bund) : bund_(bund) {}

  // Spaces and tabs around removed; none when fewer than 8 characters remain.
  static std::optional<std::string> normalisiert(const std::string& text);

  // The value last read or set; "" when none.
  std::string aktuell() const;
  // Reads the keyring; true when the value differs from the one before.
  bool neuLesen();
  // Stores the normalised text; the reason word "kurz" or "schluesselbund"
  // when it was not stored.
  std::optional<std::string> setzen(const std::string& text);
  // False when the keyring refused to delete it.
  bool entfernen();

  // Called (on the thread that noticed it) whenever the value changed.
  std::unique_ptr<Abo> beobachten(std::function<void()> geaendert) {
    return melder_.hinzufuegen(std::move(geaendert));
  }

  // Reads the keyring on the thread "vok.festpw" now and every `takt`, so a
  // change made by the command line in another process (set or removed)
  // reaches the running host (keep-awake, the window) without a connection,
  // and nobody else ever waits for the keyring. False when no thread could be
  // had; the destructor stops it.
  bool nachlesen(std::chrono::milliseconds takt);
  ~FestesPasswort();

 private:
  // Stores the value; reports when it differs.
  void merken(std::string wert);

  Schluesselbund& bund_;
  mutable std::mutex sperre_;
  std::string wert_;
  std::atomic<bool> stoerungGemeldet_{false};  // one log line per streak of failed reads
  Meldeliste melder_;
  std::mutex taktSperre_;
  std::condition_variable_any taktSignal_;
  Faden leser_;  // last: stopped before the fields it uses go
};

}  // namespace vok
