#pragma once
// The helper's audio waiting in front of the sound server: a ring of at most
// `kapazitaet` samples, which also cuts a backlog that would never go away by
// itself. Pieces come at the sender's pace and leave at the sound card's;
// once a burst (a stalled network, a late thread, the device opening) has
// queued extra audio, a steady stream keeps it queued, and every later word
// is heard that much later. So: if throughout one `fenster` of arriving
// audio the queue never held fewer than `rest` samples when a piece arrived,
// the oldest samples above `rest` are dropped. A queue that runs empty now
// and then (pauses, a slower sender) is never cut. A piece that does not fit
// cuts the queue down to `rest` with it at once: trimming just the overflow
// would leave the queue at the brim, and the sender's jitter would then cut
// a few samples out of nearly every piece, each one a click.
// Every cut fades from what would have played into what follows over
// `blende` samples, so the jump in the waveform is not heard as a click.
// Not thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vok::pulse {

class Tonvorrat {
 public:
  Tonvorrat(std::size_t kapazitaet, std::size_t fenster, std::size_t rest, std::size_t blende = 0);

  void anhaengen(std::span<const float> proben);
  // Moves up to `max` of the oldest samples to `ziel`; how many.
  std::size_t nehmen(float* ziel, std::size_t max);
  std::size_t anzahl() const { return anzahl_; }
  // Samples dropped so far, for the capacity and for a backlog.
  std::uint64_t verworfen() const { return verworfen_; }

 private:
  void verwerfen(std::size_t n);

  std::vector<float> ring_;
  std::size_t anfang_ = 0;
  std::size_t anzahl_ = 0;
  const std::size_t fenster_;
  const std::size_t rest_;
  const std::size_t blende_;
  std::size_t fensterProben_ = 0;  // arrived in the current window
  std::size_t tiefstand_;          // least queued at an arrival in the current window
  std::uint64_t verworfen_ = 0;
};

}  // namespace vok::pulse
