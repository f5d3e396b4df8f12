#pragma once
// What the window needs of the update service: its published state and its
// three operations. The update service implements this (or an adaptor over
// it does); the window works without one and then shows no update card.
//
// Thread rules: every call happens on the main loop; the observer and the
// completion callbacks are called there too.

#include <functional>
#include <string>

namespace vok {

class UpdateQuelle {
 public:
  struct Stand {
    bool neuer = false;       // a newer version is known
    bool anzeigen = false;    // the update card is to be shown
    bool laeuft = false;      // an installation runs
    double fortschritt = 0;   // 0..1 while running
    std::string version;      // the available version
    std::string hinweisText;  // update notes, may be empty
    std::string host;         // the configured update host
  };

  virtual ~UpdateQuelle() = default;
  virtual Stand stand() const = 0;
  // Called after any field of stand() changed; returns a number for abmelden().
  virtual int beobachten(std::function<void()> geaendert) = 0;
  virtual void abmelden(int nummer) = 0;
  // Checks now; `fertig` runs once the check has ended.
  virtual void pruefen(std::function<void()> fertig) = 0;
  // "Later": hide the card until the next version.
  virtual void spaeterSetzen() = 0;
  // Clears a postponement so the card shows again for the known version.
  virtual void spaeterLeeren() = 0;
  // Downloads, checks and installs; `fertig` gets "" or the error text.
  virtual void installieren(std::function<void(std::string fehler)> fertig) = 0;
};

}  // namespace vok
