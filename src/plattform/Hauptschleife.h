#pragma once
// The main event loop: the one thread on which published state is written.
// Qt's loop when windows run, EigeneHauptschleife in headless mode.
//
// posten/nach/wiederholen may be called from any thread. Tasks run on the
// loop thread in the order they were posted. Timers hold no reference to
// their owner: callers capture weak pointers where the owner may go away.

#include <chrono>
#include <functional>
#include <memory>

namespace vok {

class Hauptschleife {
 public:
  using Aufgabe = std::function<void()>;
  using Dauer = std::chrono::milliseconds;

  virtual ~Hauptschleife() = default;

  virtual void posten(Aufgabe aufgabe) = 0;
  virtual void nach(Dauer verzoegerung, Aufgabe aufgabe) = 0;
  // Repeats every `takt` until the loop ends; returns a handle for beenden(int).
  virtual int wiederholen(Dauer takt, Aufgabe aufgabe) = 0;
  virtual void anhalten(int zeitgeber) = 0;

  virtual bool aufSchleife() const = 0;

  // Runs `aufgabe(ziel)` on the loop if `ziel` still exists by then. Threads
  // hand work to an owner that may go away meanwhile without keeping it alive.
  template <class T, class F>
  void postenFuer(std::weak_ptr<T> ziel, F aufgabe) {
    posten([ziel = std::move(ziel), aufgabe = std::move(aufgabe)]() mutable {
      if (auto z = ziel.lock()) aufgabe(*z);
    });
  }

  // Runs tasks and timers on the calling thread until beenden() (from any thread).
  virtual void laufen() = 0;
  virtual void beenden() = 0;
};

}  // namespace vok
