#pragma once
// Owning handles and small queries shared by the X11 backends.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "plattform/Bildquelle.h"

namespace vok::xcb {

struct Trennen {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Verbindung = std::unique_ptr<xcb_connection_t, Trennen>;

struct Freigeben {
  void operator()(void* p) const { std::free(p); }
};
// A reply or event allocated by libxcb.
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

// The RandR monitors, the primary one flagged `haupt` (the first one when no
// monitor is primary); the whole root screen when RandR lacks monitors.
std::vector<Bildschirm> monitore(xcb_connection_t* c, const xcb_screen_t* bildschirm);

// The extension is present and answers the version query the protocol
// requires before its other requests.
bool shmDa(xcb_connection_t* c);
// The server can attach a private segment of ours (false for a remote server).
bool shmGeht(xcb_connection_t* c);
bool xtestDa(xcb_connection_t* c);

}  // namespace vok::xcb
