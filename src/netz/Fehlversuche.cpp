/*
 * Keeps the times of failed checks in a queue, oldest first, so expiry only has to look at the
 * front. One mutex guards the queue in every method that touches it.
 */
#include "netz/Fehlversuche.h"

namespace vok {

Fehlversuche::Fehlversuche(std::function<Uhr::time_point()> jetzt) : jetzt_(std::move(jetzt)) {}

bool Fehlversuche::gesperrt() {
  std::lock_guard sperre(sperre_);
  const auto jetzt = jetzt_();
  while (!zeiten_.empty() && jetzt - zeiten_.front() > fenster) zeiten_.pop_front();
  return zeiten_.size() >= schwelle;
}

void Fehlversuche::vermerken() {
  std::lock_guard sperre(sperre_);
  zeiten_.push_back(jetzt_());
}

Fehlversuche::Urteil Fehlversuche::pruefen(const std::function<bool()>& passt) {
  std::lock_guard sperre(sperre_);
  const auto jetzt = jetzt_();
  while (!zeiten_.empty() && jetzt - zeiten_.front() > fenster) zeiten_.pop_front();
  // A locked-out attempt returns before passt runs and is not recorded, so retrying does not
  // prolong the lock.
  if (zeiten_.size() >= schwelle) return Urteil::gesperrt;
  if (passt()) return Urteil::richtig;
  zeiten_.push_back(jetzt);
  return Urteil::falsch;
}

std::size_t Fehlversuche::anzahl() {
  std::lock_guard sperre(sperre_);
  return zeiten_.size();
}

}  // namespace vok
