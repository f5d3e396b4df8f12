// Memory over 1,000 accepted identity-token checks. The clock moves one
// second per check and every token is valid for five more, so the used-token
// book holds about 65 entries at any time: the figure after 1,000 checks is
// compared with the one after the first 100 (reference in the same run).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "Gemeinsam.h"

namespace {

using Uhr = std::chrono::steady_clock;

// Resident set in KiB.
long rss() {
  std::ifstream statm("/proc/self/statm");
  long seiten = 0, resident = 0;
  statm >> seiten >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
  bench::Aufbau a;
  if (!a.einrichten()) {
    std::fputs("bench_cloud_ausweis: Test-CA oder Ersatz-Cloud fehlt\n", stderr);
    return 1;
  }
  std::atomic<std::int64_t> jetzt{static_cast<std::int64_t>(std::time(nullptr))};
  auto modul = a.modul([&jetzt] { return jetzt.load(); });
  if (!a.verknuepfen(*modul)) {
    std::fputs("bench_cloud_ausweis: Kopplung fehlgeschlagen\n", stderr);
    return 1;
  }
  // The cloud vouches for every token it is asked about; exp follows the clock.
  const auto bestaetigen = [&] {
    a.cloud->regel("/api/kern/ausweis", {{"json",
                                          {{"ausweis",
                                            {{"modul", "vok-remote-123456789"},
                                             {"rolle", "verwalter"},
                                             {"exp", jetzt.load() + 5},
                                             {"name", "Bank"}}}}}});
  };

  int angenommen = 0;
  long nach100 = 0;
  std::size_t buch100 = 0;
  const auto anfang = Uhr::now();
  for (int i = 1; i <= 1000; ++i) {
    bestaetigen();
    angenommen +=
        modul->ausweisPruefenWartend("token-" + std::to_string(i) + std::string(600, 'x')).angenommen;
    ++jetzt;
    if (i == 100) {
      nach100 = rss();
      buch100 = modul->benutzt().anzahl();
    }
  }
  const double sekunden = std::chrono::duration<double>(Uhr::now() - anfang).count();
  const long nach1000 = rss();
  std::printf("Ausweisprüfungen: 1000, angenommen: %d, %.1f ms je Prüfung\n", angenommen,
              sekunden * 1000.0 / 1000);
  std::printf("Einträge benutzter Ausweise: nach 100: %zu, nach 1000: %zu\n", buch100,
              modul->benutzt().anzahl());
  std::printf(
      "Speicher (RSS): nach 100 Prüfungen %ld KiB (Referenz), nach 1000 Prüfungen %ld KiB; Verhältnis %.3f\n",
      nach100, nach1000, static_cast<double>(nach1000) / static_cast<double>(nach100));
  return angenommen == 1000 ? 0 : 1;
}
