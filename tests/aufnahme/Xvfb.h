#pragma once
// A private Xvfb for one test, on a free display number it picks itself
// (-displayfd), killed when the object goes; plus a tiny xcb client that
// draws and records what reaches its window.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vok::test {

class Xvfb {
 public:
  Xvfb(int breite, int hoehe);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !name_.empty(); }
  const char* name() const { return name_.c_str(); }
  // Runs a program with DISPLAY set to this server; its exit status.
  int ausfuehren(const std::vector<std::string>& befehl) const;
  void beenden();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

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
