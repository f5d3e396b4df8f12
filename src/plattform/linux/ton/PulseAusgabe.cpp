/*
 * Plays queued samples by joining two threads: einreihen() puts a piece into vorrat_ and wakes the
 * loop, and fuettern() on the loop's thread copies from there into the stream. Three paths lead to
 * fuettern(): the server's write request, the wake event, and the hook that runs once the stream
 * is up, which also plays what was queued while connecting. vorratSperre_ is the one lock both
 * sides share.
 */
#include "plattform/linux/ton/PulseAusgabe.h"

#include <algorithm>

namespace vok::pulse {

namespace {
// Samples in a duration, multiplied before dividing so short durations keep their value: at 16000
// Hz, 5 ms gives 16000 * 5 / 1000 = 80.
constexpr std::size_t probenIn(std::chrono::milliseconds d) {
  return static_cast<std::size_t>(Tonanlage::rate) * static_cast<std::size_t>(d.count()) / 1000;
}
}  // namespace

PulseAusgabe::PulseAusgabe()
    : vorrat_(probenIn(vorrat), probenIn(fenster), probenIn(rest), probenIn(blende)) {}

PulseAusgabe::~PulseAusgabe() {
  beenden();
}

std::optional<std::string> PulseAusgabe::oeffnen() {
  if (!wecker_.gueltig()) return fehlertext(PA_ERR_INTERNAL);
  return starten("vok.wiedergabe");
}

Tonausgabe::Lage PulseAusgabe::lage() const {
  switch (Anschluss::lage()) {
    case Anschluss::Lage::startet:
      return Tonausgabe::Lage::startet;
    case Anschluss::Lage::laeuft:
      return Tonausgabe::Lage::laeuft;
    case Anschluss::Lage::gestoert:
      break;
  }
  return Tonausgabe::Lage::gestoert;
}

void PulseAusgabe::einreihen(std::span<const float> proben) {
  // Pieces are accepted while still connecting, and the ring bounds them; after a failure nothing
  // would take them out again.
  if (proben.empty() || Anschluss::lage() == Anschluss::Lage::gestoert) return;
  {
    std::lock_guard lock(vorratSperre_);
    vorrat_.anhaengen(proben);
  }
  wecker_.wecken();
}

bool PulseAusgabe::einrichten(pa_mainloop_api* api) {
  weckEreignis_ = api->io_new(api, wecker_.fd(), PA_IO_EVENT_INPUT, &PulseAusgabe::geweckt, this);
  return weckEreignis_ != nullptr;
}

void PulseAusgabe::abbauen(pa_mainloop_api* api) {
  if (weckEreignis_ != nullptr) api->io_free(weckEreignis_);
  weckEreignis_ = nullptr;
}

pa_stream* PulseAusgabe::stromMachen(pa_context* c) {
  const pa_sample_spec tonart = format();
  auto p = stromEigenschaften();
  pa_stream* s = pa_stream_new_with_proplist(c, "Helfer", &tonart, nullptr, p.get());
  if (s == nullptr) return nullptr;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // tlength counts bytes: 50 ms at 16 kHz are 800 samples of 4 bytes, so 3200. The fields set to
  // -1 leave the choice to the server.
  attr.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(puffer).count()), &tonart));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  pa_stream_set_write_callback(s, &PulseAusgabe::schreibbar, this);
  if (pa_stream_connect_playback(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

void PulseAusgabe::fuettern() {
  pa_stream* s = strom();
  if (s == nullptr || pa_stream_get_state(s) != PA_STREAM_READY) return;
  const std::size_t platz = pa_stream_writable_size(s);
  if (platz == static_cast<std::size_t>(-1)) return;
  bool kaputt = false;
  {
    std::lock_guard lock(vorratSperre_);
    std::size_t n = std::min(vorrat_.anzahl(), platz / sizeof(float));
    // An empty queue or a full server buffer ends here, before a write is begun that would have
    // nothing to carry.
    if (n == 0) return;
    void* ziel = nullptr;
    std::size_t bytes = n * sizeof(float);
    if (pa_stream_begin_write(s, &ziel, &bytes) < 0 || ziel == nullptr) {
      kaputt = true;
    } else {
      // The server may lend a smaller buffer than requested: with 1000 samples wanted and 3200
      // bytes lent, 800 are moved and 200 stay queued for the next call.
      n = vorrat_.nehmen(static_cast<float*>(ziel), std::min(n, bytes / sizeof(float)));
      kaputt = pa_stream_write(s, ziel, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0;
    }
  }
  // Reported after the block, so stoeren() does not run with the queue's lock held.
  if (kaputt) stoeren(kontextFehler());
}

void PulseAusgabe::schreibbar(pa_stream*, std::size_t, void* selbst) {
  static_cast<PulseAusgabe*>(selbst)->fuettern();
}

void PulseAusgabe::geweckt(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* selbst) {
  auto* a = static_cast<PulseAusgabe*>(selbst);
  // Drain first, then feed: a piece queued after the drain wakes the loop again, while draining
  // last could swallow the wake-up of a piece that fuettern() had not seen.
  a->wecker_.leeren();
  a->fuettern();
}

}  // namespace vok::pulse
