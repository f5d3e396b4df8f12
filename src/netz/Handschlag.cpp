/*
 * Drives HandschlagAblauf over a blocking connection: it sends the hello, hands each record it
 * reads to the rules object and acts on the returned step until there is a verdict. A failed read,
 * a refusal or an unexpected step closes the connection.
 */
#include "netz/Handschlag.h"

#include "basis/Json.h"

namespace vok {

using Was = HandschlagAblauf::Schritt::Was;

std::optional<Anmeldung> Handschlag::pruefen(const std::shared_ptr<Verbindung>& v,
                                             const HandschlagWerte& werte, Fehlversuche& fehler) {
  HandschlagAblauf ablauf(v->ueberServer());
  v->senden(Art::hallo, ablauf.hallo(werte));
  // Fixed once before the loop, so further records do not extend the time.
  const auto bis = std::chrono::steady_clock::now() + frist;
  bool verschluesselt = false;
  for (;;) {
    auto n = v->lesen(std::nullopt, HandschlagAblauf::vorLoginGroesste, bis);
    if (!n) {
      v->schliessen();
      return std::nullopt;
    }
    auto schritt = ablauf.nachricht(
        *n, [&werte] { return werte; }, fehler);
    // Switches as soon as keys exist and before the step is acted on, so a refusal from this same
    // step is queued after the switch.
    if (ablauf.schluessel() && !verschluesselt) {
      v->verschluesseln(ablauf.schluessel()->first, ablauf.schluessel()->second);
      verschluesselt = true;
    }
    // The result replaces the step, so the switch below handles the outcome of the identity check.
    if (schritt.was == Was::ausweis)
      schritt = ablauf.ausweisErgebnis(werte.ausweisPruefen(schritt.ausweis), fehler);
    switch (schritt.was) {
      case Was::lesen:
        continue;
      case Was::ablehnen:
        ablehnen(v, schritt.grund);
        return std::nullopt;
      case Was::angemeldet:
        return schritt.anmeldung;
      default:
        v->schliessen();
        return std::nullopt;
    }
  }
}

Daten Handschlag::ablehnung(std::string_view grund) {
  json::Objekt antwort = json::Objekt::object();
  antwort["ok"] = false;
  antwort["grund"] = std::string(grund);
  return json::daten(antwort);
}

void Handschlag::ablehnen(const std::shared_ptr<Verbindung>& v, std::string_view grund) {
  v->senden(Art::antwort, ablehnung(grund));
  // Closing lets the queued refusal leave first (bounded), so no thread waits for it.
  v->schliessen();
}

}  // namespace vok
