/*
 * Keeps a copy in memory of a password whose lasting place is the keyring. setzen() and
 * entfernen() change the keyring first and the copy only on success, while the thread of
 * nachlesen() carries outside changes over through neuLesen(). All three end in merken(), which
 * tells the observers only when the value differs.
 */
#include "app/FestesPasswort.h"

#include "app/Protokoll.h"
#include "basis/Text.h"
#include "basis/Utf8.h"

namespace vok {

std::optional<std::string> FestesPasswort::normalisiert(const std::string& text) {
  auto p = getrimmt(text, " \t");
  // Characters, not bytes: "äöüäöü" is six.
  if (utf8Zeichen(p) < mindestens) return std::nullopt;
  return p;
}

std::string FestesPasswort::aktuell() const {
  std::lock_guard lock(sperre_);
  return wert_;
}

void FestesPasswort::merken(std::string wert) {
  {
    std::lock_guard lock(sperre_);
    if (wert == wert_) return;
    wert_ = std::move(wert);
  }
  // Outside the lock, because an observer may call aktuell(), which takes it again.
  melder_.melden();
}

bool FestesPasswort::neuLesen() {
  auto lesung = bund_.nachsehen(konto);
  if (!lesung.erreicht) {
    // A keyring that does not answer says nothing about the password: the
    // last value stays, or an unattended helper would be refused.
    if (!stoerungGemeldet_.exchange(true))
      Protokoll::schreiben(
          "Warnung: Schlüsselbund nicht erreichbar, festes Passwort bleibt wie zuletzt gelesen");
    return false;
  }
  stoerungGemeldet_ = false;
  // The keyring answered but has no entry: that reads as "", the same as removed.
  auto neu = lesung.wert.value_or("");
  {
    std::lock_guard lock(sperre_);
    if (neu == wert_) return false;
  }
  merken(std::move(neu));
  return true;
}

std::optional<std::string> FestesPasswort::setzen(const std::string& text) {
  auto p = normalisiert(text);
  if (!p) return "kurz";
  if (!bund_.schreiben(konto, *p)) return "schluesselbund";
  merken(std::move(*p));
  Protokoll::schreiben("Festes Passwort gesetzt (unbeaufsichtigter Zugriff an)");
  return std::nullopt;
}

FestesPasswort::~FestesPasswort() {
  leser_.anhalten();
  leser_.warten();
}

bool FestesPasswort::nachlesen(std::chrono::milliseconds takt) {
  return leser_.starten("vok.festpw", [this, takt](std::stop_token halt) {
    std::unique_lock lock(taktSperre_);
    while (!halt.stop_requested()) {
      // The lock serves only the wait below and is not held during the keyring call.
      lock.unlock();
      neuLesen();
      lock.lock();
      // The condition is never true, so the wait ends only when takt has passed or a stop is
      // requested.
      taktSignal_.wait_for(lock, halt, takt, [] { return false; });
    }
  });
}

bool FestesPasswort::entfernen() {
  if (!bund_.schreiben(konto, std::nullopt)) {
    // Still stored, so still valid: the value known here stays too.
    Protokoll::schreiben("Fehler: festes Passwort nicht entfernt (Schlüsselbund verweigert)");
    return false;
  }
  merken("");
  Protokoll::schreiben("Festes Passwort entfernt");
  return true;
}

}  // namespace vok
