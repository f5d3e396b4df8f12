#pragma once
// The private Xvfb of the tests (Xvfb.h), plus a tiny xcb client that
// draws and records what reaches its window.

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "Xvfb.h"

namespace vok::test {

// One client with a window over the whole screen that records input.
class Fenster {
 public:
  struct Ereignis {
    std::uint8_t typ;     // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, ...
    std::uint8_t detail;  // keycode or button
    std::uint16_t zustand;
    std::int16_t x, y;  // root position
    std::uint32_t zeit;
  };

  explicit Fenster(const char* display);
  ~Fenster();
  Fenster(const Fenster&) = delete;
  Fenster& operator=(const Fenster&) = delete;

  // Fills a rectangle with a 0xRRGGBB colour and waits until the server did it.
  void fuellen(int x, int y, int b, int h, std::uint32_t farbe);
  // Collects events until `anzahl` arrived or 3 seconds passed.
  std::vector<Ereignis> sammeln(std::size_t anzahl);
  xcb_connection_t* c() const { return c_; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t fenster_ = 0;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace vok::test
