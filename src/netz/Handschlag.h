#pragma once
// The host side of the handshake on a connection that a thread may block on
// (the relay's calls): hello (kind 1), optional P-256 key exchange (kind 25,
// mandatory through the relay), login (kind 2) with a password proof or a
// cloud identity token, and the decision (HandschlagAblauf holds the rules).
// Refusals go out as kind 3 {"ok": false, "grund": word} in this order of
// checks: "aus", "belegt", "gesperrt", then "ausweis"/cloud code or "passwort".
//
// pruefen() blocks its thread for at most 30 s from hello to verdict, plus
// the identity check; records before the login are capped at
// HandschlagAblauf::vorLoginGroesste. Several handshakes may run at once and
// share only the Fehlversuche.

#include <memory>
#include <optional>
#include <string_view>

#include "basis/Daten.h"
#include "netz/Anmeldung.h"
#include "netz/Fehlversuche.h"
#include "netz/HandschlagAblauf.h"
#include "netz/Verbindung.h"

namespace vok {

class Handschlag {
 public:
  // From the hello to the verdict, however the helper's bytes trickle in.
  static constexpr Kanal::Dauer frist = std::chrono::seconds(30);

  // The admitted helper, or nothing when refused or failed (the connection is
  // then closed, after the refusal had up to half a second to leave). On
  // success the connection stays open and, after a key exchange, encrypted.
  static std::optional<Anmeldung> pruefen(const std::shared_ptr<Verbindung>& v, const HandschlagWerte& werte,
                                          Fehlversuche& fehler);
  // Queues the refusal and closes the connection once it has left (at most
  // half a second, the connection's closing rule); no thread waits for it.
  static void ablehnen(const std::shared_ptr<Verbindung>& v, std::string_view grund);
  // The refusal's payload: {"ok": false, "grund": word}.
  static Daten ablehnung(std::string_view grund);

  static Anmeldeangaben angabenLesen(const Daten& inhalt) { return HandschlagAblauf::angabenLesen(inhalt); }
};

}  // namespace vok
