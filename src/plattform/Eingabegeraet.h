#pragma once
// Injected mouse and keyboard input, and a watcher for local pointer motion.
// The core (Eingabe, LokaleMaus) holds all state; the backend only posts.
//
// Lifecycle: an Eingabegeraet outlives every Bewegungsmelder it opened.
// Threads: the posting methods are called by one thread at a time (the
// session's receive thread, later its teardown). A Bewegungsmelder is used by
// its watcher thread; aufwecken() may be called from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "plattform/Bildquelle.h"

namespace vok {

class Bewegungsmelder {
 public:
  enum class Meldung {
    bewegung,  // pointer motion from a local device (not our injection)
    nichts,    // `bis` passed or aufwecken() was called
    verloren,  // the connection is gone; no later call reports motion
  };

  virtual ~Bewegungsmelder() = default;
  // Blocks until local motion arrives, `bis` passes or aufwecken() is called.
  virtual Meldung warten(std::chrono::steady_clock::time_point bis) = 0;
  virtual void aufwecken() = 0;
};

class Eingabegeraet {
 public:
  enum class Knopf { links, mitte, rechts };

  virtual ~Eingabegeraet() = default;

  // Pointer to an absolute position in global pixels.
  virtual void bewegen(int x, int y) = 0;
  // Button press or release where the pointer is.
  virtual void knopf(Knopf k, bool runter) = 0;
  // Vertical wheel notches; positive scrolls up (away from the user).
  virtual void rad(int rastungen) = 0;
  // A key by its Linux evdev code (positional, layout-independent).
  virtual void taste(int evdev, bool runter) = 0;
  // Current pointer position in global pixels; none when unknown.
  virtual std::optional<std::pair<int, int>> zeigerOrt() = 0;
  // The main display, for mapping before the sender names one.
  virtual std::optional<Bildschirm> hauptBildschirm() = 0;
  // A watcher of local motion; nullptr when the system offers none.
  virtual std::unique_ptr<Bewegungsmelder> bewegungsmelder() = 0;
};

}  // namespace vok
