#include "netz/Fernzugang.h"

#include <algorithm>

#include "netz/JsonRahmen.h"

namespace vok {
namespace {}  // namespace

Fernzugang::Fernzugang(std::string adresse, std::string id, std::string geheim, std::string programm,
                       std::string version, Eingehend eingehend, Melder melder, Optionen optionen)
    : adresse_(std::move(adresse)),
      geheim_(std::move(geheim)),
      programm_(std::move(programm)),
      version_(std::move(version)),
      eingehend_(std::move(eingehend)),
      melder_(std::move(melder)),
      optionen_(std::move(optionen)),
      id_(std::move(id)) {}

Fernzugang::Fernzugang(std::string adresse, std::string id, std::string geheim, std::string programm,
                       std::string version, Eingehend eingehend, Melder melder)
    : Fernzugang(std::move(adresse), std::move(id), std::move(geheim), std::move(programm),
                 std::move(version), std::move(eingehend), std::move(melder), Optionen{}) {}

Fernzugang::~Fernzugang() {
  anhalten();
}

void Fernzugang::starten() {
  if (beendet_ || laeuft_.exchange(true)) return;
  // No thread to be had: the host stays reachable in the home network only.
  if (!schleife_.starten("vok.fern", [this](std::stop_token halt) { schleife(std::move(halt)); })) {
    laeuft_ = false;
    protokoll("Fehler: kein Faden für die Anmeldung beim VOK-Server");
  }
}

void Fernzugang::anhalten() {
  beendet_ = true;
  laeuft_ = false;
  schleife_.anhalten();
  {
    std::lock_guard lock(sperre_);
    if (aktuell_) aktuell_->schliessen();
  }
  // The loop starts no call once it is joined.
  schleife_.warten();
  std::list<Ruf> rufe;
  {
    std::lock_guard lock(sperre_);
    rufe.swap(rufe_);
  }
  // Ends what the call threads wait for (an accept answer, a handshake
  // read, a session); they are joined as `rufe` goes.
  for (auto& r : rufe)
    if (auto k = r.kanal.lock()) k->schliessen();
}

void Fernzugang::aktiv(bool an) {
  aktiv_ = an;
  if (an) return;
  // The receive loop is blocked in a read of up to 75 s; closing wakes it,
  // so no call is accepted after access was switched off.
  std::lock_guard lock(sperre_);
  if (aktuell_) aktuell_->schliessen();
}

void Fernzugang::id(std::string neu) {
  std::lock_guard lock(sperre_);
  id_ = std::move(neu);
}

std::string Fernzugang::id() const {
  std::lock_guard lock(sperre_);
  return id_;
}

int Fernzugang::rufe() const {
  std::lock_guard lock(sperre_);
  return static_cast<int>(
      std::count_if(rufe_.begin(), rufe_.end(), [](const Ruf& r) { return !r.faden.fertig(); }));
}

std::string Fernzugang::anmeldeErgebnis(const json::Objekt& antwort) {
  if (json::wahrheit(antwort, "ok").value_or(false)) return "ok";
  return json::text(antwort, "grund").value_or("");
}

std::optional<std::string> Fernzugang::ruf(const json::Objekt& rahmen) {
  if (json::text(rahmen, "t") != "ruf") return std::nullopt;
  return json::text(rahmen, "sitzung");
}

void Fernzugang::melden(Zustand z) {
  if (melder_) melder_(z);
}

void Fernzugang::protokoll(const std::string& zeile) {
  if (optionen_.protokoll) optionen_.protokoll(zeile);
}

void Fernzugang::schleife(std::stop_token halt) {
  const auto& z = optionen_.zeiten;
  auto& uhr = *optionen_.zeitgeber;
  std::chrono::milliseconds pause = z.pause;
  while (laeuft_ && !halt.stop_requested()) {
    if (!aktiv_) {
      uhr.schlafen(z.pause, halt);
      continue;
    }
    const Ausgang aus = sitzung(halt);
    if (verbunden_.exchange(false)) melden(Zustand::getrennt);
    if (!laeuft_ || halt.stop_requested()) return;
    if (aus.ergebnis == "id") {
      melden(Zustand::idBelegt);
      uhr.schlafen(z.idPause, halt);
      continue;
    }
    // A registration that was dropped soon after it was confirmed is a
    // failure too; otherwise a flapping relay is hammered every 3 s.
    const bool gehalten = aus.ergebnis == "ok" && aus.dauer >= z.mindestDauer;
    const auto s = gehalten ? z.pause : pause;
    uhr.schlafen(s, halt);
    pause = std::min(2 * s, z.hoechstePause);
  }
}

Fernzugang::Ausgang Fernzugang::sitzung(std::stop_token halt) {
  auto kanal = optionen_.kanalFuer(adresse_);
  if (!kanal) return {};
  {
    // Held where anhalten() and aktiv(false) find it, before the (up to 12 s) start.
    std::lock_guard lock(sperre_);
    aktuell_ = kanal;
    if (!laeuft_ || !aktiv_) kanal->schliessen();
  }
  struct Loslassen {
    Fernzugang& f;
    Kanal& k;
    ~Loslassen() {
      k.schliessen();
      std::lock_guard lock(f.sperre_);
      f.aktuell_.reset();
    }
  } loslassen{*this, *kanal};

  const auto& z = optionen_.zeiten;
  if (!kanal->zumServerStarten()) return {};
  const json::Objekt da = {
      {"t", "da"}, {"id", id()}, {"geheim", geheim_}, {"programm", programm_}, {"version", version_}};
  if (!JsonRahmen::schreiben(*kanal, da)) return {};
  const auto antwort = JsonRahmen::lesen(*kanal, z.anmeldeAntwort);
  if (!antwort) return {};
  auto ergebnis = anmeldeErgebnis(*antwort);
  if (ergebnis != "ok") return {std::move(ergebnis)};

  // Without its keep-alive the relay would drop the registration unnoticed;
  // a refused thread ends this attempt instead.
  Faden ping;
  if (!ping.starten("vok.fernping", [this, kanal](std::stop_token h) { lebenszeichen(kanal, std::move(h)); }))
    return {};
  const auto beginn = optionen_.zeitgeber->jetzt();
  verbunden_ = true;
  melden(Zustand::verbunden);

  while (laeuft_ && aktiv_ && !halt.stop_requested()) {
    // Nothing within the silence limit, a closed channel or a length outside
    // 1..16384 ends the registration.
    const auto rahmen = JsonRahmen::lesen(*kanal, z.stille);
    if (!rahmen) break;
    if (auto s = ruf(*rahmen)) rufAnnehmen(*s);
  }
  kanal->schliessen();
  ping.anhalten();
  ping.warten();
  return {"ok", optionen_.zeitgeber->jetzt() - beginn};
}

void Fernzugang::lebenszeichen(const std::shared_ptr<Kanal>& kanal, std::stop_token halt) {
  // Ended by the registration's end: its stop request wakes the pause.
  while (kanal->offen()) {
    if (!optionen_.zeitgeber->schlafen(optionen_.zeiten.lebenszeichen, halt) || !kanal->offen()) return;
    if (!JsonRahmen::schreiben(*kanal, json::Objekt{{"t", "ping"}})) {
      kanal->schliessen();
      return;
    }
  }
}

int Fernzugang::aufraeumen() {
  std::list<Ruf> fertige;
  int laufend = 0;
  std::lock_guard lock(sperre_);
  for (auto it = rufe_.begin(); it != rufe_.end();) {
    if (it->faden.fertig()) {
      fertige.splice(fertige.end(), rufe_, it++);
    } else {
      ++laufend;
      ++it;
    }
  }
  return laufend;  // the finished ones are joined as `fertige` goes, after the lock
}

void Fernzugang::rufAnnehmen(const std::string& sitzung) {
  // Each call is a thread that may carry a session; a relay (or whoever can
  // make it call) must not be able to start them without limit.
  const int laufend = aufraeumen();
  if (laufend >= optionen_.maxRufe) {
    // Logged once per flood, not once per dropped call.
    if (!ueberlaufGemeldet_)
      protokoll("Warnung: mehr als " + std::to_string(optionen_.maxRufe) +
                " Rufe vom VOK-Server zugleich, weitere werden verworfen");
    ueberlaufGemeldet_ = true;
    return;
  }
  ueberlaufGemeldet_ = false;
  auto kanal = optionen_.kanalFuer(adresse_);
  if (!kanal) return;
  Ruf r;
  r.kanal = kanal;
  // No thread to be had: this call is dropped, the registration goes on.
  if (!r.faden.starten("vok.ruf", [this, kanal, sitzung](std::stop_token) { annehmen(kanal, sitzung); }))
    return;
  std::lock_guard lock(sperre_);
  if (!laeuft_) kanal->schliessen();
  rufe_.push_back(std::move(r));
}

void Fernzugang::annehmen(const std::shared_ptr<Kanal>& kanal, const std::string& sitzung) {
  if (!kanal->zumServerStarten()) return;
  const json::Objekt annahme = {{"t", "annehmen"}, {"sitzung", sitzung}, {"id", id()}, {"geheim", geheim_}};
  if (JsonRahmen::schreiben(*kanal, annahme)) {
    const auto antwort = JsonRahmen::lesen(*kanal, optionen_.zeiten.rufAntwort);
    if (antwort && json::wahrheit(*antwort, "ok").value_or(false)) {
      // The channel, and the session on it, now belong to the callee.
      if (eingehend_) eingehend_(kanal);
      return;
    }
  }
  kanal->schliessen();
}

}  // namespace vok
