// The permission checks keep one connection to $DISPLAY between calls and
// open a new one only after it failed. A request opens a fresh one, so it
// sees the server as it is now and can say what is missing.

#include <cstdlib>
#include <mutex>

#include "plattform/linux/x11/X11.h"
#include "plattform/linux/x11/X11Abfragen.h"

namespace vok {

namespace {

struct Zwischenspeicher {
  std::mutex sperre;
  xcb::Offen offen;
  bool pixel = false;
  bool xtest = false;
};

Zwischenspeicher& speicher() {
  static Zwischenspeicher z;
  return z;
}

// Capture reads through MIT-SHM where the server shares memory with us and
// through GetImage otherwise; either way the pixels must come.
bool pixelDa(xcb::Offen& o) {
  return xcb::shmGeht(o.c.get()) || xcb::pixelLesbar(o.c.get(), o.bildschirm);
}

// Under the lock: a live connection with its extension answers cached.
bool verbunden(Zwischenspeicher& z) {
  if (z.offen.c && xcb_connection_has_error(z.offen.c.get()) == 0) return true;
  z.offen = xcb::oeffnen(nullptr);
  if (!z.offen.c) return false;
  z.pixel = pixelDa(z.offen);
  z.xtest = xcb::xtestDa(z.offen.c.get());
  return xcb_connection_has_error(z.offen.c.get()) == 0;
}

// A round trip, so a server that went away is noticed at this call.
bool lebt(Zwischenspeicher& z) {
  xcb_connection_t* c = z.offen.c.get();
  xcb::Antwort<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return r != nullptr || verbunden(z);
}

}  // namespace

bool x11BildschirmFrei() {
  auto& z = speicher();
  std::lock_guard lock(z.sperre);
  return verbunden(z) && lebt(z) && z.pixel;
}

bool x11SteuerungFrei() {
  auto& z = speicher();
  std::lock_guard lock(z.sperre);
  return verbunden(z) && lebt(z) && z.xtest;
}

Freigabelage x11FreigabePruefen(FreigabeArt art) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return {false, "anzeige"};
  xcb::Offen o = xcb::oeffnen(nullptr);
  if (!o.c || xcb_connection_has_error(o.c.get()) != 0) return {false, "xserver"};
  const bool frei = art == FreigabeArt::bildschirm ? pixelDa(o) : xcb::xtestDa(o.c.get());
  if (xcb_connection_has_error(o.c.get()) != 0) return {false, "xserver"};
  if (frei) {
    // The cached answers follow at once, not after the connection fails.
    auto& z = speicher();
    std::lock_guard lock(z.sperre);
    z.offen = {};
    return {true, ""};
  }
  return {false, art == FreigabeArt::bildschirm ? "pixel" : "xtest"};
}

}  // namespace vok
