#include "plattform/EigeneHauptschleife.h"

#include <algorithm>

namespace vok {

void EigeneHauptschleife::einplanen(Uhr::time_point wann, Termin termin) {
  {
    std::lock_guard lock(sperre_);
    // multimap keeps insertion order among equal keys, so posted tasks run in order.
    termine_.emplace(wann, std::move(termin));
  }
  wecker_.notify_all();
}

void EigeneHauptschleife::posten(Aufgabe aufgabe) {
  einplanen(Uhr::now(), Termin{std::move(aufgabe)});
}

void EigeneHauptschleife::nach(Dauer verzoegerung, Aufgabe aufgabe) {
  einplanen(Uhr::now() + verzoegerung, Termin{std::move(aufgabe)});
}

int EigeneHauptschleife::wiederholen(Dauer takt, Aufgabe aufgabe) {
  int nummer = 0;
  {
    std::lock_guard lock(sperre_);
    nummer = naechsteNummer_++;
  }
  einplanen(Uhr::now() + takt, Termin{std::move(aufgabe), std::max(takt, Dauer(1)), nummer});
  return nummer;
}

void EigeneHauptschleife::anhalten(int zeitgeber) {
  std::lock_guard lock(sperre_);
  for (auto it = termine_.begin(); it != termine_.end();) {
    if (it->second.nummer == zeitgeber) {
      it = termine_.erase(it);
    } else {
      ++it;
    }
  }
  // A timer that is running right now re-arms after its task; remember to drop it.
  angehalten_.push_back(zeitgeber);
}

bool EigeneHauptschleife::aufSchleife() const {
  std::lock_guard lock(sperre_);
  return faden_ == std::this_thread::get_id();
}

void EigeneHauptschleife::laufen() {
  std::unique_lock lock(sperre_);
  faden_ = std::this_thread::get_id();
  while (!ende_) {
    if (termine_.empty()) {
      wecker_.wait(lock);
      continue;
    }
    auto wann = termine_.begin()->first;
    if (wann > Uhr::now()) {
      wecker_.wait_until(lock, wann);
      continue;
    }
    Termin termin = std::move(termine_.begin()->second);
    termine_.erase(termine_.begin());
    angehalten_.clear();
    lock.unlock();
    termin.aufgabe();
    lock.lock();
    if (termin.nummer != 0 &&
        std::find(angehalten_.begin(), angehalten_.end(), termin.nummer) == angehalten_.end()) {
      termine_.emplace(Uhr::now() + termin.takt, std::move(termin));
    }
  }
  faden_ = {};
  // The end is consumed: a later laufen() runs again (tests run the loop in
  // stretches). A beenden() before laufen() still ends that run at once.
  ende_ = false;
}

void EigeneHauptschleife::beenden() {
  {
    std::lock_guard lock(sperre_);
    ende_ = true;
  }
  wecker_.notify_all();
}

}  // namespace vok
