// The portal way on a real desktop portal with GNOME's backend, on the
// headless compositor (mit-mutter.sh with VOK_TEST_PORTAL=1). The portal's
// dialog is answered from the keyboard through a second, Mutter-own
// remote-desktop session, as a person at the screen would.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "plattform/linux/wayland/Busleitung.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/PwLauf.h"
#include "plattform/linux/wayland/Wayland.h"
#include "plattform/linux/wayland/Zeigerstand.h"

using namespace vok;
using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

namespace {

// The screen as a PPM file, to look at the dialog while writing the test.
void bildSichern(const char* datei) {
  auto leitung = wl::Busleitung::oeffnen();
  if (!leitung) return;
  auto s = wl::mutterSitzung(*leitung);
  if (!s) return;
  std::shared_ptr<wl::Fernsitzung> sitzung(std::move(*s));
  wl::Zeigerstand stand;
  auto o = wl::pwLaufOeffnen(sitzung, sitzung->stroeme().front(), Fd(), stand);
  if (!o.lauf) return;
  const auto ende = Uhr::now() + 5s;
  while (Uhr::now() < ende) {
    auto l = o.lauf->naechstes(ende);
    if (l.lage != Aufnahmelauf::Lage::bild) continue;
    FILE* f = std::fopen(datei, "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", l.bild.breite, l.bild.hoehe);
    for (int y = 0; y < l.bild.hoehe; ++y)
      for (int x = 0; x < l.bild.breite; ++x) {
        const auto* p = l.bild.pixel + y * l.bild.zeilenLaenge + x * 4;
        std::fputc(p[2], f);
        std::fputc(p[1], f);
        std::fputc(p[0], f);
      }
    std::fclose(f);
    return;
  }
}

}  // namespace

TEST(Portal, Probe) {
  auto desktop = waylandDesktop(nullptr, WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  auto antwort = std::async(std::launch::async, [&] { return desktop->freigabeAnfragen(30s); });
  std::this_thread::sleep_for(4s);
  bildSichern("/tmp/wlprobe/dialog.ppm");
  EXPECT_EQ(antwort.wait_for(25s), std::future_status::ready);
}
