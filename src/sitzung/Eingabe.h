#pragma once
// The helper's mouse and keyboard messages as injected input: coordinate
// mapping onto the streamed display, button and click state, wheel
// accumulation, modifier flags realised as real modifier keys around the
// key, button and wheel events they modify, and release of everything the
// helper still holds when the session ends.
//
// Lifecycle: the Eingabegeraet outlives it. The destructor stops the watcher
// but releases nothing; the session calls loslassen() at its end.
// Threads: maus/taste/loslassen on the session's receive thread (or its
// teardown after that thread ended); setzeDisplay from the sender thread;
// beobachten from the session thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "plattform/Bildquelle.h"
#include "plattform/Eingabegeraet.h"
#include "sitzung/LokaleMaus.h"

namespace vok {

class Eingabe {
 public:
  // Modifier flags as the helper's keys set them.
  static constexpr std::uint64_t flagShift = 0x20000;
  static constexpr std::uint64_t flagBefehl = 0x100000;    // from Ctrl; held as Control
  static constexpr std::uint64_t flagOption = 0x80000;     // from Alt; held as Alt
  static constexpr std::uint64_t flagKontrolle = 0x40000;  // from the Windows keys; held as Super
  // Wheel pixels per notch: one notch of a Windows wheel (delta 120) scrolls 40 pixels.
  static constexpr int pixelProRastung = 40;

  explicit Eingabe(Eingabegeraet& geraet, Uhr uhr = nullptr);
  ~Eingabe();
  Eingabe(const Eingabe&) = delete;
  Eingabe& operator=(const Eingabe&) = delete;

  void setzeDisplay(const Bildschirm& display);
  // x, y: 0..65535 across the display; art 0..7 (move, left/right/middle
  // down/up, wheel); other actions are dropped.
  void maus(int x, int y, int art, int delta);
  // vk: Windows virtual-key code; codes outside the table are dropped.
  void taste(int vk, bool runter);
  void beobachten(bool an);
  // Releases held buttons, keys and modifier keys and forgets them.
  void loslassen();

  int klickZahl() const { return klickZahl_; }
  std::uint64_t flags() const { return flags_; }
  LokaleMaus& wache() { return wache_; }

 private:
  // Presses and releases modifier keys until exactly `soll` is held.
  void realisieren(std::uint64_t soll);

  Eingabegeraet& geraet_;
  Uhr uhr_;
  LokaleMaus wache_;

  std::mutex displaySperre_;
  Bildschirm display_;

  std::uint64_t flags_ = 0;                 // what the helper holds
  std::uint64_t realisiert_ = 0;            // what is pressed on the desktop
  std::map<int, std::uint64_t> gedrueckt_;  // modifier vk -> its flag
  std::set<int> tasten_;                    // evdev codes of ordinary keys held
  bool links_ = false, rechts_ = false, mitte_ = false;
  bool geklickt_ = false;  // letzterKlick_ holds a press
  std::chrono::steady_clock::time_point letzterKlick_{};
  double letzterX_ = 0, letzterY_ = 0;
  int klickZahl_ = 1;
  int radRest_ = 0;  // wheel pixels not yet turned into a notch
};

}  // namespace vok
