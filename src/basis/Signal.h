#pragma once
// Wakes one waiting loop: geben() from any thread makes the next (or the
// current) warten() return at once; otherwise warten() returns at its
// deadline. Signals do not count: several before one warten() wake it once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vok {

class Signal {
 public:
  void geben() {
    {
      std::lock_guard lock(sperre_);
      gegeben_ = true;
    }
    bedingung_.notify_all();
  }
  // True when woken by geben(), false at the deadline.
  bool warten(std::chrono::steady_clock::time_point bis) {
    std::unique_lock lock(sperre_);
    const bool geweckt = bedingung_.wait_until(lock, bis, [this] { return gegeben_; });
    gegeben_ = false;
    return geweckt;
  }

 private:
  std::mutex sperre_;
  std::condition_variable bedingung_;
  bool gegeben_ = false;
};

}  // namespace vok
