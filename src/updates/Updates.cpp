/*
 * Checks the server for a new version, publishes what it says and installs it on request. Checks
 * and installations run on two worker threads, while published fields are written on the main loop
 * through setzen, which then tells the observers. The signed pair is the exception: merken stores
 * it under paarSperre_, and planungMitText copies and verifies it. An installation goes through
 * holen, which downloads and compares the checksum, then ersetzen, which unpacks beside the
 * program folder and swaps, and finally a restart queued on the loop.
 */
#include "updates/Updates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "netz/Krypto.h"
#include "updates/Tausch.h"
#include "web/Web.h"

namespace vok {
namespace {

// Weak, so this reference does not keep the object alive; once the last owner lets go, gemeinsam
// returns null.
std::weak_ptr<Updates>& einziges() {
  static std::weak_ptr<Updates> u;
  return u;
}

std::string textFeld(const nlohmann::json& o, const char* schluessel) {
  auto it = o.find(schluessel);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Uses localtime_r with its own buffer because merken calls this from worker threads. The result
// has 16 characters, such as "05.03.2024 09:07", and fits with its end mark.
std::string jetztFormatiert() {
  const std::time_t t = std::time(nullptr);
  std::tm lokal{};
  localtime_r(&t, &lokal);
  char s[32];
  std::strftime(s, sizeof s, "%d.%m.%Y %H:%M", &lokal);
  return s;
}

// SHA-256 of everything the descriptor holds, read through that descriptor.
std::optional<std::string> sha256(int fd) {
  // The deleter frees the context on each return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> puffer(1 << 16);
  off_t stelle = 0;
  for (;;) {
    // pread takes its own offset, so the sum starts at byte 0 wherever the download left the file
    // position. A file of 150000 bytes can arrive as 65536, 65536 and 18928 bytes; a short read is
    // fine, as stelle advances by what was really read.
    const ssize_t n = ::pread(fd, puffer.data(), puffer.size(), stelle);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), puffer.data(), static_cast<std::size_t>(n));
    stelle += n;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int laenge = 0;
  if (EVP_DigestFinal_ex(ctx.get(), d, &laenge) != 1) return std::nullopt;
  auto hex = Krypto::hex(std::span<const std::uint8_t>(d, laenge));
  // The signed sum was lowered by Angabe::pruefen, so both sides of the comparison in holen have
  // the same case.
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// Translates the reason words of Web::senden and the "umleitungen" of holen. A word not listed
// here ends up as an internal error, so a new reason needs its own line.
std::string grundText(const std::string& grund) {
  const bool de = Sprache::deutsch();
  if (grund == "zeit")
    return de ? "Der Server hat nicht rechtzeitig geantwortet" : "the server did not answer in time";
  if (grund == "nichtErreichbar") return de ? "Keine Verbindung zum Server" : "no connection to the server";
  if (grund == "zertifikat")
    return de ? "Zertifikat des Servers nicht vertrauenswürdig" : "the server's certificate is not trusted";
  if (grund == "tls") return de ? "TLS-Verbindung fehlgeschlagen" : "the TLS connection failed";
  if (grund == "zuGross") return de ? "Datei zu groß" : "the file is too large";
  if (grund == "schreiben")
    return de ? "Datei konnte nicht gespeichert werden" : "the file could not be saved";
  if (grund == "abgebrochen") return de ? "Abgebrochen" : "cancelled";
  if (grund == "verbindung") return de ? "Verbindung unterbrochen" : "the connection broke";
  if (grund == "umleitungen") return de ? "Zu viele Umleitungen" : "too many redirects";
  return de ? "Interner Fehler" : "internal error";
}

}  // namespace

// A later call replaces the object that gemeinsam hands out. Shared ownership is required, because
// the methods make weak pointers to this object for their posted work.
std::shared_ptr<Updates> Updates::erstellen(Umgebung umgebung) {
  std::shared_ptr<Updates> u(new Updates(std::move(umgebung)));
  einziges() = u;
  return u;
}

std::shared_ptr<Updates> Updates::gemeinsam() {
  return einziges().lock();
}

// Without a complete configuration schluessel_ stays null, and no statement can then verify. The
// postponed version is read back from the store, so a reminder put off earlier stays hidden after
// a restart.
Updates::Updates(Umgebung umgebung) : umgebung_(std::move(umgebung)) {
  if (umgebung_.konfig.eingerichtet())
    schluessel_ = VOKServer::oeffentlicherSchluessel(umgebung_.konfig.schluessel);
  if (umgebung_.speicher) spaeter_ = umgebung_.speicher->text("updateAus").value_or("");
}

// The workers hold a plain this pointer, so both must have ended before the members go away. Both
// are told to stop before either is waited for, so the second winds down during the first wait.
Updates::~Updates() {
  pruefFaden_.anhalten();
  installFaden_.anhalten();
  pruefFaden_.warten();
  installFaden_.warten();
}

std::string Updates::text(std::string_view de, std::string_view en) const {
  return std::string(Sprache::text(de, en));
}

// --- main loop ---

void Updates::starten() {
  // The first check runs at once; the timer fires only after a full interval.
  pruefenStarten(false);
  taktSetzen();
}

// Can be called again after the setting changed: the old timer is cancelled first, so two never
// run side by side. A missing or non-numeric "updateTakt" means 60 minutes, zero or less turns the
// periodic check off, and large values are cut to maxTaktMinuten.
void Updates::taktSetzen() {
  if (takt_ != 0) umgebung_.schleife.anhalten(takt_);
  takt_ = 0;
  std::int64_t minuten = 60;
  if (umgebung_.speicher && umgebung_.speicher->wert("updateTakt"))
    minuten = umgebung_.speicher->ganzzahl("updateTakt").value_or(60);
  if (minuten <= 0) return;
  minuten = std::min(minuten, maxTaktMinuten);
  // The timer holds a weak pointer, so it neither keeps the object alive nor calls into a
  // destroyed one.
  std::weak_ptr<Updates> schwach = weak_from_this();
  takt_ = umgebung_.schleife.wiederholen(std::chrono::minutes(minuten), [schwach] {
    if (auto u = schwach.lock()) u->pruefenStarten(false);
  });
}

// fertig is called from the loop and says only that the request is over, not that the check
// succeeded. It is also posted when the check was skipped or the thread did not start, but dropped
// if the object is gone by then.
void Updates::pruefenStarten(bool manuell, std::function<void()> fertig) {
  // One check at a time: a firing while the last one still runs is skipped.
  if (pruefFaden_.laeuft()) {
    if (!pruefFaden_.fertig()) {
      if (fertig) umgebung_.schleife.posten(std::move(fertig));
      return;
    }
    // The last run has ended but its thread is still to be joined before the next start.
    pruefFaden_.warten();
  }
  std::weak_ptr<Updates> schwach = weak_from_this();
  const bool gestartet =
      pruefFaden_.starten("vok.update", [this, schwach, manuell, fertig](std::stop_token halt) {
        const bool ok = pruefen(halt);
        // merken has posted the new field values before this, so neuer sees the fresh version here
        // as long as the loop runs posts in order.
        umgebung_.schleife.posten([schwach, ok, manuell, fertig] {
          auto u = schwach.lock();
          // A manual check brings back a version the user had put off. This already runs on the
          // loop, so setzen calls the lambda at once and the reference to u is still valid.
          if (u && ok && manuell && u->neuer()) u->setzen(Feld::spaeter, [&u] { u->spaeter_.clear(); });
          if (u && fertig) fertig();
        });
      });
  if (!gestartet && fertig) umgebung_.schleife.posten(std::move(fertig));
}

// Remembers the server's version, not a flag: after putting off 2.1, a later 2.2 is announced
// again. server_ is read directly, so call this on the main loop.
void Updates::spaeterSetzen() {
  setzen(Feld::spaeter, [this] { spaeter_ = server_; });
  if (umgebung_.speicher) umgebung_.speicher->setzen("updateAus", server_);
}

// Clears the value in memory only; the stored "updateAus" stays and is loaded again by the next
// constructor.
void Updates::spaeterLeeren() {
  setzen(Feld::spaeter, [this] { spaeter_.clear(); });
}

// Refusals call fertig at once, inside this call, while the outcome of an installation arrives
// later through the loop. None means success, any text is the reason for the user.
void Updates::installierenStarten(std::function<void(std::optional<std::string>)> fertig) {
  if (installFaden_.laeuft()) {
    if (!installFaden_.fertig()) {
      if (fertig) fertig(text("Der Download läuft schon.", "The download is already running."));
      return;
    }
    installFaden_.warten();
  }
  std::weak_ptr<Updates> schwach = weak_from_this();
  if (!installFaden_.starten("vok.einspielen",
                             [this, schwach, fertig](std::stop_token halt) {
                               auto ergebnis = installieren({}, halt);
                               umgebung_.schleife.posten([schwach, fertig, ergebnis] {
                                 // Holding the object is not needed beyond this test: if it is
                                 // gone, nobody is told.
                                 if (schwach.lock() && fertig) fertig(ergebnis);
                               });
                             }) &&
      fertig)
    fertig(text("Das Update ließ sich nicht starten.", "The update could not be started."));
}

// An empty server_ means no check has succeeded yet or the answer named no version, and neither
// counts as newer.
bool Updates::neuer() const {
  return !server_.empty() && VOKServer::neuer(server_, umgebung_.programm.version);
}

bool Updates::anzeigen() const {
  return neuer() && spaeter_ != server_;
}

// English readers get the general note when the server sent no English one.
std::string Updates::hinweisText() const {
  return Sprache::aktuell() == "en" && !hinweisEn_.empty() ? hinweisEn_ : hinweis_;
}

// The first obstacle found is reported, so a package-managed copy is sent to its package manager
// before its folder is looked at. installieren asks this before it touches anything.
std::optional<std::string> Updates::nichtErsetzbar() const {
  if (!umgebung_.konfig.eingerichtet())
    return text("Updates sind in diesem Build nicht eingerichtet.",
                "Updates are not configured in this build.");
  if (umgebung_.programm.paketverwaltet)
    return text(
        "VOK Remote wurde über die Paketverwaltung installiert. Bitte über die Paketverwaltung "
        "aktualisieren (zum Beispiel mit apt).",
        "VOK Remote was installed by the package manager. Please update it through the package "
        "manager (for example with apt).");
  if (umgebung_.programm.ordner.empty())
    return text(
        "Dieses Programm läuft nicht aus einem installierten Programmordner und kann sich nicht selbst "
        "ersetzen.",
        "This program does not run from an installed program folder and cannot replace itself.");
  if (!umgebung_.programm.eigen)
    return Sprache::deutsch()
               ? "Der Ordner " + umgebung_.programm.ordner.string() +
                     " enthält auch andere Programme; VOK Remote ersetzt ihn nicht. Bitte das "
                     "Update von Hand installieren."
               : "The folder " + umgebung_.programm.ordner.string() +
                     " also holds other programs; VOK Remote does not replace it. Please install "
                     "the update by hand.";
  return std::nullopt;
}

// The returned number is what abmelden expects; numbers are not reused.
int Updates::beobachten(Beobachter b) {
  beobachter_.emplace_back(naechsterBeobachter_, std::move(b));
  return naechsterBeobachter_++;
}

void Updates::abmelden(int nummer) {
  std::erase_if(beobachter_, [nummer](const auto& e) { return e.first == nummer; });
}

void Updates::melden(Feld f) {
  // Observers may add or remove observers while being called, which would upset a loop over the
  // live list. One removed during the round is still called in that round.
  const auto kopie = beobachter_;
  for (const auto& [n, b] : kopie) b(f);
}

// Writes a published field on the main loop (at once when called there).
void Updates::setzen(Feld f, std::function<void()> schreiben) {
  if (umgebung_.schleife.aufSchleife()) {
    schreiben();
    melden(f);
    return;
  }
  // schreiben usually captures a plain this, so it may run only after the weak pointer was locked.
  std::weak_ptr<Updates> schwach = weak_from_this();
  umgebung_.schleife.posten([schwach, f, schreiben = std::move(schreiben)] {
    if (auto u = schwach.lock()) {
      schreiben();
      u->melden(f);
    }
  });
}

// --- check ---

bool Updates::pruefen(std::stop_token halt) {
  // Needs only the host, not the key: the version can be shown without a key, but not installed.
  // On any failure the earlier field values stay.
  if (umgebung_.konfig.host.empty()) return false;
  const auto a = VOKServer::anfrage(umgebung_.konfig, versionPfad, {{"produkt", Angabe::produkt}},
                                    std::move(halt), umgebung_.grenzen.anfrage);
  if (a.fehler || a.status != 200 || !a.objekt) return false;
  merken(*a.objekt);
  return true;
}

void Updates::merken(const nlohmann::json& o) {
  const auto version = textFeld(o, "version");
  const auto hinweis = textFeld(o, "versionHinweis");
  // The first of these that is present wins.
  std::string en;
  bool gefunden = false;
  for (const char* k : {"versionHinweis_en", "versionHinweisEn", "hinweis_en"}) {
    if (auto it = o.find(k); it != o.end() && it->is_string()) {
      en = it->get<std::string>();
      // Presence counts, not content: an empty "versionHinweis_en" ends the search, so
      // "versionHinweise" is not consulted and hinweisText falls back to the general note. A value
      // that is not a string is passed over.
      gefunden = true;
      break;
    }
  }
  if (auto h = o.find("versionHinweise"); !gefunden && h != o.end() && h->is_object())
    en = textFeld(*h, "en");
  const auto url = textFeld(o, "downloadUrl");
  const auto nutzlast = textFeld(o, "versionNutzlast");
  const auto signatur = textFeld(o, "versionSignatur");
  const auto zeit = jetztFormatiert();
  setzen(Feld::server, [this, version] { server_ = version; });
  setzen(Feld::hinweis, [this, hinweis] { hinweis_ = hinweis; });
  setzen(Feld::hinweisEn, [this, en] { hinweisEn_ = en; });
  setzen(Feld::geprueft, [this, url, zeit] {
    downloadUrl_ = url;
    geprueft_ = zeit;
  });
  // Both parts are replaced together or not at all, so a payload never meets the signature of
  // another answer. An answer lacking one of them leaves the earlier pair in place.
  if (!nutzlast.empty() && !signatur.empty()) {
    std::lock_guard lock(paarSperre_);
    nutzlast_ = nutzlast;
    signatur_ = signatur;
  }
}

// Drops the failure text, but planungMitText has already published it in fehler_.
std::optional<Angabe::Plan> Updates::planung() {
  auto r = planungMitText();
  if (auto* plan = std::get_if<Angabe::Plan>(&r)) return std::move(*plan);
  return std::nullopt;
}

std::variant<Angabe::Plan, std::string> Updates::planungMitText() {
  std::string nutzlast, signatur;
  {
    // The lock covers just the copy; the signature check runs without holding up merken.
    std::lock_guard lock(paarSperre_);
    nutzlast = nutzlast_;
    signatur = signatur_;
  }
  // Only this copy is verified, and only what it says is used.
  auto r = Angabe::pruefen(nutzlast, signatur, schluessel_.get(), umgebung_.konfig.host);
  if (auto* plan = std::get_if<Angabe::Plan>(&r)) return std::move(*plan);
  // The failure goes out twice, to the caller and to observers of Feld::fehler.
  const auto t = Angabe::text(std::get<Angabe::Fehler>(r), umgebung_.konfig.host);
  setzen(Feld::fehler, [this, t] { fehler_ = t; });
  return t;
}

// --- download and installation ---

std::optional<std::string> Updates::installieren(Melden melden, std::stop_token halt) {
  // Works on the calling thread until the installation is done or has failed.
  if (auto grund = nichtErsetzbar()) return grund;
  // The exchange tests and claims in one step, so of two threads arriving together only one goes
  // on. A failure frees the claim below; a success keeps it.
  if (belegt_.exchange(true)) return text("Der Download läuft schon.", "The download is already running.");
  setzen(Feld::laeuft, [this] {
    laeuft_ = true;
    fehler_.clear();
    fortschritt_ = 0;
  });

  std::optional<std::string> ergebnis;
  // A private folder (0700) that only this user can enter: nobody can swap
  // the image between the checksum and the installation.
  std::filesystem::path ordner;
  {
    auto basis = umgebung_.temp;
    if (basis.empty()) {
      const char* t = std::getenv("TMPDIR");
      // A relative TMPDIR is ignored, as it would depend on the current directory.
      basis = t != nullptr && t[0] == '/' ? t : "/tmp";
    }
    std::string muster = (basis / "vok-remote-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the writable buffer.
    if (::mkdtemp(muster.data()) != nullptr) ordner = muster;
  }
  if (ordner.empty()) {
    ergebnis = (Sprache::deutsch() ? "Der Download ist fehlgeschlagen: " : "The download failed: ") +
               std::string(std::strerror(errno));
  } else {
    auto geholt = holen(ordner, melden, halt);
    if (auto* g = std::get_if<Geprueft>(&geholt)) {
      // The image is still open and its folder still present here; both outcomes then reach the
      // removal below.
      ergebnis = ersetzen(*g);
    } else {
      ergebnis = std::get<std::string>(geholt);
    }
    std::error_code f;
    std::filesystem::remove_all(ordner, f);
  }
  if (ergebnis) Protokoll::schreiben("Update nicht installiert: " + *ergebnis);
  setzen(Feld::laeuft, [this] {
    laeuft_ = false;
    // -1 stands for no download in progress, as opposed to 0 at the start of one.
    fortschritt_ = -1.0;
  });
  if (ergebnis) {
    belegt_ = false;
    return ergebnis;
  }
  // Queued once everything above is cleaned up; nothing else is installed
  // until the new program has taken this process over.
  std::weak_ptr<Updates> schwach = weak_from_this();
  umgebung_.schleife.posten([schwach, programm = umgebung_.programm.programm] {
    if (auto u = schwach.lock(); u && u->umgebung_.neustart) u->umgebung_.neustart(programm);
  });
  return std::nullopt;
}

std::variant<Updates::Geprueft, std::string> Updates::holen(const std::filesystem::path& ordner,
                                                            const Melden& melden, std::stop_token halt) {
  const auto& host = umgebung_.konfig.host;
  const bool de = Sprache::deutsch();
  (void)pruefen(halt);
  std::this_thread::sleep_for(umgebung_.grenzen.pause);
  // The result of the check above is dropped: if that request failed, a signed pair from an
  // earlier check can still yield a plan.
  auto geplant = planungMitText();
  if (auto* grund = std::get_if<std::string>(&geplant))
    return grund->empty() ? text("Keine beglaubigte Version.", "No signed version.") : *grund;
  const auto* plan = &std::get<Angabe::Plan>(geplant);
  // A plan without a version goes on, since ersetzen compares the version found inside the image.
  if (!plan->version.empty() && !VOKServer::neuer(plan->version, version()))
    return de ? "Auf dem Server liegt noch Version " + plan->version +
                    ". Sie ist nicht neuer als diese Version " + version() +
                    ", deshalb wird nichts installiert."
              : "The server still has version " + plan->version + ". It is not newer than this version " +
                    version() + ", so nothing is installed.";

  Geprueft g;
  g.plan = *plan;
  // The version becomes part of a file name here, which is why versionBrauchbar refuses slashes
  // and "..".
  g.datei = ordner / ("vok-remote-macos-client-" + (plan->version.empty() ? "neu" : plan->version) + ".zip");
  // One descriptor serves for writing, summing and unpacking, hence read and write access. O_EXCL
  // insists on a new file, and O_NOFOLLOW refuses a link in its place.
  g.fd = Fd(::open(g.datei.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string fehlgeschlagen = de ? "Der Download ist fehlgeschlagen: " : "The download failed: ";
  if (!g.fd.gueltig()) return fehlgeschlagen + std::strerror(errno);

  // Every hop is checked before it is requested.
  std::string adresse = plan->url;
  Web::Antwort antwort;
  for (int hop = 0;; ++hop) {
    if (!VOKServer::eigeneAdresse(adresse, host))
      return de ? "Die Umleitung führt von " + host + " weg. Abgebrochen."
                : "The redirect leads away from " + host + ". Cancelled.";
    // hop counts redirects already followed: with a limit of 3 there are at most four requests,
    // and a fourth redirect ends here.
    if (hop > umgebung_.grenzen.umleitungen) return fehlgeschlagen + grundText("umleitungen");
    // Empties the file so that nothing a redirect answer may have written counts towards the
    // checksum.
    if (::ftruncate(g.fd.get(), 0) != 0) return fehlgeschlagen + std::strerror(errno);
    Web::Anfrage a;
    a.adresse = adresse;
    a.kopfzeilen = {"User-Agent: VOK Remote macOS Client/" + version() + " (Linux)"};
    a.hoechstens = umgebung_.grenzen.downloadHoechstens;
    a.stillstand = umgebung_.grenzen.stillstand;
    a.ziel = g.fd.get();
    a.halt = halt;
    auto r = Web::senden(a);
    if (!r) return fehlgeschlagen + grundText(r.grund());
    antwort = std::move(*r);
    // A 3xx answer without a target leaves the loop and fails the status test below.
    if (antwort.status >= 300 && antwort.status < 400 && !antwort.ort.empty()) {
      adresse = antwort.ort;
      continue;
    }
    break;
  }
  if (antwort.status != 200)
    return text("Der Server hat die Datei nicht geliefert.", "The server did not deliver the file.");
  const auto laenge = static_cast<std::int64_t>(antwort.laenge);
  // The caller hears about progress once, with the complete length for both numbers.
  if (melden) melden(laenge, laenge);

  auto summe = sha256(g.fd.get());
  // A sum that could not be computed is treated like a wrong one.
  if (!summe || *summe != plan->sha256) {
    ::unlink(g.datei.c_str());
    return text("Die geladene Datei stimmt nicht mit der beglaubigten Prüfsumme überein und wurde gelöscht.",
                "The downloaded file does not match the signed checksum and was deleted.");
  }
  // The open descriptor travels along, so ersetzen reads the file that was just summed without
  // looking its name up again.
  return g;
}

std::optional<std::string> Updates::ersetzen(Geprueft& g) {
  const bool de = Sprache::deutsch();
  const auto& host = umgebung_.konfig.host;
  const auto& laufend = umgebung_.programm;
  const std::string zipKaputt =
      text("Das Update (ZIP) ließ sich nicht öffnen.", "The update (ZIP) could not be opened.");
  // The folder name inside the image does not matter below; the program is found by the kennung in
  // its Info.plist, and the first match wins.
  auto abbild = Abbild::oeffnen(g.fd.get(), umgebung_.grenzen.abbild);
  if (!abbild) {
    Protokoll::schreiben("Fehler: Update-Abbild abgelehnt (" + abbild.grund() + ")");
    return zipKaputt;
  }
  const Abbild::Programm* gefunden = nullptr;
  for (const auto& p : abbild->programme())
    if (p.info.kennung == laufend.kennung) {
      gefunden = &p;
      break;
    }
  // Without a version nothing shows the image is newer.
  if (gefunden == nullptr || !gefunden->info.version)
    return text("Im Update steckt kein passendes Programm.", "The update contains no matching program.");
  const auto& v = *gefunden->info.version;
  // Checked again on the image itself, because the signed plan may have named no version.
  if (!VOKServer::neuer(v, laufend.version))
    return de ? "Auf dem Server liegt noch Version " + v + ". Sie ist nicht neuer als diese Version " +
                    laufend.version + ", deshalb wird nichts installiert."
              : "The server still has version " + v + ". It is not newer than this version " +
                    laufend.version + ", so nothing is installed.";
  // A plan for 2.1 with an image holding 2.2 is refused, although 2.2 would be newer.
  if (!g.plan.version.empty() && v != g.plan.version)
    return de ? "Die Version im Update (" + v + ") ist nicht die beglaubigte Version " + g.plan.version + "."
              : "The version in the update (" + v + ") is not the signed version " + g.plan.version + ".";

  const auto ziel = laufend.ordner;
  // For "/opt/vok" this is "/opt/.vok.neu". A sibling normally lies on the same file system, which
  // a rename needs.
  const auto neben = ziel.parent_path() / ("." + ziel.filename().string() + ".neu");
  std::error_code f;
  // auspacken requires a target that does not exist, so remains of an interrupted run must go
  // first.
  std::filesystem::remove_all(neben, f);
  auto ausgepackt = abbild->auspacken(gefunden->ordner, neben);
  if (!ausgepackt) {
    Protokoll::schreiben("Fehler: Update nicht ausgepackt (" + ausgepackt.grund() + ")");
    // Only the start is compared, since the system's error text follows the word.
    if (ausgepackt.grund().rfind("anlegen", 0) == 0)
      return de ? "Keine Schreibrechte im Programmordner. Bitte das Update von " + host +
                      " von Hand installieren."
                : "No write access to the program folder. Please install the update from " + host +
                      " by hand.";
    return zipKaputt;
  }
  // Until this call the installed folder is untouched, so each earlier return leaves the running
  // program as it was.
  if (auto fehler = Tausch::tauschen(neben, ziel)) {
    std::filesystem::remove_all(neben, f);
    return (de ? "Das Programm ließ sich nicht ersetzen: " : "The program could not be replaced: ") + *fehler;
  }
  // The old folder now sits at the staging name.
  std::filesystem::remove_all(neben, f);
  Protokoll::schreiben("Update installiert: Version " + v + ", Neustart");
  return std::nullopt;
}

}  // namespace vok
