#pragma once
// The session's picture sender: restarts the capture when the helper's
// settings ask for it, sends the newest picture (JPEG, or H.264 through the
// encoder) paced to the frame rate, keeps at most one picture in the
// connection's queue and respects flow control, serves key frames, writes
// the statistics, warns once about a black screen.
//
// It sleeps until something it waits for happens (its Signal: a new picture,
// an acknowledgement, a picture that left the queue, a changed setting, the
// end) or the next deadline (frame interval, 2-second refresh of a static
// JPEG screen or of a static H.264 one the encoder can still sharpen,
// key-frame second, statistics window); it never polls.
//
// Lifecycle: made by the session, laufen() once on the session's thread
// until the connection closes or refuses a picture.
// Threads: laufen() on the session thread; the signal from any thread.

#include <functional>
#include <memory>
#include <vector>

#include "basis/Signal.h"
#include "basis/Uhr.h"
#include "netz/Verbindung.h"
#include "plattform/Bildquelle.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/Eingabe.h"
#include "sitzung/Fluss.h"
#include "sitzung/Schluesselbilder.h"
#include "sitzung/Statistik.h"
#include "sitzung/Vorgaben.h"

namespace vok {

class VideoKodierer;

class BildSender {
 public:
  using KodiererFabrik =
      std::function<std::unique_ptr<VideoKodierer>(int breite, int hoehe, int bitrate, int fps)>;
  // A JPEG screen without changes is sent again after this long.
  static constexpr std::chrono::seconds auffrischen{2};
  // Open frames allowed with acknowledgements on.
  static constexpr int grenzeVideo = 3;
  static constexpr int grenzeJpeg = 2;

  struct Teile {
    Verbindung& v;
    Aufnahme& aufnahme;
    Eingabe& eingabe;
    Vorgaben& vorgaben;
    Fluss& fluss;
    Schluesselbilder& keybilder;
    // The displays, main one first; refreshed after a geometry change.
    std::vector<Bildschirm>& bildschirme;
    std::atomic<int>& bildschirmZahl;
    // Called once when the first pictures of a run are black.
    std::function<void()> schwarzbild;
  };

  // `signal` wakes the sender; others hold it too and may outlive it.
  BildSender(Teile teile, std::shared_ptr<Signal> signal, KodiererFabrik fabrik, Uhr uhr = echteUhr());
  ~BildSender();

  void laufen();

 private:
  bool aufnahmeStarten(bool umbau);
  // Sends one picture if one is due; false when the connection refused it.
  bool bildSenden();
  void schwarzPruefen();
  Zeitpunkt naechsterTermin() const;
  // The encoder would sharpen a still screen sent again.
  bool verfeinern() const;
  std::chrono::nanoseconds takt() const;
  // Notes a picture sent in the pass that began at `start`.
  void getaktet(Zeitpunkt start);

  Teile t_;
  KodiererFabrik fabrik_;
  Uhr uhr_;
  std::shared_ptr<Signal> signal_;
  Statistik statistik_;
  std::unique_ptr<VideoKodierer> kodierer_;
  bool video_ = false;
  bool schwarzGemeldet_ = false;
  Zeitpunkt letztesBild_{};  // when the last picture went out (the 2-second refresh)
  Zeitpunkt taktFrei_{};     // earliest start of the pass that sends the next picture
  bool blockiert_ = false;   // a picture waits in the queue or flow control holds
};

}  // namespace vok
