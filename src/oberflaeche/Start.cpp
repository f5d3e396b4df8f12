// The host with windows: Qt's loop is the service's main loop.

#include <poll.h>
#include <signal.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/Dienst.h"
#include "app/Einstellungen.h"
#include "app/Programmordner.h"
#include "app/Protokoll.h"
#include "basis/Faden.h"
#include "basis/Wecker.h"
#include "basis/Zeitmarken.h"
#include "oberflaeche/Einzelinstanz.h"
#include "oberflaeche/Oberflaeche.h"
#include "oberflaeche/QtHauptschleife.h"
#include "oberflaeche/Symbole.h"
#include "oberflaeche/UpdateAnschluss.h"
#include "plattform/Schluesselbund.h"
#include "plattform/linux/LinuxPlattform.h"
#include "updates/Updates.h"

namespace vok {
namespace {
Wecker* signalWecker = nullptr;
void signalErhalten(int) {
  if (signalWecker != nullptr) signalWecker->wecken();
}
}  // namespace

int mitFenster(int argc, char** argv, const UpdateKonfig& konfig) {
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vok-remote"));
  QApplication::setApplicationDisplayName(QStringLiteral("VOK Remote macOS Client"));
  QApplication::setDesktopFileName(QString::fromLatin1(Einzelinstanz::standardName));
  // Closing the window keeps the host running; only Quit ends it.
  QApplication::setQuitOnLastWindowClosed(false);

  Einzelinstanz einzeln;
  if (einzeln.anmelden() == Einzelinstanz::Lage::zweite) {
    std::fputs("vok-remote: läuft schon; sein Fenster kommt nach vorn\n", stderr);
    return 0;
  }

  static Wecker wecker;
  signalWecker = &wecker;
  struct sigaction aktion {};
  aktion.sa_handler = signalErhalten;
  sigemptyset(&aktion.sa_mask);
  aktion.sa_flags = SA_RESTART;
  sigaction(SIGINT, &aktion, nullptr);
  sigaction(SIGTERM, &aktion, nullptr);

  QtHauptschleife schleife;
  auto plattform = linuxPlattform();
  const auto ordner = Einstellungen::standardOrdner();
  auto speicher = Einstellungen::oeffnen(ordner, Einstellungen::programmDomain);
  // Theme, language and password changes come from the window's thread,
  // which must not wait for fsync.
  speicher->imHintergrundSchreiben();
  Dienst::Umgebung umgebung{
      schleife, *plattform,
      speicher, [ordner] { return Einstellungen::vorhandeneOeffnen(ordner, Einstellungen::alteDomain); },
      {},       {}};
  // The keyring may take seconds (or time out); the window does not wait for it.
  umgebung.festesPasswortAbwarten = false;
  auto dienst = Dienst::erstellen(std::move(umgebung));
  QApplication::setWindowIcon(Symbole::icon(QStringLiteral("programm"), Qt::white));

  // The update service restarts through the service, so the settings are
  // written out and a running session ends before the new program starts.
  auto updates = Updates::erstellen(
      Updates::Umgebung{schleife,
                        speicher,
                        konfig,
                        Programmordner::laufendes(),
                        {},
                        [schwach = std::weak_ptr<Dienst>(dienst)](const std::filesystem::path& programm) {
                          if (auto d = schwach.lock()) d->neuStarten(programm);
                        },
                        {}});
  UpdateAnschluss updateAnschluss(updates);

  // Started before the window is made, which shows the cloud link it set up.
  dienst->starten();
  Oberflaeche oberflaeche(dienst, {&updateAnschluss});
  if (oberflaeche.haupt() == nullptr) {
    std::fputs("vok-remote: das Fenster ließ sich nicht laden\n", stderr);
    return 1;
  }
  QObject::connect(&einzeln, &Einzelinstanz::zeigenGewuenscht, &oberflaeche, &Oberflaeche::zeigen);
  QObject::connect(&oberflaeche, &Oberflaeche::beendenGewuenscht, &oberflaeche,
                   [&schleife] { schleife.beenden(); });

  Faden waechter;
  if (!waechter.starten("vok.signale", [&schleife](std::stop_token halt) {
        std::stop_callback wecken(halt, [] { signalWecker->wecken(); });
        pollfd p{signalWecker->fd(), POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        if (!halt.stop_requested()) schleife.beenden();
      })) {
    std::fputs("vok-remote: kein Faden für Signale\n", stderr);
    return 1;
  }

  updates->starten();
  oberflaeche.zeigen();
  schleife.laufen();

  // As without windows: the session's helper sees the connection end, the
  // log is on disk, and the process ends without tearing services down.
  dienst->sitzungBeenden();
  for (int i = 0; i < 40 && dienst->sitzungLaeuft(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  speicher->warten();
  Protokoll::warten();
  zeitmarken::schreiben();
  std::_Exit(0);
}

}  // namespace vok
