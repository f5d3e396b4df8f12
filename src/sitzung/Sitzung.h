#pragma once
// One remote-support session with one admitted helper: announces the host,
// dispatches the helper's messages on a receive thread and runs the frame
// sender on the calling thread until the connection ends, then tears down.
//
// Lifecycle: made by the service once a helper is allowed; laufen() is
// called once and returns when the session has ended and been cleaned up.
// Ending from outside: send kind 40 and close the connection (beenden()).
// Threads: laufen() and the sender on the service's connection thread; the
// receive loop on "vok.empfang", owned and joined by laufen(). Settings the
// helper sends are atomics or guarded; no lock is held while sending.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netz/Verbindung.h"
#include "plattform/Bildquelle.h"
#include "plattform/Plattform.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/Eingabe.h"

namespace vok {

class VideoKodierer;

// What a session asks of the service. Called on session threads; the
// service hands anything visible to its main loop.
class SitzungsDienst {
 public:
  virtual ~SitzungsDienst() = default;
  virtual void chatEmpfangen(std::string text) = 0;
  virtual void helferSpricht(bool an) = 0;
  virtual void schwarzbildErkannt() = 0;
  // Kind 23: "min" minimises the program's window, anything else brings it forward.
  virtual void fensterBefehl(std::string befehl) = 0;
};

class Sitzung {
 public:
  Sitzung(std::shared_ptr<Verbindung> v, std::string anzeige, std::weak_ptr<SitzungsDienst> dienst,
          Plattform& plattform);
  ~Sitzung();
  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  void laufen();
  // Sends kind 40 and closes; any thread.
  void beenden();

  const std::shared_ptr<Verbindung>& verbindung() const { return v_; }
  const std::string& anzeige() const { return anzeige_; }

  // Quality levels: longest side, JPEG quality, H.264 bit rate.
  struct Stufe {
    int maxSeite;
    double guete;
    int bitrate;
  };
  static Stufe stufe(const std::string& qualitaet);

  // Makes the H.264 encoder for a run; VideoKodierer::erstellen unless replaced
  // (before laufen()), e.g. by a test that needs the encoder to fail.
  using KodiererFabrik =
      std::function<std::unique_ptr<VideoKodierer>(int breite, int hoehe, int bitrate, int fps)>;
  void setzeKodiererFabrik(KodiererFabrik f) { kodiererFabrik_ = std::move(f); }

  // One message from the helper (the receive loop's dispatcher; exposed for tests).
  void verarbeiten(Art art, const Daten& inhalt);

  // Flow control: may a frame go out with at most `grenze` unacknowledged ones?
  bool fluss(int grenze);
  void gesendet();

  // Settings as the helper set them (for tests and the sender).
  std::string qualitaet() const;
  int fps() const { return fps_; }
  int monitor() const { return monitor_; }
  bool neuStartenGesetzt() const { return neuStarten_; }
  bool h264() const { return h264_; }

 private:
  using Uhr = std::chrono::steady_clock;

  void empfangen();
  void senden();
  void einstellungen(const Daten& inhalt);
  void ablageVomHelfer(std::string text);
  bool starteAufnahme(bool& video, bool umbau);
  void statistik(bool video);

  const std::shared_ptr<Verbindung> v_;
  const std::string anzeige_;
  const std::weak_ptr<SitzungsDienst> dienst_;
  Plattform& plattform_;
  Aufnahme aufnahme_;
  Eingabe eingabe_;
  std::vector<Bildschirm> bildschirme_;  // written by laufen() and the sender
  std::atomic<int> bildschirmZahl_{0};   // its size, for the receive thread

  mutable std::mutex qualitaetSperre_;
  std::string qualitaet_ = "mittel";
  std::atomic<int> fps_{10};
  std::atomic<int> monitor_{0};
  std::atomic<bool> zwischenablage_{false};
  std::atomic<bool> neuStarten_{true};
  std::atomic<bool> h264_{false};
  std::atomic<bool> videoGeht_{true};
  std::atomic<bool> schluesselNoetig_{true};
  std::atomic<bool> keyGewuenscht_{false};
  std::atomic<bool> bildOkAn_{false};

  std::mutex statSperre_;
  int statKeyAnfragen_ = 0;

  std::mutex flussSperre_;
  int offenBilder_ = 0;
  Uhr::time_point offenSeit_ = Uhr::now();

  // Clipboard state shared by the receive thread and the sender.
  std::mutex ablageSperre_;
  std::int64_t ablageZahl_ = 0;
  std::string letzteAblage_;

  // Sender-only state.
  KodiererFabrik kodiererFabrik_;
  std::unique_ptr<VideoKodierer> kodierer_;
  Uhr::time_point letzterSchluessel_{};
  struct Fenster {
    Uhr::time_point start = Uhr::now();
    int bilder = 0, key = 0, delta = 0;
    std::int64_t keyBytes = 0, deltaBytes = 0;
  } fenster_;
};

}  // namespace vok
