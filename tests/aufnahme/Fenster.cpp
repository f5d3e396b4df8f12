/*
 * Puts one window over the whole screen of an X server, paints into it and reads back the key and
 * button events that arrive there. The constructor returns once the window has been exposed or 3
 * seconds have passed, so fuellen() and sammeln() can follow directly. Both share the one
 * connection, and sammeln() consumes whatever events are waiting on it.
 */
#include "Fenster.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vok::test {

Fenster::Fenster(const char* display) {
  int nr = 0;
  c_ = xcb_connect(display, &nr);
  // On a failed connection the window and graphics context stay 0; c_ must still go to
  // xcb_disconnect(), which the destructor does.
  if (xcb_connection_has_error(c_) != 0) return;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  fenster_ = xcb_generate_id(c_);
  // xcb expects the values in ascending order of their mask bits: back pixel, override redirect,
  // event mask. Override redirect keeps a window manager from moving or framing the window.
  const std::uint32_t werte[] = {s->black_pixel, 1 /* override redirect */,
                                 XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                     XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, fenster_, s->root, 0, 0, s->width_in_pixels,
                    s->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, werte);
  xcb_map_window(c_, fenster_);
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, fenster_, XCB_CURRENT_TIME);
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, fenster_, 0, nullptr);
  // The reply arrives only after the server has handled the requests before it, so this is a round
  // trip that also flushes the queue.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // Wait for the first expose so later drawing is not cleared by the map.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < bis) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The top bit marks events sent by another client and is masked off before comparing.
    const bool expose = (e->response_type & 0x7F) == XCB_EXPOSE;
    free(e);
    if (expose) break;
  }
}

Fenster::~Fenster() {
  // Closing the connection also makes the server free the window and the graphics context.
  xcb_disconnect(c_);
}

void Fenster::fuellen(int x, int y, int b, int h, std::uint32_t farbe) {
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &farbe);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(h)};
  xcb_poly_fill_rectangle(c_, fenster_, gc_, 1, &r);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

std::vector<Fenster::Ereignis> Fenster::sammeln(std::size_t anzahl) {
  std::vector<Ereignis> liste;
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The 3 seconds cover the whole call, not each event, so the list can be shorter than asked and
  // callers must check its size.
  while (liste.size() < anzahl && std::chrono::steady_clock::now() < bis) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const std::uint8_t typ = e->response_type & 0x7F;
    // The core event codes 2 to 5 are key press, key release, button press and button release;
    // others, such as a late expose, are freed without being counted.
    if (typ >= XCB_KEY_PRESS && typ <= XCB_BUTTON_RELEASE) {
      // Key and button events share one layout.
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
      liste.push_back({typ, k->detail, k->state, k->root_x, k->root_y, k->time});
    }
    free(e);
  }
  return liste;
}

}  // namespace vok::test
