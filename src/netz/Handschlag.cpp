#include "netz/Handschlag.h"

#include "basis/Json.h"
#include "basis/Text.h"
#include "netz/Base64.h"
#include "netz/Krypto.h"
#include "netz/Schluesseltausch.h"

namespace vok {

Anmeldeangaben Handschlag::angabenLesen(const Daten& inhalt) {
  const json::Objekt o = json::objekt(inhalt);
  Anmeldeangaben a;
  a.name = getrimmt(json::text(o, "name").value_or("?"));
  a.rechner = json::text(o, "rechner").value_or(a.name);
  a.nachweis = Base64::dekodieren(json::text(o, "nachweis").value_or("")).value_or(Daten{});
  a.ausweis = json::text(o, "ausweis").value_or("");
  return a;
}

std::optional<Anmeldung> Handschlag::pruefen(const std::shared_ptr<Verbindung>& v,
                                             const HandschlagWerte& werte, Fehlversuche& fehler) {
  const Daten zufall = Krypto::zufall(16);
  const Schluesseltausch tausch;
  const Daten eigener = tausch.oeffentlich();

  json::Objekt hallo = json::Objekt::object();
  hallo["id"] = werte.id;
  hallo["name"] = v->ueberServer() ? std::string() : werte.name;
  hallo["typ"] = werte.typ;
  hallo["version"] = werte.version;
  hallo["programm"] = werte.programm;
  hallo["schluessel"] = Base64::kodieren(eigener);
  Daten halloSatz = zufall;
  const std::string halloText = json::text(hallo);
  halloSatz.insert(halloSatz.end(), halloText.begin(), halloText.end());
  v->senden(Art::hallo, std::move(halloSatz));

  auto erste = v->lesen(lesezeit);
  if (!erste) {
    v->schliessen();
    return std::nullopt;
  }
  std::optional<Daten> fremder;
  Nachricht anmeldung;
  if (erste->art == Art::schluessel) {
    fremder = std::move(erste->inhalt);
    const auto schluessel = tausch.ableiten(*fremder, zufall, eigener, *fremder);
    if (eigener.empty() || !schluessel) {
      v->schliessen();
      return std::nullopt;
    }
    v->verschluesseln(schluessel->first, schluessel->second);
    auto zweite = v->lesen(lesezeit);
    if (!zweite) {
      v->schliessen();
      return std::nullopt;
    }
    anmeldung = std::move(*zweite);
  } else if (v->ueberServer()) {
    // Through the relay the key exchange is mandatory.
    v->schliessen();
    return std::nullopt;
  } else {
    anmeldung = std::move(*erste);
  }
  if (anmeldung.art != Art::anmeldung) {
    v->schliessen();
    return std::nullopt;
  }

  const auto abweisen = [&v](std::string_view grund) {
    ablehnen(v, grund);
    return std::optional<Anmeldung>{};
  };
  const Anmeldeangaben angaben = angabenLesen(anmeldung.inhalt);
  if (!werte.erlaubt) return abweisen("aus");
  if (werte.belegt) return abweisen("belegt");
  if (fehler.gesperrt()) return abweisen("gesperrt");

  if (!angaben.ausweis.empty()) {
    if (!v->ueberServer() || !fremder) return abweisen("ausweis");
    if (!werte.ausweisPruefen) return abweisen("cloud");
    const AusweisAntwort antwort = werte.ausweisPruefen(angaben.ausweis);
    if (antwort.angenommen) return Anmeldung{antwort.name + " (VOK Cloud)", "", true};
    if (antwort.code == "ausweis") fehler.vermerken();
    return abweisen(antwort.code.empty() ? std::string_view("cloudFehler") : std::string_view(antwort.code));
  }

  std::optional<std::span<const std::uint8_t>> b;
  std::optional<std::span<const std::uint8_t>> c;
  if (fremder) {
    b = std::span<const std::uint8_t>(eigener);
    c = std::span<const std::uint8_t>(*fremder);
  }
  if (Krypto::gleich(angaben.nachweis, Krypto::nachweis(werte.passwort, zufall, b, c))) {
    return Anmeldung{angaben.name, angaben.rechner, false};
  }
  if (!werte.fest.empty() && Krypto::gleich(angaben.nachweis, Krypto::nachweis(werte.fest, zufall, b, c))) {
    return Anmeldung{angaben.name, angaben.rechner, true};
  }
  fehler.vermerken();
  return abweisen("passwort");
}

void Handschlag::ablehnen(const std::shared_ptr<Verbindung>& v, std::string_view grund) {
  json::Objekt antwort = json::Objekt::object();
  antwort["ok"] = false;
  antwort["grund"] = std::string(grund);
  v->senden(Art::antwort, json::daten(antwort));
  // Closing lets the queued refusal leave first (bounded), so no thread waits for it.
  v->schliessen();
}

}  // namespace vok
