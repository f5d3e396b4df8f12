#pragma once
// Speech both ways for one session. The helper's kind-60 pieces are played
// at once; while the microphone is on, its pieces go to the helper as kind 60,
// and every switch of the microphone tells the helper through kind 61.
// Wire format of kind 60: signed 16-bit little-endian samples, mono, 16,000
// per second, any number per message; an odd trailing byte is ignored.
//
// Lifecycle: one per session, made with the platform's Tonanlage (which
// outlives it) and the session's way to send one message. Playback starts
// with the first piece; a failed or broken output is tried again at most
// every `wiederholung`, and logged once per streak of failures. ende() (the
// destructor too) stops both directions for good: afterwards nothing plays
// and the microphone refuses to start.
// Threads: abspielen() on the receive thread, mikro() on any thread, ende()
// on the session thread; the microphone's pieces are sent from the sound
// system's thread. `sperre_` guards the output. `mikroSperre_` guards the
// microphone and is held while it starts, so an ende() racing with
// mikro(true) waits for that start and then stops it. `senden` only queues
// a message (it is called under `mikroSperre_`) and never calls back into Ton.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "basis/Daten.h"
#include "netz/Art.h"
#include "plattform/Tonanlage.h"

namespace vok {

class Ton {
 public:
  using Senden = std::function<bool(Art, Daten)>;
  using Uhr = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds wiederholung{3};

  Ton(Tonanlage& anlage, Senden senden, Uhr uhr = &std::chrono::steady_clock::now);
  ~Ton();
  Ton(const Ton&) = delete;
  Ton& operator=(const Ton&) = delete;

  // Plays one piece from the helper (kind 60) behind the earlier ones.
  void abspielen(const Daten& daten);

  // Switches the microphone and tells the helper (kind 61 "mikro"); true when
  // the requested state was reached. Starting while on starts it afresh.
  bool mikro(bool an);
  bool mikroAn() const { return mikroAn_; }

  void ende();

  // Kind-60 payload to samples: s / 32768, so -32768 is -1.0.
  static std::vector<float> alsProben(const Daten& daten);
  // Samples to a kind-60 payload: beyond full scale clipped to ±32767 (never
  // -32768), otherwise truncate(x × 32767).
  static Daten alsDaten(std::span<const float> proben);

 private:
  void melden(bool an);

  Tonanlage& anlage_;
  Senden senden_;
  Uhr uhr_;
  std::atomic<bool> beendet_{false};

  std::mutex sperre_;  // guards the fields up to gemeldet_
  std::unique_ptr<Tonausgabe> ausgabe_;
  bool lief_ = false;  // ausgabe_ has been seen playing
  std::chrono::steady_clock::time_point naechsterVersuch_{};
  bool gemeldet_ = false;  // this streak of failures is in the log

  std::mutex mikroSperre_;  // guards eingabe_
  std::unique_ptr<Toneingabe> eingabe_;
  std::atomic<bool> mikroAn_{false};
};

}  // namespace vok
