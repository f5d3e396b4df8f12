#pragma once
// The sender's 10-second statistics: pictures, key and delta frames with
// their sizes, written to the session log as two lines per window.
//
// Threads: the sender's only.

#include <chrono>
#include <cstdint>
#include <string>

#include "basis/Uhr.h"
#include "netz/Verbindung.h"

namespace vok {

class Statistik {
 public:
  static constexpr std::chrono::seconds fenster{10};

  explicit Statistik(Uhr uhr = echteUhr()) : uhr_(std::move(uhr)), start_(uhr_()) {}

  // Starts a new window with every counter at 0.
  void neu();
  void jpeg() { ++bilder_; }
  void video(std::size_t bytes, bool schluessel);
  bool faellig() const { return uhr_() - start_ >= fenster; }
  Zeitpunkt ende() const { return start_ + fenster; }

  // The two lines of the window ("Bilder in 10 s: ..." and "Leitung 10 s: ..."),
  // then a new window. Numbers are written the same under every locale.
  std::pair<std::string, std::string> zeilen(bool video, const Messwerte& m, int ausgelassen,
                                             int keyAnfragen);

 private:
  Uhr uhr_;
  Zeitpunkt start_;
  int bilder_ = 0, key_ = 0, delta_ = 0;
  std::int64_t keyBytes_ = 0, deltaBytes_ = 0;
};

}  // namespace vok
