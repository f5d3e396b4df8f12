/*
 * Logs the helper in on a record connection and leaves that connection open for the session that
 * follows. anmelden() goes through hello, optional key agreement, login record and answer in that
 * order, because both the keys and the password proof are built from the random bytes in the
 * hello. A failure before the answer returns the default outcome getrennt; the answer itself turns
 * it into angenommen or abgelehnt.
 */
#include "helfer/HelferSitzung.h"

#include <cstring>

#include "basis/Utf8.h"
#include "netz/Base64.h"
#include "netz/Krypto.h"
#include "netz/Schluesseltausch.h"

namespace vok {

namespace {

constexpr std::size_t zufallLaenge = 16;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

HelferSitzung::HelferSitzung(std::shared_ptr<Kanal> kanal)
    : verbindung_(std::make_shared<Verbindung>(std::move(kanal), false)) {}

HelferSitzung::~HelferSitzung() = default;

std::unique_ptr<HelferSitzung> HelferSitzung::verbinden(const std::string& host, std::uint16_t port) {
  auto kanal = std::make_shared<Kanal>(host, port, false);
  if (!kanal->starten(Kanal::startZeit)) return nullptr;
  return std::make_unique<HelferSitzung>(std::move(kanal));
}

HelferAusgang HelferSitzung::anmelden(const HelferZugang& zugang) {
  HelferAusgang ausgang;
  const auto hallo = verbindung_->lesen(zugang.zeit);
  if (!hallo || hallo->art != Art::hallo || hallo->inhalt.size() < zufallLaenge) {
    verbindung_->schliessen();
    return ausgang;
  }
  // The hello is 16 random bytes followed by JSON text. A hello of exactly 16 bytes still passes
  // the check above and leaves a JSON text of length 0.
  const Daten zufall(hallo->inhalt.begin(), hallo->inhalt.begin() + zufallLaenge);
  hallo_ = json::objekt(std::string_view(reinterpret_cast<const char*>(hallo->inhalt.data()) + zufallLaenge,
                                         hallo->inhalt.size() - zufallLaenge));

  std::optional<Daten> gastgeber;
  Daten eigener;
  if (zugang.schluesseltausch) {
    gastgeber = Base64::dekodieren(json::text(hallo_, "schluessel").value_or(""));
    const Schluesseltausch tausch;
    eigener = tausch.oeffentlich();
    // geheim stays empty when the host's key could not be decoded or gave no secret. The login
    // then stops, so a caller who asked for the key exchange never falls back to an unencrypted
    // login.
    const auto geheim = gastgeber ? tausch.geheimnis(*gastgeber) : std::nullopt;
    if (!geheim || eigener.empty()) {
      verbindung_->schliessen();
      return ausgang;
    }
    // Salt = random ‖ host key ‖ helper key; the helper sends with the
    // "helfer->gegenstelle" key and receives with the other one.
    const Daten ikm = Krypto::sha256(*geheim);
    Daten salz = zufall;
    salz.insert(salz.end(), gastgeber->begin(), gastgeber->end());
    salz.insert(salz.end(), eigener.begin(), eigener.end());
    const Daten zumGast = Krypto::hkdf(ikm, salz, bytes("vok-remote gegenstelle->helfer"), 32);
    const Daten zumHelfer = Krypto::hkdf(ikm, salz, bytes("vok-remote helfer->gegenstelle"), 32);
    // The helper's public key has to leave before the switch, because the host needs it to derive
    // the same two keys. The login is the first record sent after it.
    verbindung_->senden(Art::schluessel, eigener);
    verbindung_->verschluesseln(zumHelfer, zumGast);
    verschluesselt_ = true;
  }

  json::Objekt login = json::Objekt::object();
  login["name"] = zugang.name;
  if (!zugang.rechner.empty()) login["rechner"] = zugang.rechner;
  if (!zugang.ausweis.empty()) {
    login["ausweis"] = zugang.ausweis;
  } else {
    Daten beweis;
    // With a key exchange the proof also takes in both public keys, which ties it to this very
    // exchange.
    if (gastgeber) {
      beweis = Krypto::nachweis(zugang.passwort, zufall, std::span<const std::uint8_t>(*gastgeber),
                                std::span<const std::uint8_t>(eigener));
    } else {
      beweis = Krypto::nachweis(zugang.passwort, zufall, std::nullopt, std::nullopt);
    }
    login["nachweis"] = Base64::kodieren(beweis);
  }
  verbindung_->senden(Art::anmeldung, json::daten(login));

  // Other records (a chat line explaining a refusal) may come first.
  for (;;) {
    // The limit starts anew with each read, so records that come before the answer lengthen the
    // total wait.
    auto antwort = verbindung_->lesen(zugang.zeit);
    if (!antwort) return ausgang;
    if (antwort->art == Art::chat) ausgang.chats.push_back(utf8Bereinigt(antwort->inhalt));
    if (antwort->art != Art::antwort) continue;
    ausgang.antwort = json::objekt(antwort->inhalt);
    if (json::wahrheit(ausgang.antwort, "ok").value_or(false)) {
      ausgang.stand = HelferStand::angenommen;
    } else {
      ausgang.stand = HelferStand::abgelehnt;
      ausgang.grund = json::text(ausgang.antwort, "grund").value_or("");
      verbindung_->schliessen();
    }
    return ausgang;
  }
}

void HelferSitzung::beenden() {
  verbindung_->senden(Art::ende, {});
  verbindung_->schliessen();
}

}  // namespace vok
