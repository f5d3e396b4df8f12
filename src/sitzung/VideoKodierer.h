#pragma once
// H.264 encoder for the video path: one picture in, one kind-12 payload out,
// synchronously. Baseline profile, no frame reordering, no frame delay, an
// average bit rate with a cap of 1.5 times that rate in any second, BT.709
// video-range tagging. A hardware encoder (VA-API) is used when the machine
// offers one, else libx264 driven directly, and libx264 through libavcodec
// when that cannot open.
//
// Driven directly, libx264 learns from the capture which macroblocks did not
// change since the picture before (Bildpuffer::nr, vorgaenger, geaendert)
// and codes them as skipped instead of searching them: a terminal where one
// line changes costs a fraction of a whole picture. libx264 codes a
// constant macroblock again wherever the picture's QP is finer than the one
// it holds; at an average rate with little changing the rate control lowers
// the QP picture by picture, so that rule alone re-coded the whole screen in
// every picture. An unchanged macroblock therefore gets a QP offset that
// keeps it unless the QP falls far below its own. What was kept coarse is
// sharpened under the plain rule in a rotating slice of the picture per
// picture, and wholly in a picture that repeats the last one (the sender's
// refresh of a still screen) for as long as `verfeinern()` says so.
//
// Rate: `bitrate` on average and at most bitrate/8*3/2 bytes in any window
// of `fps` consecutive pictures. Key frames: on request, else at the latest
// after fps × 20 pictures or 20 seconds of real time.
//
// Kind-12 payload: flag byte (1 = key frame), width and height as
// little-endian UInt16 (the picture's size rounded down to even), then the
// picture as Annex-B (00 00 00 01 before each NAL unit); a key frame starts
// with the current sequence and picture parameter sets.
//
// Lifecycle: the session's sender creates one encoder per capture run and
// drops it at the next restart; releasing it releases every codec resource.
// Threads: not thread-safe; used from one thread (the sender). No thread of
// its own beyond the encoder library's worker threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "basis/Daten.h"
#include "basis/Uhr.h"
#include "sitzung/AvZeiger.h"
#include "sitzung/Bildpuffer.h"

typedef struct x264_picture_t x264_picture_t;

namespace vok {

class VideoKodierer {
 public:
  enum class Weg { hardware, x264, libavcodec };

  // Creates and configures the encoder for breite × hoehe (even) pictures,
  // trying the ways in the order above. `fps` below 2 is taken as 2. On
  // failure logs "Fehler libavcodec: ..." and returns nullptr. `uhr`
  // measures the real-time key-frame limit.
  static std::unique_ptr<VideoKodierer> erstellen(int breite, int hoehe, int bitrate, int fps,
                                                  Uhr uhr = echteUhr());
  // Only the one way, nullptr (without a log line) when it cannot open.
  static std::unique_ptr<VideoKodierer> erstellenUeber(Weg weg, int breite, int hoehe, int bitrate, int fps,
                                                       Uhr uhr = echteUhr());
  ~VideoKodierer();
  VideoKodierer(const VideoKodierer&) = delete;
  VideoKodierer& operator=(const VideoKodierer&) = delete;

  // The kind-12 payload for one picture, or nothing when the picture could
  // not be encoded (counted, and logged for the first five and every
  // hundredth error). `schluessel` forces an IDR picture. A picture of
  // another size than the encoder's is scaled; the labels keep its own size.
  // Its numbers and changed areas are trusted: an area it leaves out that
  // did change may stay stale until the next key frame.
  std::optional<Daten> kodieren(const Bildpuffer& puffer, bool schluessel);

  bool hardware() const { return weg_ == Weg::hardware; }
  Weg weg() const { return weg_; }
  int breite() const { return breite_; }
  int hoehe() const { return hoehe_; }
  int fps() const { return fps_; }
  // At most this many pictures from one key frame to the next.
  int schluesselAbstand() const { return fps_ * 20; }
  // Number of the next picture; its presentation time is nr / fps seconds.
  std::int64_t nr() const { return nr_; }
  int fehlerZahl() const { return fehlerZahl_; }
  // The last repeated pictures still sharpened something (or something new
  // was coded since): the same picture once more is worth sending. Always
  // false off libx264.
  bool verfeinern() const { return weg_ == Weg::x264 && leereWiederholungen_ < wiederholungenOhneWirkung; }
  // No QP finer than this: below it text gains nothing visible, and a still
  // picture's refinement ends there.
  static constexpr int qpBoden = 18;
  // Repeated pictures in a row that sharpened nothing before `verfeinern()`
  // gives up: the rate control needs a few to come down after a busy spell.
  static constexpr int wiederholungenOhneWirkung = 5;

  // Length-prefixed NAL units (4-byte big-endian lengths) -> Annex-B. For a
  // key frame the non-empty parameter sets come first, each with a start
  // code. Reading stops at a zero length or at a unit that would run past
  // the end. Nothing when the block holds no complete unit (a key frame of
  // parameter sets alone is no picture). Returns (stream, schluessel).
  static std::optional<std::pair<Daten, bool>> annexB(std::span<const std::uint8_t> block, bool schluessel,
                                                      std::span<const Daten> parameterSaetze);

 private:
  VideoKodierer(int breite, int hoehe, int fps, Uhr uhr);

  bool hardwareOeffnen(int bitrate);
  bool x264Oeffnen(int bitrate);
  // These return 0 or a negative libav status.
  int softwareOeffnen(int bitrate);
  int vorbereiten();
  int bildUebernehmen(const Bildpuffer& puffer, int breite, int hoehe);
  std::optional<Daten> avKodieren(int labelBreite, int labelHoehe);
  std::optional<Daten> x264Kodieren(const Bildpuffer& puffer, bool erzwingen, int labelBreite,
                                    int labelHoehe);
  // Fills `karte_` and `versatz_` for `puffer` and points `bild` at them.
  // False, with nothing set, when it is not known what changed.
  bool kartenSetzen(const Bildpuffer& puffer, x264_picture_t& bild);
  // `roh`: length-prefixed units (libx264) or Annex-B (VA-API) of one picture.
  std::optional<Daten> paketUmsetzen(std::span<const std::uint8_t> roh, bool key, int labelBreite,
                                     int labelHoehe);
  void parameterSaetzeErsetzen(std::vector<Daten> sps, std::vector<Daten> pps);
  void fehlerMelden(int status);

  const int breite_;
  const int hoehe_;
  const int fps_;
  const Uhr uhr_;
  std::int64_t nr_ = 0;
  Weg weg_ = Weg::libavcodec;
  int fehlerZahl_ = 0;
  // Capture number of the last picture libx264 took at the encoder's size; 0: none.
  std::uint64_t letzteNr_ = 0;
  // libx264 only: the map of unchanged macroblocks (libx264 clears the flag
  // where it changed the decoded picture after all), their QP offsets,
  // where the next slice to sharpen starts, and how many repeated pictures
  // in a row changed nothing.
  std::vector<std::uint8_t> karte_;
  std::vector<float> versatz_;
  std::size_t streifenAb_ = 0;
  int leereWiederholungen_ = 0;
  // Output units come length-prefixed (libx264 with annexb=0) or as Annex-B.
  bool laengenPraefix_ = false;
  std::chrono::steady_clock::time_point letzterSchluessel_;
  std::vector<Daten> parameterSaetze_;  // SPS, then PPS, as the encoder lists them

  AvZeiger<x264_t> x264_;  // libx264 driven directly, or null
  AvZeiger<AVCodecContext> kontext_;
  AvZeiger<AVFrame> rahmen_;    // the picture in the encoder's software format
  AvZeiger<AVFrame> hwRahmen_;  // its copy on the device, hardware only
  AvZeiger<AVPacket> paket_;
  AvZeiger<SwsContext> wandler_;  // only for pictures of another size or format
};

}  // namespace vok
