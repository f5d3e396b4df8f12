/*
 * Runs the listening side of a helper's login, one record at a time. nachricht() accepts an
 * optional key exchange, then exactly one login, and passes that to entscheiden(), which checks
 * the password proof itself or hands a token back to the driver. In the token case the driver
 * returns with the cloud's answer through ausweisErgebnis(). The random bytes sent by hallo() and
 * both public keys feed the key derivation and the proof, so they bind a login to this connection.
 */
#include "netz/HandschlagAblauf.h"

#include <span>

#include "basis/Json.h"
#include "basis/Text.h"
#include "netz/Base64.h"
#include "netz/Krypto.h"

namespace vok {

using Was = HandschlagAblauf::Schritt::Was;

namespace {

HandschlagAblauf::Schritt schritt(Was was, std::string grund = {}) {
  HandschlagAblauf::Schritt s;
  s.was = was;
  s.grund = std::move(grund);
  return s;
}

}  // namespace

// eigener_ is computed from tausch_, which works because tausch_ is declared before it in the
// class; members are initialised in declaration order.
HandschlagAblauf::HandschlagAblauf(bool ueberServer)
    : ueberServer_(ueberServer), zufall_(Krypto::zufall(16)), eigener_(tausch_.oeffentlich()) {}

Anmeldeangaben HandschlagAblauf::angabenLesen(const Daten& inhalt) {
  const json::Objekt o = json::objekt(inhalt);
  Anmeldeangaben a;
  a.name = getrimmt(json::text(o, "name").value_or("?"));
  a.rechner = json::text(o, "rechner").value_or(a.name);
  a.nachweis = Base64::dekodieren(json::text(o, "nachweis").value_or("")).value_or(Daten{});
  a.ausweis = json::text(o, "ausweis").value_or("");
  return a;
}

Daten HandschlagAblauf::hallo(const HandschlagWerte& werte) const {
  json::Objekt hallo = json::Objekt::object();
  hallo["id"] = werte.id;
  hallo["name"] = ueberServer_ ? std::string() : werte.name;
  hallo["typ"] = werte.typ;
  hallo["version"] = werte.version;
  hallo["programm"] = werte.programm;
  hallo["schluessel"] = Base64::kodieren(eigener_);
  // These are the same bytes that later go into the derivation and the expected proof, so the
  // helper must receive them unchanged.
  Daten satz = zufall_;
  const std::string text = json::text(hallo);
  satz.insert(satz.end(), text.begin(), text.end());
  return satz;
}

HandschlagAblauf::Schritt HandschlagAblauf::nachricht(const Nachricht& n,
                                                      const std::function<HandschlagWerte()>& werte,
                                                      Fehlversuche& fehler) {
  if (stand_ == Stand::erste) {
    if (n.art == Art::schluessel) {
      fremder_ = n.inhalt;
      auto s = tausch_.ableiten(*fremder_, zufall_, eigener_, *fremder_);
      if (eigener_.empty() || !s) return schritt(Was::schliessen);
      schluessel_ = std::move(*s);
      stand_ = Stand::anmeldung;
      return schritt(Was::lesen);
    }
    // Through the relay the key exchange is mandatory.
    if (ueberServer_) return schritt(Was::schliessen);
    // A direct connection may skip the key exchange; the record then falls through and is judged
    // as the login.
    stand_ = Stand::anmeldung;
  }
  if (stand_ != Stand::anmeldung || n.art != Art::anmeldung) return schritt(Was::schliessen);
  // Set before deciding, so a second login on the same connection is closed whatever the first
  // one's outcome.
  stand_ = Stand::fertig;
  return entscheiden(n, werte(), fehler);
}

HandschlagAblauf::Schritt HandschlagAblauf::entscheiden(const Nachricht& anmeldung, const HandschlagWerte& w,
                                                        Fehlversuche& fehler) {
  const Anmeldeangaben angaben = angabenLesen(anmeldung.inhalt);
  if (!w.erlaubt) return schritt(Was::ablehnen, "aus");
  if (w.belegt) return schritt(Was::ablehnen, "belegt");

  if (!angaben.ausweis.empty()) {
    if (fehler.gesperrt()) return schritt(Was::ablehnen, "gesperrt");
    if (!ueberServer_ || !fremder_) return schritt(Was::ablehnen, "ausweis");
    if (!w.ausweisPruefen) return schritt(Was::ablehnen, "cloud");
    anmeldeName_ = angaben.name;
    auto s = schritt(Was::ausweis);
    s.ausweis = angaben.ausweis;
    return s;
  }

  // Both stay empty without a key exchange; otherwise the proof also covers the two public keys,
  // in the order own, foreign.
  std::optional<std::span<const std::uint8_t>> b;
  std::optional<std::span<const std::uint8_t>> c;
  if (fremder_) {
    b = std::span<const std::uint8_t>(eigener_);
    c = std::span<const std::uint8_t>(*fremder_);
  }
  // The lock-out check, the comparison and the counting of a failure are one
  // step: however many wrong logins arrive at once, no more than five are checked.
  bool fest = false;
  const auto urteil = fehler.pruefen([&] {
    if (Krypto::gleich(angaben.nachweis, Krypto::nachweis(w.passwort, zufall_, b, c))) return true;
    // The fixed password is tried only after the first one failed, and an unset one is skipped so
    // that a proof made from an empty password cannot match it. If both passwords are equal, fest
    // stays false.
    fest = !w.fest.empty() && Krypto::gleich(angaben.nachweis, Krypto::nachweis(w.fest, zufall_, b, c));
    return fest;
  });
  if (urteil == Fehlversuche::Urteil::gesperrt) return schritt(Was::ablehnen, "gesperrt");
  if (urteil == Fehlversuche::Urteil::falsch) return schritt(Was::ablehnen, "passwort");
  auto s = schritt(Was::angemeldet);
  s.anmeldung = Anmeldung{angaben.name, angaben.rechner, fest};
  return s;
}

HandschlagAblauf::Schritt HandschlagAblauf::ausweisErgebnis(const AusweisAntwort& antwort,
                                                            Fehlversuche& fehler) {
  if (antwort.angenommen) {
    auto s = schritt(Was::angemeldet);
    s.anmeldung = Anmeldung{antwort.name + " (VOK Cloud)", "", true};
    return s;
  }
  // Only a token rejected as such counts towards the lock-out; other codes, such as a cloud
  // failure, leave the counter alone.
  if (antwort.code == "ausweis") fehler.vermerken();
  return schritt(Was::ablehnen, antwort.code.empty() ? "cloudFehler" : antwort.code);
}

}  // namespace vok
