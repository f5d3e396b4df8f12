/*
 * Checks for and installs updates from the command line without starting the service. Both
 * commands build a Lauf, which owns a main loop and the Updates object, and run the slow work on a
 * second thread. That thread never reads the published fields itself but posts tasks to the main
 * loop, which print and set the exit code. A final posted task ends the loop, so the order of
 * posting matters.
 */
#include "programme/UpdateBefehle.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/Einstellungen.h"
#include "app/Neustart.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Faden.h"
#include "plattform/EigeneHauptschleife.h"
#include "programme/Konsole.h"
#include "updates/Updates.h"

namespace vok {
namespace {

// The server's note on the terminal: its own lines, none of them able to
// pose as ours (control characters become '?').
void hinweisAusgeben(const std::string& hinweis) {
  std::size_t anfang = 0;
  // Each piece is printed with an indent. "a\n\nb" gives three lines, the middle one empty; a
  // newline at the very end adds no further line, and an empty note prints nothing.
  while (anfang < hinweis.size()) {
    auto ende = hinweis.find('\n', anfang);
    if (ende == std::string::npos) ende = hinweis.size();
    std::printf("  %s\n", Konsole::fuerTerminal(hinweis.substr(anfang, ende - anfang)).c_str());
    anfang = ende + 1;
  }
}

struct Lauf {
  EigeneHauptschleife schleife;
  std::shared_ptr<Updates> updates;
  // Starts as failure, so a path that sets no result, such as an unanswered check, exits with 1.
  int ergebnis = 1;

  explicit Lauf(const UpdateKonfig& konfig) {
    updates = Updates::erstellen(Updates::Umgebung{
        schleife,
        Einstellungen::oeffnen(Einstellungen::standardOrdner(), Einstellungen::programmDomain),
        konfig,
        Programmordner::laufendes(),
        {},
        [](const std::filesystem::path& programm) {
          std::printf("%s\n", std::string(Sprache::text("Neustart.", "Restarting.")).c_str());
          // Returns only if the restart failed, with the reason; on success this process has been
          // replaced.
          const auto grund = Neustart::ausfuehren(programm);
          std::fprintf(stderr, "%s: %s\n",
                       std::string(Sprache::text("Neustart fehlgeschlagen", "Restart failed")).c_str(),
                       grund.c_str());
          // _Exit does not flush the C streams, so buffered messages would be lost without this.
          std::fflush(nullptr);
          std::_Exit(1);
        },
        {}});
  }

  // Runs `arbeit` off the main loop, which serves the published fields
  // meanwhile and ends when the work has posted its result.
  int laufen(std::function<void()> arbeit) {
    Faden faden;
    if (!faden.starten("vok.update", [&](std::stop_token) {
          arbeit();
          // Posted after everything `arbeit` has posted, so its output tasks run before the loop
          // ends.
          schleife.posten([this] { schleife.beenden(); });
        })) {
      std::fputs("vok-remote: kein Faden für das Update\n", stderr);
      return 1;
    }
    schleife.laufen();
    faden.warten();
    std::fflush(stdout);
    Protokoll::warten();
    return ergebnis;
  }
};

std::string nichtErreicht() {
  return std::string(
      Sprache::text("Der Update-Server hat nicht geantwortet.", "The update server did not answer."));
}

}  // namespace

int updatePruefen(const UpdateKonfig& konfig) {
  Lauf lauf(konfig);
  auto& u = *lauf.updates;
  // Without a configured update source there is nothing to ask, so the reason is printed and no
  // thread is started.
  if (!konfig.eingerichtet()) {
    std::fprintf(stderr, "%s\n", u.nichtErsetzbar().value_or("").c_str());
    return 1;
  }
  return lauf.laufen([&] {
    const bool ok = u.pruefen();
    lauf.schleife.posten([&, ok] {
      if (!ok) {
        std::fprintf(stderr, "%s\n", nichtErreicht().c_str());
        return;
      }
      lauf.ergebnis = 0;
      if (!u.neuer()) {
        std::printf("%s\n", Sprache::deutsch() ? "aktuell" : "up to date");
        return;
      }
      std::printf(Sprache::deutsch() ? "Version %s ist verfügbar (installiert: %s).\n"
                                     : "Version %s is available (installed: %s).\n",
                  Konsole::fuerTerminal(u.server()).c_str(), u.version().c_str());
      hinweisAusgeben(u.hinweisText());
      // A newer version may exist although this installation cannot be replaced; the reason
      // follows the announcement, and the result stays 0.
      if (auto grund = u.nichtErsetzbar()) std::printf("%s\n", grund->c_str());
    });
  });
}

int updateInstallieren(const UpdateKonfig& konfig) {
  Lauf lauf(konfig);
  auto& u = *lauf.updates;
  // Tested before the server is asked, so nothing is downloaded for an installation that could not
  // be replaced.
  if (auto grund = u.nichtErsetzbar()) {
    std::fprintf(stderr, "%s\n", grund->c_str());
    return 1;
  }
  return lauf.laufen([&] {
    // Nothing newer on the server: nothing to do. This is also how the
    // restarted new version ends the command.
    if (!u.pruefen()) {
      lauf.schleife.posten([] { std::fprintf(stderr, "%s\n", nichtErreicht().c_str()); });
      return;
    }
    lauf.schleife.posten([&] {
      if (!u.neuer()) {
        std::printf("%s (%s)\n", Sprache::deutsch() ? "aktuell" : "up to date", u.version().c_str());
        lauf.ergebnis = 0;
      }
    });
    std::promise<bool> weiter;
    // neuer() is read on the main loop, yet this thread has to know the answer. It blocks on the
    // future while the loop runs the task above and then this one; when nothing is newer, the
    // result 0 is therefore already set at the return below.
    lauf.schleife.posten([&] { weiter.set_value(u.neuer()); });
    if (!weiter.get_future().get()) return;
    auto fehler = u.installieren();
    // On success the restart was queued before this and replaces the process.
    lauf.schleife.posten([&, fehler] {
      // `fehler` is captured by copy because the working thread's function may have returned by
      // the time this runs.
      if (fehler) std::fprintf(stderr, "%s\n", fehler->c_str());
      lauf.ergebnis = fehler ? 1 : 0;
    });
  });
}

}  // namespace vok
