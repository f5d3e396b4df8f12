/*
 * Runs a PulseAudio context with one stream on a threaded mainloop and keeps its progress as a
 * state that other threads can query or wait for. starten() sets up loop, context and deadline
 * before the loop's thread runs; after that the callbacks drive it. A ready context creates the
 * stream, a ready stream moves lage_ from startet to laeuft, and a failure or the timeout leads to
 * gestoert. sperre_ guards lage_ and the error text, while the PulseAudio objects rely on the
 * loop's own lock or thread.
 */
#include "plattform/linux/ton/Anschluss.h"

namespace vok::pulse {

Anschluss::~Anschluss() {
  beenden();
}

// Success only means that the loop's thread runs; whether the connection came up is learned from
// warten() or lage(). After an error the parts made so far stay until beenden().
std::optional<std::string> Anschluss::starten(const char* faden) {
  schleife_.reset(pa_threaded_mainloop_new());
  if (!schleife_) return fehlertext(PA_ERR_INTERNAL);
  pa_threaded_mainloop_set_name(schleife_.get(), faden);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(schleife_.get());

  Eigenschaften p(pa_proplist_new());
  if (p) pa_proplist_sets(p.get(), PA_PROP_APPLICATION_NAME, "VOK Remote");
  kontext_.reset(pa_context_new_with_proplist(api, "VOK Remote", p.get()));
  if (!kontext_) return fehlertext(PA_ERR_INTERNAL);
  pa_context_set_state_callback(kontext_.get(), &Anschluss::kontextZustand, this);
  // Never start a server of our own: without one the session goes on silent.
  if (pa_context_connect(kontext_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return kontextFehler();
  // One deadline covers context and stream together; it is dropped as soon as the stream is ready
  // or something fails.
  frist_ = pa_context_rttime_new(kontext_.get(),
                                 pa_rtclock_now() + static_cast<pa_usec_t>(anlauf.count()) * PA_USEC_PER_SEC,
                                 &Anschluss::fristAbgelaufen, this);
  if (frist_ == nullptr || !einrichten(api)) return fehlertext(PA_ERR_INTERNAL);
  if (pa_threaded_mainloop_start(schleife_.get()) < 0) return fehlertext(PA_ERR_INTERNAL);
  return std::nullopt;
}

// Must be called from outside the loop's thread, which cannot join itself. A second call finds no
// loop and returns.
void Anschluss::beenden() {
  if (!schleife_) return;
  {
    Gesperrt g(schleife_.get());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(schleife_.get());
    abbauen(api);
    fristWeg();
    if (strom_) {
      // The callbacks go first, so that disconnecting does not report this deliberate end as
      // gestoert.
      pa_stream_set_state_callback(strom_.get(), nullptr, nullptr);
      pa_stream_set_write_callback(strom_.get(), nullptr, nullptr);
      pa_stream_set_read_callback(strom_.get(), nullptr, nullptr);
      pa_stream_disconnect(strom_.get());
      strom_.reset();
    }
    if (kontext_) {
      pa_context_set_state_callback(kontext_.get(), nullptr, nullptr);
      pa_context_disconnect(kontext_.get());
      kontext_.reset();
    }
  }
  // Joins the loop's thread; it holds no lock while it waits on sockets.
  pa_threaded_mainloop_stop(schleife_.get());
  schleife_.reset();
}

Anschluss::Lage Anschluss::lage() const {
  std::lock_guard lock(sperre_);
  return lage_;
}

std::string Anschluss::fehlerText() const {
  std::lock_guard lock(sperre_);
  return fehler_;
}

// Gives startet when the time runs out undecided; a state settled before the call returns at once.
Anschluss::Lage Anschluss::warten(std::chrono::steady_clock::time_point bis) const {
  std::unique_lock lock(sperre_);
  signal_.wait_until(lock, bis, [&] { return lage_ != Lage::startet; });
  return lage_;
}

// The first failure wins: when stream and context fail one after the other, the first text stays.
// fristWeg() touches the loop's timer, so callers must be on the loop's thread or hold its lock.
void Anschluss::stoeren(std::string text) {
  fristWeg();
  {
    std::lock_guard lock(sperre_);
    if (lage_ == Lage::gestoert) return;
    lage_ = Lage::gestoert;
    fehler_ = std::move(text);
  }
  signal_.notify_all();
}

std::string Anschluss::kontextFehler() const {
  return fehlertext(kontext_ ? pa_context_errno(kontext_.get()) : PA_ERR_INTERNAL);
}

void Anschluss::fristWeg() {
  if (frist_ == nullptr) return;
  pa_threaded_mainloop_get_api(schleife_.get())->time_free(frist_);
  frist_ = nullptr;
}

void Anschluss::kontextZustand(pa_context* c, void* selbst) {
  auto* a = static_cast<Anschluss*>(selbst);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      if (a->strom_) return;
      a->strom_.reset(a->stromMachen(c));
      if (!a->strom_) {
        a->stoeren(a->kontextFehler());
        return;
      }
      pa_stream_set_state_callback(a->strom_.get(), &Anschluss::stromZustand, a);
      // The stream may have changed state before its callback was set.
      stromZustand(a->strom_.get(), a);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      a->stoeren(a->kontextFehler());
      break;
    default:
      break;
  }
}

void Anschluss::stromZustand(pa_stream* s, void* selbst) {
  auto* a = static_cast<Anschluss*>(selbst);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      a->fristWeg();
      {
        std::lock_guard lock(a->sperre_);
        // Skips a repeated READY, which the direct call in kontextZustand() can cause, and never
        // turns gestoert back into laeuft.
        if (a->lage_ != Lage::startet) return;
        a->lage_ = Lage::laeuft;
      }
      a->signal_.notify_all();
      // Called without sperre_ held, so it may use lage() without blocking itself.
      a->laeuftJetzt();
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      a->stoeren(a->kontextFehler());
      break;
    default:
      break;
  }
}

void Anschluss::fristAbgelaufen(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* selbst) {
  auto* a = static_cast<Anschluss*>(selbst);
  if (a->lage() == Lage::startet) a->stoeren(fehlertext(PA_ERR_TIMEOUT));
  // Does nothing if stoeren() has already freed the timer and cleared the pointer.
  a->fristWeg();
}

}  // namespace vok::pulse
