// The host idle with its relay registration up, keep-alives at a shortened
// interval: resident memory and threads of the host process at the start
// (after a warm-up) and at the end, as a ratio (goal: no growth, 1.00).
// Usage: vok_relais_leerlauf_bench [seconds, default 60; 600 for ten
//        minutes] [keep-alive interval in ms, default 20]

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Kindprozess.h"
#include "Prozess.h"
#include "TestCa.h"

using namespace std::chrono_literals;

namespace {

// Counts the relay's output lines that begin with "ping ", over everything it has printed so far.
// The count is cumulative, so a period is measured as the difference of two calls.
std::size_t pings(vok::test::Kindprozess& relais) {
  const auto zeilen = relais.zeilen();
  return static_cast<std::size_t>(std::count_if(
      zeilen.begin(), zeilen.end(), [](const std::string& z) { return z.rfind("ping ", 0) == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
  // Anything that is not a number becomes 0 in atoi and is then raised to the minimum of 10 s; the
  // interval below is handled the same way with 1 ms.
  const int sekunden = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
  const int takt = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const auto& ca = vok::test::TestCa::gemeinsam();
  if (ca.ordner.empty()) {
    std::fprintf(stderr, "Test-CA fehlt (openssl?)\n");
    return 1;
  }
  Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb startet nicht\n");
    return 1;
  }
  vok::test::Kindprozess relais({VOK_RELAIS, "--zertifikat", ca.zertifikat().string(), "--schluessel",
                                 ca.schluessel().string(), "--port", "0"});
  // The relay names its port in this line; the captured number, bereit[1], becomes part of the
  // address the host gets in VOK_SERVER.
  const auto bereit = relais.warteAufZeile("^bereit (\\d+)$", 10s);
  if (bereit.empty()) {
    std::fprintf(stderr, "vok-relais startet nicht\n");
    return 1;
  }
  char muster[] = "/tmp/vok-bench-leerlauf-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  auto umgebung = gastgeberUmgebung(x, ordner, freierPort(SOCK_STREAM));
  umgebung["VOK_SERVER"] = "localhost:" + bereit[1];
  umgebung["VOK_SERVER_LEBENSZEICHEN"] = std::to_string(takt);
  umgebung["SSL_CERT_FILE"] = ca.ca().string();
  Gastgeber host(VOK_REMOTE, umgebung);
  if (host.warteAufZeile("^Übers Internet erreichbar$", 20s).empty()) {
    std::fprintf(stderr, "Gastgeber meldet sich nicht beim Relais an\n");
    return 1;
  }
  // Warm-up: allocator pools and the log writer settle.
  std::this_thread::sleep_for(5s);
  // The baseline is taken only after the warm-up, together with the ping count, so that start-up
  // allocations do not pass for growth.
  const Prozessstand anfang = prozessstand(host.pid());
  const std::size_t pingsAnfang = pings(relais);
  Prozessstand hoechst = anfang;
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(sekunden);
  // Samples once a second and keeps the highest memory and the highest thread count separately, so
  // the two may come from different moments. A peak that rises and falls between two samples is
  // not seen.
  while (std::chrono::steady_clock::now() < ende) {
    std::this_thread::sleep_for(1s);
    const Prozessstand s = prozessstand(host.pid());
    hoechst.rssKb = std::max(hoechst.rssKb, s.rssKb);
    hoechst.faeden = std::max(hoechst.faeden, s.faeden);
  }
  const Prozessstand schluss = prozessstand(host.pid());
  // For comparison: 60 s at an interval of 20 ms would be about 3000 keep-alives.
  const std::size_t lebenszeichen = pings(relais) - pingsAnfang;
  // With a timeout of zero this does not wait for the line to come.
  const bool getrennt = !host.warteAufZeile("^Nur im Heimnetz$", 0ms).empty();

  std::printf("Leerlauf mit Anmeldung: %d s, %zu Lebenszeichen (alle %d ms)%s\n", sekunden, lebenszeichen,
              takt, getrennt ? ", Anmeldung zwischendurch verloren" : "");
  // A ratio of 1.020 would be 51200 kB growing to 52224 kB. If the start value could not be read,
  // 0 is printed instead of dividing by it.
  std::printf("Speicher (RSS): Anfang %ld kB, hoechstens %ld kB, Ende %ld kB; Ende/Anfang %.3f (Ziel 1.00)\n",
              anfang.rssKb, hoechst.rssKb, schluss.rssKb,
              anfang.rssKb > 0 ? static_cast<double>(schluss.rssKb) / static_cast<double>(anfang.rssKb) : 0);
  std::printf("Faeden: Anfang %d, hoechstens %d, Ende %d; Ende/Anfang %.2f (Ziel 1.00)\n", anfang.faeden,
              hoechst.faeden, schluss.faeden,
              anfang.faeden > 0 ? static_cast<double>(schluss.faeden) / anfang.faeden : 0);
  std::filesystem::remove_all(ordner);
  return 0;
}
