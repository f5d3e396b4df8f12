#include "app/FestesPasswort.h"

#include "app/Protokoll.h"
#include "basis/Text.h"

namespace vok {

std::optional<std::string> FestesPasswort::normalisiert(const std::string& text) {
  auto p = getrimmt(text, " \t");
  if (p.size() < mindestens) return std::nullopt;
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
  melder_.melden();
}

bool FestesPasswort::neuLesen() {
  auto neu = bund_.lesen(konto).value_or("");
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

bool FestesPasswort::entfernen() {
  merken("");
  bund_.schreiben(konto, std::nullopt);
  Protokoll::schreiben("Festes Passwort entfernt");
  return true;
}

}  // namespace vok
