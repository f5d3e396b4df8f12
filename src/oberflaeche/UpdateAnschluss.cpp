/*
 * Passes the window's calls on to the shared update service and keeps no state besides that
 * pointer. stand() builds a fresh snapshot on each call. The number from beobachten() is the
 * service's own, so abmelden() can hand it straight back.
 */
#include "oberflaeche/UpdateAnschluss.h"

#include <algorithm>

namespace vok {

UpdateQuelle::Stand UpdateAnschluss::stand() const {
  const auto& u = *updates_;
  Stand s;
  s.neuer = u.neuer();
  s.anzeigen = u.anzeigen();
  s.laeuft = u.laeuft();
  // The service starts at -1 (nothing downloaded yet).
  s.fortschritt = std::clamp(u.fortschritt(), 0.0, 1.0);
  s.version = u.server();
  s.hinweisText = u.hinweisText();
  s.host = u.konfig().host;
  return s;
}

int UpdateAnschluss::beobachten(std::function<void()> geaendert) {
  // Which field changed is dropped, so observers must read stand() again.
  return updates_->beobachten([geaendert = std::move(geaendert)](Updates::Feld) { geaendert(); });
}

void UpdateAnschluss::abmelden(int nummer) {
  updates_->abmelden(nummer);
}

void UpdateAnschluss::pruefen(std::function<void()> fertig) {
  updates_->pruefenStarten(false, std::move(fertig));
}

void UpdateAnschluss::spaeterSetzen() {
  updates_->spaeterSetzen();
}

void UpdateAnschluss::spaeterLeeren() {
  updates_->spaeterLeeren();
}

void UpdateAnschluss::installieren(std::function<void(std::string fehler)> fertig) {
  updates_->installierenStarten([fertig = std::move(fertig)](std::optional<std::string> fehler) {
    // No error becomes "", and an empty `fertig` is allowed.
    if (fertig) fertig(fehler.value_or(""));
  });
}

}  // namespace vok
