/*
 * Maps a quality name to its capture limits and merges a received settings message into the stored
 * values. anwenden() skips absent keys and gathers the changes that need a new capture run into
 * one flag.
 */
#include "sitzung/Vorgaben.h"

#include <algorithm>

#include "app/Protokoll.h"

namespace vok {

Vorgaben::Stufe Vorgaben::stufe(const std::string& qualitaet) {
  if (qualitaet == "hoch") return {2560, 0.85, 8'000'000};
  if (qualitaet == "schnell") return {1280, 0.55, 2'000'000};
  return {1920, 0.7, 4'000'000};
}

std::string Vorgaben::qualitaet() const {
  std::lock_guard lock(qualitaetSperre_);
  return qualitaet_;
}

void Vorgaben::anwenden(const HelferEinstellungen& e, int bildschirme) {
  bool neu = false;
  if (e.qualitaet) {
    std::lock_guard lock(qualitaetSperre_);
    if (*e.qualitaet != qualitaet_) {
      qualitaet_ = *e.qualitaet;
      neu = true;
    }
  }
  if (e.fps && *e.fps != fps_) {
    // Clamped before the cast to int, so 5'000'000'000 becomes 30 and not a truncated number.
    fps_ = static_cast<int>(std::clamp<std::int64_t>(*e.fps, 2, 30));
    neu = true;
  }
  if (e.monitor && *e.monitor >= 0 && *e.monitor != monitor_ && *e.monitor < bildschirme) {
    monitor_ = static_cast<int>(*e.monitor);
    neu = true;
  }
  if (e.zwischenablage) zwischenablage_ = *e.zwischenablage;
  if (e.bildOk) bildOk_ = *e.bildOk;
  if (e.h264 && *e.h264 != h264_) {
    h264_ = *e.h264;
    Protokoll::schreiben(std::string("Helfer: H.264 ") + (*e.h264 ? "an" : "aus"));
    if (videoGeht_) neu = true;
  }
  // Set last, so a thread that takes the flag already reads the new values.
  if (neu) neuStarten_ = true;
}

}  // namespace vok
