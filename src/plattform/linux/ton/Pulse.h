#pragma once
// Owning handles for libpulse, shared by the output and the input: one
// definition of each alias. Streams and contexts are released under their
// loop's lock (Anschluss does that); the aliases only drop the reference.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "plattform/Tonanlage.h"

namespace vok::pulse {

struct SchleifeFrei {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
using Schleife = std::unique_ptr<pa_threaded_mainloop, SchleifeFrei>;

struct KontextFrei {
  void operator()(pa_context* c) const { pa_context_unref(c); }
};
using Kontext = std::unique_ptr<pa_context, KontextFrei>;

struct StromFrei {
  void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
using Strom = std::unique_ptr<pa_stream, StromFrei>;

struct EigenschaftenFrei {
  void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using Eigenschaften = std::unique_ptr<pa_proplist, EigenschaftenFrei>;

// Holds a loop's lock for one scope (for calls from outside the loop's thread).
class Gesperrt {
 public:
  explicit Gesperrt(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Gesperrt() { pa_threaded_mainloop_unlock(m_); }
  Gesperrt(const Gesperrt&) = delete;
  Gesperrt& operator=(const Gesperrt&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

// The library's (localised) words for an error code.
inline std::string fehlertext(int code) {
  const char* t = pa_strerror(code);
  return t != nullptr ? t : "PulseAudio " + std::to_string(code);
}

// 16 kHz mono floating point, the format of both directions.
inline pa_sample_spec format() {
  pa_sample_spec s{};
  s.format = PA_SAMPLE_FLOAT32NE;
  s.rate = Tonanlage::rate;
  s.channels = 1;
  return s;
}

// "phone": desktops route such streams to the headset and may duck other sound.
inline Eigenschaften stromEigenschaften() {
  Eigenschaften p(pa_proplist_new());
  if (p) pa_proplist_sets(p.get(), PA_PROP_MEDIA_ROLE, "phone");
  return p;
}

}  // namespace vok::pulse
