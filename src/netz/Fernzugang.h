#pragma once
// The registration with the relay server ("VOK-Server"): the host announces
// its ID and device secret over TLS, keeps the connection alive, and for
// every call ("ruf") opens a second relay connection that it asks the relay
// to attach to the waiting helper ("annehmen"). The accepted channel goes to
// `eingehend`, which runs the handshake and the session on that thread.
//
// Lifecycle: created idle; starten() starts the supervising loop once; it
// re-registers after every loss with a growing pause until anhalten() (also
// run by the destructor), which closes the registration and every call's
// channel and joins every thread. A stopped object does not start again.
// Threads: the loop "vok.fern" reads the registration connection and calls
// `melder`; per registration "vok.fernping" writes the keep-alive; per call
// "vok.ruf" accepts it and then carries the session through `eingehend`, at
// most `maxRufe` of them at once. aktiv(), id() and the queries from any
// thread; anhalten() not from a relay thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "basis/Faden.h"
#include "basis/Json.h"
#include "basis/Zeitgeber.h"
#include "netz/Kanal.h"

namespace vok {

class Fernzugang {
 public:
  enum class Zustand {
    verbunden,  // a registration is confirmed
    getrennt,   // a confirmed registration has ended
    idBelegt,   // the relay refused the ID as taken
  };
  using Eingehend = std::function<void(std::shared_ptr<Kanal>)>;
  using Melder = std::function<void(Zustand)>;

  struct Zeiten {
    std::chrono::milliseconds lebenszeichen{30'000};  // keep-alive interval
    std::chrono::milliseconds stille{75'000};         // a silent registration is given up
    std::chrono::milliseconds anmeldeAntwort{15'000};
    std::chrono::milliseconds rufAntwort{30'000};
    // Pause while switched off, after a registration that held, and the first back-off step.
    std::chrono::milliseconds pause{3'000};
    std::chrono::milliseconds idPause{2'000};
    std::chrono::milliseconds hoechstePause{60'000};
    // A registration that ends sooner counts as a failed attempt (a flapping relay).
    std::chrono::milliseconds mindestDauer{30'000};
  };

  struct Optionen {
    Zeiten zeiten;
    std::shared_ptr<Zeitgeber> zeitgeber = Zeitgeber::system();
    // The unstarted channel to the relay; started here with the magic.
    std::function<std::shared_ptr<Kanal>(std::string_view)> kanalFuer = Kanal::fuerServer;
    // One log line (German); none: nothing is logged.
    std::function<void(const std::string&)> protokoll;
    int maxRufe = 8;
  };

  Fernzugang(std::string adresse, std::string id, std::string geheim, std::string programm,
             std::string version, Eingehend eingehend, Melder melder, Optionen optionen);
  Fernzugang(std::string adresse, std::string id, std::string geheim, std::string programm,
             std::string version, Eingehend eingehend, Melder melder);
  ~Fernzugang();
  Fernzugang(const Fernzugang&) = delete;
  Fernzugang& operator=(const Fernzugang&) = delete;

  // Starts the supervising loop; again, or after anhalten(), nothing.
  void starten();
  // Ends the registration, every call and its session, and joins their threads.
  void anhalten();

  // Registration wanted. Switching off closes the registration at once.
  void aktiv(bool an);
  bool aktiv() const { return aktiv_.load(); }
  // The ID of the next registration and of every later accept.
  void id(std::string neu);
  std::string id() const;
  bool verbunden() const { return verbunden_.load(); }
  bool laeuft() const { return laeuft_.load(); }
  // Call threads that have not ended (accepting or carrying a session).
  int rufe() const;

  // Relay frames as the host reads them. A registration answer gives "ok"
  // for "ok": true, else its "grund" when that is text, else "".
  static std::string anmeldeErgebnis(const json::Objekt& antwort);
  // The session identifier of a call; none for every other frame.
  static std::optional<std::string> ruf(const json::Objekt& rahmen);

 private:
  struct Ruf {
    Faden faden;
    std::weak_ptr<Kanal> kanal;
  };
  struct Ausgang {
    std::string ergebnis;
    std::chrono::steady_clock::duration dauer{};
  };

  void schleife(std::stop_token halt);
  Ausgang sitzung(std::stop_token halt);
  void lebenszeichen(const std::shared_ptr<Kanal>& kanal, std::stop_token halt);
  void rufAnnehmen(const std::string& sitzung);
  void annehmen(const std::shared_ptr<Kanal>& kanal, const std::string& sitzung);
  int aufraeumen();
  void melden(Zustand z);
  void protokoll(const std::string& zeile);

  const std::string adresse_;
  const std::string geheim_;
  const std::string programm_;
  const std::string version_;
  const Eingehend eingehend_;
  const Melder melder_;
  const Optionen optionen_;

  std::atomic<bool> verbunden_{false};
  std::atomic<bool> aktiv_{true};
  std::atomic<bool> laeuft_{false};
  std::atomic<bool> beendet_{false};

  mutable std::mutex sperre_;
  std::string id_;
  std::shared_ptr<Kanal> aktuell_;
  std::list<Ruf> rufe_;
  bool ueberlaufGemeldet_ = false;  // loop thread only

  Faden schleife_;
};

}  // namespace vok
