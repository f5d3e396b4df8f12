#pragma once
// The platform contract: every operating-system service the core needs,
// reached through one factory so tests can swap a single fake.
//
// Lifecycle: one Plattform exists for the life of the process and outlives
// every object it handed out. Calls may come from any thread unless a
// method says otherwise.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vok {

class Autostart;
class Bildquelle;
class Eingabegeraet;
class Schluesselbund;
class Tonanlage;
class Wachhalten;
class Zwischenablage;

// The two permissions: capturing the screen, injecting input.
enum class FreigabeArt { bildschirm, steuerung };

// A permission's state as a request found it.
struct Freigabelage {
  bool frei = false;
  // Why not, as a reason word; "" when frei. X11: "anzeige" (no display
  // named), "xserver" (the X server cannot be reached or refuses this
  // client), "pixel" (the server hands out no pixels), "xtest" (no XTEST).
  // Other backends: "abgelehnt" (the user declined), "verweigert" (refused
  // without a reason).
  std::string grund;
};

// How the desktop grants permissions; constant for a run.
struct Freigabewege {
  // There is a page of the desktop's settings for each permission.
  bool seite = false;
  // Grants are remembered as entries that can go stale and be reset.
  bool eintraege = false;
  // A new grant of the screen takes effect only after the program restarts.
  bool neustart = false;
  // The desktop asks the user in a dialog of its own (Wayland's portal); a
  // request opens it and one answer grants screen and input together.
  bool dialog = false;
};

class Plattform {
 public:
  virtual ~Plattform() = default;

  // The computer's name as the user knows it; "" when the system has none.
  virtual std::string rechnerName() = 0;
  // Full name of the logged-in user; the login name when no full name is set.
  virtual std::string benutzerName() = 0;
  // Stable hardware identifier, upper-case; none when unavailable.
  virtual std::optional<std::string> plattformKennung() = 0;
  // The user's preferred languages, most preferred first ("de_DE", "en", ...).
  virtual std::vector<std::string> bevorzugteSprachen() = 0;

  // Permissions, asked without prompting; cheap enough for a one-second poll.
  // Screen: the screen can be captured. Steuerung: input can be injected.
  virtual bool bildschirmFrei() = 0;
  virtual bool steuerungFrei() = 0;

  // Requesting and resetting permissions (main loop). On X11 the display
  // alone decides: a request checks again and says why not, there is no page
  // to open and nothing is remembered. A backend whose desktop asks the
  // user (portals) puts that question and answers when it is answered.
  virtual Freigabewege freigabewege() { return {}; }
  // Calls `fertig` once with the outcome, possibly before returning,
  // otherwise from any thread.
  virtual void freigabeAnfragen(FreigabeArt art, std::function<void(Freigabelage)> fertig) {
    const bool frei = art == FreigabeArt::bildschirm ? bildschirmFrei() : steuerungFrei();
    fertig(Freigabelage{frei, frei ? "" : "verweigert"});
  }
  // Opens the settings page of the permission; false when there is none.
  virtual bool freigabeSeiteOeffnen(FreigabeArt) { return false; }
  // Forgets the remembered grant of the permission, so the desktop asks
  // again; the outcome as a status (0: done), none when nothing is remembered.
  virtual std::optional<int> freigabeZuruecksetzen(FreigabeArt) { return std::nullopt; }

  // For the log: the desktop interface that serves screen and input, and
  // why a preferred one was passed over; empty where there is no choice.
  virtual std::string bildweg() { return {}; }

  // The services below live as long as the Plattform; each is made on first use.
  virtual Bildquelle& bildquelle() = 0;
  virtual Eingabegeraet& eingabegeraet() = 0;
  virtual Zwischenablage& zwischenablage() = 0;
  virtual Schluesselbund& schluesselbund() = 0;
  virtual Wachhalten& wachhalten() = 0;
  virtual Autostart& autostart() = 0;
  virtual Tonanlage& tonanlage() = 0;
};

}  // namespace vok
