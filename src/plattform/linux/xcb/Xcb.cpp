/*
 * Connects to an X server and selects the screen numbered in the display string. Either failure
 * returns an empty connection with a non-zero code, so callers test `c` or `fehler`.
 */
#include "plattform/linux/xcb/Xcb.h"

namespace vok::xcb {

Offen oeffnen(const char* display) {
  Offen o;
  int nummer = 0;
  Verbindung c(xcb_connect(display, &nummer));
  if (const int fehler = xcb_connection_has_error(c.get()); fehler != 0) {
    o.fehler = fehler;
    return o;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // For ":0.1" `nummer` is 1, so one step reaches the second screen; a number past the last leaves
  // `rem` at 0.
  for (int i = 0; i < nummer && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    o.fehler = -1;
    return o;
  }
  o.bildschirm = it.data;
  o.c = std::move(c);
  return o;
}

}  // namespace vok::xcb
