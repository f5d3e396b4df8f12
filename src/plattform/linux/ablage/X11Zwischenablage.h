#pragma once
// The X11 CLIPBOARD selection as the desktop's clipboard.

#include <memory>

#include "plattform/Zwischenablage.h"

namespace vok {

// Own xcb connection with a hidden window and the thread "vok.ablage" that
// answers other clients and counts owner changes (XFixes). `display` is an X
// display name (":1"); nullptr means $DISPLAY. Never nullptr: while the
// server cannot be reached the counter stands still, lesen() gives none and
// setzen() does nothing; later calls try to connect again, at most once every
// two seconds. A lost connection adds one to the counter, since a change may
// have gone unseen.
//
// lesen() reads at most 16 MiB whatever its bound, also through INCR;
// setzen() refuses requests for texts larger than the server's maximum
// request. The destructor gives the clipboard up by closing the connection.
std::unique_ptr<Zwischenablage> x11Zwischenablage(const char* display = nullptr);

}  // namespace vok
