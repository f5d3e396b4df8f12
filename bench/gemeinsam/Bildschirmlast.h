#pragma once
// What the session benchmarks show on an X screen and look for in the
// pictures the helper gets.

#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "basis/Daten.h"
#include "helfer/HelferKlient.h"

namespace vok::bench {

// Stripes over the whole screen of `display` (`breite` x `hoehe`), repainted
// at about 60 Hz until `halt`: content that changes everywhere all the time.
// With `nurOben` only the top `nurOben` lines are painted (the rest stays as it
// was, so a pointer can be found there).
inline void streifenMalen(const std::string& display, int breite, int hoehe, const std::atomic<bool>& halt,
                          int nurOben = 0) {
  const int flaeche = nurOben > 0 ? std::min(nurOben, hoehe) : hoehe;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t ueber[] = {1};
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, static_cast<std::uint16_t>(breite),
                    static_cast<std::uint16_t>(flaeche), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, ueber);
  xcb_map_window(c, w);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  for (int n = 0; !halt; ++n) {
    for (int band = 0; band < flaeche / 20; ++band) {
      const std::uint32_t farbe = static_cast<std::uint32_t>(
          ((band * 37 + n * 5) & 0xFF) << 16 | ((band * 11 + n * 3) & 0xFF) << 8 | ((n * 7) & 0xFF));
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &farbe);
      std::vector<xcb_rectangle_t> striche;
      for (int x = (n * 9 + band * 13) % 40; x < breite; x += 40)
        striche.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(band * 20), 23, 20});
      xcb_poly_fill_rectangle(c, w, gc, static_cast<std::uint32_t>(striche.size()), striche.data());
    }
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  xcb_disconnect(c);
}

enum class Zeiger {
  hell,     // the X server's arrow on the black root window
  magenta,  // the Wayland test window's pointer: a 16x16 square, hot spot (4, 4)
};

// Whether the pointer shows just below and right of (x, y), given in the
// coordinates of a `breite` x `hoehe` screen (a large screen is sent scaled).
inline bool zeigerBei(tjhandle tj, const Daten& jpeg, int x, int y, int breite, int hoehe,
                      Zeiger art = Zeiger::hell) {
  int b = 0, h = 0, sub = 0, farbe = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &b, &h, &sub, &farbe) !=
      0)
    return false;
  std::vector<std::uint8_t> pixel(static_cast<std::size_t>(b * h) * 3);
  if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixel.data(), b, 0, h, TJPF_RGB,
                    TJFLAG_FASTDCT) != 0)
    return false;
  x = x * b / breite;
  y = y * h / hoehe;
  int treffer = 0;
  for (int yy = std::max(0, y - 4); yy < std::min(h, y + 12); ++yy)
    for (int xx = std::max(0, x - 4); xx < std::min(b, x + 12); ++xx) {
      const std::uint8_t* p = &pixel[static_cast<std::size_t>(yy * b + xx) * 3];
      if (art == Zeiger::magenta ? p[0] > 180 && p[1] < 90 && p[2] > 180 : (p[0] + p[1] + p[2]) / 3 > 96)
        ++treffer;
    }
  return treffer >= (art == Zeiger::magenta ? 20 : 1);
}

struct Punkt {
  int x = 0, y = 0;
};

// Moves the helper's pointer to `p` of a `breite` x `hoehe` screen.
inline void zeigerSenden(HelferKlient& k, Punkt p, int breite, int hoehe) {
  k.maus(p.x * 65535 / (breite - 1), p.y * 65535 / (hoehe - 1), 0);
}

// The pause after move `i`. A fixed pause would put every move at the same
// point of the host's frame interval; this spreads them over 34 ms
// (gcd(37, 34) = 1).
inline std::chrono::milliseconds pauseNachBewegung(int i) {
  return std::chrono::milliseconds(150 + i * 37 % 34);
}

// One move of the helper's pointer: when it was sent and when the first
// picture showing it arrived.
struct Bewegung {
  HelferKlient::Uhr::time_point start, bild;
};

// Motion to photon: moves the helper's pointer `anzahl` times, alternately to
// `a` and `b` (coordinates of a `breite` x `hoehe` screen), and returns for
// each move that showed within 2 s the milliseconds until the first picture
// with the pointer there (and adds the move to `bewegungen`, if given).
// `nachJedem` runs after each move.
inline std::vector<double> zeigerLatenzen(HelferKlient& k, int breite, int hoehe, Punkt a, Punkt b,
                                          int anzahl, Zeiger art = Zeiger::hell,
                                          const std::function<void()>& nachJedem = {},
                                          std::vector<Bewegung>* bewegungen = nullptr) {
  tjhandle tj = tjInitDecompress();
  std::vector<double> ms;
  for (int i = 0; i < anzahl; ++i) {
    const Punkt p = i % 2 == 0 ? a : b;
    const auto vorher = k.zahlen().bilder;
    const auto t0 = HelferKlient::Uhr::now();
    zeigerSenden(k, p, breite, hoehe);
    const bool gesehen = k.warten(
        [&](const HelferKlient& h) {
          if (h.zahlen().bilder == vorher) return false;
          auto bild = h.letztesBild();
          return bild && zeigerBei(tj, bild->inhalt, p.x, p.y, breite, hoehe, art);
        },
        std::chrono::seconds(2));
    if (gesehen) {
      const auto bild = k.letztesBild()->zeit;
      ms.push_back(std::chrono::duration<double, std::milli>(bild - t0).count());
      if (bewegungen != nullptr) bewegungen->push_back({t0, bild});
    }
    if (nachJedem) nachJedem();
    std::this_thread::sleep_for(pauseNachBewegung(i));
  }
  tjDestroy(tj);
  return ms;
}

// The value below which the share `p` of `v` lies; 0 for none.
inline double perzentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace vok::bench
