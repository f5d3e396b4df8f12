/*
 * Tells local pointer motion from our own: injected points are queued with their time, each
 * changed report is compared with them, and one without a match raises the count that warten()
 * sleeps on.
 */
#include "plattform/linux/wayland/Zeigerstand.h"

#include <algorithm>
#include <cstdlib>

namespace vok::wl {

void Zeigerstand::eingespeist(int x, int y, Uhr::time_point jetzt) {
  std::lock_guard lock(sperre_);
  unsere_.push_back({jetzt, {x, y}});
  while (!unsere_.empty() && (unsere_.size() > 64 || jetzt - unsere_.front().first > gedaechtnis))
    unsere_.pop_front();
}

void Zeigerstand::gemeldet(int x, int y, Uhr::time_point jetzt) {
  {
    std::lock_guard lock(sperre_);
    const std::pair<int, int> ort{x, y};
    if (gemeldet_ == ort) return;
    const bool erstes = !gemeldet_;
    gemeldet_ = ort;
    if (erstes) return;  // the first report is where the pointer was, not a move
    const bool unser = std::any_of(unsere_.begin(), unsere_.end(), [&](const auto& e) {
      // With a tolerance of 2, an injection at (100, 50) covers a report at (102, 48), but not
      // (103, 50). Age is checked again because only eingespeist() trims the queue.
      return jetzt - e.first <= gedaechtnis && std::abs(e.second.first - x) <= toleranz &&
             std::abs(e.second.second - y) <= toleranz;
    });
    if (unser) return;
    ++lokal_;
  }
  signal_.notify_all();
}

std::optional<std::pair<int, int>> Zeigerstand::ort() const {
  std::lock_guard lock(sperre_);
  return gemeldet_;
}

std::uint64_t Zeigerstand::lokal() const {
  std::lock_guard lock(sperre_);
  return lokal_;
}

std::uint64_t Zeigerstand::warten(std::uint64_t gesehen, Uhr::time_point bis) {
  std::unique_lock lock(sperre_);
  // Read under the lock, so only a wecken() from here on ends this wait; an earlier one is not
  // remembered.
  const auto weck = weckZahl_;
  signal_.wait_until(lock, bis, [&] { return lokal_ != gesehen || weckZahl_ != weck; });
  return lokal_;
}

void Zeigerstand::wecken() {
  {
    std::lock_guard lock(sperre_);
    ++weckZahl_;
  }
  signal_.notify_all();
}

}  // namespace vok::wl
