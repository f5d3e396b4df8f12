#pragma once
// The main loop for runs without windows: a task queue and timers served
// by the thread that calls laufen().

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "plattform/Hauptschleife.h"

namespace vok {

class EigeneHauptschleife final : public Hauptschleife {
 public:
  void posten(Aufgabe aufgabe) override;
  void nach(Dauer verzoegerung, Aufgabe aufgabe) override;
  int wiederholen(Dauer takt, Aufgabe aufgabe) override;
  void anhalten(int zeitgeber) override;
  bool aufSchleife() const override;
  void laufen() override;
  void beenden() override;

 private:
  using Uhr = std::chrono::steady_clock;
  struct Termin {
    Aufgabe aufgabe;
    Dauer takt{0};  // 0: once
    int nummer = 0;
  };

  void einplanen(Uhr::time_point wann, Termin termin);

  mutable std::mutex sperre_;
  std::condition_variable wecker_;
  std::multimap<Uhr::time_point, Termin> termine_;
  std::vector<int> angehalten_;
  int naechsteNummer_ = 1;
  bool ende_ = false;
  std::thread::id faden_;
};

}  // namespace vok
