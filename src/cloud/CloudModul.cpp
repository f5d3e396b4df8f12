/*
 * Pairs this computer with a cloud, reports to it, unlinks it and checks identity tokens, either
 * on the caller's thread or on a worker fed by a queue. Requests go through anfrage(), and the
 * stored key is read through schluesselLesen(), which also refreshes the remembered key flag. A
 * change of that flag or of the error text leads to benachrichtigen(), which posts the callback to
 * the loop given to einrichten(). Where locks nest, verknuepfungSperre_ is taken before sperre_.
 */
#include "cloud/CloudModul.h"

#include <algorithm>

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "basis/Json.h"
#include "cloud/CloudAntwort.h"
#include "netz/Base64.h"
#include "netz/Kleinschreibung.h"

#ifndef VOK_VERMITTLUNG_STANDARD
#define VOK_VERMITTLUNG_STANDARD "server.vokwerk.de:47820"
#endif
#ifndef VOK_UPDATE_HOST
#define VOK_UPDATE_HOST "vokwerk.de"
#endif

namespace vok {
namespace {

using namespace std::chrono_literals;

constexpr const char* standardVermittlung = VOK_VERMITTLUNG_STANDARD;
constexpr const char* updateHost = VOK_UPDATE_HOST;
// An answer over this limit fails with "zuGross", which verknuepfen() and melden() turn into
// "server" instead of "nichtErreichbar".
constexpr std::uint64_t antwortHoechstens = 1024 * 1024;
// Per request: nothing may stall longer than 20 s, nothing take longer than 60 s.
constexpr auto stillstandFrist = 20s;
constexpr auto anfrageFrist = 60s;
// Counts waiting jobs only: arbeiten() takes a job out before running it, so 16 can wait while
// another one runs. auftrag() drops what comes beyond that.
constexpr std::size_t auftraegeHoechstens = 16;
// Addresses in log lines are the user's or the cloud's text.
constexpr std::size_t adresseImProtokoll = 200;

std::mutex gemeinsamSperre;
// The mutex guards this pointer, not the module. Callers get their own shared_ptr, so a replaced
// module lives on until its last holder lets go.
std::shared_ptr<CloudModul> gemeinsamesModul;

// Unicode white space and line breaks.
bool leerraum(char32_t z) {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}

// Works on code points, so a space of several bytes such as U+3000 is removed whole. With nothing
// but white space the first loop runs to the end, the second has nothing left to do, and the
// result is "".
std::string getrimmtUnicode(std::string_view text) {
  const auto z = Kleinschreibung::dekodieren(text);
  std::size_t anfang = 0, ende = z.size();
  while (anfang < ende && leerraum(z[anfang])) ++anfang;
  while (ende > anfang && leerraum(z[ende - 1])) --ende;
  std::string aus;
  for (std::size_t i = anfang; i < ende; ++i) Kleinschreibung::kodieren(z[i], aus);
  return aus;
}

bool beginntOhneFall(std::string_view text, std::string_view anfang) {
  if (text.size() < anfang.size()) return false;
  for (std::size_t i = 0; i < anfang.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != anfang[i]) return false;
  return true;
}

// Plain http to anything but this computer: keys and answers would travel
// in the clear, and anyone on the path could vouch for a token.
bool unverschluesselt(const std::string& adresse) {
  const auto z = Web::ziel(adresse);
  return z && z->schema == "http" && !Web::loopback(z->host);
}

std::string imProtokoll(std::string_view adresse) {
  return CloudAntwort::einzeilig(adresse, adresseImProtokoll);
}

bool erfolg(int status) {
  return status >= 200 && status <= 299;
}

// Wall clock, because a token's expiry counts from 1970. Deadlines use the steady Uhr instead,
// which a change of the system time does not move; the two must not be mixed.
std::int64_t systemSekunden() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<CloudModul> CloudModul::erstellen(Umgebung umgebung) {
  auto m = std::make_shared<CloudModul>(std::move(umgebung));
  std::lock_guard lock(gemeinsamSperre);
  gemeinsamesModul = m;
  return m;
}

std::shared_ptr<CloudModul> CloudModul::gemeinsam() {
  std::lock_guard lock(gemeinsamSperre);
  return gemeinsamesModul;
}

std::shared_ptr<CloudModul> CloudModul::starten(Plattform& plattform, std::shared_ptr<Einstellungen> speicher,
                                                std::string id, std::string vermittlung,
                                                Hauptschleife& schleife) {
  auto m = gemeinsam();
  // A module made for another store (an earlier service of this process)
  // would report from that store and that keyring.
  if (!m || m->speicher_ != speicher) {
    // The three empty fields mean no logo, the default file for used tokens and the system clock.
    // The name callback holds the platform by reference, so the platform must outlive this module.
    m = erstellen(Umgebung{std::move(speicher),
                           plattform.schluesselbund(),
                           [&plattform] { return plattform.rechnerName(); },
                           {},
                           {},
                           {}});
  }
  m->einrichten(std::move(id), std::move(vermittlung), schleife);
  return m;
}

CloudModul::CloudModul(Umgebung u)
    : speicher_(std::move(u.speicher)),
      schluesselbund_(u.schluesselbund),
      rechnerName_(std::move(u.rechnerName)),
      logo_(std::move(u.logo)),
      jetzt_(u.jetzt ? std::move(u.jetzt) : std::function<std::int64_t()>(systemSekunden)),
      benutzt_(u.ausweisDatei.empty() ? Protokoll::datei().parent_path() / "benutzte-ausweise"
                                      : std::move(u.ausweisDatei)),
      vermittlung_(standardVermittlung) {
  // libcurl's and OpenSSL's one-time set-up on the creating thread, not on
  // a worker that ends.
  Web::einrichten();
}

// Queued jobs hold a bare `this`, so the worker has to be finished before the members it uses are
// destroyed.
CloudModul::~CloudModul() {
  arbeiter_.anhalten();
  arbeiter_.warten();
}

std::string CloudModul::adresseNormal(std::string_view adresse) {
  std::string a = getrimmtUnicode(adresse);
  while (!a.empty() && a.back() == '/') a.pop_back();
  if (a.empty()) return "";
  if (beginntOhneFall(a, "http://") || beginntOhneFall(a, "https://")) return a;
  return "https://" + a;
}

void CloudModul::angabenSetzen(std::string id, std::string vermittlung) {
  std::lock_guard lock(sperre_);
  vokId_ = std::move(id);
  vermittlung_ = vermittlung.empty() ? std::string(standardVermittlung) : std::move(vermittlung);
}

// The values and the loop are set before the first report is queued, so that report already
// describes the right device. An earlier timer is swapped out under the lock and stopped outside
// it, so a second call does not leave two timers running; 0 stands for no timer.
void CloudModul::einrichten(std::string id, std::string vermittlung, Hauptschleife& schleife) {
  angabenSetzen(std::move(id), std::move(vermittlung));
  int alt = 0;
  {
    std::lock_guard lock(sperre_);
    schleife_ = &schleife;
    alt = std::exchange(taktUhr_, 0);
  }
  if (alt != 0) schleife.anhalten(alt);
  meldenStarten();
  // Held weakly, so the repeating timer does not keep the module alive and a tick after its end
  // does nothing.
  std::weak_ptr<CloudModul> schwach = weak_from_this();
  const int uhr = schleife.wiederholen(meldeTakt, [schwach] {
    if (auto m = schwach.lock()) m->meldenStarten();
  });
  std::lock_guard lock(sperre_);
  taktUhr_ = uhr;
}

void CloudModul::anhalten() {
  // A job that ends meanwhile still posts to the loop, which runs or drops it.
  arbeiter_.anhalten();
  arbeiter_.warten();
  Hauptschleife* schleife = nullptr;
  int uhr = 0;
  {
    std::lock_guard lock(sperre_);
    // Cleared only after the worker has been joined, since a job that is ending still reads it.
    // From here on benachrichtigen() finds no loop and returns without posting.
    schleife = std::exchange(schleife_, nullptr);
    uhr = std::exchange(taktUhr_, 0);
  }
  if (schleife != nullptr && uhr != 0) schleife->anhalten(uhr);
}

// angaben() sends the same text as "kennung" when pairing, and ausweisPruefen() expects it back as
// "modul". Both must be changed together, or tokens are refused.
std::string CloudModul::modulName() const {
  std::lock_guard lock(sperre_);
  return "vok-remote-" + vokId_;
}

json::Objekt CloudModul::angaben(std::optional<std::string_view> code) const {
  std::string vermittlung, id;
  {
    std::lock_guard lock(sperre_);
    vermittlung = vermittlung_;
    id = vokId_;
  }
  std::vector<std::string> teile;
  std::size_t anfang = 0;
  // Splits at each colon and skips empty parts. "host:5000" gives "host" (0 to 4), then "5000" (5
  // to 9); the next start, 10, is past the size 9 and ends the loop. Without a second part the
  // port stays 47820, and a third part is ignored.
  while (anfang <= vermittlung.size()) {
    const auto ende = std::min(vermittlung.find(':', anfang), vermittlung.size());
    if (ende > anfang) teile.push_back(vermittlung.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }
  std::string host, port = "47820";
  // angabenSetzen() has already replaced an empty setting, so this is for text made only of
  // colons, such as ":".
  if (teile.empty()) {
    const std::string s = standardVermittlung;
    host = s.substr(0, s.find(':'));
  } else {
    host = teile[0];
    if (teile.size() >= 2) port = teile[1];
  }
  std::string rechner = rechnerName_ ? rechnerName_() : "";
  if (rechner.empty()) rechner = "Mac";
  std::string logo;
  if (logo_) {
    const std::string png = logo_();
    if (!png.empty())
      logo = "data:image/png;base64," + Base64::kodieren(std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  }
  json::Objekt a = {
      {"version", Programm::version},
      {"name", {{"de", "VOK Remote " + rechner}, {"en", "VOK Remote " + rechner}}},
      {"logo", logo},
      {"url", "https://" + host + ":" + port + "/cloud/" + id},
      {"symbol", "bildschirm"},
  };
  // Only pairing introduces the module with these fields; a report sends just the description
  // above.
  if (code) {
    a["code"] = std::string(*code);
    a["kennung"] = "vok-remote-" + id;
    a["art"] = "extern";
    a["oeffnen"] = "vok-cloud-anmelden";
    a["menue"] = true;
    a["hilfe"] = std::string("https://") + updateHost + "/";
  }
  return a;
}

Ergebnis<Web::Antwort> CloudModul::anfrage(const std::string& adresse, const char* methode,
                                           const std::optional<json::Objekt>& koerper,
                                           const std::string* schluessel, Uhr::time_point bis,
                                           std::stop_token halt) {
  Web::Anfrage a;
  a.adresse = adresse;
  a.methode = methode;
  a.kopfzeilen.push_back(std::string("User-Agent: ") + Programm::name + " " + Programm::version);
  // Pairing passes no key, because the key only comes with its answer.
  if (schluessel != nullptr) a.kopfzeilen.push_back("X-VOK-Modul-Schluessel: " + *schluessel);
  if (koerper) {
    a.kopfzeilen.emplace_back("Content-Type: application/json");
    a.koerper = json::text(*koerper);
  }
  a.hoechstens = antwortHoechstens;
  a.verbindenFrist = stillstandFrist;
  a.stillstand = stillstandFrist;
  // The earlier limit wins: a token check with 25 s left ends after 25 s, while a caller allowing
  // 90 s is still cut off at 60 s.
  a.bis = std::min(bis, Uhr::now() + anfrageFrist);
  a.halt = std::move(halt);
  return Web::senden(a);
}

// A missing and an empty key are treated alike. Either result is remembered, so a key that has
// disappeared from the keyring also changes what zustand() reports.
std::optional<std::string> CloudModul::schluesselLesen() {
  auto k = schluesselbund_.lesen(schluesselKonto);
  const bool da = k && !k->empty();
  merken(da);
  if (!da) return std::nullopt;
  return k;
}

// The flag starts unset, which differs from both true and false, so the first keyring access
// notifies in either case; later ones do so only on a change. Must be called without sperre_,
// which is not recursive and is taken again in benachrichtigen().
void CloudModul::merken(bool schluesselDa) {
  bool anders = false;
  {
    std::lock_guard lock(sperre_);
    anders = schluesselDa_ != schluesselDa;
    schluesselDa_ = schluesselDa;
  }
  if (anders) benachrichtigen();
}

void CloudModul::fehlerSetzen(std::string fehler) {
  {
    std::lock_guard lock(sperre_);
    letzterFehler_ = std::move(fehler);
  }
  benachrichtigen();
}

// Copies the loop and the callback under the lock and posts after releasing it, because the
// callback leads back into zustand(), which takes sperre_ itself.
void CloudModul::benachrichtigen() {
  Hauptschleife* schleife = nullptr;
  std::function<void()> geaendert;
  {
    std::lock_guard lock(sperre_);
    schleife = schleife_;
    geaendert = geaendert_;
  }
  if (schleife != nullptr && geaendert) schleife->posten(std::move(geaendert));
}

void CloudModul::setzeGeaendert(std::function<void()> geaendert) {
  std::lock_guard lock(sperre_);
  geaendert_ = std::move(geaendert);
}

// Requests prefer the address entered when pairing. "cloudBasis", which the cloud may name itself,
// decides whether a link exists and is what zustand() shows.
std::string CloudModul::anfrageBasis() const {
  auto a = speicher_->text("cloudAdresse").value_or("");
  if (!a.empty()) return a;
  return speicher_->text("cloudBasis").value_or("");
}

std::string CloudModul::letzterFehler() const {
  std::lock_guard lock(sperre_);
  return letzterFehler_;
}

Wert::Woerterbuch CloudModul::zustand() const {
  const std::string basis = speicher_->text("cloudBasis").value_or("");
  std::lock_guard lock(sperre_);
  // Linked needs both halves, a stored base and a remembered key. Before the first keyring access
  // the flag is unset and counts as no key.
  return {{"verknuepft", Wert(!basis.empty() && schluesselDa_.value_or(false))},
          {"basis", Wert(basis)},
          {"fehler", Wert(letzterFehler_)}};
}

bool CloudModul::verknuepftLesen() {
  // Read before the base is looked at, so the remembered flag is refreshed even when no base is
  // stored.
  const bool schluessel = schluesselLesen().has_value();
  return schluessel && !speicher_->text("cloudBasis").value_or("").empty();
}

CloudModul::Kopplung CloudModul::verknuepfen(std::string_view adresse, std::string_view code,
                                             std::stop_token halt) {
  const std::string a = adresseNormal(adresse);
  const std::string c = getrimmtUnicode(code);
  // Counted after trimming and in characters, not bytes: seven letters with spaces around them are
  // still too short, and no request is made.
  if (a.empty() || CloudAntwort::zeichenZahl(c) < 8) return {false, "eingabe"};
  if (unverschluesselt(a)) {
    Protokoll::schreiben("VOK Cloud verknüpfen: " + imProtokoll(a) +
                         " abgelehnt: unverschlüsselt (http), nur https ist erlaubt");
    return {false, "eingabe"};
  }
  auto r = anfrage(a + "/api/kern/verknuepfen", "POST", angaben(c), nullptr, Uhr::now() + anfrageFrist, halt);
  if (!r) {
    if (r.grund() == "zuGross") return {false, "server"};
    Protokoll::schreiben("VOK Cloud verknüpfen: " + Web::beschreibung(r.grund()));
    return {false, "nichtErreichbar"};
  }
  // Here 401 means that the one-time code was refused. In melden() the same status means that the
  // cloud no longer accepts the stored key.
  if (r->status == 401) return {false, "kopplungscode"};
  if (!erfolg(r->status)) return {false, "server"};
  const auto k = CloudAntwort::kopplung(r->koerper);
  if (!k) return {false, "server"};
  {
    std::lock_guard lock(verknuepfungSperre_);
    // The key goes first: if the keyring refuses it, the settings have not been touched yet.
    if (!schluesselbund_.schreiben(schluesselKonto, k->schluessel)) return {false, "server"};
    // A base the cloud names but that normalises to nothing would leave a
    // stored key with no link; the typed address stands in for it.
    std::string basis = adresseNormal(k->basis.value_or(a));
    if (basis.empty()) basis = a;
    speicher_->setzen("cloudBasis", basis);
    speicher_->setzen("cloudAdresse", a);
    // Written even when the cloud names no instance, so that one from an earlier pairing does not
    // remain. With "" the token check skips the instance comparison.
    speicher_->setzen("cloudInstanz", k->instanz.value_or(""));
    std::lock_guard zustandLock(sperre_);
    schluesselDa_ = true;
  }
  Protokoll::schreiben("VOK Cloud verknüpft: " + imProtokoll(a) + " als " + modulName());
  // Pairing leaves letzterFehler_ alone; this report sets or clears it. It is queued after the
  // locks are released and, when pairing runs on the worker, starts once the current job is done.
  meldenStarten();
  benachrichtigen();
  return {true, ""};
}

void CloudModul::melden(std::stop_token halt) {
  const std::string basis = anfrageBasis();
  const auto schluessel = schluesselLesen();
  if (!schluessel || speicher_->text("cloudBasis").value_or("").empty()) return;
  if (unverschluesselt(basis)) {
    Protokoll::schreiben("VOK Cloud: keine Meldung an " + imProtokoll(basis) +
                         ": unverschlüsselt (http), nur https ist erlaubt");
    fehlerSetzen("nichtErreichbar");
    return;
  }
  auto r = anfrage(basis + "/api/kern/melden", "POST", angaben(std::nullopt), &*schluessel,
                   Uhr::now() + anfrageFrist, halt);
  if (!r) {
    // A cancelled request says nothing about the cloud, so the previous error text stays.
    if (r.grund() == "abgebrochen") return;
    fehlerSetzen(r.grund() == "zuGross" ? "server" : "nichtErreichbar");
    return;
  }
  if (r->status == 401) {
    loeschenFalls(*schluessel);
    return;
  }
  // Success writes "", which clears an earlier error. Any other status that gets here, such as 302
  // or 500, becomes "server".
  fehlerSetzen(erfolg(r->status) ? "" : "server");
}

bool CloudModul::loeschenFalls(const std::string& schluessel) {
  // Held from the comparison to the removal, so verknuepfen() cannot store a new key in between.
  // If a report went out with key A and B has been stored since, a 401 for A finds B here and
  // removes nothing.
  std::lock_guard lock(verknuepfungSperre_);
  const auto jetzt = schluesselbund_.lesen(schluesselKonto);
  if (!jetzt || *jetzt != schluessel) return false;
  Protokoll::schreiben("VOK Cloud: Verknüpfung wurde in der Cloud gelöst");
  loeschenGesperrt();
  return true;
}

void CloudModul::loeschen() {
  std::lock_guard lock(verknuepfungSperre_);
  loeschenGesperrt();
}

// The caller must hold verknuepfungSperre_. It is not recursive, so loeschenFalls(), which already
// holds it, calls this function and not loeschen().
void CloudModul::loeschenGesperrt() {
  speicher_->entfernen("cloudBasis");
  speicher_->entfernen("cloudAdresse");
  speicher_->entfernen("cloudInstanz");
  schluesselbund_.schreiben(schluesselKonto, std::nullopt);
  {
    std::lock_guard lock(sperre_);
    schluesselDa_ = false;
    letzterFehler_.clear();
  }
  benachrichtigen();
}

void CloudModul::trennen(std::stop_token halt) {
  // Address and key are read up front because the request needs them and loeschen() wipes both at
  // the end.
  const std::string basis = anfrageBasis();
  const auto schluessel = schluesselLesen();
  if (schluessel && !speicher_->text("cloudBasis").value_or("").empty()) {
    if (unverschluesselt(basis)) {
      Protokoll::schreiben("VOK Cloud trennen: " + imProtokoll(basis) +
                           " nicht benachrichtigt: unverschlüsselt (http)");
    } else {
      // The cloud's answer does not matter: the link goes locally in any case.
      [[maybe_unused]] auto r = anfrage(basis + "/api/kern/verknuepfen", "DELETE", std::nullopt, &*schluessel,
                                        Uhr::now() + anfrageFrist, halt);
    }
  }
  loeschen();
}

AusweisAntwort CloudModul::ausweisPruefen(const std::string& token, Uhr::time_point bis) {
  const AusweisAntwort cloudFehler{false, "", "cloudFehler"};
  const std::string basis = anfrageBasis();
  const auto schluessel = schluesselLesen();
  if (!schluessel || speicher_->text("cloudBasis").value_or("").empty()) return {false, "", "cloud"};
  // Checked after the keyring read, which can block and use up the time by itself.
  if (Uhr::now() > bis) return cloudFehler;
  if (CloudAntwort::zeichenZahl(token) > ausweisHoechstens) return {false, "", "ausweis"};
  // Comes after the checks above, so a missing link or a passed deadline does not reserve the
  // token, and before the request, so a token turned down here costs none.
  if (!benutzt_.reservieren(token, jetzt_())) return {false, "", "ausweis"};
  BenutzteAusweise::Reservierung reservierung(benutzt_, token);

  if (unverschluesselt(basis)) {
    Protokoll::schreiben("VOK Cloud: Ausweis nicht geprüft, " + imProtokoll(basis) +
                         " ist unverschlüsselt (http), nur https ist erlaubt");
    return cloudFehler;
  }
  // No stop token is passed, so this request ends early only through `bis` or the limits in
  // anfrage().
  auto r = anfrage(basis + "/api/kern/ausweis", "POST", json::Objekt{{"ausweis", token}}, &*schluessel, bis);
  // Whatever comes after the wait is not taken.
  if (!r || Uhr::now() > bis) return cloudFehler;
  // 401 has two meanings here. If the answer names the module, the link is gone and is removed
  // locally; otherwise only this token was refused and the link stays.
  if (r->status == 401) {
    if (!CloudAntwort::modulUnbekannt(r->koerper)) return {false, "", "ausweis"};
    loeschenFalls(*schluessel);
    return {false, "", "cloud"};
  }
  if (!erfolg(r->status)) return cloudFehler;
  // The clock is read again because the request may have taken many seconds, and the expiry is
  // compared with the time of the answer.
  const auto a =
      CloudAntwort::ausweis(r->koerper, modulName(), speicher_->text("cloudInstanz").value_or(""), jetzt_());
  if (!a.code.empty()) return {false, "", a.code};
  // Reached only by an accepted token. One that expires at 1000 stays refused until 1060, well
  // past the last second, 1000, at which the expiry check would still accept it.
  reservierung.bestaetigen(CloudAntwort::gesperrtBis(a.exp));
  Protokoll::schreiben("VOK Cloud: Ausweis von " + a.name + " angenommen");
  return {true, a.name, ""};
}

AusweisAntwort CloudModul::ausweisPruefenWartend(const std::string& token) {
  return ausweisPruefen(token, Uhr::now() + ausweisWarten);
}

std::function<AusweisAntwort(const std::string&)> CloudModul::ausweisPruefer() {
  return [m = shared_from_this()](const std::string& token) { return m->ausweisPruefenWartend(token); };
}

void CloudModul::auftrag(Auftrag a, bool melden) {
  std::lock_guard lock(auftragSperre_);
  // One waiting report is enough, since it reads address, key and description only when it runs.
  if (melden && meldenWartet_) return;
  if (auftraege_.size() >= auftraegeHoechstens) return;
  if (!arbeitet_) {
    // The worker ended (it does once its queue is empty) and needs no lock
    // any more: joining it is immediate.
    arbeiter_.warten();
    if (!arbeiter_.starten("vok.cloud", [this](std::stop_token h) { arbeiten(h); })) {
      // No thread left: this job is dropped; the next one tries again.
      return;
    }
    arbeitet_ = true;
  }
  if (melden) meldenWartet_ = true;
  // The lock has been held since before the worker was started, so the worker cannot look at the
  // queue until the job is in it. Otherwise it could find the queue empty and end at once.
  auftraege_.emplace_back(std::move(a), melden);
  auftragSignal_.notify_all();
}

void CloudModul::arbeiten(std::stop_token halt) {
  std::unique_lock lock(auftragSperre_);
  // Runs while there is work: a day between reports needs no idle thread.
  while (!halt.stop_requested() && !auftraege_.empty()) {
    auto [a, melden] = std::move(auftraege_.front());
    auftraege_.pop_front();
    // Cleared before the report runs, so one requested during the run is queued again and picks up
    // values set meanwhile.
    if (melden) meldenWartet_ = false;
    // Set under the same lock as the removal, so abarbeiten() does not see an empty queue and an
    // idle worker while this job is about to start.
    beschaeftigt_ = true;
    lock.unlock();
    // Runs without the lock, because a job may queue another: verknuepfen() calls meldenStarten(),
    // which takes auftragSperre_.
    a(halt);
    lock.lock();
    beschaeftigt_ = false;
    auftragSignal_.notify_all();
  }
  // Something is left here only after a stop request; those jobs are dropped without being run.
  auftraege_.clear();
  meldenWartet_ = false;
  // Cleared under the lock that also covered the last look at the queue. auftrag() therefore meets
  // either a worker that will still take its job or one it has to start anew.
  arbeitet_ = false;
  auftragSignal_.notify_all();
}

// A report queued by a pairing job is waited for as well, since it enters the queue before
// beschaeftigt_ is cleared.
bool CloudModul::abarbeiten(std::chrono::milliseconds frist) {
  std::unique_lock lock(auftragSperre_);
  return auftragSignal_.wait_for(lock, frist, [this] { return auftraege_.empty() && !beschaeftigt_; });
}

void CloudModul::meldenStarten() {
  auftrag([this](std::stop_token halt) { melden(halt); }, true);
}

void CloudModul::verknuepfenStarten(std::string adresse, std::string code,
                                    std::function<void(Kopplung)> fertig) {
  auftrag([this, adresse = std::move(adresse), code = std::move(code),
           fertig = std::move(fertig)](std::stop_token halt) {
    auto r = verknuepfen(adresse, code, halt);
    if (!fertig) return;
    Hauptschleife* schleife = nullptr;
    {
      // Read when the job is done and not when it was queued, since einrichten() may have set the
      // loop meanwhile. Without a loop `fertig` runs directly on the worker.
      std::lock_guard lock(sperre_);
      schleife = schleife_;
    }
    if (schleife != nullptr) {
      schleife->posten([fertig, r] { fertig(r); });
    } else {
      fertig(r);
    }
  });
}

// `fertig` runs after the local link is removed and does not tell whether the cloud could be
// reached. It takes the same way back as in verknuepfenStarten().
void CloudModul::trennenStarten(std::function<void()> fertig) {
  auftrag([this, fertig = std::move(fertig)](std::stop_token halt) {
    trennen(halt);
    if (!fertig) return;
    Hauptschleife* schleife = nullptr;
    {
      std::lock_guard lock(sperre_);
      schleife = schleife_;
    }
    if (schleife != nullptr) {
      schleife->posten(fertig);
    } else {
      fertig();
    }
  });
}

}  // namespace vok
