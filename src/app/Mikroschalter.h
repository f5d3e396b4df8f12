#pragma once
// Runs the microphone switches of the service off the main loop: opening the
// sound device may take seconds, and the main loop never waits for it. One
// switch runs at a time, on "vok.mikro"; a request made meanwhile waits, and
// a newer request replaces the waiting one, since only the state asked for
// last matters.
//
// Lifecycle: owned by the service. anhalten() (and the destructor) drops the
// waiting request and joins the running one, which ends within the sound
// system's bounded start time; afterwards every request is refused.
// Threads: auftragen() and anhalten() on the owner's thread; the work runs
// on "vok.mikro" and reports from there itself.

#include <functional>
#include <mutex>

#include "basis/Faden.h"

namespace vok {

class Mikroschalter {
 public:
  using Arbeit = std::function<void()>;

  Mikroschalter() = default;
  ~Mikroschalter();
  Mikroschalter(const Mikroschalter&) = delete;
  Mikroschalter& operator=(const Mikroschalter&) = delete;

  // False when refused (after anhalten(), or no thread could start): the work does not run.
  bool auftragen(Arbeit arbeit);
  void anhalten();

 private:
  void abarbeiten();

  std::mutex sperre_;  // guards the three fields below
  Arbeit wartend_;
  bool laeuft_ = false;
  bool angehalten_ = false;
  Faden faden_;
};

}  // namespace vok
