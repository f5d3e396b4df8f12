#pragma once
// One remote-support session with one admitted helper: announces the host,
// reads the helper's messages on a receive thread (SitzungsLeser decodes
// each into one call of this session's SitzungsEmpfaenger side) and runs the
// picture sender on the calling thread until the connection ends, then
// tears down. The work is done by parts with one job each: Vorgaben (the
// helper's settings), Fluss, Schluesselbilder, BildSender, AblageAbgleich,
// Aufnahme, Eingabe and Ton (speech both ways).
//
// Lifecycle: made by the acceptance once a helper is allowed; laufen() is
// called once and returns when the session has ended and been cleaned up.
// Ending from outside: beenden() sends kind 40 and closes the connection.
// Threads: laufen() and the sender on the acceptance's connection thread;
// the receive loop on "vok.empfang", owned and joined by laufen(); the
// clipboard on "vok.ablagetausch". No lock is held while sending.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/Uhr.h"
#include "netz/Verbindung.h"
#include "plattform/Plattform.h"
#include "sitzung/AblageAbgleich.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/BildSender.h"
#include "sitzung/Dateien.h"
#include "sitzung/Eingabe.h"
#include "sitzung/Fluss.h"
#include "sitzung/Ordnerdienst.h"
#include "sitzung/Schluesselbilder.h"
#include "sitzung/SitzungsDienst.h"
#include "sitzung/SitzungsEmpfaenger.h"
#include "sitzung/Ton.h"
#include "sitzung/Vorgaben.h"

namespace vok {

class Sitzung final : private SitzungsEmpfaenger {
 public:
  using KodiererFabrik = BildSender::KodiererFabrik;

  Sitzung(std::shared_ptr<Verbindung> v, std::string anzeige, std::weak_ptr<SitzungsDienst> dienst,
          Plattform& plattform, Uhr uhr = echteUhr());
  ~Sitzung() override;
  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  void laufen();
  // Sends kind 40 and closes; any thread.
  void beenden();
  // Switches the microphone and tells the helper (kind 61); true when the
  // requested state was reached. Any thread; starting may block a few
  // seconds. A start asked for while the session is still being set up
  // waits for the acceptance (kind 3) to go out, at most `mikroFrist`; it is
  // refused after the end and by a session that never got that far.
  bool mikro(bool an);
  static constexpr std::chrono::seconds mikroFrist{10};

  const std::shared_ptr<Verbindung>& verbindung() const { return v_; }
  const std::string& anzeige() const { return anzeige_; }

  // Replaces VideoKodierer::erstellen before laufen(), e.g. by a test that
  // needs the encoder to fail.
  void setzeKodiererFabrik(KodiererFabrik f) { fabrik_ = std::move(f); }

  // One message from the helper, as the receive loop hands it on.
  void verarbeiten(Art art, const Daten& inhalt);

  const Vorgaben& vorgaben() const { return vorgaben_; }

  // A host file for the helper; its transfer number. Any thread.
  std::int64_t dateiSenden(std::string pfad) { return dateien_.senden(std::move(pfad)); }
  // The host user's cancel of transfer `nr` in one direction. Any thread.
  void dateiAbbrechen(std::int64_t nr, bool eingehend) { dateien_.abbrechen(nr, eingehend); }

 private:
  void empfangen();

  // SitzungsEmpfaenger
  void bildQuittung() override;
  void keyAnfrage() override;
  void maus(int x, int y, int aktion, int delta) override;
  void taste(int code, bool runter) override;
  void einstellungen(const HelferEinstellungen& e) override;
  void fensterBefehl(std::string befehl) override;
  void chat(std::string text) override;
  void ende() override;
  void ordnerAnfrage(std::string pfad) override;
  void dateiAnfang(const Daten& json) override;
  void dateiTeil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge) override;
  void dateiEnde(const Daten& json) override;
  void dateiAnfrage(std::string pfad) override;
  void dateiAbbruch(const Daten& json) override;
  void ton(const Daten& stueck) override;
  void helferSpricht(bool an) override;
  void ablage(std::string text) override;
  void ping(const Daten& inhalt) override;

  const std::shared_ptr<Verbindung> v_;
  const std::string anzeige_;
  const std::weak_ptr<SitzungsDienst> dienst_;
  Plattform& plattform_;
  Uhr uhr_;
  KodiererFabrik fabrik_;

  Vorgaben vorgaben_;
  Fluss fluss_;
  Schluesselbilder keybilder_;
  Aufnahme aufnahme_;
  Eingabe eingabe_;
  AblageAbgleich ablage_;
  Ton ton_;
  // How far the session has come, for a microphone switch that comes early:
  // kind 60 and 61 may only follow the acceptance.
  enum class Stand { vorher, angekuendigt, vorbei };
  void setzeStand(Stand s);
  std::mutex standSperre_;
  std::condition_variable standSignal_;
  Stand stand_ = Stand::vorher;
  Dateien dateien_;
  Ordnerdienst ordner_;
  // Written by laufen() and the sender; its size for the receive thread.
  std::vector<Bildschirm> bildschirme_;
  std::atomic<int> bildschirmZahl_{0};
  // Wakes the picture sender; shared with those that may report after the end.
  const std::shared_ptr<Signal> wecker_ = std::make_shared<Signal>();
  std::unique_ptr<BildSender> sender_;
};

}  // namespace vok
