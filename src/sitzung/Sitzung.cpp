/*
 * Runs one helper session from the acceptance message to the teardown. laufen() keeps its caller
 * in the picture sender while a second thread reads messages; SitzungsLeser turns each into one of
 * the small overrides below, which hand it to the part in charge. Both threads share the
 * connection, the settings, the flow control and the signal wecker_, which is raised after changes
 * the sender has to notice. Closing the connection is the common way out, after which laufen()
 * takes the parts down in a fixed order.
 */
#include "sitzung/Sitzung.h"

#include <algorithm>

#include "app/Protokoll.h"
#include "basis/Faden.h"
#include "basis/Json.h"
#include "netz/Handschlag.h"
#include "plattform/Zwischenablage.h"
#include "sitzung/Benutzerordner.h"
#include "sitzung/Groessen.h"
#include "sitzung/SitzungsLeser.h"
#include "sitzung/VideoKodierer.h"

namespace vok {
namespace {

std::string rechnerName(Plattform& p) {
  auto n = p.rechnerName();
  return n.empty() ? "Mac" : n;
}

}  // namespace

// Members are built in the order of the header, so v_ and uhr_ exist before the parts that copy
// them. The send callbacks hold their own reference to the connection and do not depend on the
// session object.
Sitzung::Sitzung(std::shared_ptr<Verbindung> v, std::string anzeige, std::weak_ptr<SitzungsDienst> dienst,
                 Plattform& plattform, Uhr uhr)
    : v_(std::move(v)),
      anzeige_(std::move(anzeige)),
      dienst_(std::move(dienst)),
      plattform_(plattform),
      uhr_(std::move(uhr)),
      fluss_(uhr_),
      keybilder_(uhr_),
      aufnahme_(plattform.bildquelle()),
      eingabe_(plattform.eingabegeraet(), uhr_),
      ablage_(plattform.zwischenablage(),
              [v = v_](Daten text) { return v->senden(Art::ablage, std::move(text)); }),
      ton_(
          plattform.tonanlage(),
          [v = v_](Art art, Daten inhalt) { return v->senden(art, std::move(inhalt)); }, uhr_),
      dateien_(v_, dienst_, benutzerordner::empfangsOrdner(), uhr_),
      ordner_(v_) {}

Sitzung::~Sitzung() = default;

void Sitzung::beenden() {
  // The end message has to go out before the close; the signal then wakes a sender that is
  // waiting.
  v_->senden(Art::ende, {});
  v_->schliessen();
  wecker_->geben();
}

void Sitzung::laufen() {
  auto liste = aufnahme_.bildschirme();
  // Puts the main display first and keeps the others in order, so front() is the main one and "nr"
  // counts from it: with the second of three as main, the order becomes 2, 1, 3.
  std::stable_partition(liste.begin(), liste.end(), [](const Bildschirm& b) { return b.haupt; });
  bildschirme_ = std::move(liste);
  bildschirmZahl_ = static_cast<int>(bildschirme_.size());
  if (bildschirme_.empty()) {
    Protokoll::schreiben("Fehler: kein Bildschirm verfügbar (Bildschirmaufnahme-Freigabe?)");
    // The helper gets a refusal instead of the acceptance, and the new state releases a mikro()
    // call that is already waiting.
    Handschlag::ablehnen(v_, "nein");
    setzeStand(Stand::vorbei);
    return;
  }

  auto monitore = json::Objekt::array();
  for (std::size_t i = 0; i < bildschirme_.size(); ++i) {
    auto [b, h] = groessen::pixel(bildschirme_[i]);
    monitore.push_back({{"nr", i}, {"breite", b}, {"hoehe", h}, {"haupt", bildschirme_[i].haupt}});
  }
  auto [breite, hoehe] = groessen::pixel(bildschirme_.front());
  json::Objekt annahme = {{"ok", true},
                          {"breite", breite},
                          {"hoehe", hoehe},
                          {"rechner", rechnerName(plattform_)},
                          {"benutzer", plattform_.benutzerName()},
                          {"monitore", monitore}};
  v_->senden(Art::antwort, json::daten(annahme));
  // Set only after the acceptance was handed to the connection, because it lets mikro() go on and
  // its messages must not come first.
  setzeStand(Stand::angekuendigt);
  Protokoll::schreiben("Verbunden mit " + anzeige_ + " über " +
                       (v_->ueberServer() ? "VOK-Server (Internet)" : "Heimnetz (LAN)") + ", " +
                       std::to_string(bildschirme_.size()) + " Bildschirm(e)");

  // Input goes to the main display until the sender names the one it streams.
  eingabe_.setzeDisplay(bildschirme_.front());
  sender_ = std::make_unique<BildSender>(BildSender::Teile{*v_, aufnahme_, eingabe_, vorgaben_, fluss_,
                                                           keybilder_, bildschirme_, bildschirmZahl_,
                                                           [d = dienst_] {
                                                             // The service is held weakly: if it is gone, the
                                                             // report is dropped.
                                                             if (auto s = d.lock()) s->schwarzbildErkannt();
                                                           }},
                                         wecker_, fabrik_, uhr_);
  // The connection may report a written picture after the session is gone;
  // the signal it holds outlives the sender.
  v_->setzeBildMelder([w = wecker_] { w->geben(); });
  aufnahme_.setzeMelder([w = wecker_] { w->geben(); });

  // A failure here is only logged; the session goes on without clipboard exchange.
  if (!ablage_.starten())
    Protokoll::schreiben("Fehler: Zwischenablage für diese Sitzung nicht verfügbar (kein Faden)");
  Faden empfang;
  if (!empfang.starten("vok.empfang", [this](std::stop_token) { empfangen(); })) {
    // No thread for the helper's messages: this session cannot run.
    Protokoll::schreiben("Fehler: Sitzung kann nicht starten (kein Faden)");
    // Closing here lets the normal path below do the whole teardown, with no second exit to
    // maintain.
    v_->schliessen();
  }
  eingabe_.beobachten(true);

  sender_->laufen();

  aufnahme_.stoppen();
  // The receive loop ends once the connection is closed; input state is its
  // own until then.
  v_->schliessen();
  // From here no message can reach the parts any more, so they can be cleaned up without new work
  // arriving from the helper.
  empfang.warten();
  // Partial incoming files go, sending threads are joined.
  dateien_.aufraeumen();
  ordner_.beenden();
  v_->setzeBildMelder(nullptr);
  eingabe_.beobachten(false);
  // Releases input only after the join, since a late key or mouse message could otherwise press
  // something again.
  eingabe_.loslassen();
  // Nothing plays any more (the receive thread is gone) and the microphone stops for good.
  setzeStand(Stand::vorbei);
  ton_.ende();
  // The sender holds references to members of this session and goes before them.
  sender_.reset();
  Protokoll::schreiben("Getrennt von " + anzeige_);
}

// Ends at the first empty result from lesen(), which gets 15 seconds per message. The close and
// the signal afterwards make the sender on the other thread notice the end too.
void Sitzung::empfangen() {
  while (auto n = v_->lesen(std::chrono::seconds(15))) verarbeiten(n->art, n->inhalt);
  v_->schliessen();
  wecker_->geben();
}

void Sitzung::verarbeiten(Art art, const Daten& inhalt) {
  SitzungsLeser::lesen(art, inhalt, *this);
}

void Sitzung::bildQuittung() {
  fluss_.quittung();
  wecker_->geben();
}

void Sitzung::keyAnfrage() {
  keybilder_.anfrage();
  wecker_->geben();
}

void Sitzung::maus(int x, int y, int aktion, int delta) {
  eingabe_.maus(x, y, aktion, delta);
}

void Sitzung::taste(int code, bool runter) {
  eingabe_.taste(code, runter);
}

void Sitzung::einstellungen(const HelferEinstellungen& e) {
  // The settings come first because the next two lines read their results back from vorgaben_; the
  // signal follows last, so the sender wakes to the complete set.
  vorgaben_.anwenden(e, bildschirmZahl_);
  fluss_.setzeAn(vorgaben_.bildOk());
  ablage_.setzeAn(vorgaben_.zwischenablage());
  wecker_->geben();
}

void Sitzung::fensterBefehl(std::string befehl) {
  if (auto d = dienst_.lock()) d->fensterBefehl(std::move(befehl));
}

void Sitzung::chat(std::string text) {
  if (auto d = dienst_.lock()) d->chatEmpfangen(std::move(text));
}

void Sitzung::ende() {
  v_->schliessen();
}

void Sitzung::ton(const Daten& stueck) {
  ton_.abspielen(stueck);
}

void Sitzung::setzeStand(Stand s) {
  {
    std::lock_guard lock(standSperre_);
    stand_ = s;
  }
  // Notified after the lock is released, so a woken mikro() does not run straight into it.
  standSignal_.notify_all();
}

bool Sitzung::mikro(bool an) {
  {
    // The window shows the session (and the terminal says "Verbunden") while
    // it is still being set up: a switch made at once waits for it.
    std::unique_lock lock(standSperre_);
    if (an) standSignal_.wait_for(lock, mikroFrist, [this] { return stand_ != Stand::vorher; });
    // Before the acceptance and after the end the microphone is off and
    // nobody is told.
    if (stand_ != Stand::angekuendigt) return !an;
  }
  return ton_.mikro(an);
}

void Sitzung::ordnerAnfrage(std::string pfad) {
  ordner_.anfrage(std::move(pfad));
}

void Sitzung::dateiAnfang(const Daten& json) {
  dateien_.anfang(json);
}

void Sitzung::dateiTeil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge) {
  dateien_.teil(nr, daten, laenge);
}

void Sitzung::dateiEnde(const Daten& json) {
  dateien_.ende(json);
}

void Sitzung::dateiAnfrage(std::string pfad) {
  dateien_.senden(std::move(pfad));
}

void Sitzung::dateiAbbruch(const Daten& json) {
  dateien_.abbruchVomHelfer(json);
}

void Sitzung::helferSpricht(bool an) {
  if (auto d = dienst_.lock()) d->helferSpricht(an);
}

void Sitzung::ablage(std::string text) {
  ablage_.vomHelfer(std::move(text));
}

void Sitzung::ping(const Daten& inhalt) {
  v_->senden(Art::pong, inhalt);
}

}  // namespace vok
