#pragma once
// The one thread type: named, stoppable, joined by its owner.
//
// Lifecycle: starten() once; the owner asks the work to stop with
// anhalten() and joins it with warten(); the destructor does both. The work
// receives a stop token and ends soon after a stop request; work that blocks
// registers a std::stop_callback that wakes it (a Wecker, a condition).
// A start the system refuses (no threads left) returns false and runs
// nothing: the caller drops that one job or connection, never the process.
// Threads: starten/warten and the destructor belong to the owner;
// anhalten(), laeuft() and fertig() may be called from any thread. Joining
// from the thread itself cannot wait for itself: it is handed to a reaper
// that the next start joins, so no thread is ever detached.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

namespace vok {

class Faden {
 public:
  using Arbeit = std::function<void(std::stop_token)>;

  Faden() = default;
  ~Faden();
  Faden(Faden&& anderer) noexcept = default;
  Faden& operator=(Faden&& anderer) noexcept;
  Faden(const Faden&) = delete;
  Faden& operator=(const Faden&) = delete;

  // `name` is cut to the system's 15 characters ("vok." + a word).
  // False when already started or when no thread could be made.
  [[nodiscard]] bool starten(std::string_view name, Arbeit arbeit);
  void anhalten();
  void warten();

  // Started and not yet joined.
  bool laeuft() const { return faden_.joinable(); }
  // The work has returned (joining then does not block).
  bool fertig() const { return !fertig_ || fertig_->load(); }
  // The caller runs on this thread.
  bool hier() const { return faden_.joinable() && faden_.get_id() == std::this_thread::get_id(); }

  // Tests: the next `anzahl` starts anywhere in the process are refused as
  // if the system had no thread left.
  static void startsVerweigern(int anzahl);

 private:
  std::jthread faden_;
  std::shared_ptr<std::atomic<bool>> fertig_;
};

}  // namespace vok
