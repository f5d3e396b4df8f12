/*
 * Records by cutting whatever fragments the server delivers into pieces of exactly
 * Tonanlage::stueck samples. oeffnen() starts the loop and blocks for the outcome; from then on
 * lesbar() passes each read event to lesen(), which fills puffer_ and calls lieferung_ on the
 * loop's thread. A partial piece stays in puffer_ between events.
 */
#include "plattform/linux/ton/PulseEingabe.h"

#include <algorithm>
#include <cstring>

namespace vok::pulse {

PulseEingabe::PulseEingabe(Tonanlage::Lieferung lieferung) : lieferung_(std::move(lieferung)) {
  // puffer_ never grows beyond one piece, so this one reservation spares the loop's thread later
  // allocations.
  puffer_.reserve(Tonanlage::stueck);
}

PulseEingabe::~PulseEingabe() {
  beenden();
}

std::optional<std::string> PulseEingabe::oeffnen() {
  if (auto grund = starten("vok.mikrofon")) return grund;
  // A little beyond the loop's own limit, which words the failure itself.
  const auto l = warten(std::chrono::steady_clock::now() + anlauf + std::chrono::milliseconds(500));
  if (l == Lage::laeuft) return std::nullopt;
  auto text = fehlerText();
  // An empty text means the wait of 3.5 seconds ran out while the state was still startet, so the
  // timeout is given as the reason.
  return text.empty() ? fehlertext(PA_ERR_TIMEOUT) : text;
}

pa_stream* PulseEingabe::stromMachen(pa_context* c) {
  const pa_sample_spec tonart = format();
  auto p = stromEigenschaften();
  pa_stream* s = pa_stream_new_with_proplist(c, "Mikrofon", &tonart, nullptr, p.get());
  if (s == nullptr) return nullptr;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // One piece per fragment, so each piece leaves the server as soon as it is full.
  attr.fragsize = static_cast<std::uint32_t>(Tonanlage::stueck * sizeof(float));
  pa_stream_set_read_callback(s, &PulseEingabe::lesbar, this);
  if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

void PulseEingabe::lesen(pa_stream* s) {
  while (pa_stream_readable_size(s) > 0) {
    const void* daten = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &daten, &bytes) < 0) {
      stoeren(kontextFehler());
      return;
    }
    // Zero bytes mean that nothing was peeked, and pa_stream_drop() may only follow a peek that
    // returned data or a hole.
    if (bytes == 0) return;
    const std::size_t n = bytes / sizeof(float);
    std::size_t genommen = 0;
    while (genommen < n) {
      // Takes what the fragment still has or what the piece still lacks, whichever is less. With
      // pieces of 320 samples, 300 already held and a fragment of 100, the first round takes 20
      // and delivers, the second keeps 80 for the next piece.
      const std::size_t teil = std::min(n - genommen, Tonanlage::stueck - puffer_.size());
      const std::size_t alt = puffer_.size();
      puffer_.resize(alt + teil);
      if (daten == nullptr) {
        // A hole in the stream: silence keeps the timing.
        std::fill_n(puffer_.begin() + static_cast<std::ptrdiff_t>(alt), teil, 0.0f);
      } else {
        std::memcpy(puffer_.data() + alt, static_cast<const float*>(daten) + genommen, teil * sizeof(float));
      }
      genommen += teil;
      if (puffer_.size() == Tonanlage::stueck) {
        // The span points into puffer_, which is cleared and refilled right after, so the receiver
        // must copy what it wants to keep.
        lieferung_(std::span<const float>(puffer_));
        puffer_.clear();
      }
    }
    pa_stream_drop(s);
  }
}

void PulseEingabe::lesbar(pa_stream* s, std::size_t, void* selbst) {
  static_cast<PulseEingabe*>(selbst)->lesen(s);
}

}  // namespace vok::pulse
