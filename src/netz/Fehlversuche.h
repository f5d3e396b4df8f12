#pragma once
// Failed login attempts, shared by every connection: 5 failures within 300
// seconds lock password checks until the oldest of them is older than that.
// Thread-safe; the clock can be replaced for tests.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace vok {

class Fehlversuche {
 public:
  using Uhr = std::chrono::steady_clock;
  static constexpr std::chrono::seconds fenster{300};
  static constexpr std::size_t schwelle = 5;

  explicit Fehlversuche(std::function<Uhr::time_point()> jetzt = [] { return Uhr::now(); });

  enum class Urteil { gesperrt, richtig, falsch };

  // Drops entries older than the window, then true with 5 or more left.
  bool gesperrt();
  void vermerken();
  std::size_t anzahl();
  // The lock-out check, the password check `passt` and the recording of a
  // failure as one step, so that however many wrong logins arrive at once,
  // no more than 5 are checked within the window. `passt` runs under the
  // lock and must be quick.
  Urteil pruefen(const std::function<bool()>& passt);

 private:
  std::function<Uhr::time_point()> jetzt_;
  std::mutex sperre_;
  std::deque<Uhr::time_point> zeiten_;
};

}  // namespace vok
