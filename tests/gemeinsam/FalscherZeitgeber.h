#pragma once
// A clock the test moves by hand: every pause waits until the test has
// advanced the time past its end (or a stop is requested). Each pause is
// recorded with the name of the thread that asked for it, so a test can
// check a loop's sequence of pauses without sleeping through them.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "basis/Zeitgeber.h"

namespace vok::test {

class FalscherZeitgeber final : public Zeitgeber {
 public:
  struct Schlaf {
    std::string faden;
    std::chrono::milliseconds dauer;
  };

  Zeitpunkt jetzt() override {
    std::lock_guard lock(sperre_);
    return jetzt_;
  }

  bool schlafen(std::chrono::milliseconds dauer, std::stop_token halt) override {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock lock(sperre_);
    const auto bis = jetzt_ + dauer;
    schlaefe_.push_back({name, dauer});
    signal_.notify_all();
    return signal_.wait(lock, halt, [&] { return jetzt_ >= bis; });
  }

  void vorstellen(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(sperre_);
      jetzt_ += d;
    }
    signal_.notify_all();
  }

  // Waits (in real time, at most `zeit`) until thread `faden` has asked for
  // its pause number `nummer` (from 0) and returns that pause's length.
  std::optional<std::chrono::milliseconds> schlaf(const std::string& faden, std::size_t nummer,
                                                  std::chrono::milliseconds zeit = std::chrono::seconds(10)) {
    std::unique_lock lock(sperre_);
    std::optional<std::chrono::milliseconds> gefunden;
    signal_.wait_for(lock, zeit, [&] {
      std::size_t n = 0;
      for (const auto& s : schlaefe_) {
        if (s.faden != faden) continue;
        if (n++ == nummer) {
          gefunden = s.dauer;
          return true;
        }
      }
      return false;
    });
    return gefunden;
  }

  std::size_t anzahl(const std::string& faden) {
    std::lock_guard lock(sperre_);
    std::size_t n = 0;
    for (const auto& s : schlaefe_) n += s.faden == faden ? 1 : 0;
    return n;
  }

 private:
  std::mutex sperre_;
  std::condition_variable_any signal_;
  Zeitpunkt jetzt_{};
  std::vector<Schlaf> schlaefe_;
};

}  // namespace vok::test
