#pragma once
// The handshake as a state machine without input or output of its own, so
// the same rules serve the blocking relay path (Handschlag::pruefen) and the
// listener's event loop, which holds many handshakes on one thread. The
// driver sends the hello, hands every record it reads to nachricht() and
// does what the answer says: read on, close at once, refuse with a reason
// word, ask the cloud about a token, or take the admitted helper. After the
// key exchange it switches both directions to the keys from schluessel().
//
// One object per connection, used by one thread at a time.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "basis/Daten.h"
#include "netz/Anmeldung.h"
#include "netz/Fehlversuche.h"
#include "netz/Satz.h"
#include "netz/Schluesseltausch.h"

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

class HandschlagAblauf {
 public:
  // Before the helper is trusted no record needs more: the key exchange's
  // 91 bytes, a login with an identity token of 8,000 characters.
  static constexpr std::int64_t vorLoginGroesste = 16 * 1024;

  struct Schritt {
    enum class Was { lesen, schliessen, ablehnen, ausweis, angemeldet };
    Was was = Was::lesen;
    std::string grund;                   // ablehnen: the reason word
    std::string ausweis;                 // ausweis: the token, exactly as received
    std::optional<Anmeldung> anmeldung;  // angemeldet
  };

  explicit HandschlagAblauf(bool ueberServer);

  // The payload of the hello (kind 1): 16 random bytes, then the JSON.
  Daten hallo(const HandschlagWerte& werte) const;
  // One record from the helper. `werte` is asked when the login has arrived,
  // so the decision uses the values of that moment.
  Schritt nachricht(const Nachricht& n, const std::function<HandschlagWerte()>& werte, Fehlversuche& fehler);
  // The cloud's verdict on the token of a Was::ausweis step.
  Schritt ausweisErgebnis(const AusweisAntwort& antwort, Fehlversuche& fehler);

  // (outgoing, incoming) keys once the key exchange took place.
  const std::optional<std::pair<Daten, Daten>>& schluessel() const { return schluessel_; }

  // Lenient parsing of a login payload: not an object counts as {}; name
  // missing gives "?" and is trimmed of spaces and tabs; rechner missing gives
  // the trimmed name.
  static Anmeldeangaben angabenLesen(const Daten& inhalt);

 private:
  Schritt entscheiden(const Nachricht& anmeldung, const HandschlagWerte& w, Fehlversuche& fehler);

  const bool ueberServer_;
  const Daten zufall_;
  const Schluesseltausch tausch_;
  const Daten eigener_;
  std::optional<Daten> fremder_;
  std::optional<std::pair<Daten, Daten>> schluessel_;
  enum class Stand { erste, anmeldung, fertig } stand_ = Stand::erste;
  std::string anmeldeName_;  // kept for the cloud's answer
};

}  // namespace vok
