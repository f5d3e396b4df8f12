#pragma once
// The host side of the handshake on a fresh Verbindung: hello (kind 1),
// optional P-256 key exchange (kind 25, mandatory through the relay), login
// (kind 2) with a password proof or a cloud identity token, and the decision.
// Refusals go out as kind 3 {"ok": false, "grund": word} in this order of
// checks: "aus", "belegt", "gesperrt", then "ausweis"/cloud code or "passwort".
//
// pruefen() blocks its thread (up to 30 s per read, plus the identity check);
// several handshakes may run at once and share only the Fehlversuche.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basis/Daten.h"
#include "netz/Anmeldung.h"
#include "netz/Fehlversuche.h"
#include "netz/Verbindung.h"

namespace vok {

struct AusweisAntwort {
  bool angenommen = false;
  std::string name;
  std::string code;
};

struct HandschlagWerte {
  std::string id, name, typ, programm, version, passwort;
  bool erlaubt = false;
  bool belegt = false;
  // The fixed password; empty when none is set.
  std::string fest;
  // Blocking cloud check of an identity token (at most 25 s); empty while the
  // cloud link does not exist, which refuses every token with "cloud".
  std::function<AusweisAntwort(const std::string& token)> ausweisPruefen;
};

// The helper's login as read from kind 2.
struct Anmeldeangaben {
  std::string name;
  std::string rechner;
  Daten nachweis;  // empty when missing or not strict Base64
  std::string ausweis;
};

class Handschlag {
 public:
  static constexpr Kanal::Dauer lesezeit = std::chrono::seconds(30);

  // The admitted helper, or nothing when refused or failed (the connection is
  // then closed, after the refusal had up to half a second to leave). On success the connection stays open
  // and, after a key exchange, encrypted.
  static std::optional<Anmeldung> pruefen(const std::shared_ptr<Verbindung>& v, const HandschlagWerte& werte,
                                          Fehlversuche& fehler);
  // Queues the refusal and closes the connection once it has left (at most
  // half a second, the connection's closing rule); no thread waits for it.
  static void ablehnen(const std::shared_ptr<Verbindung>& v, std::string_view grund);

  // Lenient parsing of a login payload: not an object counts as {}; name
  // missing gives "?" and is trimmed of spaces and tabs; rechner missing gives
  // the trimmed name.
  static Anmeldeangaben angabenLesen(const Daten& inhalt);
};

}  // namespace vok
