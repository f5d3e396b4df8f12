#pragma once
// Key-frame bookkeeping of the video path: every capture run and every
// encoder starts with a key frame; the helper's requests (kind 13) are
// served at most once a second after the last key frame, and counted for
// the statistics.
//
// Threads: anfrage() on the receive thread, the rest on the sender.

#include <atomic>
#include <chrono>
#include <mutex>

#include "basis/Uhr.h"

namespace vok {

class Schluesselbilder {
 public:
  static constexpr std::chrono::seconds abstand{1};

  explicit Schluesselbilder(Uhr uhr = echteUhr()) : uhr_(std::move(uhr)) {}

  // Kind 13.
  void anfrage();
  // The next picture must be a key frame (new run, new encoder).
  void erzwingen() { noetig_ = true; }
  // Turns a waiting request into a needed key frame once a second has
  // passed since the last one; call once per sender pass.
  void pruefen();
  bool noetig() const { return noetig_; }
  // The encoder delivered a picture; `schluessel`: it is a key frame.
  void erzeugt(bool schluessel);
  // Requests since the last call.
  int anfragenNehmen();
  // A request waits for its second to pass.
  bool wartet() const { return gewuenscht_; }
  Zeitpunkt faellig() const { return letzter_ + abstand; }

 private:
  Uhr uhr_;
  std::atomic<bool> noetig_{true};
  std::atomic<bool> gewuenscht_{false};
  Zeitpunkt letzter_{};
  std::mutex sperre_;
  int anfragen_ = 0;
};

}  // namespace vok
