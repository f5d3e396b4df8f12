// vok-helfer: connects to a host, logs in and prints the outcome.
// Exit codes: 0 accepted, 1 refused, 2 usage error, 3 connection failure.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "app/Json.h"
#include "helfer/HelferSitzung.h"
#include "netz/Netz.h"

namespace {

constexpr const char* hilfe =
    "Aufruf: vok-helfer [--ohne-schluessel] [--name NAME] [--rechner RECHNER]\n"
    "                  (--passwort PASSWORT | --ausweis TOKEN) [--zeit SEKUNDEN] HOST[:PORT]\n"
    "Meldet sich bei einem VOK-Remote-Gastgeber an (Standardport 47810).\n"
    "Ende: 0 angenommen, 1 abgelehnt, 2 Aufruffehler, 3 keine Verbindung.\n";

int aufrufFehler(std::string_view text) {
  std::cerr << "vok-helfer: " << text << "\n" << hilfe;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vok::HelferZugang zugang;
  std::string adresse;
  bool mitBeweis = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto wert = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--hilfe" || arg == "--help") {
      std::cout << hilfe;
      return 0;
    } else if (arg == "--ohne-schluessel") {
      zugang.schluesseltausch = false;
    } else if (arg == "--name" || arg == "--rechner" || arg == "--passwort" || arg == "--ausweis" ||
               arg == "--zeit") {
      const char* w = wert();
      if (w == nullptr) return aufrufFehler(std::string(arg) + " braucht einen Wert");
      if (arg == "--name") zugang.name = w;
      if (arg == "--rechner") zugang.rechner = w;
      if (arg == "--passwort") zugang.passwort = w, mitBeweis = true;
      if (arg == "--ausweis") zugang.ausweis = w, mitBeweis = true;
      if (arg == "--zeit") {
        try {
          zugang.zeit = std::stod(w);
        } catch (...) {
          return aufrufFehler("--zeit braucht eine Zahl");
        }
        if (!(zugang.zeit > 0)) return aufrufFehler("--zeit braucht eine positive Zahl");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return aufrufFehler("unbekannte Option " + std::string(arg));
    } else if (adresse.empty()) {
      adresse = arg;
    } else {
      return aufrufFehler("nur eine Adresse");
    }
  }
  if (adresse.empty()) return aufrufFehler("Adresse fehlt");
  if (!mitBeweis) return aufrufFehler("--passwort oder --ausweis fehlt");

  auto [host, port] = vok::Netz::teilen(adresse, vok::HelferSitzung::heimnetzPort);
  // "[::1]:47810" names an IPv6 host in brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto sitzung = vok::HelferSitzung::verbinden(host, port);
  if (!sitzung) {
    std::cerr << "vok-helfer: keine Verbindung zu " << adresse << "\n";
    return 3;
  }
  const vok::HelferAusgang ausgang = sitzung->anmelden(zugang);
  switch (ausgang.stand) {
    case vok::HelferStand::angenommen:
      std::cout << vok::json::text(ausgang.antwort) << std::endl;
      sitzung->beenden();
      return 0;
    case vok::HelferStand::abgelehnt:
      std::cout << ausgang.grund << std::endl;
      return 1;
    case vok::HelferStand::getrennt:
      break;
  }
  std::cerr << "vok-helfer: Verbindung getrennt\n";
  return 3;
}
