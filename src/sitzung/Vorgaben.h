#pragma once
// The helper's settings as the session keeps them: written by the receive
// thread (kind 22), read by the sender once per pass. A change that needs a
// new capture run sets `neuStarten`, at most once per message.
//
// Threads: anwenden() on the receive thread; the rest from any thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "sitzung/SitzungsEmpfaenger.h"

namespace vok {

class Vorgaben {
 public:
  // Quality levels: longest side, JPEG quality, H.264 bit rate.
  struct Stufe {
    int maxSeite;
    double guete;
    int bitrate;
  };
  static Stufe stufe(const std::string& qualitaet);

  // Applies the keys in the order the protocol gives; `bildschirme` is the
  // number of displays the monitor index must stay below.
  void anwenden(const HelferEinstellungen& e, int bildschirme);

  std::string qualitaet() const;
  int fps() const { return fps_; }
  int monitor() const { return monitor_; }
  bool zwischenablage() const { return zwischenablage_; }
  bool bildOk() const { return bildOk_; }
  bool h264() const { return h264_; }
  bool videoGeht() const { return videoGeht_; }

  // True once after a change that needs a new capture run.
  bool neuStartenNehmen() { return neuStarten_.exchange(false); }
  void neuStarten() { neuStarten_ = true; }
  bool neuStartenGesetzt() const { return neuStarten_; }
  // H.264 failed for good in this session.
  void videoUnmoeglich() { videoGeht_ = false; }

 private:
  mutable std::mutex qualitaetSperre_;
  std::string qualitaet_ = "mittel";
  std::atomic<int> fps_{10};
  std::atomic<int> monitor_{0};
  std::atomic<bool> zwischenablage_{false};
  std::atomic<bool> bildOk_{false};
  std::atomic<bool> neuStarten_{true};
  std::atomic<bool> h264_{false};
  std::atomic<bool> videoGeht_{true};
};

}  // namespace vok
