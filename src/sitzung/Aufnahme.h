#pragma once
// Capture of one display: keeps only the newest picture (JPEG in picture
// mode, I420 buffer in video mode) for the session's sender and judges the
// first six complete pictures of every run for a black screen.
//
// Lifecycle: one per session; the Bildquelle outlives it. starten() replaces a
// running run; stoppen() and the destructor end it and join its thread.
// Threads: starten/stoppen from the session thread; the pictures are made on
// the run's own thread "vok.aufnahme"; the take operations, ueberholtNehmen,
// schwarzNehmen and the getters from any thread. `sperre` is held only for
// the hand-over of pictures and counters, never while grabbing or encoding.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "plattform/Bildquelle.h"
#include "sitzung/Bildpuffer.h"

namespace vok {

class Bildwandler;
class StreifenJpeg;

class Aufnahme {
 public:
  explicit Aufnahme(Bildquelle& quelle);
  ~Aufnahme();
  Aufnahme(const Aufnahme&) = delete;
  Aufnahme& operator=(const Aufnahme&) = delete;

  // The displays that can be shared; empty when the server cannot be reached.
  std::vector<Bildschirm> bildschirme();

  // Starts a run of `display` (replacing a running one); false after a log
  // line when the display or its pixel output cannot be opened.
  bool starten(const Bildschirm& display, int maxSeite, int fps, bool video);
  void stoppen();

  void setzeGuete(double guete);  // JPEG quality 0..1
  // Called on the capture thread after every new picture and when a run
  // ends by itself; set before the first starten().
  void setzeMelder(std::function<void()> melder) { melder_ = std::move(melder); }

  bool video() const { return video_; }
  std::pair<int, int> groesse() const;
  bool laeuft() const { return laeuft_; }

  // If a new picture arrived (or `erzwingen`), clears `neu` and hands out the
  // newest picture, which stays in place; else nullptr.
  std::shared_ptr<const Daten> nimmJpeg(bool erzwingen);
  BildpufferZeiger nimmPuffer(bool erzwingen);
  // Pictures replaced before they were taken since the last call.
  int ueberholtNehmen();
  // The black verdict of the run, once; afterwards no more pictures are checked.
  std::optional<bool> schwarzNehmen();
  // True once after the display's geometry changed under a run: the run has
  // ended and the caller should start it again with fresh display data.
  bool umbauNehmen();

 private:
  void laufen(Aufnahmelauf& lauf, int breite, int hoehe, std::chrono::nanoseconds abstand);
  void verarbeiten(const Aufnahmelauf::Lieferung& lieferung, int breite, int hoehe, Bildwandler& wandler,
                   StreifenJpeg& streifen);
  void pruefen(const std::uint8_t* basis, int breite, int hoehe, int zeilenLaenge, bool luma);
  bool warteBis(std::chrono::steady_clock::time_point zeit);

  Bildquelle& quelle_;
  std::function<void()> melder_;

  mutable std::mutex sperre_;  // guards the fields up to schwarzZahl_, and groesse_
  std::shared_ptr<const Daten> jpeg_;
  BildpufferZeiger puffer_;
  bool neu_ = false;
  int ueberholt_ = 0;
  std::optional<bool> schwarz_;
  std::int64_t geprueft_ = 0;
  std::int64_t schwarzZahl_ = 0;
  bool umbau_ = false;
  std::pair<int, int> groesse_{0, 0};

  std::atomic<double> guete_{0.7};
  std::atomic<bool> video_{false};
  std::atomic<bool> laeuft_{false};

  // The run's thread and how to stop it.
  std::mutex haltSperre_;
  std::condition_variable haltSignal_;
  bool halt_ = false;
  // The run, ended on the thread that opened it (starten() and stoppen()
  // come from the same owner, which alone touches this field): a backend may
  // tie it to the opening thread, as PipeWire does its loop.
  std::unique_ptr<Aufnahmelauf> laufBesitz_;
  std::vector<Rechteck> geaendert_;  // capture thread only
  // Numbers of video pictures (capture thread only): the last one given,
  // and the last published of this run whose successors are known to
  // differ only in their areas (0 after a run starts or a picture is lost).
  std::uint64_t nummer_ = 0;
  std::uint64_t kette_ = 0;
  Faden faden_;
};

}  // namespace vok
