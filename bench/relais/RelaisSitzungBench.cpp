// One session through the stand-in relay against the same session direct,
// host and relay as real processes on a 1280x800 Xvfb, measured in one run:
//   motion to photon at 30 fps on a still screen (p50, p95 in frame
//   intervals), relay minus direct (goal: at most 1 extra interval);
//   pictures and bytes per second on changing content at 30 fps, relay
//   against direct (goal: at least 0.8).
// Usage: vok_relais_bench [seconds per throughput measurement, default 6]

#include <sys/socket.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Bildschirmlast.h"
#include "Kindprozess.h"
#include "Prozess.h"
#include "TestCa.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "helfer/RelaisZugang.h"

using namespace vok;
using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

namespace {

using vok::bench::perzentil;

// These have to match the Xvfb size in main, because pointer positions are scaled by them, and the
// interval has to match the "fps" that messen requests. One interval is 33.3 ms.
constexpr int kBreite = 1280, kHoehe = 800;
constexpr double kIntervallMs = 1000.0 / 30.0;

// latenzenMs holds only the moves whose picture arrived in time, so it can be shorter than the
// number of moves; zeigen prints its size for that reason.
struct Ergebnis {
  std::vector<double> latenzenMs;
  double bilderProSekunde = 0, bytesProSekunde = 0;
};

// One session on `sitzung` (logged in): latency on the still screen, then
// throughput on changing content.
Ergebnis messen(HelferSitzung& sitzung, const std::string& display, int sekunden) {
  Ergebnis e;
  HelferKlient k(sitzung.verbindung());
  k.einstellungen({{"fps", 30}, {"qualitaet", "mittel"}});
  std::this_thread::sleep_for(1s);
  // Has to run before the stripes start: the bright pointer is recognised against the dark root
  // window. The two points are 700 and 400 pixels apart, far more than the area zeigerBei
  // searches, so a pointer still at the old point is not taken for the new one. The ping runs
  // after each move's latency has been taken.
  e.latenzenMs = vok::bench::zeigerLatenzen(k, kBreite, kHoehe, {300, 200}, {1000, 600}, 30,
                                            vok::bench::Zeiger::hell, [&k] { k.ping(); });

  std::atomic<bool> halt{false};
  std::thread maler([&] { vok::bench::streifenMalen(display, kBreite, kHoehe, halt); });
  // Gives the painter time to map its window and the stream time to carry the stripes before
  // counting begins.
  std::this_thread::sleep_for(1s);
  const auto z0 = k.zahlen();
  const auto t0 = Uhr::now();
  for (int s = 0; s < sekunden; ++s) {
    std::this_thread::sleep_for(1s);
    k.ping();
  }
  // The counters run on from the start of the session, so only the difference to z0 counts: 180
  // more pictures in 6.0 s are 30 per second. They are read before the painter stops, so no still
  // pictures dilute the rate.
  const auto z1 = k.zahlen();
  const double dauer = std::chrono::duration<double>(Uhr::now() - t0).count();
  halt = true;
  // The painter uses `halt` and `display` by reference and must have ended before this function
  // returns.
  maler.join();
  e.bilderProSekunde = (z1.bilder - z0.bilder) / dauer;
  e.bytesProSekunde = static_cast<double>(z1.bytes - z0.bytes) / dauer;
  k.ende();
  // The host notices the end before the next helper logs in.
  std::this_thread::sleep_for(1500ms);
  return e;
}

void zeigen(const char* name, const Ergebnis& e) {
  std::printf(
      "%-7s Bewegung bis Bild: %zu von 30 gesehen, p50 %.1f ms = %.2f Bildabstaende, p95 %.1f ms; "
      "Durchsatz %.1f Bilder/s, %.2f MB/s\n",
      name, e.latenzenMs.size(), perzentil(e.latenzenMs, 0.5), perzentil(e.latenzenMs, 0.5) / kIntervallMs,
      perzentil(e.latenzenMs, 0.95), e.bilderProSekunde, e.bytesProSekunde / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int sekunden = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
  const auto& ca = test::TestCa::gemeinsam();
  if (ca.ordner.empty()) {
    std::fprintf(stderr, "Test-CA fehlt (openssl?)\n");
    return 1;
  }
  ca.vertrauen();
  Xvfb x(std::string("1280x800x24"));
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb startet nicht\n");
    return 1;
  }
  test::Kindprozess relais({VOK_RELAIS, "--zertifikat", ca.zertifikat().string(), "--schluessel",
                            ca.schluessel().string(), "--port", "0"});
  const auto bereit = relais.warteAufZeile("^bereit (\\d+)$", 10s);
  if (bereit.empty()) {
    std::fprintf(stderr, "vok-relais startet nicht\n");
    return 1;
  }
  const std::string relaisAdresse = "localhost:" + bereit[1];
  char muster[] = "/tmp/vok-bench-relais-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const auto tcp = freierPort(SOCK_STREAM);
  auto umgebung = gastgeberUmgebung(x, ordner, tcp);
  umgebung["VOK_SERVER"] = relaisAdresse;
  umgebung["SSL_CERT_FILE"] = ca.ca().string();
  Gastgeber host(VOK_REMOTE, umgebung);
  if (host.warteAufZeile("^Übers Internet erreichbar$", 20s).empty()) {
    std::fprintf(stderr, "Gastgeber meldet sich nicht beim Relais an\n");
    return 1;
  }

  // Logs a helper in and confirms it at the host. anmelden blocks until the host has decided, and
  // the host waits for input, so a second thread has to type the "j" in the meantime.
  const auto anmelden = [&](HelferSitzung& s) {
    // Remembers how many lines the host has printed so far. Without this the second login would
    // match the "Anfrage: " line of the first and confirm too early.
    const auto ab = host.anzahl();
    std::thread ja([&] {
      if (!host.warteAufZeile("^Anfrage: ", 20s, ab).empty()) host.eingeben("j");
    });
    HelferZugang z;
    z.passwort = host.passwort;
    const auto a = s.anmelden(z);
    // The thread uses local variables by reference, so it is joined on failure too; if no request
    // shows up, that takes up to 20 s.
    ja.join();
    return a.stand == HelferStand::angenommen;
  };

  auto direkt = HelferSitzung::verbinden("127.0.0.1", tcp);
  if (!direkt || !anmelden(*direkt)) {
    std::fprintf(stderr, "direkte Sitzung nicht angenommen\n");
    return 1;
  }
  const auto d = messen(*direkt, x.name(), sekunden);
  // The direct session is dropped before the relayed one begins, so the two are never measured
  // side by side.
  direkt.reset();

  auto kanal = ueberRelais(relaisAdresse, host.id, std::chrono::seconds(30));
  if (!kanal) {
    std::fprintf(stderr, "kein Weg durch das Relais: %s\n", kanal.grund().c_str());
    return 1;
  }
  // From here on the relayed session goes through the same anmelden and messen as the direct one,
  // so the way the bytes travel is the intended difference.
  HelferSitzung ueber(std::move(*kanal));
  if (!anmelden(ueber)) {
    std::fprintf(stderr, "Sitzung durch das Relais nicht angenommen\n");
    return 1;
  }
  const auto r = messen(ueber, x.name(), sekunden);

  zeigen("direkt", d);
  zeigen("Relais", r);
  // The difference of the medians in frame intervals: 50 ms through the relay against 40 ms direct
  // gives 10 / 33.3 = +0.30. A negative value means the relay was faster in this run.
  const double mehr = (perzentil(r.latenzenMs, 0.5) - perzentil(d.latenzenMs, 0.5)) / kIntervallMs;
  std::printf(
      "Relais gegen direkt: Bewegung bis Bild p50 %+.2f Bildabstaende (Ziel <= 1), "
      "p95 %+.2f Bildabstaende\n",
      mehr, (perzentil(r.latenzenMs, 0.95) - perzentil(d.latenzenMs, 0.95)) / kIntervallMs);
  std::printf("Relais gegen direkt: Durchsatz Bytes %.2f, Bilder %.2f (Ziel >= 0.8)\n",
              d.bytesProSekunde > 0 ? r.bytesProSekunde / d.bytesProSekunde : 0,
              d.bilderProSekunde > 0 ? r.bilderProSekunde / d.bilderProSekunde : 0);
  std::filesystem::remove_all(ordner);
  return 0;
}
