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

#include "Aufschluesselung.h"
#include "Bildschirmlast.h"
#include "Kindprozess.h"
#include "Prozess.h"
#include "Prozesszeit.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif
#ifndef VOK_TESTFENSTER
#error "VOK_TESTFENSTER names the test client"
#endif

namespace {

using vok::bench::prozessCpu;

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;
using vok::Daten;
using vok::HelferKlient;

constexpr int kBreite = 1920, kHoehe = 1080;

struct Ergebnis {
  bool ok = false;
  std::vector<double> latenzen;  // ms
  int versuche = 40;
  vok::bench::Aufschluesselung aufschluesselung;
  double dekodieren = 0;
  double bilderProSekunde = 0, cpuProBild = 0;  // moving content
};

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
  umgebung["VOK_ZEITMARKEN"] = ordner + "/zeitmarken";
  std::vector<vok::bench::Bewegung> bewegungen;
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
    std::this_thread::sleep_for(1s);
    e.latenzen = vok::bench::zeigerLatenzen(k, kBreite, kHoehe, {400, 300}, {1500, 800}, e.versuche,
                                            magenta ? vok::bench::Zeiger::magenta : vok::bench::Zeiger::hell,
                                            {}, &bewegungen);
    if (k.letztesBild()) e.dekodieren = vok::bench::dekodierMs(k.letztesBild()->inhalt);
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
    host.beenden();  // writes the stage marks
    e.aufschluesselung = vok::bench::aufschluesseln(ordner + "/zeitmarken", bewegungen);
  }
  std::error_code f;
  std::filesystem::remove_all(ordner, f);
  return e;
}

void zeigen(const char* name, const Ergebnis& e) {
  const double intervall = 1000.0 / 30;
  std::printf(
      "%-8s motion to photon: %zu/%d seen, p50 %.1f ms (%.2f intervals), p95 %.1f ms (%.2f intervals)\n",
      name, e.latenzen.size(), e.versuche, vok::bench::perzentil(e.latenzen, 0.5),
      vok::bench::perzentil(e.latenzen, 0.5) / intervall, vok::bench::perzentil(e.latenzen, 0.95),
      vok::bench::perzentil(e.latenzen, 0.95) / intervall);
  std::printf("%-8s moving content: %.1f pictures/s, host %.2f ms CPU/picture\n", name, e.bilderProSekunde,
              e.cpuProBild * 1e3);
  std::printf("%-8s ", name);
  vok::bench::aufschluesselungDrucken(e.aufschluesselung, e.dekodieren, intervall);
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
        auto maler = std::make_shared<std::thread>(
            [display, halt] { vok::bench::streifenMalen(display, kBreite, kHoehe, *halt); });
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
              vok::bench::perzentil(wayland.latenzen, 0.5) / vok::bench::perzentil(xelf.latenzen, 0.5),
              vok::bench::perzentil(wayland.latenzen, 0.95) / vok::bench::perzentil(xelf.latenzen, 0.95),
              wayland.cpuProBild / xelf.cpuProBild);
  return 0;
}
