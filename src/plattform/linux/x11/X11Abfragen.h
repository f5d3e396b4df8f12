#pragma once
// Queries of an open X connection that the capture and input backends share.

#include <vector>

#include "plattform/Bildquelle.h"
#include "plattform/linux/xcb/Xcb.h"

namespace vok::xcb {

// The RandR monitors, the primary one flagged `haupt` (the first one when no
// monitor is primary); the whole root screen when RandR lacks monitors.
std::vector<Bildschirm> monitore(xcb_connection_t* c, const xcb_screen_t* bildschirm);

// The extension is present and answers the version query the protocol
// requires before its other requests.
bool shmDa(xcb_connection_t* c);
// The server can attach a private segment of ours (false for a remote server).
bool shmGeht(xcb_connection_t* c);
bool xtestDa(xcb_connection_t* c);
// One pixel of the root window can be read with GetImage (what capture
// falls back to without MIT-SHM).
bool pixelLesbar(xcb_connection_t* c, const xcb_screen_t* bildschirm);

}  // namespace vok::xcb
