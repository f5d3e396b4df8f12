#pragma once
// Owning handles for libxcb, shared by every X11 backend (capture, input,
// clipboard): one definition of each alias.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vok::xcb {

struct Trennen {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Verbindung = std::unique_ptr<xcb_connection_t, Trennen>;

struct Freigeben {
  void operator()(void* p) const { std::free(p); }
};
// A reply, error or event allocated by libxcb.
template <class T>
using Antwort = std::unique_ptr<T, Freigeben>;

// An open connection and its screen's root, or an empty `c` and the
// connection error code in `fehler`.
struct Offen {
  Verbindung c;
  xcb_screen_t* bildschirm = nullptr;
  int fehler = 0;
};
Offen oeffnen(const char* display);

}  // namespace vok::xcb
