// Requests and time per report (one POST with the description and the module
// key), against a bare POST of the same body through the same client to the
// same server, measured in turns in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Gemeinsam.h"
#include "basis/Json.h"
#include "web/Web.h"

namespace {
using Uhr = std::chrono::steady_clock;
constexpr int runden = 40;

double median(std::vector<double> w) {
  std::sort(w.begin(), w.end());
  return w[w.size() / 2];
}
}  // namespace

int main() {
  bench::Aufbau a;
  if (!a.einrichten()) {
    std::fputs("bench_cloud_meldung: Test-CA oder Ersatz-Cloud fehlt\n", stderr);
    return 1;
  }
  auto modul = a.modul();
  if (!a.verknuepfen(*modul)) {
    std::fputs("bench_cloud_meldung: Kopplung fehlgeschlagen\n", stderr);
    return 1;
  }
  const std::string koerper = vok::json::text(modul->angaben(std::nullopt));
  const std::string ziel = a.cloud->adresse() + "/api/kern/melden";

  const auto vorher = a.cloud->anfragen("/api/kern/melden").size();
  std::vector<double> meldung, bloss;
  int fehler = 0;
  for (int i = 0; i < runden; ++i) {
    auto t = Uhr::now();
    modul->melden();
    meldung.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t).count());
    fehler += !modul->letzterFehler().empty();

    vok::Web::Anfrage r;
    r.adresse = ziel;
    r.methode = "POST";
    r.kopfzeilen = {"Content-Type: application/json", "X-VOK-Modul-Schluessel: K-bench"};
    r.koerper = koerper;
    r.bis = Uhr::now() + std::chrono::seconds(30);
    t = Uhr::now();
    auto antwort = vok::Web::senden(r);
    bloss.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t).count());
    fehler += !antwort || antwort->status != 200;
  }
  const auto anfragen = a.cloud->anfragen("/api/kern/melden").size() - vorher;
  const double m = median(meldung), b = median(bloss);
  std::printf("Meldungen: %d, Anfragen an die Cloud: %zu (davon Referenz %d), Fehler: %d\n", runden, anfragen,
              runden, fehler);
  std::printf("Anfragen je Meldung: %.2f\n", static_cast<double>(anfragen - runden) / runden);
  std::printf("Zeit je Meldung (Median): %.2f ms; Referenz, bloße POST-Anfrage: %.2f ms; Verhältnis %.2f\n",
              m, b, m / b);
  return fehler == 0 ? 0 : 1;
}
