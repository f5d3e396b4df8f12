// vok-relais: the stand-in relay as a process, for end-to-end tests and
// benchmarks. Prints "bereit PORT", then one line per event (see
// Ersatzrelais.h), and takes commands on standard input, one per line:
//   stumm an|aus, kaputt an|aus, annahme-ablehnen an|aus,
//   ablehnen GRUND | ablehnen aus, trennen, senden JSON, gross N,
//   ruf SITZUNG, ende
// Ends on "ende", at the end of standard input, or on SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "Ersatzrelais.h"
#include "netz/Netz.h"

using vok::test::Ersatzrelais;

namespace {

std::mutex ausgabe;

void zeile(const std::string& z) {
  std::lock_guard lock(ausgabe);
  std::fputs((z + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int aufruf() {
  std::fputs(
      "Aufruf: vok-relais --zertifikat DATEI --schluessel DATEI [--port PORT] [--belegt N]\n"
      "                   [--helfer-frist MS]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Ersatzrelais::Einstellung e;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return aufruf();
    const std::string w = argv[++i];
    if (a == "--zertifikat") {
      e.zertifikat = w;
    } else if (a == "--schluessel") {
      e.schluessel = w;
    } else if (a == "--port") {
      e.port = static_cast<std::uint16_t>(std::atoi(w.c_str()));
    } else if (a == "--belegt") {
      e.belegteIds = std::atoi(w.c_str());
    } else if (a == "--helfer-frist") {
      e.helferFrist = std::chrono::milliseconds(std::atol(w.c_str()));
    } else {
      return aufruf();
    }
  }
  if (e.zertifikat.empty() || e.schluessel.empty()) return aufruf();
  e.ereignis = zeile;
  auto relais = Ersatzrelais::starten(std::move(e));
  if (!relais) {
    std::fputs("vok-relais: Port oder Zertifikat nicht nutzbar\n", stderr);
    return 1;
  }
  zeile("bereit " + std::to_string(relais->port()));

  std::string befehl;
  while (std::getline(std::cin, befehl)) {
    const auto leer = befehl.find(' ');
    const std::string wort = befehl.substr(0, leer);
    const std::string rest = leer == std::string::npos ? "" : befehl.substr(leer + 1);
    if (wort == "stumm") {
      relais->stumm(rest == "an");
    } else if (wort == "kaputt") {
      relais->kaputt(rest == "an");
    } else if (wort == "annahme-ablehnen") {
      relais->annahmeAblehnen(rest == "an");
    } else if (wort == "ablehnen") {
      relais->ablehnen(rest == "aus" ? std::nullopt : std::optional<std::string>(rest));
    } else if (wort == "trennen") {
      zeile("getrennt " + std::to_string(relais->trennen()));
    } else if (wort == "senden") {
      zeile("gesendet " + std::to_string(relais->sendenRoh([&] {
              vok::Daten d;
              vok::Netz::anhaengen32(d, rest.size());
              d.insert(d.end(), rest.begin(), rest.end());
              return d;
            }())));
    } else if (wort == "gross") {
      // A length field announcing N bytes, and N bytes (at most 1 MB).
      const long n = std::atol(rest.c_str());
      vok::Daten d;
      vok::Netz::anhaengen32(d, static_cast<std::size_t>(n));
      d.resize(4 + static_cast<std::size_t>(std::clamp(n, 0L, 1L << 20)), 'x');
      zeile("gesendet " + std::to_string(relais->sendenRoh(d)));
    } else if (wort == "ruf") {
      zeile("gesendet " + std::to_string(relais->senden(vok::json::Objekt{{"t", "ruf"}, {"sitzung", rest}})));
    } else if (wort == "ende") {
      break;
    } else {
      zeile("unbekannter Befehl " + wort);
    }
  }
  relais.reset();
  return 0;
}
