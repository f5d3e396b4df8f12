#pragma once
// Where the compositor shows the pointer (from the streams' cursor
// metadata) against where we last put it. Wayland gives a client no raw
// input of other devices, so local motion is inferred: a reported position
// that matches none of our recent injections was made by someone else.
//
// The guarantee is weaker than XInput's: only motion the compositor reports
// while a stream runs is seen (no capture, no reports), reports come at the
// stream's frame rate, and a local move that ends exactly on a point we
// injected within the last second passes unnoticed.
//
// Threads: any; gemeldet() from capture threads, eingespeist() from the
// input thread, warten() from the watcher.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vok::wl {

class Zeigerstand {
 public:
  using Uhr = std::chrono::steady_clock;
  static constexpr int toleranz = 2;  // pixels: rounding between logical and stream space
  static constexpr auto gedaechtnis = std::chrono::seconds(1);

  void eingespeist(int x, int y, Uhr::time_point jetzt = Uhr::now());
  void gemeldet(int x, int y, Uhr::time_point jetzt = Uhr::now());
  std::optional<std::pair<int, int>> ort() const;

  // How many reports were judged local so far.
  std::uint64_t lokal() const;
  // Waits until lokal() differs from `gesehen`, `bis` passes or wecken().
  // Returns the current count.
  std::uint64_t warten(std::uint64_t gesehen, Uhr::time_point bis);
  void wecken();

 private:
  mutable std::mutex sperre_;
  std::condition_variable signal_;
  std::deque<std::pair<Uhr::time_point, std::pair<int, int>>> unsere_;
  std::optional<std::pair<int, int>> gemeldet_;
  std::uint64_t lokal_ = 0;
  std::uint64_t weckZahl_ = 0;
};

}  // namespace vok::wl
