#pragma once
// The clock of loops that wait: what time it is and a pause that a stop
// request ends early. Loops take it as a parameter so tests can drive time
// by hand (tests/gemeinsam/FalscherZeitgeber.h) instead of sleeping.
//
// Threads: both operations from any thread; several threads may pause at once.

#include <chrono>
#include <memory>
#include <stop_token>

namespace vok {

class Zeitgeber {
 public:
  using Zeitpunkt = std::chrono::steady_clock::time_point;

  virtual ~Zeitgeber() = default;
  virtual Zeitpunkt jetzt() = 0;
  // Returns after `dauer`, or earlier (false) once a stop is requested on `halt`.
  virtual bool schlafen(std::chrono::milliseconds dauer, std::stop_token halt) = 0;

  // The steady clock of the system; one for the process.
  static std::shared_ptr<Zeitgeber> system();
};

}  // namespace vok
