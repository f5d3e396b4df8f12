// vok-remote: the host. Without windows (--headless) it prints the ID and the
// password and serves helpers until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/Dienst.h"
#include "app/Einstellungen.h"
#include "app/Kennung.h"
#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "plattform/EigeneHauptschleife.h"
#include "plattform/linux/LinuxPlattform.h"

namespace {

using namespace vok;

constexpr const char* hilfe =
    "Aufruf: vok-remote [--headless]\n"
    "\n"
    "Fernwartung: zeigt VOK-ID und Passwort; ein Helfer verbindet sich damit.\n"
    "\n"
    "  --headless   ohne Fenster laufen: VOK-ID und Passwort auf die Standardausgabe,\n"
    "               laeuft bis SIGINT oder SIGTERM\n"
    "  --help       diese Hilfe\n"
    "  --version    Version ausgeben\n";

void zugangAusgeben(const Dienst& d, Dienst::Feld feld) {
  const bool de = Sprache::deutsch();
  if (feld == Dienst::Feld::id)
    std::printf("%s %s\n", de ? "VOK-ID" : "VOK ID", Kennung::formatiert(d.id()).c_str());
  if (feld == Dienst::Feld::passwort)
    std::printf("%s %s\n", de ? "Passwort" : "Password", d.passwort().c_str());
  std::fflush(stdout);
}

int ohneFenster() {
  // Signals go to one thread that ends the main loop; every other thread
  // inherits the blocked mask.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  EigeneHauptschleife schleife;
  auto plattform = linuxPlattform();
  const auto ordner = Einstellungen::standardOrdner();
  auto speicher = Einstellungen::oeffnen(ordner, Einstellungen::programmDomain);
  auto dienst = Dienst::erstellen(Dienst::Umgebung{schleife, *plattform, speicher, [ordner] {
                                                     return Einstellungen::vorhandeneOeffnen(
                                                         ordner, Einstellungen::alteDomain);
                                                   }});

  std::thread waechter([&schleife, signale] {
    pthread_setname_np(pthread_self(), "vok.signale");
    int signal = 0;
    sigwait(&signale, &signal);
    schleife.beenden();
  });

  dienst->beobachten([d = dienst.get()](Dienst::Feld f) { zugangAusgeben(*d, f); });
  zugangAusgeben(*dienst, Dienst::Feld::id);
  zugangAusgeben(*dienst, Dienst::Feld::passwort);
  dienst->starten();
  schleife.laufen();

  // The watcher has returned from sigwait unless the loop ended otherwise.
  pthread_kill(waechter.native_handle(), SIGTERM);
  waechter.join();
  Protokoll::warten();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
    } else {
      std::fprintf(stderr, "vok-remote: unbekannte Option '%s' (siehe --help)\n", argv[i]);
      return 2;
    }
  }
  if (!headless) {
    std::fputs("vok-remote: dieser Build hat noch keine Fenster; laeuft ohne Fenster weiter (--headless)\n",
               stderr);
  }
  return ohneFenster();
}
