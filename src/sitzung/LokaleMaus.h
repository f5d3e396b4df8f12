#pragma once
// Watches the host's own pointer so that the helper's plain moves give way
// while the person at the host moves the mouse.
//
// Lifecycle: the Eingabegeraet outlives it; stoppen() and the destructor end
// and join the watcher thread "vok.lokalemaus".
// Threads: starten/stoppen from the session thread; kuerzlichBewegt() from
// any thread (under `sperre`).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "basis/Faden.h"
#include "basis/Uhr.h"

#include "plattform/Eingabegeraet.h"

namespace vok {

class LokaleMaus {
 public:
  static constexpr std::chrono::milliseconds ruhe{600};

  explicit LokaleMaus(Eingabegeraet& geraet, Uhr uhr = nullptr);
  ~LokaleMaus();
  LokaleMaus(const LokaleMaus&) = delete;
  LokaleMaus& operator=(const LokaleMaus&) = delete;

  // Starts the watcher unless it runs; logs when the system offers none.
  void starten();
  void stoppen();
  bool laeuft() const;

  // The local pointer moved within the last 0.6 seconds.
  bool kuerzlichBewegt();
  // Notes a local movement now (what the watcher thread does).
  void bewegt();

 private:
  void laufen();

  Eingabegeraet& geraet_;
  Uhr uhr_;
  mutable std::mutex sperre_;  // guards zuletzt_, halt_, melder_
  std::chrono::steady_clock::time_point zuletzt_{};
  bool bekannt_ = false;  // zuletzt_ holds a movement
  bool halt_ = false;
  std::unique_ptr<Bewegungsmelder> melder_;
  Faden faden_;
};

}  // namespace vok
