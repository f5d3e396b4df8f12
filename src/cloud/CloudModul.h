#pragma once
// The link to a VOK Cloud: pairing with a one-time code, the report at start
// and once a day, unlinking, the identity-token check for the cloud's
// administrators, and the snapshot the settings card shows.
//
// State of the link lives in the settings store ("cloudBasis",
// "cloudAdresse", "cloudInstanz") and in the keyring (account
// "cloudSchluessel", the module key). The module key is read from the
// keyring for each request, sent only in the header "X-VOK-Modul-Schluessel"
// and never logged or shown.
//
// Requests go only to https addresses (plain http to loopback is allowed for
// tests and special setups); redirects are not followed (a 3xx answer is
// "server").
//
// Lifecycle: one instance per process (erstellen / gemeinsam), owned by a
// shared_ptr; the destructor cancels a running request and joins the worker.
// Threads:
// - einrichten(), zustand() and the *Starten() calls on the main loop; they
//   never block and never touch the keyring.
// - verknuepfen(), trennen(), melden() and ausweisPruefen*() block the
//   calling thread (a worker, a connection's thread, a one-shot command).
// - The worker "vok.cloud" runs the report at start, the daily report and
//   the *Starten() jobs one after the other; it ends when nothing is left
//   and starts again with the next job.
// - `geaendert` is called on the main loop, through the loop given to
//   einrichten(); without a loop nobody is told.
// Locks: `sperre_` guards the in-memory fields and is never held across a
// request or a keyring call; `verknuepfungSperre_` serialises changes of the
// stored link (it is held across keyring calls, never across a request).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/Einstellungen.h"
#include "app/Wert.h"
#include "basis/Ergebnis.h"
#include "basis/Faden.h"
#include "basis/Json.h"
#include "cloud/BenutzteAusweise.h"
#include "netz/Handschlag.h"
#include "plattform/Hauptschleife.h"
#include "plattform/Plattform.h"
#include "plattform/Schluesselbund.h"
#include "web/Web.h"

namespace vok {

class CloudModul : public std::enable_shared_from_this<CloudModul> {
 public:
  using Uhr = std::chrono::steady_clock;
  static constexpr const char* schluesselKonto = "cloudSchluessel";
  static constexpr std::chrono::seconds ausweisWarten{25};
  static constexpr std::chrono::hours meldeTakt{24};
  // Tokens longer than this many characters are refused without a request.
  static constexpr std::size_t ausweisHoechstens = 8000;

  struct Umgebung {
    std::shared_ptr<Einstellungen> speicher;
    // Outlives the module.
    Schluesselbund& schluesselbund;
    // The computer's name for the description; "" when the system has none.
    std::function<std::string()> rechnerName;
    // PNG of the application icon, 128 x 128; "" when there is none.
    std::function<std::string()> logo;
    // Used identity tokens; default: next to the session log.
    std::filesystem::path ausweisDatei;
    // Seconds since 1970; default: the system clock.
    std::function<std::int64_t()> jetzt;
  };

  // Makes the process's one instance (replacing a previous one).
  static std::shared_ptr<CloudModul> erstellen(Umgebung umgebung);
  static std::shared_ptr<CloudModul> gemeinsam();
  // The service's start-up in one call (main loop): makes the process's
  // instance on the platform's keyring and computer name unless one exists
  // for the same settings store, then einrichten(). `vermittlung`: the
  // relay address setting ("" = default).
  static std::shared_ptr<CloudModul> starten(Plattform& plattform, std::shared_ptr<Einstellungen> speicher,
                                             std::string id, std::string vermittlung,
                                             Hauptschleife& schleife);

  explicit CloudModul(Umgebung umgebung);
  ~CloudModul();
  CloudModul(const CloudModul&) = delete;
  CloudModul& operator=(const CloudModul&) = delete;

  // Trimmed, trailing slashes removed, "https://" put in front unless the
  // text already starts with http:// or https:// (any case); "" stays "".
  static std::string adresseNormal(std::string_view adresse);

  // Device ID and relay address ("host:port"; "" = the default endpoint)
  // for the description and the module name. Any thread.
  void angabenSetzen(std::string id, std::string vermittlung);
  // Start-up, on the main loop: sets the values, starts one report at once
  // and one every day on `schleife`, which also carries `geaendert` from now on.
  void einrichten(std::string id, std::string vermittlung, Hauptschleife& schleife);
  // The service's end (main loop): stops the daily report, cancels a running
  // job and waits for it, and posts nothing to the loop from then on. A
  // later einrichten() or *Starten() works again.
  void anhalten();

  struct Kopplung {
    bool ok = false;
    // "", "eingabe", "kopplungscode", "server", "nichtErreichbar".
    std::string code;
  };
  // Pairs with the cloud at `adresse` using the one-time code; on success the
  // link is stored and a report is queued. Blocks.
  Kopplung verknuepfen(std::string_view adresse, std::string_view code, std::stop_token halt = {});
  // Tells the cloud (when linked; its answer does not matter) and removes the
  // link locally in any case. Blocks.
  void trennen(std::stop_token halt = {});
  // One report when linked; sets letzterFehler. Blocks.
  void melden(std::stop_token halt = {});
  // Removes the stored link (settings and keyring), clears the error, notifies.
  void loeschen();

  // For the settings card (main loop): the same operations on the worker; the
  // result comes back on the main loop.
  void verknuepfenStarten(std::string adresse, std::string code, std::function<void(Kopplung)> fertig);
  void trennenStarten(std::function<void()> fertig);
  void meldenStarten();

  // Checks an identity token with the cloud: accepted with the display name,
  // or refused with "cloud", "ausweis", "rolle" or "cloudFehler". The whole
  // check, keyring read and request included, ends by `bis`; an answer that
  // would come later is never taken or logged. Blocks.
  AusweisAntwort ausweisPruefen(const std::string& token, Uhr::time_point bis);
  // The handshake's check: at most 25 s (HandschlagWerte::ausweisPruefen).
  AusweisAntwort ausweisPruefenWartend(const std::string& token);
  // A callable for HandschlagWerte::ausweisPruefen that keeps the module alive.
  std::function<AusweisAntwort(const std::string&)> ausweisPruefer();

  // Snapshot for the window: "verknuepft" (bool), "basis" (string), "fehler"
  // (string). Never blocks: whether the keyring holds a key is remembered
  // from the last keyring access (false until the first one).
  Wert::Woerterbuch zustand() const;
  // Reads the keyring once to refresh what zustand() reports. Blocks.
  bool verknuepftLesen();
  // Where requests go: cloudAdresse, else cloudBasis, else "".
  std::string anfrageBasis() const;
  std::string letzterFehler() const;

  // Called on the main loop whenever zustand() may have changed.
  void setzeGeaendert(std::function<void()> geaendert);

  // The JSON description sent when pairing (with code) and reporting.
  json::Objekt angaben(std::optional<std::string_view> code) const;
  std::string modulName() const;

  // Waits until the worker has nothing left to do (one-shot commands before
  // they exit); false when `frist` passed first.
  bool abarbeiten(std::chrono::milliseconds frist);

  BenutzteAusweise& benutzt() { return benutzt_; }

 private:
  using Auftrag = std::function<void(std::stop_token)>;

  // One request to the cloud, bounded by `bis`; `schluessel` (when given)
  // goes in the module-key header.
  Ergebnis<Web::Antwort> anfrage(const std::string& adresse, const char* methode,
                                 const std::optional<json::Objekt>& koerper, const std::string* schluessel,
                                 Uhr::time_point bis, std::stop_token halt = {});
  // The module key, or none; remembers whether there is one.
  std::optional<std::string> schluesselLesen();
  void merken(bool schluesselDa);
  // Removes the link only while the keyring still holds `schluessel`: a
  // refusal for an old key must not drop a link made since.
  bool loeschenFalls(const std::string& schluessel);
  void loeschenGesperrt();
  void fehlerSetzen(std::string fehler);
  void benachrichtigen();
  void auftrag(Auftrag a, bool melden = false);
  void arbeiten(std::stop_token halt);

  std::shared_ptr<Einstellungen> speicher_;
  Schluesselbund& schluesselbund_;
  std::function<std::string()> rechnerName_;
  std::function<std::string()> logo_;
  std::function<std::int64_t()> jetzt_;
  BenutzteAusweise benutzt_;

  mutable std::mutex sperre_;
  std::string vokId_;
  std::string vermittlung_;
  std::string letzterFehler_;
  std::optional<bool> schluesselDa_;
  std::function<void()> geaendert_;
  Hauptschleife* schleife_ = nullptr;
  int taktUhr_ = 0;

  std::mutex verknuepfungSperre_;

  std::mutex auftragSperre_;
  std::condition_variable auftragSignal_;
  std::deque<std::pair<Auftrag, bool>> auftraege_;
  bool meldenWartet_ = false;
  bool beschaeftigt_ = false;
  // The worker runs (set when started, cleared by the worker as it ends).
  bool arbeitet_ = false;
  Faden arbeiter_;
};

}  // namespace vok
