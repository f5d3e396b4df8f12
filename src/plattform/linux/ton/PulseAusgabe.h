#pragma once
// Playback of the helper's voice: pieces go into a Tonvorrat of at most
// Tonausgabe::vorrat of audio (the oldest dropped when it is full, a lasting
// backlog cut after `fenster`), and the loop's thread moves them into the
// stream whenever the server asks for more or a new piece arrives. The
// caller never takes the loop's lock: a piece only takes the queue's lock
// and wakes the loop through a Wecker.

#include <mutex>
#include <optional>
#include <string>

#include "basis/Wecker.h"
#include "plattform/Tonanlage.h"
#include "plattform/linux/ton/Anschluss.h"
#include "plattform/linux/ton/Tonvorrat.h"

namespace vok::pulse {

class PulseAusgabe final : public Tonausgabe, private Anschluss {
 public:
  // Target fill of the server's buffer: small for speech, with room for one
  // scheduling hiccup of the loop.
  static constexpr std::chrono::milliseconds puffer{50};
  // A backlog that lasted this long (of arriving audio) is cut down to
  // `rest`. The rest stays generous: a busy machine needs a few hundred
  // milliseconds of it, and cut below that the output starves and drops
  // far more than the cut saved. What is cut is the backlog of a stall (up
  // to the whole second of `vorrat`) that would delay every later word.
  static constexpr std::chrono::milliseconds fenster{2000};
  static constexpr std::chrono::milliseconds rest{300};
  // Long enough to take the click out of a cut, short enough not to smear a syllable.
  static constexpr std::chrono::milliseconds blende{5};

  PulseAusgabe();
  ~PulseAusgabe() override;

  // The reason when connecting could not even begin.
  std::optional<std::string> oeffnen();

  void einreihen(std::span<const float> proben) override;
  Tonausgabe::Lage lage() const override;
  std::string fehler() const override { return fehlerText(); }

 private:
  bool einrichten(pa_mainloop_api* api) override;
  pa_stream* stromMachen(pa_context* c) override;
  void laeuftJetzt() override { fuettern(); }
  void abbauen(pa_mainloop_api* api) override;

  void fuettern();
  static void schreibbar(pa_stream*, std::size_t, void* selbst);
  static void geweckt(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* selbst);

  Wecker wecker_;
  pa_io_event* weckEreignis_ = nullptr;

  std::mutex vorratSperre_;  // guards vorrat_
  Tonvorrat vorrat_;
};

}  // namespace vok::pulse
