#pragma once
// The terminal front end of a run without windows: prints the ID and the
// password (again when they change), the relay status when it changes
// ("Übers Internet erreichbar" / "Nur im Heimnetz"), and asks connection
// requests on the terminal. A line "j", "ja", "y" or "yes" allows; anything else declines,
// as does the 60-second limit of the service. A line starting with "/" is a
// command and never answers a request.
// During a session the helper's chat lines are printed ("Chat: …"), and so
// are the transfers as they start and end; "/chat TEXT" sends a chat line,
// "/datei PFAD" sends a file, "/abbrechen ein-N|aus-N" cancels a transfer,
// "/mikro an" and "/mikro aus" switch the microphone, "/neustart" restarts
// the program in place (exec, the same arguments and terminal).
//
// Lifecycle: lives while the main loop runs; the destructor stops and joins
// its reading thread "vok.konsole".

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Dienst.h"
#include "basis/Faden.h"
#include "basis/Wecker.h"

namespace vok {

class Konsole {
 public:
  explicit Konsole(std::shared_ptr<Dienst> dienst);
  ~Konsole();
  Konsole(const Konsole&) = delete;
  Konsole& operator=(const Konsole&) = delete;

  static bool zustimmung(std::string zeile);
  // "/mikro an" or "/mikro aus" (also "on"/"off", any case, spaces around):
  // the state asked for; none for any other line.
  static std::optional<bool> mikroBefehl(std::string_view zeile);

  // A typed line: a command with its argument, or an answer to the question.
  struct Befehl {
    // `weitere`: any other line starting with "/" (microphone, restart).
    enum class Art { antwort, chat, datei, abbrechen, weitere } art = Art::antwort;
    std::string wert;
  };
  static Befehl befehl(const std::string& zeile);
  // A helper's name as it may be shown on a terminal: control characters
  // (which could rewrite the question line) become '?'.
  static std::string fuerTerminal(const std::string& text);

 private:
  void gemeldet(Dienst::Feld feld);
  void lesen();
  void weitererBefehl(const std::string& zeile);
  void chatZeigen();
  void uebertragungenZeigen();

  std::shared_ptr<Dienst> dienst_;
  int beobachter_ = 0;
  // The relay status last printed; at start the window shows "Nur im Heimnetz".
  bool internet_ = false;
  // The last chat line printed, and the state printed per transfer.
  std::string chatZuletzt_;
  std::chrono::system_clock::time_point chatZeit_{};
  std::map<std::string, std::string> uebertragungGezeigt_;
  Wecker wecker_;
  Faden leser_;
};

}  // namespace vok
