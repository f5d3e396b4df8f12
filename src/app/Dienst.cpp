/*
 * Runs the host's central service: it publishes the state that the window observes and connects
 * the acceptance of helpers, the relay, the home-network listener, the discovery responder and the
 * cloud module. Events from connection threads are posted to the main loop through a weak pointer;
 * there they change the published fields and melden() tells the observers. Calls from the window
 * go the other way, through the acceptance to the running session. erstellen() must come first,
 * then starten(), which builds the parts in order of dependence; anhalten() stops them again.
 * Permission checks, keep-awake and the restart run on the same loop.
 */
#include "app/Dienst.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/Freigabetexte.h"
#include "app/Neustart.h"
#include "app/Programm.h"
#include "app/Programmordner.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Text.h"
#include "cloud/CloudModul.h"
#include "netz/Verbindung.h"
#include "plattform/Autostart.h"
#include "plattform/Schluesselbund.h"
#include "sitzung/Sitzung.h"
#include "zugang/Annahme.h"
#include "zugang/Lauscher.h"
#include "zugang/Suche.h"

namespace vok {
namespace {
// Guards the pointer below, which erstellen() writes and gemeinsam() reads. The pointer is weak,
// so the lookup never keeps a service alive and gives null once it is gone.
std::mutex gemeinsamSperre;
std::weak_ptr<Dienst> gemeinsamZeiger;

// An unset, empty, malformed or out-of-range variable gives the default: "47810x" leaves strtol
// standing on the x, and "70000" is above 65535. "0" passes and is returned as port 0.
std::uint16_t portAus(const char* variable, std::uint16_t vorgabe) {
  const char* w = std::getenv(variable);
  if (w == nullptr || *w == '\0') return vorgabe;
  char* ende = nullptr;
  const long p = std::strtol(w, &ende, 10);
  if (*ende != '\0' || p < 0 || p > 65535) return vorgabe;
  return static_cast<std::uint16_t>(p);
}
}  // namespace

// The service has to be owned by a shared_ptr, because its timers and posted tasks hold it through
// weak_from_this(). A later call replaces the instance that gemeinsam() finds.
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
      sucheWunsch_(umgebung.suchePort),
      fragefrist_(umgebung.fragefrist),
      festAbwarten_(umgebung.festesPasswortAbwarten),
      festTakt_(umgebung.festTakt),
      fest_(plattform_.schluesselbund()) {
  neustart_ = std::move(umgebung.neustart);
  // The permissions as they are at start are the baseline for freigabenPruefen(): a screen
  // permission that is already there is no change and so triggers no restart.
  bildschirmFrei_ = plattform_.bildschirmFrei();
  steuerungFrei_ = plattform_.steuerungFrei();
  design_ = speicher_->text("design").value_or("vok");
  sprache_ = speicher_->text("sprache").value_or(Sprache::system(plattform_.bevorzugteSprachen()));
  wachHalten_ = speicher_->wahrheit("wachHalten").value_or(true);

  alteEinstellungenUebernehmen(*speicher_, umgebung.alteOeffnen);

  // Kennung reads the same store, so it is built only after the takeover above; otherwise a
  // password or "erlauben" taken from the old settings would come too late for the reads that
  // follow.
  kennung_ = std::make_unique<Kennung>(speicher_, Programm::typ, plattform_.plattformKennung());
  id_ = kennung_->id();
  passwort_ = kennung_->passwort();
  // Runs the normal setter before any part exists: without relay and observers it sets the field
  // and writes the value back to the store. The keep-awake check inside finds no session and an
  // empty fixed password, so it takes no hold.
  setzeErlauben(kennung_->erlauben());

  Sprache::setzeAktuell(sprache_);
}

void Dienst::alteEinstellungenUebernehmen(
    Einstellungen& standard, const std::function<std::shared_ptr<Einstellungen>()>& alteOeffnen) {
  // The takeover is tried once per store. The mark is set before anything is looked up, so a start
  // that finds no old settings also counts as done.
  if (standard.wahrheit("alteUebernommen").value_or(false)) return;
  standard.setzen("alteUebernommen", true);
  // A password in the new store means it is already in use; copying now would overwrite newer
  // values with old ones.
  if (standard.text("passwort")) return;
  auto alte = alteOeffnen ? alteOeffnen() : nullptr;
  if (!alte) return;
  // Only these keys move, and a key the old store lacks leaves the new store as it is.
  for (const char* schluessel :
       {"passwort", "idVersuch", "erlauben", "design", "sprache", "server", "ersatzKennung", "tourGesehen"}) {
    if (auto w = alte->wert(schluessel)) standard.setzen(schluessel, std::move(*w));
  }
}

void Dienst::starten() {
  // A second call would build the parts again over running ones and add another one-second timer.
  if (gestartet_) return;
  gestartet_ = true;
  // Connections only ever use the value read last; the keyring is read here
  // and on the password's own thread, never while a helper waits.
  if (festAbwarten_) {
    // The password must be known before the acceptance exists, so that the first helper already
    // meets the right value. Without festAbwarten_ the field stays empty until the observer below
    // reports one.
    fest_.neuLesen();
    festesPasswort_ = fest_.aktuell();
  }
  // Comes before the cloud, relay, listener and responder: they take its raw pointer, its failure
  // counter or the port of a listener built on it.
  annahme_ = std::make_unique<Annahme>(plattform_, fest_, static_cast<AnnahmeDienst&>(*this),
                                       weak_from_this(), fragefrist_);
  // A change noticed anywhere (a connection reading the keyring, the command
  // line in another process) reaches the published field and keep-awake.
  festAbo_ = fest_.beobachten([this] {
    // The comparison happens on the loop, not in the callback: when a setter here has already
    // published the new value, both sides are equal and the observers are not told twice.
    schleife_.postenFuer(weak_from_this(), [](Dienst& d) {
      if (d.festesPasswort_ != d.fest_.aktuell()) d.setzeFestesPasswort(d.fest_.aktuell());
    });
  });
  if (!fest_.nachlesen(festTakt_))
    Protokoll::schreiben("Warnung: festes Passwort wird nicht nachgelesen (kein Faden)");
  // One line per service; later services add their line here. The cloud
  // comes before the relay, whose calls may carry its identity tokens.
  if (auto weg = plattform_.bildweg(); !weg.empty()) Protokoll::schreiben("Bildschirm und Eingabe: " + weg);
  // Both following calls read serverAdresse_, so it has to be settled first. Likewise heimnetz()
  // goes before suche(), which announces the port the listener really got.
  serverAdresseBestimmen();
  cloudEinrichten();
  fernzugang();
  heimnetz();
  suche();
  wachHaltenPruefen();
  // A screen request left from an earlier run that the system still
  // refuses: the stale-entry notice (or, where nothing is remembered, its
  // log line) two seconds after start.
  if (!plattform_.bildschirmFrei()) {
    if (speicher_->wahrheit("bildschirmAngefragt").value_or(false))
      schleife_.nach(std::chrono::seconds(2), [schwach = weak_from_this()] {
        if (auto d = schwach.lock()) d->veraltetHinweisen(false);
      });
  } else if (speicher_->wert("bildschirmAngefragt")) {
    // The permission has been granted since the request was stored, so the mark is dropped;
    // otherwise the next request would pass for a repeated one and bring up the stale-entry
    // notice.
    speicher_->entfernen("bildschirmAngefragt");
  }
  std::weak_ptr<Dienst> schwach = weak_from_this();
  // Permissions are polled once a second. The timer holds the service weakly, so it neither keeps
  // it alive nor touches it after its end.
  schleife_.wiederholen(std::chrono::seconds(1), [schwach] {
    if (auto d = schwach.lock()) d->freigabenPruefen();
  });
}

Dienst::~Dienst() {
  anhalten();
}

// Also runs from the destructor, so it has to cope with a service that was never started; hence
// the null checks. The password thread uses this object directly and is waited for before any
// member goes. Listener and responder hold raw pointers to annahme_ and kennung_, so they are
// dropped here while both still exist.
void Dienst::anhalten() {
  if (cloud_) cloud_->anhalten();
  festAendern_.warten();
  if (annahme_) annahme_->anhalten();
  mikroschalter_.anhalten();
  // Closes the registration and the relay's sessions and joins their threads.
  if (fern_) fern_->anhalten();
  suche_.reset();
  lauscher_.reset();
}

Fehlversuche& Dienst::fehler() {
  // Valid only after starten(), which creates annahme_.
  return annahme_->fehler();
}

// Has to be called before starten(), which reads both values while it sets up the relay. An empty
// string as server switches the relay off, while no value leaves the choice to the environment and
// the settings.
void Dienst::fernzugangVorgeben(std::optional<std::string> server, Fernzugang::Optionen optionen) {
  serverWunsch_ = std::move(server);
  fernOptionen_ = std::move(optionen);
}

void Dienst::serverAdresseBestimmen() {
  // The first source that has a value wins: the given server, VOK_SERVER, the stored setting, the
  // built-in default. An empty VOK_SERVER counts as unset, but a given empty server stays empty,
  // because the block below is then skipped.
  serverAdresse_ = serverWunsch_.value_or("");
  if (!serverWunsch_) {
    const char* umgebung = std::getenv("VOK_SERVER");
    serverAdresse_ = umgebung != nullptr && *umgebung != '\0'
                         ? std::string(umgebung)
                         : speicher_->text("server").value_or(Programm::serverStandard);
  }
}

void Dienst::fernzugang() {
  // A build without a default relay and nothing configured: home network only.
  if (serverAdresse_.empty()) return;
  // A copy, because the log hook and the interval are added here and the result is moved into the
  // relay; fernOptionen_ keeps what the caller gave.
  auto optionen = fernOptionen_;
  optionen.protokoll = [](const std::string& zeile) { Protokoll::schreiben(zeile); };
  // Benchmarks shorten the keep-alive interval (milliseconds) to run many of them.
  if (const char* takt = std::getenv("VOK_SERVER_LEBENSZEICHEN")) {
    char* ende = nullptr;
    const long ms = std::strtol(takt, &ende, 10);
    // Three checks for one number: "" fails since nothing was read, "250ms" since text is left
    // over, and "0" or "-5" since the interval must be positive. In these cases the given interval
    // stays.
    if (ende != takt && *ende == '\0' && ms > 0)
      optionen.zeiten.lebenszeichen = std::chrono::milliseconds(ms);
  }
  // The relay's threads are joined by anhalten() before this object or the
  // acceptance goes, so they hold neither.
  fern_ = std::make_unique<Fernzugang>(
      serverAdresse_, id_, kennung_->geheimnis(), Programm::name, Programm::version,
      [annahme = annahme_.get()](std::shared_ptr<Kanal> kanal) {
        // The true marks the connection as coming over the relay; the listener's side asks the
        // acceptance for its values with false instead.
        annahme->bedienen(std::make_shared<Verbindung>(std::move(kanal), true));
      },
      [this](Fernzugang::Zustand z) { serverZustand(z); }, std::move(optionen));
  // The switch is passed on before the start, so that the relay does not begin with a state other
  // than the user's.
  fern_->aktiv(erlauben_);
  fern_->starten();
}

void Dienst::cloudEinrichten() {
  // The relay endpoint as the registration uses it ("" : the build's default).
  cloud_ = CloudModul::starten(plattform_, speicher_, id_, serverAdresse_, schleife_);
  // Identity tokens are honoured only on relay calls; the module answers
  // "cloud" itself while no link exists.
  if (cloud_) annahme_->ausweisPruefer(cloud_->ausweisPruefer());
}

void Dienst::heimnetz() {
  const auto port = heimnetzWunsch_.value_or(portAus("VOK_HEIMNETZ_PORT", 47810));
  // The acceptance outlives the listener, so its threads never hold the
  // service. Without a listener the relay path still works; nothing is said.
  auto* annahme = annahme_.get();
  // Every use of lauscher_ checks for null, as the start may fail, for example on a port already
  // in use; heimnetzPort() then reports 0.
  lauscher_ = Lauscher::starten(
      port, [annahme] { return annahme->werte(false); }, annahme->fehler(),
      [annahme](std::shared_ptr<Verbindung> v, Anmeldung anmeldung) { annahme->angemeldet(v, anmeldung); });
}

void Dienst::suche() {
  const auto port = sucheWunsch_.value_or(portAus("VOK_SUCHE_PORT", 47811));
  // Identity and platform outlive the responder, so its thread never holds the service.
  Suche::Quellen quellen{[k = kennung_.get()] { return k->id(); },
                         [k = kennung_.get()] { return k->erlauben(); },
                         [p = &plattform_] {
                           auto n = p->rechnerName();
                           return n.empty() ? std::string("Mac") : n;
                         }};
  // Announces the listener's actual port, which may differ from the wished one. Without a listener
  // the default 47810 is named.
  suche_ = Suche::starten(port, lauscher_ ? lauscher_->port() : 47810, std::move(quellen));
}

std::uint16_t Dienst::heimnetzPort() const {
  return lauscher_ ? lauscher_->port() : 0;
}
std::uint16_t Dienst::suchePort() const {
  return suche_ ? suche_->port() : 0;
}

std::string Dienst::rechnerName() {
  auto n = plattform_.rechnerName();
  return n.empty() ? "Mac" : n;
}

std::string Dienst::aktuelleId() {
  return kennung_->id();
}

std::string Dienst::aktuellesPasswort() {
  return kennung_->passwort();
}

bool Dienst::zugangErlaubt() {
  return kennung_->erlauben();
}

bool Dienst::sitzungLaeuft() const {
  return annahme_ && annahme_->sitzungLaeuft();
}

void Dienst::sitzungBeenden() {
  if (annahme_) annahme_->sitzungBeenden();
}

void Dienst::bedienen(const std::shared_ptr<Verbindung>& v) {
  if (annahme_) annahme_->bedienen(v);
}

// Called from the connection's side, so the card is set on the loop. The number is stored with it,
// so that a late answer or a late end can be matched to its own question.
void Dienst::anfrageZeigen(std::uint64_t nummer, std::string anzeige) {
  schleife_.postenFuer(weak_from_this(), [nummer, anzeige = std::move(anzeige)](Dienst& d) mutable {
    d.anfrage_ = std::move(anzeige);
    d.anfrageNummer_ = nummer;
    d.melden(Feld::anfrage);
  });
}

void Dienst::anfrageVorbei(std::uint64_t nummer) {
  // Only the card of this question goes; a newer request keeps its card.
  schleife_.postenFuer(weak_from_this(), [nummer](Dienst& d) {
    // If question 7 ends after card 8 has appeared, the numbers differ and card 8 stays.
    if (d.anfrage_ && d.anfrageNummer_ == nummer) {
      d.anfrage_.reset();
      d.anfrageNummer_ = 0;
      d.melden(Feld::anfrage);
    }
  });
}

void Dienst::sitzungBegonnen(std::string anzeige) {
  schleife_.postenFuer(weak_from_this(), [anzeige = std::move(anzeige)](Dienst& d) mutable {
    // A running session alone is reason to stay awake, so start and end both repeat the check.
    d.wachHaltenPruefen();
    d.sitzungName_ = std::move(anzeige);
    d.chat_.clear();
    // Has to be reset together with chat_: chatAnhaengen() relies on the sum matching the stored
    // lines and would otherwise drop new lines too early.
    d.chatBytes_ = 0;
    d.helferSpricht_ = false;
    d.mikroAn_ = false;
    d.mikroWunsch_.reset();
    for (auto f : {Feld::sitzungName, Feld::chat, Feld::helferSpricht, Feld::mikroAn}) d.melden(f);
  });
}

void Dienst::sitzungBeendet() {
  // The chat is kept, so that it can still be read after the session; it is emptied only when the
  // next one begins. Transfers outlive the session in the same way.
  schleife_.postenFuer(weak_from_this(), [](Dienst& d) {
    d.wachHaltenPruefen();
    d.sitzungName_.reset();
    d.helferSpricht_ = false;
    d.mikroAn_ = false;
    d.mikroWunsch_.reset();
    for (auto f : {Feld::sitzungName, Feld::helferSpricht, Feld::mikroAn}) d.melden(f);
  });
}

// Answers whatever question is open. The card goes at once instead of waiting for anfrageVorbei(),
// which then finds none and does nothing.
void Dienst::antworten(bool ja) {
  if (anfrage_) {
    anfrage_.reset();
    anfrageNummer_ = 0;
    melden(Feld::anfrage);
  }
  if (annahme_) annahme_->antworten(ja);
}

void Dienst::antworten(bool ja, std::uint64_t nummer) {
  // The card is removed only if it belongs to this question, but the answer is passed on in either
  // case; its number tells the acceptance which question is meant.
  if (anfrage_ && anfrageNummer_ == nummer) {
    anfrage_.reset();
    anfrageNummer_ = 0;
    melden(Feld::anfrage);
  }
  if (annahme_) annahme_->antworten(ja, nummer);
}

void Dienst::chatSenden(const std::string& text) {
  // Text of white space alone is dropped, and so is any text while no session runs. The helper is
  // sent the whole trimmed text; only the copy in the window's list is cut to maxChatZeile.
  const auto t = getrimmt(text, " \t\r\n\v\f");
  if (t.empty() || !annahme_) return;
  auto s = annahme_->sitzung();
  if (!s) return;
  // A connection already closing still shows the line.
  s->verbindung()->senden(Art::chat, datenAus(t));
  chatAnhaengen(false, t);
}

namespace {
// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string utf8Gekuerzt(std::string text, std::size_t n) {
  // The next line may read text[n] because the text is longer than n here. It steps back while
  // that byte is a UTF-8 continuation byte: for "aé" (61 C3 A9) and n = 2 the byte A9 moves n to
  // 1, C3 stops it, and "a" remains.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}
}  // namespace

void Dienst::chatAnhaengen(bool vonHelfer, std::string text) {
  text = utf8Gekuerzt(std::move(text), maxChatZeile);
  // Counted after the cut, so that the sum equals the bytes really stored and the subtraction
  // below comes out even.
  chatBytes_ += text.size();
  chat_.push_back(ChatZeile{neueUuid(), vonHelfer, std::move(text), std::chrono::system_clock::now()});
  // The window shows recent lines; a flooding helper must not grow memory for ever.
  std::size_t weg = 0;
  // The oldest lines go until both limits hold, but the newest one always stays, even if it alone
  // exceeds the byte limit. The loop only counts; the single erase afterwards moves the remaining
  // lines once.
  while (chat_.size() - weg > 1 && (chat_.size() - weg > maxChatZeilen || chatBytes_ > maxChatBytes)) {
    chatBytes_ -= chat_[weg].text.size();
    ++weg;
  }
  chat_.erase(chat_.begin(), chat_.begin() + static_cast<std::ptrdiff_t>(weg));
  melden(Feld::chat);
}

bool Dienst::dateiSenden(const std::string& pfad) {
  auto s = annahme_ ? annahme_->sitzung() : nullptr;
  if (!s) return false;
  s->dateiSenden(pfad);
  // Says only that a session took the path, not that the file was sent; how the transfer goes
  // arrives through uebertragung() and fortschritt().
  return true;
}

void Dienst::uebertragungAbbrechen(const std::string& id) {
  // The id carries direction and number: "ein-12" cancels incoming transfer 12, "aus-12" outgoing
  // transfer 12. Any other form is ignored.
  const bool ein = id.rfind("ein-", 0) == 0;
  if (!ein && id.rfind("aus-", 0) != 0) return;
  std::int64_t nr = 0;
  const std::string zahl = id.substr(4);
  // Digits only and at most twelve of them, so stoll can neither throw nor overflow: the largest
  // value is 999999999999.
  if (zahl.empty() || zahl.size() > 12 || zahl.find_first_not_of("0123456789") != std::string::npos) return;
  nr = std::stoll(zahl);
  if (auto s = annahme_ ? annahme_->sitzung() : nullptr) s->dateiAbbrechen(nr, ein);
}

void Dienst::uebertragung(Uebertragung u) {
  schleife_.postenFuer(weak_from_this(), [u = std::move(u)](Dienst& d) mutable {
    auto& liste = d.uebertragungen_;
    // Tidies up only when a new entry arrives at seven or more, and running transfers always stay.
    // With seven entries of which two are running, two remain and the new one makes three.
    if (liste.size() > 6) std::erase_if(liste, [](const Uebertragung& e) { return e.zustand != "laeuft"; });
    liste.push_back(std::move(u));
    d.melden(Feld::uebertragungen);
  });
}

void Dienst::fortschritt(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) {
  schleife_.postenFuer(weak_from_this(), [id, fertig, zustand = std::move(zustand)](Dienst& d) mutable {
    // Ids repeat across sessions: the newest entry is the running one.
    auto it = std::find_if(d.uebertragungen_.rbegin(), d.uebertragungen_.rend(),
                           [&](const Uebertragung& e) { return e.id == id; });
    if (it == d.uebertragungen_.rend()) return;
    // Progress that arrives late never undoes the end.
    if (it->zustand != "laeuft") return;
    // A negative count means "unchanged", so a caller can report a new state without knowing the
    // progress.
    if (fertig >= 0) it->fertig = fertig;
    if (zustand) it->zustand = std::move(*zustand);
    d.melden(Feld::uebertragungen);
  });
}

bool Dienst::mikroSetzen(bool an, std::function<void(bool)> fertig) {
  auto sitzung = annahme_ ? annahme_->sitzung() : nullptr;
  if (!sitzung) return false;
  // The number marks the newest order. An older one that finishes later sees a different number
  // and leaves the newer wish alone.
  const auto nummer = ++mikroAuftraege_;
  mikroWunsch_ = an;
  // Weakly, also in a waiting switch that a newer one replaces on the main
  // loop: the session is never released there.
  std::weak_ptr<Sitzung> welche = sitzung;
  sitzung.reset();
  // The switching runs away from the loop, since the session may take its time over it; the result
  // is posted back. The loop is captured on its own, so the job can post without holding the
  // service.
  const bool angenommen = mikroschalter_.auftragen(
      [welche, an, nummer, schwach = weak_from_this(), &schleife = schleife_, fertig = std::move(fertig)] {
        // If the session is gone by now, switching off counts as reached and switching on as
        // failed.
        bool erreicht = !an;
        if (auto s = welche.lock()) erreicht = s->mikro(an);
        schleife.postenFuer(schwach, [welche, an, erreicht, nummer, fertig](Dienst& d) {
          if (nummer == d.mikroAuftraege_) d.mikroWunsch_.reset();
          // After its session the switch means nothing: the end has reset the state.
          const auto jetzt = d.annahme_ ? d.annahme_->sitzung() : nullptr;
          // Two pointers share an owner if neither comes before the other. This also works when
          // the old session is already destroyed, where comparing addresses could mistake a new
          // session at the same place for it. After a change of session fertig is not called.
          if (!jetzt || welche.owner_before(jetzt) || jetzt.owner_before(welche)) return;
          // The microphone shows as on only after a successful switch-on; fertig still learns
          // whether the order itself succeeded.
          d.mikroAn_ = an && erreicht;
          d.melden(Feld::mikroAn);
          if (fertig) fertig(erreicht);
        });
      });
  if (!angenommen) {
    mikroWunsch_.reset();
    Protokoll::schreiben("Fehler: Mikrofon kann nicht geschaltet werden (kein Faden)");
    return false;
  }
  return true;
}

void Dienst::mikroUmschalten() {
  // Goes by the pending wish before the shown state: from off, two quick presses ask for on and
  // then off, although mikroAn_ has not changed in between.
  mikroSetzen(!mikroWunsch_.value_or(mikroAn_));
}

void Dienst::setzeFensterhaken(Fensterhaken haken) {
  fensterhaken_ = std::move(haken);
}

void Dienst::serverZustand(ServerZustand z) {
  switch (z) {
    case ServerZustand::verbunden:
    case ServerZustand::getrennt: {
      const bool an = z == ServerZustand::verbunden;
      Protokoll::schreiben(an ? "VOK-Server: angemeldet" : "VOK-Server: getrennt");
      // The relay reports from its own threads, so the published field is changed on the loop.
      schleife_.postenFuer(weak_from_this(), [an](Dienst& d) {
        d.server_ = an ? "verbunden" : "getrennt";
        d.melden(Feld::server);
      });
      break;
    }
    case ServerZustand::idBelegt: {
      // The counter is raised before the id is read again, as Kennung works on the same store. A
      // missing counter counts as 0, so the first collision stores 1.
      speicher_->setzen("idVersuch", speicher_->ganzzahl("idVersuch").value_or(0) + 1);
      auto neu = kennung_->id();
      // The next registration uses it, and the cloud's next report.
      if (fern_) fern_->id(neu);
      if (cloud_) cloud_->angabenSetzen(neu, serverAdresse_);
      schleife_.postenFuer(weak_from_this(), [neu](Dienst& d) {
        d.id_ = neu;
        d.melden(Feld::id);
      });
      break;
    }
  }
}

void Dienst::wachHaltenPruefen() {
  // A session always keeps the computer awake. Without one it takes all three: the setting,
  // allowed access and a fixed password.
  const bool gewollt = sitzungLaeuft() || (wachHalten_ && erlauben_ && !festesPasswort_.empty());
  // Acts only when wish and hold differ, so repeated calls neither stack holds nor fill the log.
  // If no hold is granted, wachGriff_ stays empty and the next check tries again.
  if (gewollt && !wachGriff_) {
    wachGriff_ = plattform_.wachhalten().halten();
    if (wachGriff_) Protokoll::schreiben("Mac bleibt wach (Fernzugriff an)");
  } else if (!gewollt && wachGriff_) {
    wachGriff_.reset();
    Protokoll::schreiben("Mac darf wieder schlafen");
  }
}

std::optional<std::string> Dienst::festesPasswortSetzen(const std::string& text) {
  auto fehler = fest_.setzen(text);
  // Publishes what the keyring object now holds instead of the typed text, since the two may
  // differ after normalising.
  if (!fehler) setzeFestesPasswort(fest_.aktuell());
  return fehler;
}

bool Dienst::festesPasswortEntfernen() {
  if (!fest_.entfernen()) return false;
  setzeFestesPasswort("");
  return true;
}

int Dienst::beobachten(Beobachter b) {
  // Numbers only count up and are not reused, so a late abmelden() cannot hit another observer.
  beobachter_.emplace_back(++letzterBeobachter_, std::move(b));
  return letzterBeobachter_;
}

void Dienst::abmelden(int nummer) {
  std::erase_if(beobachter_, [nummer](const auto& b) { return b.first == nummer; });
}

void Dienst::melden(Feld f) {
  // Calls the observers one after the other in the caller's thread. An observer must not add or
  // remove observers from within its call, as that would change the list being walked.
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
  // Stored as well as passed to the relay, so the switch holds across restarts; the keep-awake
  // check comes last because it reads the new erlauben_.
  speicher_->setzen("erlauben", an);
  if (fern_) fern_->aktiv(an);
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
  // Only publishes the value. Writing to the keyring is done by the callers beforehand, so a
  // failed write never shows here as a new password.
  festesPasswort_ = std::move(p);
  melden(Feld::festesPasswort);
  // Queued even on the main loop, so the check runs after this update.
  schleife_.postenFuer(weak_from_this(), [](Dienst& d) { d.wachHaltenPruefen(); });
}

void Dienst::chatEmpfangen(std::string text) {
  schleife_.postenFuer(weak_from_this(), [text = std::move(text)](Dienst& d) mutable {
    d.chatAnhaengen(true, std::move(text));
  });
}

void Dienst::helferSpricht(bool an) {
  schleife_.postenFuer(weak_from_this(), [an](Dienst& d) {
    d.helferSpricht_ = an;
    d.melden(Feld::helferSpricht);
  });
}

// Both belong to the windowed front end; without its hooks there is nothing
// to show or raise.
void Dienst::schwarzbildErkannt() {
  schleife_.postenFuer(weak_from_this(), [](Dienst& d) {
    if (d.fensterhaken_.schwarzbild) d.fensterhaken_.schwarzbild();
  });
}

void Dienst::fensterBefehl(std::string befehl) {
  schleife_.postenFuer(weak_from_this(), [befehl = std::move(befehl)](Dienst& d) {
    if (d.fensterhaken_.befehl) d.fensterhaken_.befehl(befehl);
  });
}

void Dienst::freigabenPruefen() {
  const bool frei = plattform_.bildschirmFrei();
  const bool steuerung = plattform_.steuerungFrei();
  // Has to run before bildschirmFrei_ is updated, as the change from refused to granted is visible
  // only by the old value. Once the field is set, the next poll does not report it again.
  if (frei && !bildschirmFrei_) freigabeErkannt();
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

// --- permissions and restart ---

void Dienst::hinweisZeigen(HinweisDaten h) {
  if (fensterhaken_.hinweis) fensterhaken_.hinweis(std::move(h));
}

void Dienst::freigabeAnfragen(FreigabeArt art) {
  // The answer may come at once or, where the desktop asks the user, from
  // another thread much later; it is handled on the main loop either way.
  plattform_.freigabeAnfragen(art, [schwach = weak_from_this(), art](Freigabelage lage) {
    // The weak pointer is locked first because the answer may arrive after the service has ended
    // and the loop is reached through it.
    if (auto d = schwach.lock())
      d->schleife_.postenFuer(
          schwach, [art, lage = std::move(lage)](Dienst& dienst) { dienst.freigabeBeantwortet(art, lage); });
  });
}

void Dienst::freigabeBeantwortet(FreigabeArt art, const Freigabelage& lage) {
  if (lage.frei) {
    // A grant takes the same path as the one-second poll, so whichever comes first reports it and
    // the other finds nothing new.
    freigabenPruefen();
    return;
  }
  Protokoll::schreiben(Freigabetexte::protokoll(art, lage.grund));
  hinweisZeigen(Freigabetexte::abgelehnt(art, lage.grund));
}

void Dienst::bildschirmFreigeben() {
  if (plattform_.bildschirmFrei()) {
    if (!bildschirmFrei_) {
      bildschirmFrei_ = true;
      melden(Feld::bildschirmFrei);
    }
    if (neustartNoetig_) {
      neustartNoetig_ = false;
      melden(Feld::neustartNoetig);
    }
    return;
  }
  // Read before the mark is set, as it would otherwise always be true. True means an earlier
  // request led to nothing, which is what the stale-entry notice below is about.
  const bool vorher = speicher_->wahrheit("bildschirmAngefragt").value_or(false);
  speicher_->setzen("bildschirmAngefragt", true);
  const bool geoeffnet = plattform_.freigabeSeiteOeffnen(FreigabeArt::bildschirm);
  freigabeAnfragen(FreigabeArt::bildschirm);
  // Only where the platform applies the permission after a restart; freigabenPruefen() takes the
  // flag back once the permission works.
  if (plattform_.freigabewege().neustart && !neustartNoetig_) {
    neustartNoetig_ = true;
    melden(Feld::neustartNoetig);
  }
  Protokoll::schreiben(geoeffnet
                           ? "Bildschirmaufnahme angefragt, Systemeinstellungen › Bildschirmaufnahme geöffnet"
                           : "Bildschirmaufnahme angefragt");
  if (vorher)
    schleife_.nach(std::chrono::milliseconds(1200), [schwach = weak_from_this()] {
      if (auto d = schwach.lock()) d->veraltetHinweisen(true);
    });
}

void Dienst::steuerungFreigeben() {
  if (plattform_.steuerungFrei()) {
    if (!steuerungFrei_) {
      steuerungFrei_ = true;
      melden(Feld::steuerungFrei);
    }
    return;
  }
  plattform_.freigabeSeiteOeffnen(FreigabeArt::steuerung);
  freigabeAnfragen(FreigabeArt::steuerung);
}

void Dienst::einstellungenOeffnen(FreigabeArt art) {
  if (art == FreigabeArt::steuerung) {
    freigabeAnfragen(art);
  } else if (!plattform_.bildschirmFrei()) {
    // The same mark that bildschirmFreigeben() sets, so a request made from here also counts as an
    // earlier one after the next start.
    speicher_->setzen("bildschirmAngefragt", true);
    freigabeAnfragen(art);
    if (plattform_.freigabewege().neustart && !neustartNoetig_) {
      neustartNoetig_ = true;
      melden(Feld::neustartNoetig);
    }
  }
  // A page that cannot be opened (X11 has none) is passed over.
  plattform_.freigabeSeiteOeffnen(art);
}

void Dienst::steuerungZuruecksetzen() {
  const auto status = plattform_.freigabeZuruecksetzen(FreigabeArt::steuerung);
  // No status means the system remembers no entry, so there is nothing to ask for again. Any
  // status, whatever its value, is logged and followed by a new request half a second later.
  if (!status) {
    Protokoll::schreiben(
        "Bedienungshilfen-Eintrag nicht zurückgesetzt: kein gemerkter Eintrag, nichts zu tun");
    return;
  }
  Protokoll::schreiben("Bedienungshilfen-Eintrag zurückgesetzt (Status " + std::to_string(*status) + ")");
  schleife_.nach(std::chrono::milliseconds(500), [schwach = weak_from_this()] {
    if (auto d = schwach.lock()) d->einstellungenOeffnen(FreigabeArt::steuerung);
  });
}

void Dienst::veraltetHinweisen(bool erneut) {
  // Both callers come from a timer, so the permission may have been granted in the meantime.
  if (plattform_.bildschirmFrei()) return;
  // The notice from the start appears at most once per run; one that follows a repeated request by
  // the user appears every time.
  if (!erneut && hinweisVeraltetGezeigt_) return;
  hinweisVeraltetGezeigt_ = true;
  if (!plattform_.freigabewege().eintraege) {
    Protokoll::schreiben(
        "Hinweis: Freigabe Bildschirmaufnahme fehlt, aber es gibt keinen gemerkten Eintrag, der veraltet "
        "sein "
        "könnte (nichts zu tun)");
    return;
  }
  Protokoll::schreiben("Hinweis: Freigabe Bildschirmaufnahme fehlt trotz Eintrag (veralteter Eintrag?)");
  auto h = Freigabetexte::veraltet();
  h.knoepfe.push_back(
      HinweisDatenKnopf{std::string(Sprache::text("Einstellungen öffnen", "Open Settings")),
                        std::string(Sprache::text("Systemeinstellungen › Bildschirmaufnahme öffnen",
                                                  "Open System Settings › Screen Recording")),
                        true, [schwach = weak_from_this()] {
                          // The notice may stay open longer than the service lives, so its button
                          // holds the service weakly and then does nothing.
                          if (auto d = schwach.lock())
                            d->plattform_.freigabeSeiteOeffnen(FreigabeArt::bildschirm);
                        }});
  hinweisZeigen(std::move(h));
}

void Dienst::freigabeErkannt() {
  speicher_->entfernen("bildschirmAngefragt");
  if (!plattform_.freigabewege().neustart) {
    // The grant works in this process; nothing to restart.
    Protokoll::schreiben("Freigabe Bildschirmaufnahme erkannt");
    return;
  }
  Protokoll::schreiben(std::string("Freigabe Bildschirmaufnahme erkannt, ") + Programm::name +
                       " startet neu");
  // A running session is not cut off for this: neither the notice nor the restart timer is set up.
  if (sitzungLaeuft()) return;
  hinweisZeigen(Freigabetexte::erkannt());
  schleife_.nach(std::chrono::milliseconds(2500), [schwach = weak_from_this()] {
    // Asks again, because a helper may have connected during the 2.5 seconds in which the notice
    // can be read.
    if (auto d = schwach.lock(); d && !d->sitzungLaeuft()) d->neuStarten();
  });
}

void Dienst::neuStarten(std::filesystem::path programm) {
  if (programm.empty()) programm = Programmordner::laufendes().programm;
  // While a restart waits for the session to end, further calls are ignored; otherwise each would
  // start its own chain of timers.
  if (neustartLaeuft_) return;
  // The helper of a running session is told (kind 40) before the process
  // goes; the restart waits for that up to two seconds, on the loop.
  if (sitzungLaeuft()) {
    neustartLaeuft_ = true;
    sitzungBeenden();
    neuStartenNachSitzung(std::move(programm), 0);
    return;
  }
  neuStartenJetzt(programm);
}

void Dienst::neuStartenNachSitzung(std::filesystem::path programm, int versuch) {
  // Looks every 100 ms, at most 20 times, which makes the two seconds. After that the restart goes
  // ahead even if the session is still there.
  if (sitzungLaeuft() && versuch < 20) {
    schleife_.nach(std::chrono::milliseconds(100), [schwach = weak_from_this(), programm, versuch] {
      if (auto d = schwach.lock()) d->neuStartenNachSitzung(programm, versuch + 1);
    });
    return;
  }
  // Released before the attempt, so that a new one is possible if this restart fails.
  neustartLaeuft_ = false;
  neuStartenJetzt(programm);
}

void Dienst::neuStartenJetzt(const std::filesystem::path& programm) {
  Protokoll::schreiben(std::string(Programm::name) + " startet neu");
  // Waits for the store before the process is replaced, so that settings changed just before are
  // not lost.
  speicher_->warten();
  if (neustart_) {
    neustart_(programm);
    return;
  }
  // A successful restart does not come back here, so the returned text is the reason for a
  // failure.
  const auto grund = Neustart::ausfuehren(programm);
  Protokoll::schreiben("Fehler: Neustart fehlgeschlagen (" + grund + ")");
}

bool Dienst::autostartSetzen(bool an) {
  auto& a = plattform_.autostart();
  if (auto fehler = a.setzen(an)) Protokoll::schreiben("Autostart: " + *fehler);
  // Returns the state read back from the system, not the wish, so that the switch in the window
  // shows the truth after a failed change too.
  const bool aktiv = a.aktiv();
  Protokoll::schreiben(std::string("Start beim Anmelden: ") + (aktiv ? "an" : "aus"));
  return aktiv;
}

bool Dienst::festesPasswortSetzenStarten(std::string text,
                                         std::function<void(std::optional<std::string>)> fertig) {
  // One change of the password at a time: false means that another is still running and fertig
  // will not be called. True promises an answer through fertig for as long as the service lives,
  // also when the change fails.
  if (festesPasswortAendertSich()) return false;
  festAendern_.warten();
  // Passes the result from the worker thread to the loop. The error is "kurz" for a text that is
  // too short and "schluesselbund" if no thread could be started; no value means success.
  auto nachher = [schwach = weak_from_this(), fertig](std::optional<std::string> fehler) {
    if (auto d = schwach.lock())
      d->schleife_.postenFuer(schwach, [fertig, fehler](Dienst& dienst) {
        if (!fehler) dienst.setzeFestesPasswort(dienst.fest_.aktuell());
        if (fertig) fertig(fehler);
      });
  };
  // Too short needs no keyring and no thread.
  if (!FestesPasswort::normalisiert(text)) {
    nachher("kurz");
    return true;
  }
  // nachher is captured by copy because the branch for a failed start calls it too. The raw this
  // is allowed since anhalten() waits for this thread before the object goes.
  if (!festAendern_.starten("vok.festsetzen", [this, text = std::move(text), nachher](std::stop_token) {
        nachher(fest_.setzen(text));
      }))
    nachher("schluesselbund");
  return true;
}

// Follows the same rules as setting: refused while a change runs, with the result delivered on the
// loop. The published password is emptied only if the keyring entry was really removed.
bool Dienst::festesPasswortEntfernenStarten(std::function<void(bool)> fertig) {
  if (festesPasswortAendertSich()) return false;
  festAendern_.warten();
  auto nachher = [schwach = weak_from_this(), fertig](bool ok) {
    if (auto d = schwach.lock())
      d->schleife_.postenFuer(schwach, [fertig, ok](Dienst& dienst) {
        if (ok) dienst.setzeFestesPasswort("");
        if (fertig) fertig(ok);
      });
  };
  if (!festAendern_.starten("vok.festsetzen",
                            [this, nachher](std::stop_token) { nachher(fest_.entfernen()); }))
    nachher(false);
  return true;
}

}  // namespace vok
