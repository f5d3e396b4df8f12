/*
 * Tracks how many sent pictures are still unacknowledged and gives that count up once the helper
 * has been silent too long.
 */
#include "sitzung/Fluss.h"

#include <algorithm>

namespace vok {

void Fluss::setzeAn(bool an) {
  std::lock_guard lock(sperre_);
  an_ = an;
}

void Fluss::quittung() {
  const auto jetzt = uhr_();
  std::lock_guard lock(sperre_);
  // An acknowledgement that comes after a reset must not push the count below zero.
  offenBilder_ = std::max(0, offenBilder_ - 1);
  offenSeit_ = jetzt;
}

bool Fluss::darf(int grenze) {
  const auto jetzt = uhr_();
  std::lock_guard lock(sperre_);
  if (!an_ || offenBilder_ < grenze) return true;
  if (jetzt - offenSeit_ > verlorenNach) {
    offenBilder_ = 0;
    return true;
  }
  return false;
}

void Fluss::gesendet() {
  const auto jetzt = uhr_();
  std::lock_guard lock(sperre_);
  // Only the first picture in flight starts the clock; later ones must not postpone the loss
  // check.
  if (offenBilder_ == 0) offenSeit_ = jetzt;
  ++offenBilder_;
}

void Fluss::zuruecksetzen() {
  std::lock_guard lock(sperre_);
  offenBilder_ = 0;
}

Zeitpunkt Fluss::freiAb() {
  std::lock_guard lock(sperre_);
  // darf() needs strictly more than 3 s, hence the extra millisecond.
  return offenSeit_ + verlorenNach + std::chrono::milliseconds(1);
}

int Fluss::offen() {
  std::lock_guard lock(sperre_);
  return offenBilder_;
}

}  // namespace vok
