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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ChatZeile.h"
#include "app/Einstellungen.h"
#include "app/Kennung.h"
#include "plattform/Hauptschleife.h"
#include "plattform/Plattform.h"

namespace vok {

class Dienst : public std::enable_shared_from_this<Dienst> {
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
  };
  using Beobachter = std::function<void(Feld)>;

  struct Umgebung {
    Hauptschleife& schleife;
    Plattform& plattform;
    std::shared_ptr<Einstellungen> speicher;
    // Opens the legacy settings suite for the one-time migration; none when absent.
    std::function<std::shared_ptr<Einstellungen>()> alteOeffnen;
  };

  // Runs the initialiser on the main loop's thread (or before the loop runs).
  static std::shared_ptr<Dienst> erstellen(Umgebung umgebung);
  // The one instance of the process, once created; none before.
  static std::shared_ptr<Dienst> gemeinsam();

  // Starts the services; called once.
  void starten();

  // One-time migration of the legacy settings suite.
  static void alteEinstellungenUebernehmen(
      Einstellungen& standard, const std::function<std::shared_ptr<Einstellungen>()>& alteOeffnen);

  int beobachten(Beobachter b);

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
  void chatEmpfangen(std::string text);

  Kennung& kennung() { return *kennung_; }
  Einstellungen& speicher() { return *speicher_; }
  Hauptschleife& schleife() { return schleife_; }
  Plattform& plattform() { return plattform_; }

  // Runs every published-field poll once (the one-second timer calls it).
  void freigabenPruefen();

  explicit Dienst(Umgebung umgebung);
  Dienst(const Dienst&) = delete;
  Dienst& operator=(const Dienst&) = delete;

 private:
  void melden(Feld f);

  Hauptschleife& schleife_;
  Plattform& plattform_;
  std::shared_ptr<Einstellungen> speicher_;
  std::unique_ptr<Kennung> kennung_;
  std::vector<Beobachter> beobachter_;
  bool gestartet_ = false;

  std::string id_;
  std::string passwort_;
  std::string server_ = "verbinde";
  bool erlauben_ = true;
  std::optional<std::string> anfrage_;
  std::optional<std::string> sitzungName_;
  std::vector<ChatZeile> chat_;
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
};

}  // namespace vok
