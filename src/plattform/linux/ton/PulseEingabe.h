#pragma once
// The microphone: a record stream of the default source at 16 kHz mono
// floating point (the server resamples), whose fragments are cut into
// pieces of Tonanlage::stueck samples and handed to the Lieferung on the
// loop's thread as soon as each piece is complete.

#include <optional>
#include <string>
#include <vector>

#include "plattform/Tonanlage.h"
#include "plattform/linux/ton/Anschluss.h"

namespace vok::pulse {

class PulseEingabe final : public Toneingabe, private Anschluss {
 public:
  explicit PulseEingabe(Tonanlage::Lieferung lieferung);
  ~PulseEingabe() override;

  // Blocks until the stream records (none) or failed (the reason).
  std::optional<std::string> oeffnen();

 private:
  bool einrichten(pa_mainloop_api*) override { return true; }
  pa_stream* stromMachen(pa_context* c) override;
  void abbauen(pa_mainloop_api*) override {}

  void lesen(pa_stream* s);
  static void lesbar(pa_stream* s, std::size_t, void* selbst);

  Tonanlage::Lieferung lieferung_;
  std::vector<float> puffer_;  // samples of the piece being filled (loop thread only)
};

}  // namespace vok::pulse
