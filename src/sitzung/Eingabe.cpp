/*
 * Translates mouse and key messages into calls on the Eingabegeraet. maus() maps a position onto
 * the current display and taste() records what is held; both call realisieren() before a press, so
 * that the desktop has the same modifiers down as the helper. loslassen() undoes whatever that
 * state says is still pressed. Only display_ has a lock; the remaining state relies on its calls
 * coming from one thread at a time.
 */
#include "sitzung/Eingabe.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "basis/Zeitmarken.h"
#include "sitzung/Tasten.h"

namespace vok {

namespace {

constexpr auto klickAbstand = std::chrono::milliseconds(450);
constexpr double klickNaehe = 6.0;
// Caps one message at 2000 pixels, which is 50 notches.
constexpr int radGrenze = 2000;

// Left, right and general codes of a key share one flag; an empty result means an ordinary key.
std::optional<std::uint64_t> modifikator(int vk) {
  switch (vk) {
    case 16:
    case 160:
    case 161:
      return Eingabe::flagShift;
    case 17:
    case 162:
    case 163:
      return Eingabe::flagBefehl;
    case 18:
    case 164:
    case 165:
      return Eingabe::flagOption;
    case 91:
    case 92:
      return Eingabe::flagKontrolle;
    default:
      return std::nullopt;
  }
}

// The evdev key that realises each flag: left Control, left Meta, left Alt, left Shift.
constexpr std::pair<std::uint64_t, int> modifikatorTasten[] = {{Eingabe::flagBefehl, 29},
                                                               {Eingabe::flagKontrolle, 125},
                                                               {Eingabe::flagOption, 56},
                                                               {Eingabe::flagShift, 42}};

}  // namespace

Eingabe::Eingabe(Eingabegeraet& geraet, Uhr uhr)
    : geraet_(geraet),
      uhr_(uhr ? std::move(uhr) : Uhr([] { return std::chrono::steady_clock::now(); })),
      wache_(geraet, uhr_) {
  if (auto haupt = geraet_.hauptBildschirm()) display_ = *haupt;
}

Eingabe::~Eingabe() {
  wache_.stoppen();
}

void Eingabe::setzeDisplay(const Bildschirm& display) {
  std::lock_guard lock(displaySperre_);
  display_ = display;
}

void Eingabe::maus(int x, int y, int art, int delta) {
  if (art < 0 || art > 7) return;
  if (art == 7) {
    const int pixel = std::clamp(delta / 3, -radGrenze, radGrenze);
    radRest_ += pixel;
    // Division rounds toward zero and the remainder keeps its sign: -50 gives one notch back and
    // leaves -10. Two messages of delta 60 add 20 pixels each and make one notch together.
    const int rastungen = radRest_ / pixelProRastung;
    radRest_ -= rastungen * pixelProRastung;
    if (rastungen != 0) {
      realisieren(flags_);
      geraet_.rad(rastungen);
    }
    return;
  }
  Bildschirm d;
  {
    std::lock_guard lock(displaySperre_);
    // Copied, so the whole event uses one geometry and the lock is not held during injection.
    d = display_;
  }
  if (d.breite <= 0 || d.hoehe <= 0) return;
  // On a display 1920 wide at origin 0, 32768 gives pixel 960, and 65535 gives 1920, which is cut
  // to 1919 below.
  const double px = d.x + d.breite * (std::clamp(x, 0, 65535) / 65535.0);
  const double py = d.y + d.hoehe * (std::clamp(y, 0, 65535) / 65535.0);
  // The far edge (origin + size) is the first pixel of a neighbouring monitor;
  // keep the pointer on this one.
  const int ix = std::min(static_cast<int>(std::floor(px)), d.x + d.breite - 1);
  const int iy = std::min(static_cast<int>(std::floor(py)), d.y + d.hoehe - 1);

  switch (art) {
    case 0:
      // Recent movement of the local mouse wins over plain moves, but a drag goes on while the
      // helper holds a button.
      if (!links_ && !rechts_ && !mitte_ && wache_.kuerzlichBewegt()) return;
      zeitmarken::setzen(zeitmarken::Stufe::eingabe);
      geraet_.bewegen(ix, iy);
      zeitmarken::setzen(zeitmarken::Stufe::eingespeist);
      return;
    case 1: {
      const auto jetzt = uhr_();
      const bool nah = std::abs(px - letzterX_) < klickNaehe && std::abs(py - letzterY_) < klickNaehe;
      if (geklickt_ && jetzt - letzterKlick_ < klickAbstand) {
        // Compared with the previous press, not the first of the series; the count stays at 3 from
        // there on.
        klickZahl_ = nah ? std::min(klickZahl_ + 1, 3) : 1;
      } else {
        klickZahl_ = 1;
      }
      geklickt_ = true;
      letzterKlick_ = jetzt;
      letzterX_ = px, letzterY_ = py;
      links_ = true;
      // Pointer first, then modifiers, then the button, so the click lands in the right place with
      // the right keys held.
      geraet_.bewegen(ix, iy);
      realisieren(flags_);
      geraet_.knopf(Eingabegeraet::Knopf::links, true);
      return;
    }
    case 2:
      links_ = false;
      geraet_.bewegen(ix, iy);
      geraet_.knopf(Eingabegeraet::Knopf::links, false);
      return;
    case 3:
    case 4:
      rechts_ = art == 3;
      geraet_.bewegen(ix, iy);
      if (rechts_) realisieren(flags_);
      geraet_.knopf(Eingabegeraet::Knopf::rechts, rechts_);
      return;
    // Only 5 and 6 get here: the range check and the cases above took the rest.
    default:
      mitte_ = art == 5;
      geraet_.bewegen(ix, iy);
      if (mitte_) realisieren(flags_);
      geraet_.knopf(Eingabegeraet::Knopf::mitte, mitte_);
      return;
  }
}

void Eingabe::realisieren(std::uint64_t soll) {
  for (const auto& [flag, evdev] : modifikatorTasten) {
    const bool ist = (realisiert_ & flag) != 0, wird = (soll & flag) != 0;
    // Only differences are sent, so repeated calls with the same flags do nothing.
    if (ist != wird) geraet_.taste(evdev, wird);
  }
  realisiert_ = soll;
}

void Eingabe::taste(int vk, bool runter) {
  if (const auto flag = modifikator(vk)) {
    if (runter) {
      // Kept per key, not per flag: with both Shift keys down, letting go of one leaves the flag
      // set.
      gedrueckt_[vk] = *flag;
    } else {
      gedrueckt_.erase(vk);
    }
    flags_ = 0;
    for (const auto& [code, f] : gedrueckt_) flags_ |= f;
    // A modifier is pressed only with the key or button it modifies (Super
    // alone would open the launcher, Alt alone the menu bar), and released as
    // soon as the helper lets go of it.
    realisieren(realisiert_ & flags_);
    return;
  }
  const auto evdev = Tasten::evdev(vk);
  if (!evdev) return;
  if (runter) {
    realisieren(flags_);
    // A repeated press adds no second entry but still reaches the device.
    tasten_.insert(*evdev);
  } else {
    tasten_.erase(*evdev);
  }
  geraet_.taste(*evdev, runter);
}

void Eingabe::beobachten(bool an) {
  if (an) {
    wache_.starten();
  } else {
    wache_.stoppen();
  }
}

void Eingabe::loslassen() {
  // Buttons act where the pointer is, which is where they must be released.
  if (links_) geraet_.knopf(Eingabegeraet::Knopf::links, false);
  if (rechts_) geraet_.knopf(Eingabegeraet::Knopf::rechts, false);
  if (mitte_) geraet_.knopf(Eingabegeraet::Knopf::mitte, false);
  links_ = rechts_ = mitte_ = false;
  // A key left down would keep auto-repeating after the helper is gone.
  for (const int evdev : tasten_) geraet_.taste(evdev, false);
  tasten_.clear();
  gedrueckt_.clear();
  flags_ = 0;
  // Modifiers go last, after the buttons and keys they were held for.
  realisieren(0);
}

}  // namespace vok
