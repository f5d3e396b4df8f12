#include "app/Dienst.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "netz/Handschlag.h"
#include "plattform/Schluesselbund.h"
#include "zugang/Lauscher.h"
#include "zugang/Suche.h"

namespace vok {
namespace {
std::mutex gemeinsamSperre;
std::weak_ptr<Dienst> gemeinsamZeiger;

std::uint16_t portAus(const char* variable, std::uint16_t vorgabe) {
  const char* w = std::getenv(variable);
  if (w == nullptr || *w == '\0') return vorgabe;
  char* ende = nullptr;
  const long p = std::strtol(w, &ende, 10);
  if (*ende != '\0' || p < 0 || p > 65535) return vorgabe;
  return static_cast<std::uint16_t>(p);
}

std::string getrimmt(const std::string& s, const char* zeichen) {
  const auto a = s.find_first_not_of(zeichen);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(zeichen) - a + 1);
}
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
    : schleife_(umgebung.schleife),
      plattform_(umgebung.plattform),
      speicher_(std::move(umgebung.speicher)),
      heimnetzWunsch_(umgebung.heimnetzPort),
      sucheWunsch_(umgebung.suchePort) {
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
  heimnetz();
  suche();
  wachHaltenPruefen();
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.wiederholen(std::chrono::seconds(1), [schwach] {
    if (auto d = schwach.lock()) d->freigabenPruefen();
  });
}

Dienst::~Dienst() {
  anhalten();
}

void Dienst::anhalten() {
  std::shared_ptr<Frage> frage;
  {
    std::lock_guard lock(frageSperre_);
    frage = frage_;
  }
  if (frage) {
    std::lock_guard lock(frage->sperre);
    frage->beantwortet = true;
    frage->ja = false;
  }
  if (frage) frage->signal.notify_all();
  sitzungBeenden();
  suche_.reset();
  lauscher_.reset();
}

void Dienst::heimnetz() {
  const auto port = heimnetzWunsch_.value_or(portAus("VOK_HEIMNETZ_PORT", 47810));
  std::weak_ptr<Dienst> schwach = weak_from_this();
  // Without a listener the relay path still works; nothing is said.
  lauscher_ = Lauscher::starten(port, [schwach](std::shared_ptr<Kanal> kanal) {
    auto v = std::make_shared<Verbindung>(std::move(kanal), false);
    if (auto d = schwach.lock()) d->bedienen(v);
  });
}

void Dienst::suche() {
  const auto port = sucheWunsch_.value_or(portAus("VOK_SUCHE_PORT", 47811));
  std::weak_ptr<Dienst> schwach = weak_from_this();
  Suche::Quellen quellen{[schwach] {
                           auto d = schwach.lock();
                           return d ? d->kennung_->id() : std::string();
                         },
                         [schwach] {
                           auto d = schwach.lock();
                           return d && d->kennung_->erlauben();
                         },
                         [schwach] {
                           auto d = schwach.lock();
                           return d ? d->rechnerName() : std::string("Mac");
                         }};
  suche_ = Suche::starten(port, lauscher_ ? lauscher_->port() : 47810, std::move(quellen));
}

std::uint16_t Dienst::heimnetzPort() const {
  return lauscher_ ? lauscher_->port() : 0;
}
std::uint16_t Dienst::suchePort() const {
  return suche_ ? suche_->port() : 0;
}

std::string Dienst::rechnerName() const {
  auto n = plattform_.rechnerName();
  return n.empty() ? "Mac" : n;
}

std::string Dienst::festesPasswortKopie() const {
  std::lock_guard lock(festSperre_);
  return festKopie_;
}

bool Dienst::sitzungLaeuft() const {
  std::lock_guard lock(sitzungSperre_);
  return sitzung_ != nullptr;
}

void Dienst::sitzungBeenden() {
  std::shared_ptr<Sitzung> s;
  {
    std::lock_guard lock(sitzungSperre_);
    s = sitzung_;
  }
  if (s) s->beenden();
}

void Dienst::bedienen(const std::shared_ptr<Verbindung>& v) {
  HandschlagWerte werte;
  werte.id = kennung_->id();
  werte.name = rechnerName();
  werte.typ = Programm::typ;
  werte.programm = Programm::name;
  werte.version = Programm::version;
  werte.passwort = kennung_->passwort();
  werte.erlaubt = kennung_->erlauben();
  werte.belegt = sitzungLaeuft();
  // Read fresh: `vok-remote --festes-passwort-entfernen` from another process
  // must take effect without a restart. An unreachable keyring gives none,
  // which only means the question is asked.
  werte.fest = plattform_.schluesselbund().lesen("festesPasswort").value_or("");
  if (werte.fest != festesPasswortKopie()) {
    std::weak_ptr<Dienst> schwach = weak_from_this();
    schleife_.posten([schwach, fest = werte.fest] {
      if (auto d = schwach.lock(); d && d->festesPasswort_ != fest) d->setzeFestesPasswort(fest);
    });
  }
  auto anmeldung = Handschlag::pruefen(v, werte, fehler_);
  if (!anmeldung) return;
  const auto anzeige = anmeldung->anzeige();
  Protokoll::schreiben("Anfrage von " + anzeige + " über " + (v->ueberServer() ? "VOK-Server" : "Heimnetz") +
                       (anmeldung->fest ? " (festes Passwort, ohne Rückfrage)" : ""));

  if (!anmeldung->fest && !fragen(anzeige)) {
    Protokoll::schreiben("Anfrage abgelehnt");
    Handschlag::ablehnen(v, "nein");
    return;
  }
  if (!plattform_.bildschirmFrei()) {
    Protokoll::schreiben("Fehler: Bildschirmaufnahme nicht freigegeben, Verbindung abgelehnt");
    v->senden(Art::chat,
              datenAus(Sprache::text(
                  "Am Mac fehlt noch die Freigabe für die Bildschirmaufnahme. Bitte dort in VOK Remote auf "
                  "\"Freigeben\" klicken.",
                  "Screen recording permission is still missing on the Mac. Please click \"Grant\" in VOK "
                  "Remote there.")));
    Handschlag::ablehnen(v, "nein");
    return;
  }

  // Two helpers whose handshakes overlapped may both get here: the slot is
  // claimed atomically and the later one is refused without disturbing the first.
  auto sitzung = std::make_shared<Sitzung>(v, anzeige, weak_from_this(), plattform_);
  {
    std::lock_guard lock(sitzungSperre_);
    if (sitzung_) {
      Handschlag::ablehnen(v, "belegt");
      return;
    }
    sitzung_ = sitzung;
  }
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, anzeige] {
    auto d = schwach.lock();
    if (!d) return;
    d->wachHaltenPruefen();
    d->sitzungName_ = anzeige;
    d->chat_.clear();
    d->helferSpricht_ = false;
    d->mikroAn_ = false;
    for (auto f : {Feld::sitzungName, Feld::chat, Feld::helferSpricht, Feld::mikroAn}) d->melden(f);
  });

  sitzung->laufen();

  {
    std::lock_guard lock(sitzungSperre_);
    sitzung_.reset();
  }
  schleife_.posten([schwach] {
    auto d = schwach.lock();
    if (!d) return;
    d->wachHaltenPruefen();
    d->sitzungName_.reset();
    d->helferSpricht_ = false;
    d->mikroAn_ = false;
    for (auto f : {Feld::sitzungName, Feld::helferSpricht, Feld::mikroAn}) d->melden(f);
  });
}

bool Dienst::fragen(const std::string& anzeige) {
  auto frage = std::make_shared<Frage>();
  {
    // A newer question takes the slot over; the older one runs out unanswered.
    std::lock_guard lock(frageSperre_);
    frage->nummer = ++letzteFrage_;
    frage_ = frage;
  }
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, anzeige, nummer = frage->nummer] {
    if (auto d = schwach.lock()) {
      d->anfrage_ = anzeige;
      d->anfrageNummer_ = nummer;
      d->melden(Feld::anfrage);
    }
  });
  bool ja = false;
  {
    std::unique_lock lock(frage->sperre);
    if (frage->signal.wait_for(lock, std::chrono::seconds(60), [&] { return frage->beantwortet; }))
      ja = frage->ja;
  }
  bool nochAktuell = false;
  {
    std::lock_guard lock(frageSperre_);
    if (frage_ == frage) {
      frage_.reset();
      nochAktuell = true;
    }
  }
  // Only the question that still holds the slot may clear the card; a newer
  // request keeps its card.
  if (nochAktuell) {
    schleife_.posten([schwach] {
      auto d = schwach.lock();
      if (!d) return;
      {
        // A newer question may have taken the slot since.
        std::lock_guard lock(d->frageSperre_);
        if (d->frage_) return;
      }
      if (d->anfrage_) {
        d->anfrage_.reset();
        d->anfrageNummer_ = 0;
        d->melden(Feld::anfrage);
      }
    });
  }
  return ja;
}

void Dienst::antworten(bool ja, std::uint64_t nummer) {
  std::shared_ptr<Frage> frage;
  {
    std::lock_guard lock(frageSperre_);
    if (frage_ && frage_->nummer == nummer) frage = frage_;
  }
  if (anfrage_ && anfrageNummer_ == nummer) {
    anfrage_.reset();
    anfrageNummer_ = 0;
    melden(Feld::anfrage);
  }
  if (!frage) return;
  {
    std::lock_guard lock(frage->sperre);
    if (frage->beantwortet) return;
    frage->ja = ja;
    frage->beantwortet = true;
  }
  frage->signal.notify_all();
}

void Dienst::chatSenden(const std::string& text) {
  const auto t = getrimmt(text, " \t\r\n\v\f");
  if (t.empty()) return;
  std::shared_ptr<Sitzung> s;
  {
    std::lock_guard lock(sitzungSperre_);
    s = sitzung_;
  }
  if (!s) return;
  // A connection already closing still shows the line; the send result is not needed.
  s->verbindung()->senden(Art::chat, datenAus(t));
  if (chat_.size() >= maxChatZeilen) chat_.erase(chat_.begin());
  chat_.push_back(ChatZeile{neueUuid(), false, t, std::chrono::system_clock::now()});
  melden(Feld::chat);
}

void Dienst::uebertragung(Uebertragung u) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, u = std::move(u)]() mutable {
    auto d = schwach.lock();
    if (!d) return;
    auto& liste = d->uebertragungen_;
    if (liste.size() > 6) std::erase_if(liste, [](const Uebertragung& e) { return e.zustand != "laeuft"; });
    liste.push_back(std::move(u));
    d->melden(Feld::uebertragungen);
  });
}

void Dienst::fortschritt(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, id, fertig, zustand = std::move(zustand)]() mutable {
    auto d = schwach.lock();
    if (!d) return;
    auto it = std::find_if(d->uebertragungen_.begin(), d->uebertragungen_.end(),
                           [&](const Uebertragung& e) { return e.id == id; });
    if (it == d->uebertragungen_.end()) return;
    if (fertig >= 0) it->fertig = fertig;
    if (zustand) it->zustand = std::move(*zustand);
    d->melden(Feld::uebertragungen);
  });
}

void Dienst::setzeFensterhaken(Fensterhaken haken) {
  fensterhaken_ = std::move(haken);
}

void Dienst::antworten(bool ja) {
  std::shared_ptr<Frage> frage;
  {
    std::lock_guard lock(frageSperre_);
    frage = frage_;
  }
  if (anfrage_) {
    anfrage_.reset();
    anfrageNummer_ = 0;
    melden(Feld::anfrage);
  }
  if (!frage) return;
  {
    std::lock_guard lock(frage->sperre);
    frage->ja = ja;
    frage->beantwortet = true;
  }
  frage->signal.notify_all();
}

void Dienst::serverZustand(ServerZustand z) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  switch (z) {
    case ServerZustand::verbunden:
    case ServerZustand::getrennt: {
      const bool an = z == ServerZustand::verbunden;
      Protokoll::schreiben(an ? "VOK-Server: angemeldet" : "VOK-Server: getrennt");
      schleife_.posten([schwach, an] {
        if (auto d = schwach.lock()) {
          d->server_ = an ? "verbunden" : "getrennt";
          d->melden(Feld::server);
        }
      });
      break;
    }
    case ServerZustand::idBelegt: {
      speicher_->setzen("idVersuch", speicher_->ganzzahl("idVersuch").value_or(0) + 1);
      auto neu = kennung_->id();
      schleife_.posten([schwach, neu] {
        if (auto d = schwach.lock()) {
          d->id_ = neu;
          d->melden(Feld::id);
        }
      });
      break;
    }
  }
}

void Dienst::wachHaltenPruefen() {
  const bool gewollt = sitzungLaeuft() || (wachHalten_ && erlauben_ && !festesPasswort_.empty());
  if (gewollt && !wachGriff_) {
    wachGriff_ = plattform_.wachhalten().halten();
    if (wachGriff_) Protokoll::schreiben("Mac bleibt wach (Fernzugriff an)");
  } else if (!gewollt && wachGriff_) {
    wachGriff_.reset();
    Protokoll::schreiben("Mac darf wieder schlafen");
  }
}

std::optional<std::string> Dienst::festesPasswortNormalisiert(const std::string& text) {
  auto p = getrimmt(text, " \t");
  if (p.size() < 8) return std::nullopt;
  return p;
}

std::optional<std::string> Dienst::festesPasswortSetzen(const std::string& text) {
  auto p = festesPasswortNormalisiert(text);
  if (!p) return "kurz";
  if (!plattform_.schluesselbund().schreiben("festesPasswort", *p)) return "schluesselbund";
  setzeFestesPasswort(std::move(*p));
  Protokoll::schreiben("Festes Passwort gesetzt (unbeaufsichtigter Zugriff an)");
  return std::nullopt;
}

void Dienst::festesPasswortEntfernen() {
  setzeFestesPasswort("");
  plattform_.schluesselbund().schreiben("festesPasswort", std::nullopt);
  Protokoll::schreiben("Festes Passwort entfernt");
}

int Dienst::beobachten(Beobachter b) {
  beobachter_.emplace_back(++letzterBeobachter_, std::move(b));
  return letzterBeobachter_;
}

void Dienst::abmelden(int nummer) {
  std::erase_if(beobachter_, [nummer](const auto& b) { return b.first == nummer; });
}

void Dienst::melden(Feld f) {
  for (const auto& eintrag : beobachter_) eintrag.second(f);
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
  wachHaltenPruefen();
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
  wachHaltenPruefen();
}

void Dienst::setzeFestesPasswort(std::string p) {
  {
    std::lock_guard lock(festSperre_);
    festKopie_ = p;
  }
  festesPasswort_ = std::move(p);
  // Queued even on the main loop, so the check runs after this update.
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach] {
    if (auto d = schwach.lock()) d->wachHaltenPruefen();
  });
}

void Dienst::chatEmpfangen(std::string text) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, text = std::move(text)]() mutable {
    auto d = schwach.lock();
    if (!d) return;
    // The window shows recent lines; a flooding helper must not grow memory for ever.
    if (d->chat_.size() >= maxChatZeilen) d->chat_.erase(d->chat_.begin());
    d->chat_.push_back(ChatZeile{neueUuid(), true, std::move(text), std::chrono::system_clock::now()});
    d->melden(Feld::chat);
  });
}

void Dienst::helferSpricht(bool an) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, an] {
    if (auto d = schwach.lock()) {
      d->helferSpricht_ = an;
      d->melden(Feld::helferSpricht);
    }
  });
}

// Both belong to the windowed front end; without its hooks there is nothing
// to show or raise.
void Dienst::schwarzbildErkannt() {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach] {
    if (auto d = schwach.lock(); d && d->fensterhaken_.schwarzbild) d->fensterhaken_.schwarzbild();
  });
}

void Dienst::fensterBefehl(std::string befehl) {
  std::weak_ptr<Dienst> schwach = weak_from_this();
  schleife_.posten([schwach, befehl = std::move(befehl)] {
    if (auto d = schwach.lock(); d && d->fensterhaken_.befehl) d->fensterhaken_.befehl(befehl);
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
