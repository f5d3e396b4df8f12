// CPU cost of the Wayland capture on a headless GNOME compositor, printed as
// a ratio against a reference measured in the same run from the same kind of
// stream: GStreamer's pipewiresrc ! jpegenc on a screen cast of its own.
// The test window scrolls a pattern at about 60 Hz over the whole monitor.
// Run under the compositor fixture with a 1920x1080 monitor:
//   dbus-run-session -- env VOK_TEST_MONITOR=1920x1080 sh tests/wayland/mit-mutter.sh
//     build/bench/wayland/vok_wayland_bench [seconds per measurement, default 5]

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kindprozess.h"
#include "plattform/linux/wayland/Busleitung.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/Wayland.h"
#include "sitzung/Aufnahme.h"

extern char** environ;

#ifndef VOK_TESTFENSTER
#error "VOK_TESTFENSTER names the test client"
#endif

namespace {

using namespace std::chrono_literals;

double cpuSekunden() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Messung {
  double cpu = 0;
  int bilder = 0;
  double sekunden = 0;
};

// Our capture in picture mode, with a taker like the sender's.
Messung unsere(vok::Bildquelle& quelle, const vok::Bildschirm& schirm, std::chrono::seconds dauer) {
  vok::Aufnahme a(quelle);
  a.setzeGuete(0.7);
  Messung m;
  const double cpu0 = cpuSekunden();
  const auto t0 = std::chrono::steady_clock::now();
  if (!a.starten(schirm, 1920, 30, false)) return m;
  while (std::chrono::steady_clock::now() - t0 < dauer) {
    if (a.nimmJpeg(false)) ++m.bilder;
    std::this_thread::sleep_for(5ms);
  }
  a.stoppen();
  m.bilder += a.ueberholtNehmen();
  m.cpu = cpuSekunden() - cpu0;
  m.sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return m;
}

// CPU seconds gst-launch spends on `bilder` pictures of the stream `knoten`
// encoded at JPEG quality 70; -1 when it fails.
double gstCpu(std::uint32_t knoten, int bilder) {
  const std::vector<std::string> befehl = {"gst-launch-1.0",
                                           "-q",
                                           "pipewiresrc",
                                           "path=" + std::to_string(knoten),
                                           "num-buffers=" + std::to_string(bilder),
                                           "!",
                                           "jpegenc",
                                           "quality=70",
                                           "!",
                                           "fakesink"};
  std::vector<char*> argv;
  for (const auto& s : befehl) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "gst-launch failed (status %d); its figures are not usable\n", status);
    return -1;
  }
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const auto dauer = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);

  vok::test::Kindprozess fenster({VOK_TESTFENSTER, "--bewegt"});
  const auto bereit = fenster.warteAufZeile("^bereit (\\d+) (\\d+)$", 20s);
  if (bereit.size() != 3) {
    std::fprintf(stderr, "the test window does not show\n");
    return 1;
  }
  auto desktop = vok::waylandDesktop(nullptr);
  if (!desktop) {
    std::fprintf(stderr, "no Wayland desktop\n");
    return 1;
  }
  auto& quelle = desktop->bildquelle();
  const auto schirme = quelle.bildschirme();
  if (schirme.empty()) return 1;
  std::printf("monitor %dx%d, moving content\n", schirme[0].pixelBreite, schirme[0].pixelHoehe);

  const Messung wir = unsere(quelle, schirme[0], dauer);
  const double unsereProBild = wir.cpu / std::max(1, wir.bilder);

  // The reference on a screen cast of its own, as many pictures as it gets in
  // the same time at the stream's rate (capped by the window's 60 Hz).
  auto leitung = vok::wl::Busleitung::oeffnen();
  if (!leitung) return 1;
  auto sitzung = vok::wl::mutterSitzung(*leitung);
  if (!sitzung) {
    std::fprintf(stderr, "no reference session: %s\n", sitzung.grund().c_str());
    return 1;
  }
  const int gstBilder = static_cast<int>(dauer.count()) * 30;
  const auto g0 = std::chrono::steady_clock::now();
  const double gst = gstCpu((*sitzung)->stroeme().front().knoten, gstBilder);
  const double gstSekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
  (*sitzung)->schliessen();
  const double gstProBild = gst / gstBilder;

  std::printf("ours: %.2f ms CPU/picture (%d pictures in %.1f s, %.3f CPU s/s)\n", unsereProBild * 1e3,
              wir.bilder, wir.sekunden, wir.cpu / wir.sekunden);
  std::printf("gst pipewiresrc ! jpegenc quality=70: %.2f ms CPU/picture (%d pictures in %.1f s)\n",
              gstProBild * 1e3, gstBilder, gstSekunden);
  std::printf("ratio ours/gst %.2f\n", gst > 0 ? unsereProBild / gstProBild : -1.0);
  return 0;
}
