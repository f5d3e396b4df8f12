// A Wayland client for the compositor tests: one full-screen window that
// shows a known pattern (four coloured quadrants, a white square at the
// centre) and prints every input it receives, one line each:
//   bereit W H            the pattern is on screen at W x H
//   zeiger X Y            pointer motion, surface pixels
//   knopf CODE 0|1        button (evdev code) released/pressed
//   achse WERT            vertical axis, positive downwards
//   taste CODE 0|1        key (evdev code) released/pressed
//   sitz N                the seat's devices changed (1 pointer, 2 keyboard)
//   fokus                 the window has the keyboard
// A headless compositor has no devices until a remote-desktop session makes
// its virtual ones, and an event that creates a device is not seen by a
// client that has not bound it yet: tests wait for "sitz 3" first.
// With --bewegt the pattern scrolls at about 60 Hz (for the benchmarks).
//
// Standard input takes one command:
//   stufen N              recolours a box in the blue quadrant N times, one
//                         colour per frame, then stays still and prints
//                         "stufen fertig R G B" (the last colour) once the
//                         compositor has shown it

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

struct Zustand {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* sitz = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* flaeche = nullptr;
  xdg_surface* xflaeche = nullptr;
  xdg_toplevel* fenster = nullptr;
  wl_pointer* zeiger = nullptr;
  wl_keyboard* tastatur = nullptr;
  int breite = 0, hoehe = 0;
  bool konfiguriert = false, bereit = false, bewegt = false;
  int versatz = 0;
  int stufenOffen = 0;  // recolourings still to draw
  int stufe = 0;        // recolourings drawn so far
  wl_buffer* puffer = nullptr;
  std::uint32_t* pixel = nullptr;
  std::size_t groesse = 0;
};

Zustand z;

// Red top-left, green top-right, blue bottom-left, grey bottom-right, a
// white square of a quarter of the height at the centre. Moving: the
// quadrants stay, a fine stripe pattern scrolls through them.
void malen() {
  const int b = z.breite, h = z.hoehe, q = h / 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < b; ++x) {
      std::uint32_t p =
          y < h / 2 ? (x < b / 2 ? 0xFFE00000u : 0xFF00C000u) : (x < b / 2 ? 0xFF0000E0u : 0xFF808080u);
      if (x >= b / 2 - q && x < b / 2 + q && y >= h / 2 - q && y < h / 2 + q) p = 0xFFFFFFFFu;
      if (z.bewegt && ((x + z.versatz) / 4 + y / 4) % 7 == 0) p ^= 0x00303030u;
      z.pixel[static_cast<std::size_t>(y) * b + x] = p;
    }
  }
}

// The box of the "stufen" command, its colour distinct for 64 steps in a row.
constexpr int kastenX = 200, kastenY = 440, kastenSeite = 64;
std::uint32_t kastenFarbe(int stufe) {
  const std::uint32_t r = 40 + (stufe % 8) * 24, g = 40 + (stufe / 8 % 8) * 24;
  return 0xFF000030u | (r << 16) | (g << 8);
}
void kastenMalen() {
  const std::uint32_t p = kastenFarbe(z.stufe);
  for (int y = kastenY; y < kastenY + kastenSeite && y < z.hoehe; ++y)
    for (int x = kastenX; x < kastenX + kastenSeite && x < z.breite; ++x)
      z.pixel[static_cast<std::size_t>(y) * z.breite + x] = p;
}

void zeichnen();

// The first frame callback says the pattern is on screen; with --bewegt
// every callback draws the next step.
void rahmenFertig(void*, wl_callback* cb, std::uint32_t) {
  wl_callback_destroy(cb);
  if (!z.bereit) {
    z.bereit = true;
    std::printf("bereit %d %d\n", z.breite, z.hoehe);
    std::fflush(stdout);
  }
  if (z.stufenOffen > 0) {
    --z.stufenOffen;
    ++z.stufe;
    zeichnen();
    return;
  }
  if (z.stufe > 0 && !z.bewegt) {
    const std::uint32_t p = kastenFarbe(z.stufe);
    std::printf("stufen fertig %u %u %u\n", (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    std::fflush(stdout);
    return;
  }
  if (!z.bewegt) return;
  z.versatz += 7;
  zeichnen();
}
const wl_callback_listener rahmenHoerer = {rahmenFertig};

void zeichnen() {
  malen();
  if (z.stufe > 0) kastenMalen();
  wl_surface_attach(z.flaeche, z.puffer, 0, 0);
  wl_surface_damage_buffer(z.flaeche, 0, 0, z.breite, z.hoehe);
  if (z.bewegt || !z.bereit || z.stufenOffen > 0 || z.stufe > 0)
    wl_callback_add_listener(wl_surface_frame(z.flaeche), &rahmenHoerer, nullptr);
  wl_surface_commit(z.flaeche);
}

bool pufferMachen() {
  const int schritt = z.breite * 4;
  z.groesse = static_cast<std::size_t>(schritt) * z.hoehe;
  const int fd = memfd_create("vok-testfenster", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(z.groesse)) != 0) return false;
  void* p = mmap(nullptr, z.groesse, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  z.pixel = static_cast<std::uint32_t*>(p);
  wl_shm_pool* pool = wl_shm_create_pool(z.shm, fd, static_cast<std::int32_t>(z.groesse));
  z.puffer = wl_shm_pool_create_buffer(pool, 0, z.breite, z.hoehe, schritt, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return true;
}

void xdgKonfig(void*, xdg_surface* s, std::uint32_t serial) {
  xdg_surface_ack_configure(s, serial);
  if (z.breite <= 0 || z.hoehe <= 0 || z.puffer != nullptr) return;
  if (!pufferMachen()) {
    std::fprintf(stderr, "kein Puffer\n");
    std::exit(1);
  }
  zeichnen();
}
const xdg_surface_listener xdgFlaecheHoerer = {xdgKonfig};

void fensterKonfig(void*, xdg_toplevel*, std::int32_t b, std::int32_t h, wl_array*) {
  if (b > 0 && h > 0 && z.puffer == nullptr) z.breite = b, z.hoehe = h;
}
void fensterZu(void*, xdg_toplevel*) {}
const xdg_toplevel_listener fensterHoerer = {fensterKonfig, fensterZu, nullptr, nullptr};

void ping(void*, xdg_wm_base* wm, std::uint32_t serial) {
  xdg_wm_base_pong(wm, serial);
}
const xdg_wm_base_listener wmHoerer = {ping};

void zeile(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void zMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y);
// A pointer image of our own, so the screen cast has a cursor to report: a
// 16x16 magenta square with its hot spot at (4, 4).
constexpr int zeigerSeite = 16, zeigerHot = 4;
wl_surface* zeigerFlaeche = nullptr;
void zeigerbildMachen() {
  const int schritt = zeigerSeite * 4;
  const auto groesse = static_cast<std::size_t>(schritt) * zeigerSeite;
  const int fd = memfd_create("vok-testzeiger", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(groesse)) != 0) return;
  void* p = mmap(nullptr, groesse, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return;
  auto* px = static_cast<std::uint32_t*>(p);
  for (int i = 0; i < zeigerSeite * zeigerSeite; ++i) px[i] = 0xFFFF00FFu;
  wl_shm_pool* pool = wl_shm_create_pool(z.shm, fd, static_cast<std::int32_t>(groesse));
  wl_buffer* b =
      wl_shm_pool_create_buffer(pool, 0, zeigerSeite, zeigerSeite, schritt, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  zeigerFlaeche = wl_compositor_create_surface(z.compositor);
  wl_surface_attach(zeigerFlaeche, b, 0, 0);
  wl_surface_damage_buffer(zeigerFlaeche, 0, 0, zeigerSeite, zeigerSeite);
  wl_surface_commit(zeigerFlaeche);
}
// The pointer entering the window is a position too (the first injected
// move arrives this way).
void zEnter(void*, wl_pointer* p, std::uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  if (zeigerFlaeche == nullptr) zeigerbildMachen();
  if (zeigerFlaeche != nullptr) wl_pointer_set_cursor(p, serial, zeigerFlaeche, zeigerHot, zeigerHot);
  zMotion(nullptr, p, 0, x, y);
}
void zLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void zMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  char t[64];
  std::snprintf(t, sizeof t, "zeiger %d %d\n", wl_fixed_to_int(x), wl_fixed_to_int(y));
  zeile(t);
}
void zButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t knopf, std::uint32_t zustand) {
  char t[64];
  std::snprintf(t, sizeof t, "knopf %u %u\n", knopf, zustand);
  zeile(t);
}
void zAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t achse, wl_fixed_t wert) {
  if (achse != WL_POINTER_AXIS_VERTICAL_SCROLL) return;
  char t[64];
  std::snprintf(t, sizeof t, "achse %d\n", wl_fixed_to_int(wert));
  zeile(t);
}
void zFrame(void*, wl_pointer*) {}
void zSource(void*, wl_pointer*, std::uint32_t) {}
void zStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void zDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void zWert120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener zeigerHoerer = {zEnter, zLeave,  zMotion, zButton,   zAxis,
                                          zFrame, zSource, zStop,   zDiscrete, zWert120};

void tKeymap(void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) {
  close(fd);
}
void tEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  zeile("fokus\n");
}
void tLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void tKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t taste, std::uint32_t zustand) {
  char t[64];
  std::snprintf(t, sizeof t, "taste %u %u\n", taste, zustand);
  zeile(t);
}
void tMods(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void tRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener tastaturHoerer = {tKeymap, tEnter, tLeave, tKey, tMods, tRepeat};

void sitzFaehig(void*, wl_seat* s, std::uint32_t faehig) {
  char t[32];
  std::snprintf(t, sizeof t, "sitz %u\n", faehig);
  zeile(t);
  if ((faehig & WL_SEAT_CAPABILITY_POINTER) && z.zeiger == nullptr) {
    z.zeiger = wl_seat_get_pointer(s);
    wl_pointer_add_listener(z.zeiger, &zeigerHoerer, nullptr);
  }
  if ((faehig & WL_SEAT_CAPABILITY_KEYBOARD) && z.tastatur == nullptr) {
    z.tastatur = wl_seat_get_keyboard(s);
    wl_keyboard_add_listener(z.tastatur, &tastaturHoerer, nullptr);
  }
}
void sitzName(void*, wl_seat*, const char*) {}
const wl_seat_listener sitzHoerer = {sitzFaehig, sitzName};

void global(void*, wl_registry* r, std::uint32_t name, const char* schnitt, std::uint32_t version) {
  if (std::strcmp(schnitt, wl_compositor_interface.name) == 0) {
    z.compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(schnitt, wl_shm_interface.name) == 0) {
    z.shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  } else if (std::strcmp(schnitt, wl_seat_interface.name) == 0) {
    z.sitz = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(z.sitz, &sitzHoerer, nullptr);
  } else if (std::strcmp(schnitt, xdg_wm_base_interface.name) == 0) {
    z.wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(z.wm, &wmHoerer, nullptr);
  }
}
void globalWeg(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registerHoerer = {global, globalWeg};

}  // namespace

int main(int argc, char** argv) {
  z.bewegt = argc > 1 && std::strcmp(argv[1], "--bewegt") == 0;
  wl_display* d = wl_display_connect(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "kein Wayland-Compositor\n");
    return 1;
  }
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &registerHoerer, nullptr);
  wl_display_roundtrip(d);
  if (z.compositor == nullptr || z.shm == nullptr || z.wm == nullptr) return 1;
  z.flaeche = wl_compositor_create_surface(z.compositor);
  z.xflaeche = xdg_wm_base_get_xdg_surface(z.wm, z.flaeche);
  xdg_surface_add_listener(z.xflaeche, &xdgFlaecheHoerer, nullptr);
  z.fenster = xdg_surface_get_toplevel(z.xflaeche);
  xdg_toplevel_add_listener(z.fenster, &fensterHoerer, nullptr);
  xdg_toplevel_set_title(z.fenster, "vok-testfenster");
  xdg_toplevel_set_fullscreen(z.fenster, nullptr);
  wl_surface_commit(z.flaeche);
  std::string eingabe;
  for (;;) {
    while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
    wl_display_flush(d);
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(d);
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(d) < 0) return 0;
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) return 0;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char puffer[256];
      const ssize_t n = read(STDIN_FILENO, puffer, sizeof puffer);
      if (n <= 0) {
        // No commands any more: serve the compositor alone.
        while (wl_display_dispatch(d) >= 0) {
        }
        return 0;
      }
      eingabe.append(puffer, static_cast<std::size_t>(n));
      for (std::size_t ende; (ende = eingabe.find('\n')) != std::string::npos; eingabe.erase(0, ende + 1)) {
        int anzahl = 0;
        if (std::sscanf(eingabe.substr(0, ende).c_str(), "stufen %d", &anzahl) == 1 && anzahl > 0 &&
            z.puffer != nullptr && z.stufenOffen == 0) {
          z.stufenOffen = anzahl - 1;
          ++z.stufe;
          zeichnen();
        }
      }
    }
  }
}
