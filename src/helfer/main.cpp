// vok-helfer: finds a host (by address, by its ID in the home network, or by
// its ID through a relay), logs in, prints the outcome and optionally runs a
// session.
// Exit codes: 0 accepted (and session ran), 1 refused, 2 usage error,
// 3 connection failure, 4 session ended by the host.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basis/Json.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "helfer/RelaisZugang.h"
#include "helfer/SitzungsBefehl.h"
#include "netz/Netz.h"

namespace {

// Goes to standard output for --hilfe and to standard error after a usage error. The ports 47810
// and 47811 repeat heimnetzPort and the start value of suchePort, so a changed default has to be
// changed here as well.
constexpr const char* hilfe =
    "Aufruf: vok-helfer [--ohne-schluessel] [--name NAME] [--rechner RECHNER]\n"
    "                  (--passwort PASSWORT | --ausweis TOKEN) [--zeit SEKUNDEN]\n"
    "                  (HOST[:PORT] | --suche ID [--suche-an ADRESSE] [--suche-port PORT]\n"
    "                   | --relais HOST[:PORT] --id ID)\n"
    "                  [--sitzung SEKUNDEN [Sitzungsoptionen]]\n"
    "Meldet sich bei einem VOK-Remote-Gastgeber an (Standardport 47810); --suche findet\n"
    "ihn ueber seine VOK-ID im Heimnetz (Rundruf an 255.255.255.255, UDP 47811);\n"
    "--relais erreicht ihn ueber seine VOK-ID durch den VOK-Server (TLS, Standardport\n"
    "47820; dort ist der Schluesseltausch Pflicht).\n"
    "Sitzungsoptionen: --fps N, --qualitaet hoch|mittel|schnell, --monitor N, --h264,\n"
    "  --zwischenablage, --ohne-quittung, --ohne-ping, --bilder-ordner ORDNER,\n"
    "  --maus X,Y (0..65535), --taste VK, --ablage TEXT, --chat TEXT,\n"
    "  --ton-senden WAV (16 kHz, mono, 16 Bit; in Echtzeit gesendet),\n"
    "  --ton-aufnehmen WAV (schreibt, was der Gastgeber sendet)\n"
    "  Meldet der Gastgeber sein Mikrofon, erscheint sofort \"mikro: an\" bzw. \"mikro: aus\".\n"
    "  --datei-senden PFAD, --datei-holen PFAD (Pfad am Gastgeber), --ordner PFAD\n"
    "  (\"\" fuer die Startansicht), --empfang-ordner ORDNER (Standard: .),\n"
    "  --abbrechen-nach BYTES; mit Dateien oder Ordnern endet die Sitzung, sobald\n"
    "  alles erledigt ist (jede Datei mit SHA-256 gemeldet).\n"
    "Ende: 0 angenommen (Sitzung gelaufen), 1 abgelehnt, 2 Aufruffehler,\n"
    "3 keine Verbindung, 4 Sitzung vom Gastgeber beendet.\n";

// Text from the network as one terminal line: control characters become '?'.
std::string alsZeile(std::string_view text) {
  std::string aus(text.substr(0, 200));
  // Bytes from 0x80 up are kept, so UTF-8 letters survive. The cast is needed because char may be
  // signed, and those bytes would then be negative and count as smaller than 0x20.
  for (char& c : aus)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return aus;
}

// Returns the exit code for a usage error, so main() can report and leave in one statement.
int aufrufFehler(std::string_view text) {
  std::cerr << "vok-helfer: " << text << "\n" << hilfe;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A sound file may be a pipe whose reader has gone: that ends the writing, not the program.
  std::signal(SIGPIPE, SIG_IGN);
  vok::HelferZugang zugang;
  std::string adresse;
  // Records that one of the two options was given, whatever its value, so an empty password counts
  // as given.
  bool mitBeweis = false;
  std::string sucheId, sucheAn = "255.255.255.255";
  std::string relais, relaisId;
  std::uint16_t suchePort = 47811;
  std::optional<vok::SitzungsAuftrag> auftrag;
  std::string tonSenden, tonAufnehmen;
  // The whole text has to be a number: "12a" and a text without digits give nothing. A number too
  // large for long is clamped by strtol() to the largest long, which then fails the range check,
  // so no look at errno is needed.
  const auto zahl = [](const char* w, long min, long max) -> std::optional<long> {
    char* ende = nullptr;
    const long z = std::strtol(w, &ende, 10);
    if (ende == w || *ende != '\0' || z < min || z > max) return std::nullopt;
    return z;
  };
  // The task is created by the first session option, whichever that is. So --h264 without
  // --sitzung also runs a session, with the default length of 10 seconds, while a command line
  // without session options leaves auftrag empty and only logs in.
  const auto auftragFuer = [&]() -> vok::SitzungsAuftrag& {
    if (!auftrag) auftrag.emplace();
    return *auftrag;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i on to the value, so the loop does not take it for an option of its own. The value is
    // not examined, so one that begins with '-' is accepted too. After the last argument it gives
    // nullptr and leaves i alone.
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
        double sekunden = 0;
        try {
          sekunden = std::stod(w);
        } catch (...) {
          return aufrufFehler("--zeit braucht eine Zahl");
        }
        // The condition is negated as a whole so that NaN, for which every comparison is false, is
        // refused too. The upper bound keeps the conversion to milliseconds far within 64 bits;
        // 2.5 becomes 2500 ms.
        if (!(sekunden > 0 && sekunden < 1e6)) return aufrufFehler("--zeit braucht eine positive Zahl");
        zugang.zeit = std::chrono::milliseconds(static_cast<std::int64_t>(sekunden * 1000));
      }
    } else if (arg == "--h264" || arg == "--zwischenablage" || arg == "--ohne-quittung" ||
               arg == "--ohne-ping") {
      if (arg == "--h264") auftragFuer().h264 = true;
      if (arg == "--zwischenablage") auftragFuer().zwischenablage = true;
      if (arg == "--ohne-quittung") auftragFuer().quittieren = false;
      if (arg == "--ohne-ping") auftragFuer().pingen = false;
    } else if (arg == "--relais" || arg == "--id") {
      const char* w = wert();
      // An empty value is refused here because the checks after the loop take an empty string to
      // mean that the option was not given.
      if (w == nullptr || *w == '\0') return aufrufFehler(std::string(arg) + " braucht einen Wert");
      (arg == "--relais" ? relais : relaisId) = w;
    } else if (arg == "--suche" || arg == "--suche-an" || arg == "--suche-port" || arg == "--sitzung" ||
               arg == "--fps" || arg == "--qualitaet" || arg == "--monitor" || arg == "--bilder-ordner" ||
               arg == "--maus" || arg == "--taste" || arg == "--ablage" || arg == "--chat" ||
               arg == "--ton-senden" || arg == "--ton-aufnehmen" || arg == "--datei-senden" ||
               arg == "--datei-holen" || arg == "--ordner" || arg == "--empfang-ordner" ||
               arg == "--abbrechen-nach") {
      const char* w = wert();
      if (w == nullptr) return aufrufFehler(std::string(arg) + " braucht einen Wert");
      if (arg == "--suche") sucheId = w;
      if (arg == "--suche-an") sucheAn = w;
      if (arg == "--suche-port") {
        auto p = zahl(w, 1, 65535);
        if (!p) return aufrufFehler("--suche-port braucht einen Port");
        suchePort = static_cast<std::uint16_t>(*p);
      }
      if (arg == "--sitzung") {
        char* ende = nullptr;
        const double d = std::strtod(w, &ende);
        // strtod() also accepts "nan"; the negated comparison turns it away together with zero and
        // negative numbers.
        if (ende == w || *ende != '\0' || !(d > 0)) return aufrufFehler("--sitzung braucht Sekunden");
        auftragFuer().sekunden = d;
      }
      if (arg == "--fps" || arg == "--monitor" || arg == "--taste") {
        // One call covers three ranges: --fps takes 1 to 1000, --monitor 0 to 1000 and --taste 0
        // to 65535. All of them fit an int, so the casts below lose nothing.
        auto z = zahl(w, arg == "--fps" ? 1 : 0, arg == "--taste" ? 65535 : 1000);
        if (!z) return aufrufFehler(std::string(arg) + " braucht eine Zahl");
        if (arg == "--fps") auftragFuer().fps = static_cast<int>(*z);
        if (arg == "--monitor") auftragFuer().monitor = static_cast<int>(*z);
        if (arg == "--taste") auftragFuer().tasten.push_back(static_cast<int>(*z));
      }
      if (arg == "--qualitaet") auftragFuer().qualitaet = w;
      if (arg == "--bilder-ordner") auftragFuer().bilderOrdner = w;
      if (arg == "--ablage") auftragFuer().ablage = w;
      if (arg == "--chat") auftragFuer().chat = w;
      if (arg == "--ton-senden" || arg == "--ton-aufnehmen") {
        (arg == "--ton-senden" ? tonSenden : tonAufnehmen) = w;
        // Only the path is stored so far, but the task has to exist already, because the code that
        // opens the sound files after the loop uses auftrag without checking it.
        auftragFuer();
      }
      if (arg == "--datei-senden") auftragFuer().dateienSenden.push_back(w);
      if (arg == "--datei-holen") auftragFuer().dateienHolen.push_back(w);
      if (arg == "--ordner") auftragFuer().ordner.push_back(w);
      if (arg == "--empfang-ordner") auftragFuer().empfangsOrdner = w;
      if (arg == "--abbrechen-nach") {
        char* ende = nullptr;
        const long long b = std::strtoll(w, &ende, 10);
        if (ende == w || *ende != '\0' || b < 0) return aufrufFehler("--abbrechen-nach braucht Bytes");
        auftragFuer().abbrechenNach = b;
      }
      if (arg == "--maus") {
        const std::string t = w;
        const auto komma = t.find(',');
        // Without a comma neither half is tried. "100,200" gives 100 and 200, while "100," is
        // refused because zahl() finds no digits in the second half.
        auto x = komma == std::string::npos ? std::nullopt : zahl(t.substr(0, komma).c_str(), 0, 65535);
        auto y = komma == std::string::npos ? std::nullopt : zahl(t.substr(komma + 1).c_str(), 0, 65535);
        if (!x || !y) return aufrufFehler("--maus braucht X,Y mit 0..65535");
        auftragFuer().mausZiele.emplace_back(static_cast<int>(*x), static_cast<int>(*y));
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return aufrufFehler("unbekannte Option " + std::string(arg));
    } else if (adresse.empty()) {
      adresse = arg;
    } else {
      return aufrufFehler("nur eine Adresse");
    }
  }
  // The two sides differ when exactly one of the options was given. Both or neither pass.
  if (relais.empty() != relaisId.empty()) return aufrufFehler("--relais und --id gehoeren zusammen");
  // Counts the ways to the host that were named, of which there must be exactly one: an address
  // together with --suche gives 2 and is refused.
  const int wege = (adresse.empty() ? 0 : 1) + (sucheId.empty() ? 0 : 1) + (relais.empty() ? 0 : 1);
  if (wege == 0) return aufrufFehler("Adresse, --suche oder --relais fehlt");
  if (wege > 1) return aufrufFehler("Adresse, --suche und --relais schliessen sich aus");
  if (!mitBeweis) return aufrufFehler("--passwort oder --ausweis fehlt");
  // The files are checked before any connection, so a wrong one costs no consent question.
  if (!tonSenden.empty()) {
    // Opening also reads the header. With a named pipe this waits until a writer has opened it and
    // delivered the header, and the host is contacted only after that.
    auto quelle = vok::WavQuelle::oeffnen(tonSenden);
    if (!quelle) return aufrufFehler("--ton-senden " + alsZeile(tonSenden) + ": " + quelle.grund());
    auftrag->tonSenden = std::move(*quelle);
  }
  if (!tonAufnehmen.empty()) {
    // Opening empties an existing file and writes the provisional header, so an earlier recording
    // is gone even if the login then fails.
    auto ziel = vok::WavZiel::oeffnen(tonAufnehmen);
    if (!ziel) return aufrufFehler("--ton-aufnehmen " + alsZeile(tonAufnehmen) + ": " + ziel.grund());
    auftrag->tonAufnehmen = std::move(*ziel);
  }

  if (!sucheId.empty()) {
    auto fund = vok::hostSuchen(sucheId, sucheAn, suchePort, std::chrono::seconds(5));
    if (!fund) {
      std::cerr << "vok-helfer: kein Gastgeber mit VOK-ID " << sucheId << " gefunden\n";
      return 3;
    }
    std::cout << "gefunden: " << fund->name << " " << fund->adresse << ":" << fund->port << std::endl;
    // The find is turned back into HOST:PORT text, so it takes the same way through splitting and
    // connecting as a typed address.
    adresse = fund->adresse + ":" + std::to_string(fund->port);
  }
  std::unique_ptr<vok::HelferSitzung> sitzung;
  if (!relais.empty()) {
    // The same limit serves twice: here for the relay's answer, which waits for the host to
    // accept, and later for each read of the login.
    auto kanal = vok::ueberRelais(relais, relaisId, zugang.zeit);
    if (!kanal) {
      std::cerr << "vok-helfer: keine Verbindung ueber " << relais << ": " << alsZeile(kanal.grund()) << "\n";
      return 3;
    }
    sitzung = std::make_unique<vok::HelferSitzung>(std::move(*kanal));
  } else {
    // The default port is used when the address names none. The brackets around an IPv6 address
    // are taken off below, after the split, because until then they keep its colons apart from the
    // one before the port.
    auto [host, port] = vok::Netz::teilen(adresse, vok::HelferSitzung::heimnetzPort);
    // "[::1]:47810" names an IPv6 host in brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    sitzung = vok::HelferSitzung::verbinden(host, port);
    if (!sitzung) {
      std::cerr << "vok-helfer: keine Verbindung zu " << adresse << "\n";
      return 3;
    }
  }
  // Blocks until the host has answered, refused or gone silent for longer than the limit, which
  // includes the time a person there takes to consent.
  const vok::HelferAusgang ausgang = sitzung->anmelden(zugang);
  switch (ausgang.stand) {
    case vok::HelferStand::angenommen:
      std::cout << vok::json::text(ausgang.antwort) << std::endl;
      // sitzungFuehren() ends the session itself and supplies the exit code, 0 or 4. beenden() is
      // therefore called only when no session was asked for.
      if (auftrag) return vok::sitzungFuehren(*sitzung, *auftrag);
      sitzung->beenden();
      return 0;
    case vok::HelferStand::abgelehnt:
      // The reason comes from the network, so it is cut and stripped of control characters before
      // it reaches the terminal.
      std::cout << alsZeile(ausgang.grund) << std::endl;
      return 1;
    // Covers every end without an answer: no usable hello, a failed key agreement, a lost
    // connection or a timeout. It leaves the switch for the message and exit code 3 below.
    case vok::HelferStand::getrennt:
      break;
  }
  std::cerr << "vok-helfer: Verbindung getrennt\n";
  return 3;
}
