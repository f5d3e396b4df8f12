#pragma once
// The service object: exists once per process, owns the identity, the
// listeners and the running session, and publishes everything the window
// shows.
//
// Thread rules: published fields are read and written on the main loop
// only; other threads hand writes to it with schleife().posten(). The
// observers registered with beobachten() are called on the main loop after
// a published field was set. Change handlers run after the new value is
// stored, also when it is the same value.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ChatZeile.h"
#include "app/Einstellungen.h"
#include "app/FestesPasswort.h"
#include "app/HinweisDaten.h"
#include "app/Kennung.h"
#include "app/Mikroschalter.h"
#include "basis/Faden.h"
#include "netz/Fernzugang.h"
#include "plattform/Hauptschleife.h"
#include "plattform/Plattform.h"
#include "plattform/Wachhalten.h"
#include "sitzung/SitzungsDienst.h"
#include "zugang/AnnahmeDienst.h"

namespace vok {

class Annahme;
class CloudModul;
class Fehlversuche;
class Lauscher;
class Suche;
class Verbindung;

class Dienst : public std::enable_shared_from_this<Dienst>, public SitzungsDienst, private AnnahmeDienst {
 public:
  enum class Feld {
    id,
    passwort,
    server,
    erlauben,
    anfrage,
    sitzungName,
    chat,
    bildschirmFrei,
    steuerungFrei,
    neustartNoetig,
    helferSpricht,
    mikroAn,
    uebertragungen,
    design,
    sprache,
    wachHalten,
    festesPasswort,
  };
  using Beobachter = std::function<void(Feld)>;

  struct Umgebung {
    Hauptschleife& schleife;
    Plattform& plattform;
    std::shared_ptr<Einstellungen> speicher;
    // Opens the legacy settings suite for the one-time migration; none when absent.
    std::function<std::shared_ptr<Einstellungen>()> alteOeffnen;
    // Ports of the home-network listener and the discovery responder; none:
    // VOK_HEIMNETZ_PORT / VOK_SUCHE_PORT, else 47810 / 47811. 0 picks a free port.
    std::optional<std::uint16_t> heimnetzPort;
    std::optional<std::uint16_t> suchePort;
    // How long a consent question waits for an answer (tests shorten it).
    std::chrono::milliseconds fragefrist = std::chrono::seconds(60);
    // starten() reads the fixed password before it returns (runs without
    // windows); a window does not wait for the keyring, it learns the value
    // moments later. Either way it is read again every `festTakt`.
    bool festesPasswortAbwarten = true;
    std::chrono::milliseconds festTakt = std::chrono::seconds(5);
    // Replaces the process by `programm` (neuStarten()); none: exec with the
    // arguments of this run (Neustart). Tests record the call instead.
    std::function<void(const std::filesystem::path& programm)> neustart = {};
  };

  // Relay registration states as the relay reports them.
  using ServerZustand = Fernzugang::Zustand;

  // Runs the initialiser on the main loop's thread (or before the loop runs).
  static std::shared_ptr<Dienst> erstellen(Umgebung umgebung);
  // The one instance of the process, once created; none before.
  static std::shared_ptr<Dienst> gemeinsam();

  // Starts the services; called once.
  void starten();
  // Before starten(): the relay endpoint "host[:port]" (none: VOK_SERVER,
  // else the setting "server", else the build's default; empty: no relay
  // registration) and the registration's timers (tests shorten them).
  void fernzugangVorgeben(std::optional<std::string> server, Fernzugang::Optionen optionen);

  // One-time migration of the legacy settings suite.
  static void alteEinstellungenUebernehmen(
      Einstellungen& standard, const std::function<std::shared_ptr<Einstellungen>()>& alteOeffnen);

  // Returns a number for abmelden().
  int beobachten(Beobachter b);
  void abmelden(int nummer);
  static constexpr std::size_t maxChatZeilen = 1000;
  // The chat's text in bytes: older lines go first; one line longer than
  // `maxChatZeile` is cut there.
  static constexpr std::size_t maxChatBytes = 1 << 20;
  static constexpr std::size_t maxChatZeile = 16 * 1024;

  // Published fields (main loop).
  const std::string& id() const { return id_; }
  const std::string& passwort() const { return passwort_; }
  const std::string& server() const { return server_; }
  bool erlauben() const { return erlauben_; }
  const std::optional<std::string>& anfrage() const { return anfrage_; }
  const std::optional<std::string>& sitzungName() const { return sitzungName_; }
  const std::vector<ChatZeile>& chat() const { return chat_; }
  bool bildschirmFrei() const { return bildschirmFrei_; }
  bool steuerungFrei() const { return steuerungFrei_; }
  bool neustartNoetig() const { return neustartNoetig_; }
  bool helferSpricht() const { return helferSpricht_; }
  bool mikroAn() const { return mikroAn_; }
  const std::vector<Uebertragung>& uebertragungen() const { return uebertragungen_; }
  const std::string& design() const { return design_; }
  const std::string& sprache() const { return sprache_; }
  bool wachHalten() const { return wachHalten_; }
  const std::string& festesPasswort() const { return festesPasswort_; }

  // Setters with their change handlers (main loop).
  void setzePasswort(std::string p);
  void setzeErlauben(bool an);
  void setzeDesign(std::string d);
  void setzeSprache(std::string s);
  void setzeWachHalten(bool an);
  void setzeFestesPasswort(std::string p);

  // A new one-time password, made, stored and published (main loop).
  void passwortErneuern();

  // Chat line from the helper; any thread.
  void chatEmpfangen(std::string text) override;
  void helferSpricht(bool an) override;
  void schwarzbildErkannt() override;
  void fensterBefehl(std::string befehl) override;

  // Accepts one helper connection: handshake, consent, session. Returns when
  // refused or when the session has ended. Connection threads only.
  void bedienen(const std::shared_ptr<Verbindung>& v);
  // The user's answer to the pending connection request (main loop).
  void antworten(bool ja);
  // The same for the question numbered `nummer` (anfrageNummer() when its
  // card was shown): a card that went stale because a newer request took
  // the slot answers nothing.
  void antworten(bool ja, std::uint64_t nummer);
  // Number of the question `anfrage` shows, published with it (main loop);
  // 0 when none.
  std::uint64_t anfrageNummer() const { return anfrageNummer_; }

  // A chat line typed at this computer: trimmed, sent as kind 30 and shown;
  // nothing without a running session or without text (main loop).
  void chatSenden(const std::string& text);

  // A transfer starts (any thread): when the list already holds more than
  // 6 entries, the finished ones go first; then it is appended.
  void uebertragung(Uebertragung u) override;
  // Progress of a listed transfer (any thread): `fertig` -1 leaves the
  // bytes unchanged, no `zustand` leaves the state; unknown ids are ignored.
  // It concerns the newest entry of that id (ids repeat across sessions),
  // and an entry that has reached a final state keeps it.
  void fortschritt(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) override;
  // Sends a host file to the helper of the running session; false without
  // one (main loop).
  bool dateiSenden(const std::string& pfad);
  // The host user's cancel of a listed transfer ("ein-N" or "aus-N"): kind
  // 56 to the helper, and only that direction stops (main loop).
  void uebertragungAbbrechen(const std::string& id);

  // What only a front end with windows does, set before starten() and
  // called on the main loop: the session's window command (kind 23) and
  // the black-picture notice. Without them both do nothing.
  struct Fensterhaken {
    std::function<void(const std::string& befehl)> befehl;
    std::function<void()> schwarzbild;
    // Shows a notice (permissions, restart).
    std::function<void(HinweisDaten)> hinweis;
  };
  void setzeFensterhaken(Fensterhaken haken);
  // Switches the running session's microphone (main loop). The switch runs
  // off the main loop (a start may take seconds); mikroAn follows once it is
  // done, and `fertig` then gets whether the state asked for was reached.
  // A call while an earlier one still waits replaces that one (whose
  // `fertig` is not called); a result that comes after its session has
  // ended is dropped. False without a session.
  bool mikroSetzen(bool an, std::function<void(bool erreicht)> fertig = {});
  // The window's button: the opposite of the state asked for last.
  void mikroUmschalten();

  // Relay status reports; any thread.
  void serverZustand(ServerZustand z);
  // The relay endpoint in use after starten(); empty when none.
  const std::string& serverAdresse() const { return serverAdresse_; }
  // Ends the running session, if any: kind 40, then close. Any thread.
  void sitzungBeenden();
  // Stops serving: declines a pending question, ends the session, closes the
  // listener and its connections and the discovery responder, and waits for
  // their threads. Not on a connection thread. Also done by the destructor.
  void anhalten();
  bool sitzungLaeuft() const;

  // Takes or releases the keep-awake inhibitor to match the situation (main loop).
  void wachHaltenPruefen();
  bool wachAn() const { return wachGriff_ != nullptr; }

  // Unattended access. Setting: spaces and tabs around are removed; fewer
  // than 8 characters give "kurz", a keyring failure "schluesselbund".
  // Both run on the main loop.
  std::optional<std::string> festesPasswortSetzen(const std::string& text);
  // False when the keyring refused: the password stays in force.
  bool festesPasswortEntfernen();

  // Ports actually bound after starten(); 0 when not listening.
  std::uint16_t heimnetzPort() const;
  std::uint16_t suchePort() const;
  Fehlversuche& fehler();

  Kennung& kennung() { return *kennung_; }
  Einstellungen& speicher() { return *speicher_; }
  Hauptschleife& schleife() { return schleife_; }
  Plattform& plattform() { return plattform_; }

  // Runs every published-field poll once (the one-second timer calls it).
  void freigabenPruefen();

  // Permissions and restart (main loop). What a request means comes from
  // the platform (Plattform::freigabewege): on X11 it checks the display
  // again and, when still refused, says why in the log and in a notice;
  // there is no page to open and no entry that could go stale or be reset,
  // which those paths write in the log.
  void bildschirmFreigeben();
  void steuerungFreigeben();
  void einstellungenOeffnen(FreigabeArt art);
  void steuerungZuruecksetzen();
  void veraltetHinweisen(bool erneut);
  bool hinweisVeraltetGezeigt() const { return hinweisVeraltetGezeigt_; }
  // Ends a running session (kind 40, up to two seconds), writes out the
  // settings and the log, then replaces the process by `programm` (empty:
  // the running program) with the arguments of this run. Returns only when
  // that failed, which is logged; the program then keeps running.
  void neuStarten(std::filesystem::path programm = {});

  // The cloud link, set up by starten(); none before.
  const std::shared_ptr<CloudModul>& cloud() const { return cloud_; }

  // Start at login through the platform's autostart: logged as
  // "Start beim Anmelden: an|aus" (and "Autostart: " + the error); returns
  // the state the platform reports afterwards.
  bool autostartSetzen(bool an);

  // The fixed password changed off the main loop: the keyring call runs on
  // "vok.festsetzen" and `fertig` gets the outcome on the main loop (setzen:
  // none, "kurz" or "schluesselbund"; entfernen: whether it was removed).
  // False, and nothing started, while a change is still running.
  bool festesPasswortSetzenStarten(std::string text, std::function<void(std::optional<std::string>)> fertig);
  bool festesPasswortEntfernenStarten(std::function<void(bool)> fertig);
  bool festesPasswortAendertSich() const { return festAendern_.laeuft() && !festAendern_.fertig(); }

  explicit Dienst(Umgebung umgebung);
  ~Dienst() override;
  Dienst(const Dienst&) = delete;
  Dienst& operator=(const Dienst&) = delete;

 private:
  // AnnahmeDienst: called on connection threads.
  std::string aktuelleId() override;
  std::string aktuellesPasswort() override;
  bool zugangErlaubt() override;
  std::string rechnerName() override;
  void anfrageZeigen(std::uint64_t nummer, std::string anzeige) override;
  void anfrageVorbei(std::uint64_t nummer) override;
  void sitzungBegonnen(std::string anzeige) override;
  void sitzungBeendet() override;

  void melden(Feld f);
  void freigabeBeantwortet(FreigabeArt art, const Freigabelage& lage);
  void freigabeAnfragen(FreigabeArt art);
  void freigabeErkannt();
  void hinweisZeigen(HinweisDaten h);
  void neuStartenNachSitzung(std::filesystem::path programm, int versuch);
  void neuStartenJetzt(const std::filesystem::path& programm);
  void cloudEinrichten();
  void chatAnhaengen(bool vonHelfer, std::string text);
  void heimnetz();
  void suche();
  void serverAdresseBestimmen();
  void fernzugang();

  Hauptschleife& schleife_;
  Plattform& plattform_;
  std::shared_ptr<Einstellungen> speicher_;
  std::unique_ptr<Kennung> kennung_;
  std::vector<std::pair<int, Beobachter>> beobachter_;
  int letzterBeobachter_ = 0;
  bool gestartet_ = false;
  std::optional<std::uint16_t> heimnetzWunsch_, sucheWunsch_;
  std::optional<std::string> serverWunsch_;
  Fernzugang::Optionen fernOptionen_;
  std::string serverAdresse_;
  std::chrono::milliseconds fragefrist_;
  bool festAbwarten_;
  std::chrono::milliseconds festTakt_;
  FestesPasswort fest_;
  // Destroyed after every source of connections (relay, listener,
  // discovery), whose threads use it.
  std::unique_ptr<Annahme> annahme_;
  // Created by starten(), stopped by anhalten(); its threads report through serverZustand().
  std::unique_ptr<Fernzugang> fern_;
  std::unique_ptr<Lauscher> lauscher_;
  std::unique_ptr<Suche> suche_;
  std::unique_ptr<Abo> festAbo_;
  Fensterhaken fensterhaken_;
  std::unique_ptr<Wachgriff> wachGriff_;
  // Microphone switches of the running session; joined by anhalten().
  Mikroschalter mikroschalter_;
  // The state of the newest switch not yet done, and that switch's number.
  std::optional<bool> mikroWunsch_;
  std::uint64_t mikroAuftraege_ = 0;
  std::function<void(const std::filesystem::path&)> neustart_;
  std::shared_ptr<CloudModul> cloud_;
  bool hinweisVeraltetGezeigt_ = false;
  bool neustartLaeuft_ = false;

  std::string id_;
  std::string passwort_;
  std::string server_ = "verbinde";
  bool erlauben_ = true;
  std::optional<std::string> anfrage_;
  std::uint64_t anfrageNummer_ = 0;
  std::optional<std::string> sitzungName_;
  std::vector<ChatZeile> chat_;
  std::size_t chatBytes_ = 0;
  bool bildschirmFrei_ = false;
  bool steuerungFrei_ = false;
  bool neustartNoetig_ = false;
  bool helferSpricht_ = false;
  bool mikroAn_ = false;
  std::vector<Uebertragung> uebertragungen_;
  std::string design_;
  std::string sprache_;
  bool wachHalten_ = true;
  std::string festesPasswort_;
  // Last: joined before the fields its job reads go.
  Faden festAendern_;
};

}  // namespace vok
