#pragma once
// The platform contract: every operating-system service the core needs,
// reached through one factory so tests can swap a single fake.
//
// Lifecycle: one Plattform exists for the life of the process and outlives
// every object it handed out. Calls may come from any thread unless a
// method says otherwise.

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
