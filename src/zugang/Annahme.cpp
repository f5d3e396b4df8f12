/*
 * Takes one connection from handshake to the end of its session, on the calling thread. bedienen()
 * gathers the service's current values, lets the handshake judge the helper against them, and then
 * passes each gate in turn; a failed gate returns early and leaves the session slot untouched. The
 * slot, sitzung_, is the state shared with other threads, which reach the running session through
 * it under sitzungSperre_.
 */
#include "zugang/Annahme.h"

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "netz/Handschlag.h"
#include "sitzung/Sitzung.h"

namespace vok {

Annahme::Annahme(Plattform& plattform, FestesPasswort& fest, AnnahmeDienst& dienst,
                 std::weak_ptr<SitzungsDienst> sitzungsDienst, std::chrono::milliseconds fragefrist)
    : plattform_(plattform),
      fest_(fest),
      dienst_(dienst),
      sitzungsDienst_(std::move(sitzungsDienst)),
      rueckfrage_(fragefrist) {}

Annahme::~Annahme() {
  anhalten();
}

std::string Annahme::ohneFreigabeText() {
  return std::string(Sprache::text(
      "Am Mac fehlt noch die Freigabe für die Bildschirmaufnahme. Bitte dort in VOK Remote auf \"Freigeben\" "
      "klicken.",
      "Screen recording permission is still missing on the Mac. Please click \"Grant\" in VOK Remote "
      "there."));
}

bool Annahme::sitzungLaeuft() const {
  std::lock_guard lock(sitzungSperre_);
  return sitzung_ != nullptr;
}

bool Annahme::anSitzungSenden(Art art, Daten inhalt) {
  std::shared_ptr<Sitzung> s;
  {
    // The lock covers just the pointer copy. The copy keeps the session alive if bedienen()
    // empties the slot meanwhile, and sending does not hold up other users of the slot.
    std::lock_guard lock(sitzungSperre_);
    s = sitzung_;
  }
  return s && s->verbindung()->senden(art, std::move(inhalt));
}

std::shared_ptr<Sitzung> Annahme::sitzung() const {
  std::lock_guard lock(sitzungSperre_);
  return sitzung_;
}

void Annahme::sitzungBeenden() {
  std::shared_ptr<Sitzung> s;
  {
    std::lock_guard lock(sitzungSperre_);
    s = sitzung_;
  }
  if (s) s->beenden();
}

void Annahme::anhalten() {
  rueckfrage_.alleAblehnen();
  sitzungBeenden();
}

void Annahme::bedienen(const std::shared_ptr<Verbindung>& v) {
  HandschlagWerte werte;
  werte.id = dienst_.aktuelleId();
  werte.name = dienst_.rechnerName();
  werte.typ = Programm::typ;
  werte.programm = Programm::name;
  werte.version = Programm::version;
  werte.passwort = dienst_.aktuellesPasswort();
  werte.erlaubt = dienst_.zugangErlaubt();
  // A snapshot for the handshake: the slot can fill while the consent question is open, so it is
  // checked again when claimed.
  werte.belegt = sitzungLaeuft();
  // The value read last: the keyring is never asked while a helper waits.
  werte.fest = fest_.aktuell();
  auto anmeldung = Handschlag::pruefen(v, werte, fehler_);
  if (!anmeldung) return;
  const auto anzeige = anmeldung->anzeige();
  Protokoll::schreiben("Anfrage von " + anzeige + " über " + (v->ueberServer() ? "VOK-Server" : "Heimnetz") +
                       (anmeldung->fest ? " (festes Passwort, ohne Rückfrage)" : ""));

  // With the fixed password the && stops here, so neither anfrageZeigen nor anfrageVorbei is
  // called.
  if (!anmeldung->fest &&
      !rueckfrage_.fragen([&](std::uint64_t nummer) { dienst_.anfrageZeigen(nummer, anzeige); },
                          [&](std::uint64_t nummer) { dienst_.anfrageVorbei(nummer); })) {
    Protokoll::schreiben("Anfrage abgelehnt");
    Handschlag::ablehnen(v, "nein");
    return;
  }
  if (!plattform_.bildschirmFrei()) {
    Protokoll::schreiben("Fehler: Bildschirmaufnahme nicht freigegeben, Verbindung abgelehnt");
    // Sent before the refusal, because "nein" alone would look the same as a declined question.
    v->senden(Art::chat, datenAus(ohneFreigabeText()));
    Handschlag::ablehnen(v, "nein");
    return;
  }

  // Two helpers whose handshakes overlapped may both get here: the slot is
  // claimed atomically and the later one is refused without disturbing the first.
  auto sitzung = std::make_shared<Sitzung>(v, anzeige, sitzungsDienst_, plattform_);
  {
    std::lock_guard lock(sitzungSperre_);
    if (sitzung_) {
      Handschlag::ablehnen(v, "belegt");
      return;
    }
    sitzung_ = sitzung;
  }
  // Reported only once the slot is claimed, so a helper refused as "belegt" causes neither report.
  dienst_.sitzungBegonnen(anzeige);
  sitzung->laufen();
  {
    std::lock_guard lock(sitzungSperre_);
    // Emptied before sitzungBeendet(), so the service can already find the slot free there. The
    // local pointer still holds the session, so it is not destroyed under the lock.
    sitzung_.reset();
  }
  dienst_.sitzungBeendet();
}

}  // namespace vok
