#pragma once
// Speech both ways: an output that plays 16 kHz mono pieces back to back and
// an input that delivers the microphone as 16 kHz mono pieces. Samples are
// floating point with full scale ±1 (values beyond are possible); the sound
// system converts rate and format to and from its devices. The conversion
// to and from the 16-bit wire format belongs to the core (Ton).
//
// Lifecycle: the Tonanlage is made once by the platform and outlives every
// output and input it opened. Each output and input owns its own connection
// to the sound system; destroying it stops the sound and releases the
// connection, and the destructor returns after a bounded time even when the
// sound system no longer answers.
//
// Threads: ausgabe() and eingabe() may be called from any thread. An output
// is fed by one thread at a time (the session's receive thread); lage() and
// fehler() from any thread. An input calls its Lieferung on the sound
// system's own thread, one piece at a time; an input must not be destroyed
// from inside its Lieferung.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "basis/Ergebnis.h"

namespace vok {

class Tonausgabe {
 public:
  enum class Lage {
    startet,   // connecting; pieces wait in the queue
    laeuft,    // playing; pieces follow each other without gaps while they come in time
    gestoert,  // could not start or broke off; see fehler(). Pieces are dropped.
  };

  // Audio waiting beyond this much is dropped, the oldest first, so a sender
  // that is too fast (or a clock that drifts) costs neither memory nor delay.
  static constexpr std::chrono::milliseconds vorrat{1000};

  virtual ~Tonausgabe() = default;

  // Appends one piece behind the earlier ones and returns at once: it never
  // waits for the sound system.
  virtual void einreihen(std::span<const float> proben) = 0;
  virtual Lage lage() const = 0;
  // Why the output is gestoert, in the sound system's (localised) words.
  virtual std::string fehler() const = 0;
};

class Toneingabe {
 public:
  // After the destructor returns, the Lieferung neither runs nor is called again.
  virtual ~Toneingabe() = default;
};

class Tonanlage {
 public:
  static constexpr int rate = 16000;  // samples per second, both directions
  // Samples per input piece: one 4096-frame tap buffer at 48 kHz (about 85 ms).
  static constexpr int stueck = 4096 * rate / 48000;

  // Receives one piece of `stueck` samples; the span is valid during the call.
  using Lieferung = std::function<void(std::span<const float>)>;

  virtual ~Tonanlage() = default;

  // An output on the default device. Returns at once: the connection is made
  // in the background and lage() tells how it went. Fails at once only when
  // nothing could be set up (no thread, no library); the reason is worded for the log.
  virtual Ergebnis<std::unique_ptr<Tonausgabe>> ausgabe() = 0;

  // Records the default input device. Blocks until it records or failed,
  // at most a few seconds; the reason is worded for the log.
  virtual Ergebnis<std::unique_ptr<Toneingabe>> eingabe(Lieferung lieferung) = 0;
};

}  // namespace vok
