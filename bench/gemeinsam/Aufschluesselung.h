#pragma once
// Where motion-to-photon time goes: the host's stage marks (written to the
// file named by VOK_ZEITMARKEN, see basis/Zeitmarken.h) lined up with the
// helper's moves. Host and helper read the same steady clock.
//
// For each move the picture that showed the pointer is traced backwards
// from its arrival (the last picture written before it, the last coding
// before that, ...), the input forwards from the move; a move whose chain
// is not complete is left out.

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Bildschirmlast.h"
#include "basis/Daten.h"

namespace vok::bench {

struct Abschnitt {
  const char* name;
  std::vector<double> ms;
};

struct Aufschluesselung {
  std::vector<Abschnitt> abschnitte;
  std::vector<double> gesamt;  // the same moves' motion to photon
  std::size_t zerlegt = 0, bewegungen = 0;
};

inline Aufschluesselung aufschluesseln(const std::string& markenDatei,
                                       const std::vector<Bewegung>& bewegungen) {
  using Ns = std::int64_t;
  std::map<std::string, std::vector<Ns>> marken;
  {
    std::ifstream ein(markenDatei);
    std::string stufe;
    Ns ns = 0;
    while (ein >> stufe >> ns) marken[stufe].push_back(ns);
  }
  for (auto& [_, v] : marken) std::sort(v.begin(), v.end());
  // -1: no such mark.
  const auto erstesAb = [&](const char* stufe, Ns ab) -> Ns {
    const auto& v = marken[stufe];
    auto it = std::lower_bound(v.begin(), v.end(), ab);
    return ab < 0 || it == v.end() ? -1 : *it;
  };
  const auto letztesBis = [&](const char* stufe, Ns bis) -> Ns {
    const auto& v = marken[stufe];
    auto it = std::upper_bound(v.begin(), v.end(), bis);
    return bis < 0 || it == v.begin() ? -1 : *std::prev(it);
  };
  const auto ns = [](HelferKlient::Uhr::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };

  Aufschluesselung a;
  a.bewegungen = bewegungen.size();
  a.abschnitte = {{"Eingabe zum Gastgeber", {}},     {"Einspeisen", {}},
                  {"Warten der Aufnahme", {}},       {"Lesen des Bildschirms", {}},
                  {"Zeiger, Wandeln, Kodieren", {}}, {"Warten auf den Sender", {}},
                  {"Senden (Schlange, Socket)", {}}, {"Zum Helfer (Netz, Entschluesseln)", {}}};
  for (const auto& b : bewegungen) {
    const Ns start = ns(b.start), bild = ns(b.bild);
    const Ns eingabe = erstesAb("eingabe", start);
    const Ns eingespeist = erstesAb("eingespeist", eingabe);
    // A write that ends just after the helper has the last byte is still it.
    const Ns gesendet = letztesBis("gesendet", bild + 2'000'000);
    const Ns abgeholt = letztesBis("abgeholt", gesendet);
    const Ns kodiert = letztesBis("kodiert", abgeholt);
    const Ns gelesen = letztesBis("gelesen", kodiert);
    const Ns lesen = letztesBis("lesen", gelesen);
    if (eingespeist < 0 || lesen < eingespeist || eingespeist > bild) continue;
    const std::array<Ns, 9> t = {
        start, eingabe, eingespeist, lesen, gelesen, kodiert, abgeholt, std::min(gesendet, bild), bild};
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
      a.abschnitte[i].ms.push_back(static_cast<double>(t[i + 1] - t[i]) / 1e6);
    a.gesamt.push_back(static_cast<double>(bild - start) / 1e6);
    ++a.zerlegt;
  }
  return a;
}

// Milliseconds the helper needs to decode `jpeg` whole (median of `mal`).
inline double dekodierMs(const Daten& jpeg, int mal = 30) {
  tjhandle tj = tjInitDecompress();
  int b = 0, h = 0, sub = 0, farbe = 0;
  std::vector<double> ms;
  if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &b, &h, &sub, &farbe) ==
      0) {
    std::vector<std::uint8_t> pixel(static_cast<std::size_t>(b * h) * 4);
    for (int i = 0; i < mal; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixel.data(), b, 0, h,
                        TJPF_BGRX, 0) != 0)
        break;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  tjDestroy(tj);
  return perzentil(ms, 0.5);
}

// Prints the table: p50 and p95 of each stage, its share of the median sum,
// and the largest stage.
inline void aufschluesselungDrucken(const Aufschluesselung& a, double dekodieren, double intervallMs) {
  std::printf("Aufschluesselung von Bewegung bis Bild (%zu von %zu Bewegungen zerlegt):\n", a.zerlegt,
              a.bewegungen);
  if (a.zerlegt == 0) return;
  double summe = dekodieren;
  for (const auto& s : a.abschnitte) summe += perzentil(s.ms, 0.5);
  const Abschnitt* groesster = nullptr;
  for (const auto& s : a.abschnitte) {
    std::printf("  %-36s p50 %7.2f ms  p95 %7.2f ms  (%4.1f %% der Medianesumme)\n", s.name,
                perzentil(s.ms, 0.5), perzentil(s.ms, 0.95), 100.0 * perzentil(s.ms, 0.5) / summe);
    if (groesster == nullptr || perzentil(s.ms, 0.5) > perzentil(groesster->ms, 0.5)) groesster = &s;
  }
  std::printf("  %-36s p50 %7.2f ms                (%4.1f %%)\n", "Dekodieren beim Helfer", dekodieren,
              100.0 * dekodieren / summe);
  std::printf(
      "  zusammen bis zum Empfang: p50 %.2f ms, p95 %.2f ms (%.2f / %.2f Bildabstaende); mit Dekodieren p50 "
      "%.2f ms; groesster Teil: %s\n",
      perzentil(a.gesamt, 0.5), perzentil(a.gesamt, 0.95), perzentil(a.gesamt, 0.5) / intervallMs,
      perzentil(a.gesamt, 0.95) / intervallMs, perzentil(a.gesamt, 0.5) + dekodieren,
      dekodieren > perzentil(groesster->ms, 0.5) ? "Dekodieren beim Helfer" : groesster->name);
}

}  // namespace vok::bench
