/*
 * Passes work to one worker through a single slot: auftragen() fills it and starts a worker when
 * none is active, abarbeiten() empties it until nothing waits.
 */
#include "app/Mikroschalter.h"

namespace vok {

Mikroschalter::~Mikroschalter() {
  anhalten();
}

bool Mikroschalter::auftragen(Arbeit arbeit) {
  {
    std::lock_guard lock(sperre_);
    if (angehalten_) return false;
    wartend_ = std::move(arbeit);
    if (laeuft_) return true;
    laeuft_ = true;
  }
  // The previous worker has said it is done; it only has to return.
  faden_.warten();
  if (faden_.starten("vok.mikro", [this](std::stop_token) { abarbeiten(); })) return true;
  std::lock_guard lock(sperre_);
  laeuft_ = false;
  wartend_ = nullptr;
  return false;
}

void Mikroschalter::anhalten() {
  {
    std::lock_guard lock(sperre_);
    angehalten_ = true;
    wartend_ = nullptr;
  }
  faden_.warten();
}

void Mikroschalter::abarbeiten() {
  for (;;) {
    Arbeit arbeit;
    {
      std::lock_guard lock(sperre_);
      if (!wartend_) {
        // Cleared under the lock that found the slot empty, so a request arriving now starts a new
        // worker instead of being stranded.
        laeuft_ = false;
        return;
      }
      arbeit = std::move(wartend_);
      wartend_ = nullptr;
    }
    arbeit();
  }
}

}  // namespace vok
