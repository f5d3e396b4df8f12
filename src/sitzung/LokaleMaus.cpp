/*
 * Runs a thread that waits for pointer movements and stamps the time of the latest one, which
 * kuerzlichBewegt() compares with the present. The stamp, the halt flag and the motion source are
 * shared under one lock, which is not held during the wait itself.
 */
#include "sitzung/LokaleMaus.h"

#include "app/Protokoll.h"

namespace vok {

LokaleMaus::LokaleMaus(Eingabegeraet& geraet, Uhr uhr) : geraet_(geraet), uhr_(std::move(uhr)) {
  if (!uhr_) uhr_ = [] { return std::chrono::steady_clock::now(); };
}

LokaleMaus::~LokaleMaus() {
  stoppen();
}

void LokaleMaus::starten() {
  if (faden_.laeuft()) return;
  auto melder = geraet_.bewegungsmelder();
  if (!melder) {
    Protokoll::schreiben("Maus: lokale Bewegung nicht erkennbar (Ereignis-Abgriff nicht möglich, XInput2?)");
    return;
  }
  {
    std::lock_guard lock(sperre_);
    // Set before the thread starts, because laufen() fetches the pointer only once.
    melder_ = std::move(melder);
    halt_ = false;
  }
  if (!faden_.starten("vok.lokalemaus", [this](std::stop_token) { laufen(); })) {
    // Without a watcher the helper's moves are simply never held back.
    Protokoll::schreiben("Maus: lokale Bewegung nicht erkennbar (kein Faden)");
    std::lock_guard lock(sperre_);
    melder_.reset();
  }
}

void LokaleMaus::stoppen() {
  {
    std::lock_guard lock(sperre_);
    // The flag is set before the wake-up, so the woken loop finds it.
    halt_ = true;
    if (melder_) melder_->aufwecken();
  }
  // Joined without the lock, which laufen() needs to see halt_. The source is freed only
  // afterwards, since the thread uses it through a plain pointer.
  faden_.warten();
  std::lock_guard lock(sperre_);
  melder_.reset();
}

bool LokaleMaus::laeuft() const {
  return faden_.laeuft();
}

bool LokaleMaus::kuerzlichBewegt() {
  const auto jetzt = uhr_();
  std::lock_guard lock(sperre_);
  // Without bekannt_, the zero start value of zuletzt_ could pass for a movement shortly after the
  // clock's epoch.
  return bekannt_ && jetzt - zuletzt_ < ruhe;
}

void LokaleMaus::bewegt() {
  const auto jetzt = uhr_();
  std::lock_guard lock(sperre_);
  zuletzt_ = jetzt;
  bekannt_ = true;
}

void LokaleMaus::laufen() {
  Bewegungsmelder* melder = nullptr;
  {
    std::lock_guard lock(sperre_);
    melder = melder_.get();
  }
  for (;;) {
    {
      std::lock_guard lock(sperre_);
      if (halt_) return;
    }
    switch (melder->warten(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
      case Bewegungsmelder::Meldung::bewegung:
        bewegt();
        break;
      case Bewegungsmelder::Meldung::nichts:
        break;
      case Bewegungsmelder::Meldung::verloren:
        Protokoll::schreiben("Maus: lokale Bewegung nicht mehr erkennbar (Verbindung zum X-Server verloren)");
        return;
    }
  }
}

}  // namespace vok
