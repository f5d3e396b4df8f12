// vok-remote: the host. Without windows (--headless) it prints the ID and the
// password, asks connection requests on the terminal and serves helpers until
// SIGINT or SIGTERM.

#include <poll.h>
#include <signal.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/Dienst.h"
#include "app/Einstellungen.h"
#include "app/FestesPasswort.h"
#include "app/Programm.h"
#include "app/Programmordner.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Faden.h"
#include "basis/Wecker.h"
#include "basis/Zeitmarken.h"
#include "oberflaeche/Oberflaeche.h"
#include "plattform/Autostart.h"
#include "plattform/EigeneHauptschleife.h"
#include "plattform/Schluesselbund.h"
#include "plattform/linux/LinuxPlattform.h"
#include "programme/CloudBefehle.h"
#include "programme/Konsole.h"
#include "programme/SicherungBefehle.h"
#include "programme/UpdateBefehle.h"
#include "updates/Updates.h"

namespace {

using namespace vok;

// Printed as it stands, whatever language is set: --help returns before the settings are opened.
// The text keeps to ASCII spellings such as "fuer".
constexpr const char* hilfe =
    "Aufruf: vok-remote [--headless]\n"
    "       vok-remote --festes-passwort-setzen | --festes-passwort-entfernen\n"
    "       vok-remote --autostart an|aus\n"
    "       vok-remote --cloud-verknuepfen ADRESSE | --cloud-trennen | --cloud-zustand\n"
    "       vok-remote --update-pruefen | --update-installieren\n"
    "       vok-remote --sicherung-exportieren DATEI | --sicherung-importieren DATEI\n"
    "\n"
    "Fernwartung: zeigt VOK-ID und Passwort; ein Helfer verbindet sich damit.\n"
    "Ohne Option: Fenster und Eintrag in der Leiste; ein zweiter Start holt das\n"
    "laufende Fenster nach vorn.\n"
    "\n"
    "  --headless                  ohne Fenster laufen: VOK-ID und Passwort auf die\n"
    "                              Standardausgabe, Anfragen mit j/n beantworten,\n"
    "                              in einer Sitzung /mikro an und /mikro aus,\n"
    "                              laeuft bis SIGINT oder SIGTERM; die Zeile\n"
    "                              /neustart startet es an Ort und Stelle neu\n"
    "  --festes-passwort-setzen    festes Passwort fuer unbeaufsichtigten Zugriff\n"
    "                              von der Standardeingabe lesen (mindestens 8 Zeichen)\n"
    "  --festes-passwort-entfernen festes Passwort entfernen\n"
    "  --autostart an|aus          beim Anmelden starten oder nicht\n"
    "  --cloud-verknuepfen ADRESSE mit einer VOK Cloud verknuepfen; den Kopplungscode\n"
    "                              von der Standardeingabe lesen\n"
    "  --cloud-trennen             Verknuepfung mit der VOK Cloud loesen\n"
    "  --cloud-zustand             verknuepft ja/nein, Adresse und letzten Fehler zeigen\n"
    "  --update-pruefen            neuere Version mit Hinweis ausgeben, sonst 'aktuell'\n"
    "  --update-installieren       beglaubigte neue Version laden, einspielen und neu starten\n"
    "  --sicherung-exportieren DATEI  Einstellungen (ohne Passwoerter) als ZIP sichern\n"
    "  --sicherung-importieren DATEI  Einstellungen aus einer solchen ZIP laden\n"
    "  --help                      diese Hilfe\n"
    "  --version                   Version ausgeben\n";

// The stored language wins over the one from the environment. The single-run commands in main use
// this, since they print messages without a service having been created.
std::string sprache() {
  auto speicher = Einstellungen::oeffnen(Einstellungen::standardOrdner(), Einstellungen::programmDomain);
  return speicher->text("sprache").value_or(Sprache::system(sprachenAusUmgebung()));
}

int festesPasswortSetzen(Plattform& plattform) {
  // From standard input, never from the command line, where other users could read it.
  std::string zeile;
  std::getline(std::cin, zeile);
  FestesPasswort fest(plattform.schluesselbund());
  // No value means success. "kurz" is the one error with its own text; other errors are reported
  // as an unreachable keyring.
  const auto fehler = fest.setzen(zeile);
  Protokoll::warten();
  if (!fehler) return 0;
  if (*fehler == "kurz") {
    std::fprintf(stderr, "%s\n", Sprache::deutsch() ? "Mindestens 8 Zeichen." : "At least 8 characters.");
  } else {
    std::fprintf(stderr, "%s\n",
                 Sprache::deutsch() ? "Schlüsselbund nicht erreichbar." : "Keychain not reachable.");
  }
  return 1;
}

// Needs no input. A refused removal gives exit code 1, so a script does not take the password for
// removed.
int festesPasswortEntfernen(Plattform& plattform) {
  FestesPasswort fest(plattform.schluesselbund());
  const bool ok = fest.entfernen();
  Protokoll::warten();
  if (ok) return 0;
  std::fprintf(
      stderr, "%s\n",
      Sprache::deutsch() ? "Schlüsselbund verweigert das Entfernen." : "The keyring refused the removal.");
  return 1;
}

// The log records what aktiv() says after the attempt, not what was asked for, so after a failed
// change it still names the state in force.
int autostart(Plattform& plattform, bool an) {
  auto fehler = plattform.autostart().setzen(an);
  if (fehler) Protokoll::schreiben("Autostart: " + *fehler);
  Protokoll::schreiben(std::string("Start beim Anmelden: ") + (plattform.autostart().aktiv() ? "an" : "aus"));
  Protokoll::warten();
  if (fehler) std::fprintf(stderr, "Autostart: %s\n", fehler->c_str());
  return fehler ? 1 : 0;
}

// SIGINT and SIGTERM only wake a descriptor; nothing is blocked, so
// programs started on our behalf (a session bus, a keyring) begin with the
// default signal mask and end when they are told to.
Wecker* signalWecker = nullptr;

// Runs in signal context, where only async-signal-safe calls are allowed. It therefore just wakes
// the descriptor and leaves ending the loop to the "vok.signale" thread.
void signalErhalten(int) {
  if (signalWecker != nullptr) signalWecker->wecken();
}

// The run without windows, from signal setup to the end of the process. It returns only when the
// signal thread cannot be started, with 1; otherwise it leaves through _Exit. SIGPIPE is ignored
// so that writing to a closed pipe or socket gives an error instead of ending the process.
int ohneFenster() {
  ::signal(SIGPIPE, SIG_IGN);
  // Static, because a signal can arrive at any moment until the process ends and the handler must
  // still find the object.
  static Wecker wecker;
  // Set before the handlers are installed, so that the first signal already finds its target.
  signalWecker = &wecker;
  struct sigaction aktion {};
  aktion.sa_handler = signalErhalten;
  sigemptyset(&aktion.sa_mask);
  // Restarts many interrupted system calls, so code elsewhere sees fewer EINTR errors. poll is not
  // among them, which is why the loops around it deal with EINTR themselves.
  aktion.sa_flags = SA_RESTART;
  sigaction(SIGINT, &aktion, nullptr);
  sigaction(SIGTERM, &aktion, nullptr);

  EigeneHauptschleife schleife;
  auto plattform = linuxPlattform();
  const auto ordner = Einstellungen::standardOrdner();
  auto speicher = Einstellungen::oeffnen(ordner, Einstellungen::programmDomain);
  // The settings under the old domain are passed as a function, so they are not opened unless the
  // service calls it.
  auto dienst = Dienst::erstellen(Dienst::Umgebung{
      schleife,
      *plattform,
      speicher,
      [ordner] { return Einstellungen::vorhandeneOeffnen(ordner, Einstellungen::alteDomain); },
      {},
      {}});

  Faden waechter;
  // Turns a signal into an orderly end of the main loop. The thread sleeps in poll until
  // signalWecker is woken, either by the handler or by a stop request.
  if (!waechter.starten("vok.signale", [&schleife](std::stop_token halt) {
        std::stop_callback wecken(halt, [] { signalWecker->wecken(); });
        pollfd p{signalWecker->fd(), POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        // Both wake the same descriptor. Only a signal may end the loop; after a stop request the
        // thread just finishes.
        if (!halt.stop_requested()) schleife.beenden();
      })) {
    std::fputs("vok-remote: kein Faden für Signale\n", stderr);
    return 1;
  }

  dienst->starten();
  // Checks at start and every "updateTakt" minutes; an installed update
  // restarts through the service.
  auto updates = Updates::erstellen(
      Updates::Umgebung{schleife,
                        speicher,
                        UpdateKonfig::ausBuild(),
                        Programmordner::laufendes(),
                        {},
                        [schwach = std::weak_ptr<Dienst>(dienst)](const std::filesystem::path& programm) {
                          // Held weakly, so the updater does not keep the service alive; if the
                          // service is gone, the restart is dropped.
                          if (auto d = schwach.lock()) d->neuStarten(programm);
                        },
                        {}});
  updates->starten();
  // ID and password are printed once the listener runs, so whoever reads
  // them can connect at once.
  Konsole konsole(dienst);
  // Blocks until the loop is told to end, for instance by the signal thread. After that a running
  // session gets at most 40 waits of 50 ms, 2 seconds in all, to finish; a stuck session cannot
  // hold up the exit for longer.
  schleife.laufen();

  // Quitting ends the process without tearing services down one by one; a
  // running session's helper sees the connection end.
  dienst->sitzungBeenden();
  // Give the session its teardown (held keys released, "Getrennt von" logged).
  for (int i = 0; i < 40 && dienst->sitzungLaeuft(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Needed because _Exit below skips the flushing that a normal exit does.
  std::fflush(stdout);
  Protokoll::warten();
  zeitmarken::schreiben();
  // Skips the destructors of the console, updater, service and threads above. Whatever must happen
  // before the end has to stand above this line.
  std::_Exit(0);
}

}  // namespace

// Goes through the options from left to right. --headless only sets a flag; each other option
// either runs its command and returns or is an error, so words after it are not examined:
// "--headless --version" prints the version and ends. An unknown option gives exit code 2.
int main(int argc, char** argv) {
  zeitmarken::einrichten();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(hilfe, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("vok-remote %s\n", vok::Programm::version);
      return 0;
    } else if (a == "--festes-passwort-setzen" || a == "--festes-passwort-entfernen" ||
               (a == "--autostart" && i + 1 < argc)) {
      // --autostart as the last word does not get here, because the condition asks for a following
      // word; it ends in the unknown-option branch with code 2.
      Sprache::setzeAktuell(sprache());
      auto plattform = linuxPlattform();
      if (a == "--festes-passwort-setzen") return festesPasswortSetzen(*plattform);
      if (a == "--festes-passwort-entfernen") return festesPasswortEntfernen(*plattform);
      const std::string wert = argv[i + 1];
      // Only the exact words are accepted, so a typing mistake does not silently switch autostart
      // off.
      if (wert != "an" && wert != "aus") {
        std::fprintf(stderr, "vok-remote: --autostart erwartet 'an' oder 'aus'\n");
        return 2;
      }
      return autostart(*plattform, wert == "an");
    } else if (a == "--update-pruefen" || a == "--update-installieren") {
      Sprache::setzeAktuell(sprache());
      return a == "--update-pruefen" ? updatePruefen(UpdateKonfig::ausBuild())
                                     : updateInstallieren(UpdateKonfig::ausBuild());
    } else if (a == "--sicherung-exportieren" || a == "--sicherung-importieren") {
      // Both need the file name, so argv[i + 1] may be read below this check.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vok-remote: %s erwartet eine Datei\n", argv[i]);
        return 2;
      }
      Sprache::setzeAktuell(sprache());
      if (a == "--sicherung-importieren") return sicherungImportieren(argv[i + 1]);
      // Only the export needs the platform, for the computer's name.
      auto plattform = linuxPlattform();
      return sicherungExportieren(argv[i + 1], *plattform);
    } else if (istCloudBefehl(a)) {
      // The language is not set here, because the cloud commands set it themselves. A missing word
      // is passed as nullptr, which the linking command answers with a usage error.
      return cloudBefehl(a, i + 1 < argc ? argv[i + 1] : nullptr, std::cin);
    } else {
      std::fprintf(stderr, "vok-remote: unbekannte Option '%s' (siehe --help)\n", argv[i]);
      return 2;
    }
  }
  // Without --headless, a non-empty DISPLAY or WAYLAND_DISPLAY is enough to open the window. With
  // DISPLAY="" and no WAYLAND_DISPLAY, the program prints a notice and goes on in the terminal
  // instead of failing.
  if (!headless) {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if ((x != nullptr && *x != '\0') || (w != nullptr && *w != '\0'))
      return vok::mitFenster(argc, argv, UpdateKonfig::ausBuild());
    std::fputs("vok-remote: keine grafische Sitzung; laeuft ohne Fenster weiter (--headless)\n", stderr);
  }
  return ohneFenster();
}
