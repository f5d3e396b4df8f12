/*
 * Counts the pictures of one time window and formats them as two log lines. video() adds to the
 * counters; zeilen() combines them with measurements its caller passes in, then starts the next
 * window through neu(). There is no locking, so counting and reporting belong on one thread.
 */
#include "sitzung/Statistik.h"

#include <cmath>

namespace vok {
namespace {

// One decimal with a point, as "%.1f" writes it in the C locale.
std::string einStelle(double wert) {
  if (!std::isfinite(wert) || wert < 0) wert = 0;
  // Rounding to whole tenths first lets the carry through: 9.96 becomes 100 tenths and prints as
  // 10.0.
  const auto zehntel = static_cast<std::int64_t>(std::llround(wert * 10));
  return std::to_string(zehntel / 10) + "." + std::to_string(zehntel % 10);
}

// Both divisions truncate: 5000 bytes over 3 frames are 1666, then 1 KB. Without frames the result
// is 0.
int mittelKb(std::int64_t bytes, int zahl) {
  return zahl > 0 ? static_cast<int>(bytes / zahl / 1024) : 0;
}

}  // namespace

void Statistik::neu() {
  start_ = uhr_();
  bilder_ = key_ = delta_ = 0;
  keyBytes_ = deltaBytes_ = 0;
}

void Statistik::video(std::size_t bytes, bool schluessel) {
  ++bilder_;
  if (schluessel) {
    ++key_;
    keyBytes_ += static_cast<std::int64_t>(bytes);
  } else {
    ++delta_;
    deltaBytes_ += static_cast<std::int64_t>(bytes);
  }
}

std::pair<std::string, std::string> Statistik::zeilen(bool video, const Messwerte& m, int ausgelassen,
                                                      int keyAnfragen) {
  // The rate uses the time really elapsed: 150 pictures reported after 12 s give 12.5/s, though
  // the label still says 10 s.
  const double sekunden = std::chrono::duration<double>(uhr_() - start_).count();
  std::string bilder = "Bilder in 10 s: " + std::to_string(bilder_) + " (" +
                       einStelle(sekunden > 0 ? bilder_ / sekunden : 0) + "/s, " +
                       (video ? "H.264" : "JPEG") + ")";
  std::string videoTeil;
  if (video) {
    videoTeil = "Key " + std::to_string(key_) + " (Ø " + std::to_string(mittelKb(keyBytes_, key_)) +
                " KB), Delta " + std::to_string(delta_) + " (Ø " +
                std::to_string(mittelKb(deltaBytes_, delta_)) + " KB), VideoKey-Anfragen " +
                std::to_string(keyAnfragen) + ", ";
  }
  std::string leitung = "Leitung 10 s: " + videoTeil + "ausgelassen " + std::to_string(ausgelassen) +
                        ", Sende-Schlange max " + std::to_string(m.schlange) + " (" +
                        std::to_string(m.schlangeKB) + " KB), jetzt " + std::to_string(m.jetzt) +
                        ", Ping→Pong Ø " + std::to_string(m.pongMittelMs) + " ms / max " +
                        std::to_string(m.pongMaxMs) + " ms (" + std::to_string(m.pongs) + " Pongs)";
  // Must follow the formatting, which reads the counters this clears.
  neu();
  return {std::move(bilder), std::move(leitung)};
}

}  // namespace vok
