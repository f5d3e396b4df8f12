// The whole session on the Wayland backend against the X11 backend on the
// same machine in the same run: the host as a process, a helper on loopback.
//  1. Motion to photon: the helper moves the pointer between two places on an
//     empty (black) screen and waits for a picture with the pointer there.
//  2. Moving content at 30 requested pictures a second: pictures delivered,
//     host CPU per picture (Wayland: the test window scrolling its pattern;
//     X11: stripes repainted at 60 Hz over the whole screen).
// Run under the compositor fixture with a 1920x1080 monitor:
//   dbus-run-session -- env VOK_TEST_MONITOR=1920x1080 sh tests/wayland/mit-mutter.sh
//     build/bench/wayland/vok_wayland_sitzung_bench [seconds per measurement, default 6]
// Headless Mutter renders in software on the CPU that the host also uses, so
// the Wayland figures include the compositor's share of a loaded machine.

#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kindprozess.h"
#include "Prozess.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif
#ifndef VOK_TESTFENSTER
#error "VOK_TESTFENSTER names the test client"
#endif

namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;
using vok::Daten;
using vok::HelferKlient;

constexpr int kBreite = 1920, kHoehe = 1080;

double prozessCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto p = inhalt.rfind(')');
  if (p == std::string::npos) return 0;
  std::istringstream rest(inhalt.substr(p + 2));
  std::string feld;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> feld; ++i) {
    if (i == 14) utime = std::stod(feld);
    if (i == 15) stime = std::stod(feld);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The pointer just below and right of (x, y) in screen coordinates: on X11
// the server's arrow, bright on the black root window; on Wayland the test
// window's own pointer, a 16x16 magenta square with its hot spot at (4, 4).
bool zeigerBei(tjhandle tj, const Daten& jpeg, int x, int y, bool magenta) {
  int b = 0, h = 0, sub = 0, farbe = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &b, &h, &sub, &farbe) != 0) return false;
  std::vector<std::uint8_t> pixel(static_cast<std::size_t>(b * h) * 3);
  if (tjDecompress2(tj, jpeg.data(), jpeg.size(), pixel.data(), b, 0, h, TJPF_RGB, TJFLAG_FASTDCT) != 0)
    return false;
  x = x * b / kBreite;
  y = y * h / kHoehe;
  int treffer = 0;
  for (int yy = std::max(0, y - 4); yy < std::min(h, y + 12); ++yy)
    for (int xx = std::max(0, x - 4); xx < std::min(b, x + 12); ++xx) {
      const std::uint8_t* p = &pixel[static_cast<std::size_t>(yy * b + xx) * 3];
      if (magenta ? p[0] > 180 && p[1] < 90 && p[2] > 180 : (p[0] + p[1] + p[2]) / 3 > 96) ++treffer;
    }
  return treffer >= (magenta ? 20 : 1);
}

// Stripes over the whole X screen, repainted at about 60 Hz until `halt`.
void malen(const std::string& display, std::atomic<bool>& halt) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t ueber[] = {1};
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, kBreite, kHoehe, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_OVERRIDE_REDIRECT, ueber);
  xcb_map_window(c, w);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  for (int n = 0; !halt; ++n) {
    for (int band = 0; band < kHoehe / 20; ++band) {
      const std::uint32_t farbe = static_cast<std::uint32_t>(
          ((band * 37 + n * 5) & 0xFF) << 16 | ((band * 11 + n * 3) & 0xFF) << 8 | ((n * 7) & 0xFF));
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &farbe);
      std::vector<xcb_rectangle_t> striche;
      for (int x = (n * 9 + band * 13) % 40; x < kBreite; x += 40)
        striche.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(band * 20), 23, 20});
      xcb_poly_fill_rectangle(c, w, gc, static_cast<std::uint32_t>(striche.size()), striche.data());
    }
    xcb_flush(c);
    std::this_thread::sleep_for(16ms);
  }
  xcb_disconnect(c);
}

struct Ergebnis {
  bool ok = false;
  std::vector<double> latenzen;  // ms
  int versuche = 0;
  double bilderProSekunde = 0, cpuProBild = 0;  // moving content
};

double quantil(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// One host with `umgebung`; `hintergrund` and `bewegen` start what the screen
// shows for the two parts and return a function that ends it.
template <class Hintergrund, class Bewegen>
Ergebnis messen(const char* name, std::map<std::string, std::string> umgebung, int sekunden, bool magenta,
                Hintergrund hintergrund, Bewegen bewegen) {
  Ergebnis e;
  char muster[] = "/tmp/vok-bench-wl-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const std::uint16_t tcp = freierPort(SOCK_STREAM);
  umgebung["XDG_CONFIG_HOME"] = ordner + "/cfg";
  umgebung["XDG_DATA_HOME"] = ordner + "/data";
  umgebung["VOK_HEIMNETZ_PORT"] = std::to_string(tcp);
  umgebung["VOK_SUCHE_PORT"] = std::to_string(freierPort(SOCK_DGRAM));
  {
    Gastgeber host(VOK_REMOTE, umgebung);
    auto s = vok::HelferSitzung::verbinden("127.0.0.1", tcp);
    if (host.id.size() != 9 || !s) {
      std::fprintf(stderr, "%s: the host does not start\n", name);
      return e;
    }
    std::thread ja([&] {
      if (!host.warteAufZeile("^Anfrage: ", 20s).empty()) host.eingeben("j");
    });
    vok::HelferZugang z;
    z.passwort = host.passwort;
    const auto a = s->anmelden(z);
    ja.join();
    if (a.stand != vok::HelferStand::angenommen) {
      std::fprintf(stderr, "%s: not accepted: %s\n", name, a.grund.c_str());
      return e;
    }
    HelferKlient k(s->verbindung());
    k.einstellungen({{"fps", 30}, {"qualitaet", "mittel"}});
    std::atomic<bool> pingHalt{false};
    std::thread pinger([&] {
      while (!pingHalt) {
        k.ping();
        std::this_thread::sleep_for(2s);
      }
    });

    // 1. Motion to photon on a still screen.
    auto hintergrundEnde = hintergrund();
    tjhandle tj = tjInitDecompress();
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 40; ++i) {
      const int px = (i % 2 == 0) ? 400 : 1500, py = (i % 2 == 0) ? 300 : 800;
      const auto vorher = k.zahlen().bilder;
      const auto t0 = Uhr::now();
      k.maus(px * 65535 / (kBreite - 1), py * 65535 / (kHoehe - 1), 0);
      ++e.versuche;
      const bool gesehen = k.warten(
          [&](const HelferKlient& h) {
            if (h.zahlen().bilder == vorher) return false;
            auto b = h.letztesBild();
            return b && zeigerBei(tj, b->inhalt, px, py, magenta);
          },
          2s);
      if (gesehen)
        e.latenzen.push_back(std::chrono::duration<double, std::milli>(k.letztesBild()->zeit - t0).count());
      std::this_thread::sleep_for(150ms);
    }
    tjDestroy(tj);
    hintergrundEnde();

    // 2. Moving content.
    auto anhalten = bewegen();
    std::this_thread::sleep_for(2s);
    const int b0 = k.zahlen().bilder;
    const double c0 = prozessCpu(host.pid());
    const auto t0 = Uhr::now();
    std::this_thread::sleep_for(std::chrono::seconds(sekunden));
    const double cpu = prozessCpu(host.pid()) - c0;
    const int bilder = k.zahlen().bilder - b0;
    const double dauer = std::chrono::duration<double>(Uhr::now() - t0).count();
    anhalten();
    e.bilderProSekunde = bilder / dauer;
    e.cpuProBild = bilder > 0 ? cpu / bilder : -1;
    e.ok = true;

    pingHalt = true;
    pinger.join();
    k.ende();
    host.beenden();
  }
  std::error_code f;
  std::filesystem::remove_all(ordner, f);
  return e;
}

void zeigen(const char* name, const Ergebnis& e) {
  const double intervall = 1000.0 / 30;
  std::printf(
      "%-8s motion to photon: %zu/%d seen, p50 %.1f ms (%.2f intervals), p95 %.1f ms (%.2f intervals)\n",
      name, e.latenzen.size(), e.versuche, quantil(e.latenzen, 0.5), quantil(e.latenzen, 0.5) / intervall,
      quantil(e.latenzen, 0.95), quantil(e.latenzen, 0.95) / intervall);
  std::printf("%-8s moving content: %.1f pictures/s, host %.2f ms CPU/picture\n", name, e.bilderProSekunde,
              e.cpuProBild * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int sekunden = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "run under tests/wayland/mit-mutter.sh with VOK_TEST_MONITOR=1920x1080\n");
    return 1;
  }
  const std::map<std::string, std::string> gemeinsam{
      {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}};

  auto wl = gemeinsam;
  wl["VOK_BACKEND"] = "wayland";
  // Headless Mutter shows no pointer over its bare background: the test
  // window gives it one.
  const auto testfenster = [](bool bewegt) {
    return [bewegt] {
      std::vector<std::string> befehl{VOK_TESTFENSTER};
      if (bewegt) befehl.emplace_back("--bewegt");
      auto fenster = std::make_shared<vok::test::Kindprozess>(befehl);
      if (fenster->warteAufZeile("^bereit (\\d+) (\\d+)$", 20s).empty())
        std::fprintf(stderr, "the test window does not show\n");
      std::this_thread::sleep_for(1s);  // past the compositor's fade-in
      return [fenster]() mutable { fenster.reset(); };
    };
  };
  const Ergebnis wayland = messen("wayland", wl, sekunden, true, testfenster(false), testfenster(true));

  Xvfb x(kBreite, kHoehe);
  auto x11 = gemeinsam;
  x11["VOK_BACKEND"] = "x11";
  x11["DISPLAY"] = x.name();
  x11["WAYLAND_DISPLAY"] = "";
  x11["XDG_SESSION_TYPE"] = "x11";
  const std::string display = x.name();
  const Ergebnis xelf = messen(
      "x11", x11, sekunden, false, [] { return [] {}; },
      [display] {
        auto halt = std::make_shared<std::atomic<bool>>(false);
        auto maler = std::make_shared<std::thread>([display, halt] { malen(display, *halt); });
        return [halt, maler] {
          *halt = true;
          maler->join();
        };
      });

  if (!wayland.ok || !xelf.ok) return 1;
  std::printf("session on a %dx%d screen, 30 pictures/s asked, JPEG quality mittel; %d s of moving content\n",
              kBreite, kHoehe, sekunden);
  zeigen("wayland", wayland);
  zeigen("x11", xelf);
  std::printf("ratio wayland/x11: motion to photon p50 %.2f, p95 %.2f; CPU per picture %.2f\n",
              quantil(wayland.latenzen, 0.5) / quantil(xelf.latenzen, 0.5),
              quantil(wayland.latenzen, 0.95) / quantil(xelf.latenzen, 0.95),
              wayland.cpuProBild / xelf.cpuProBild);
  return 0;
}
