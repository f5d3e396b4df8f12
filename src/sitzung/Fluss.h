#pragma once
// Flow control of the pictures: with acknowledgements switched on (the
// helper's "bildOk"), at most `grenze` pictures may be unacknowledged; when
// the helper has been silent for 3 s at the limit, its acknowledgements are
// taken as lost and sending resumes.
//
// Threads: the receive thread reports acknowledgements and the switch, the
// sender asks and reports sent pictures; every call takes the lock briefly.

#include <chrono>
#include <mutex>

#include "basis/Uhr.h"

namespace vok {

class Fluss {
 public:
  static constexpr std::chrono::seconds verlorenNach{3};

  explicit Fluss(Uhr uhr = echteUhr()) : uhr_(std::move(uhr)), offenSeit_(uhr_()) {}

  void setzeAn(bool an);
  // Kind 11: one picture fewer in flight.
  void quittung();
  // May a picture go out with at most `grenze` unacknowledged ones?
  bool darf(int grenze);
  void gesendet();
  // A new capture run starts with nothing in flight.
  void zuruecksetzen();
  int offen();
  // When waiting at the limit ends because the acknowledgements count as lost.
  Zeitpunkt freiAb();

 private:
  Uhr uhr_;
  std::mutex sperre_;
  bool an_ = false;
  int offenBilder_ = 0;
  Zeitpunkt offenSeit_;
};

}  // namespace vok
