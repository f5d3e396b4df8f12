#include "app/Dienst.h"

#include <mutex>

#include "app/Programm.h"
#include "app/Sprache.h"

namespace vok {
namespace {
std::mutex gemeinsamSperre;
std::weak_ptr<Dienst> gemeinsamZeiger;
}  // namespace

std::shared_ptr<Dienst> Dienst::erstellen(Umgebung umgebung) {
  auto d = std::make_shared<Dienst>(std::move(umgebung));
  std::lock_guard lock(gemeinsamSperre);
  gemeinsamZeiger = d;
  return d;
}

std::shared_ptr<Dienst> Dienst::gemeinsam() {
  std::lock_guard lock(gemeinsamSperre);
  return gemeinsamZeiger.lock();
}

Dienst::Dienst(Umgebung umgebung)
    : schleife_(umgebung.schleife), plattform_(umgebung.plattform), speicher_(std::move(umgebung.speicher)) {
  bildschirmFrei_ = plattform_.bildschirmFrei();
  steuerungFrei_ = plattform_.steuerungFrei();
  design_ = speicher_->text("design").value_or("vok");
  sprache_ = speicher_->text("sprache").value_or(Sprache::system(plattform_.bevorzugteSprachen()));
  wachHalten_ = speicher_->wahrheit("wachHalten").value_or(true);

  alteEinstellungenUebernehmen(*speicher_, umgebung.alteOeffnen);

  kennung_ = std::make_unique<Kennung>(speicher_, Programm::typ, plattform_.plattformKennung());
  id_ = kennung_->id();
  passwort_ = kennung_->passwort();
  setzeErlauben(kennung_->erlauben());

  Sprache::setzeAktuell(sprache_);
}

void Dienst::alteEinstellungenUebernehmen(
    Einstellungen& standard, const std::function<std::shared_ptr<Einstellungen>()>& alteOeffnen) {
  if (standard.wahrheit("alteUebernommen").value_or(false)) return;
  standard.setzen("alteUebernommen", true);
  if (standard.text("passwort")) return;
  auto alte = alteOeffnen ? alteOeffnen() : nullptr;
  if (!alte) return;
  for (const char* schluessel :
       {"passwort", "idVersuch", "erlauben", "design", "sprache", "server", "ersatzKennung", "tourGesehen"}) {
    if (auto w = alte->wert(schluessel)) standard.setzen(schluessel, std::move(*w));
  }
}

void Dienst::starten() {
  if (gestartet_) return;
  gestartet_ = true;
  // One line per service; later services add their line here.
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.wiederholen(std::chrono::seconds(1), [schwach] {
    if (auto d = schwach.lock()) d->freigabenPruefen();
  });
}

int Dienst::beobachten(Beobachter b) {
  beobachter_.push_back(std::move(b));
  return static_cast<int>(beobachter_.size());
}

void Dienst::melden(Feld f) {
  for (const auto& b : beobachter_) b(f);
}

void Dienst::setzePasswort(std::string p) {
  passwort_ = std::move(p);
  melden(Feld::passwort);
}

void Dienst::passwortErneuern() {
  setzePasswort(kennung_->passwortNeu());
}

void Dienst::setzeErlauben(bool an) {
  erlauben_ = an;
  melden(Feld::erlauben);
  speicher_->setzen("erlauben", an);
}

void Dienst::setzeDesign(std::string d) {
  design_ = std::move(d);
  melden(Feld::design);
  speicher_->setzen("design", design_);
}

void Dienst::setzeSprache(std::string s) {
  sprache_ = std::move(s);
  melden(Feld::sprache);
  speicher_->setzen("sprache", sprache_);
  Sprache::setzeAktuell(sprache_);
}

void Dienst::setzeWachHalten(bool an) {
  wachHalten_ = an;
  melden(Feld::wachHalten);
  speicher_->setzen("wachHalten", an);
}

void Dienst::setzeFestesPasswort(std::string p) {
  festesPasswort_ = std::move(p);
}

void Dienst::chatEmpfangen(std::string text) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, text = std::move(text)]() mutable {
    auto d = schwach.lock();
    if (!d) return;
    d->chat_.push_back(ChatZeile{neueUuid(), true, std::move(text), std::chrono::system_clock::now()});
    d->melden(Feld::chat);
  });
}

void Dienst::freigabenPruefen() {
  const bool frei = plattform_.bildschirmFrei();
  const bool steuerung = plattform_.steuerungFrei();
  if (bildschirmFrei_ != frei) {
    bildschirmFrei_ = frei;
    melden(Feld::bildschirmFrei);
  }
  if (frei && neustartNoetig_) {
    neustartNoetig_ = false;
    melden(Feld::neustartNoetig);
  }
  if (steuerungFrei_ != steuerung) {
    steuerungFrei_ = steuerung;
    melden(Feld::steuerungFrei);
  }
}

}  // namespace vok
