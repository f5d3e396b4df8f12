// The permission checks keep one connection to $DISPLAY between calls and
// open a new one only after it failed.

#include <mutex>

#include "plattform/linux/x11/X11.h"
#include "plattform/linux/x11/X11Abfragen.h"

namespace vok {

namespace {

struct Zwischenspeicher {
  std::mutex sperre;
  xcb::Offen offen;
  bool shm = false;
  bool xtest = false;
};

Zwischenspeicher& speicher() {
  static Zwischenspeicher z;
  return z;
}

// Under the lock: a live connection with its extension answers cached.
bool verbunden(Zwischenspeicher& z) {
  if (z.offen.c && xcb_connection_has_error(z.offen.c.get()) == 0) return true;
  z.offen = xcb::oeffnen(nullptr);
  if (!z.offen.c) return false;
  z.shm = xcb::shmGeht(z.offen.c.get());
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
  return verbunden(z) && lebt(z) && z.shm;
}

bool x11SteuerungFrei() {
  auto& z = speicher();
  std::lock_guard lock(z.sperre);
  return verbunden(z) && lebt(z) && z.xtest;
}

}  // namespace vok
