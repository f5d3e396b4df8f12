#pragma once
// The session part of the vok-helfer command: after the login it drives a
// session for a given time and prints what it received.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helfer/HelferSitzung.h"
#include "helfer/Wav.h"

namespace vok {

struct SitzungsAuftrag {
  double sekunden = 10;
  std::optional<int> fps;
  std::optional<std::string> qualitaet;
  std::optional<int> monitor;
  bool h264 = false;
  bool zwischenablage = false;
  bool quittieren = true;
  bool pingen = true;
  std::string bilderOrdner;                    // every JPEG as bild-NNNNN.jpg, the H.264 stream as strom.h264
  std::vector<std::pair<int, int>> mausZiele;  // 0..65535 each
  std::vector<int> tasten;                     // Windows key codes, pressed and released
  std::string ablage, chat;
  // Sent as kind 60 in real time, announced as speaking (kind 61) before and after.
  std::shared_ptr<WavQuelle> tonSenden;
  // Receives the host's kind-60 audio.
  std::shared_ptr<WavZiel> tonAufnehmen;
  // Files: sent to the host, fetched from it (host paths), folders listed
  // (host paths, "" for the starting view); received files go to
  // `empfangsOrdner`. With any of these the session ends as soon as all
  // have ended. `abbrechenNach`: cancel each transfer after this many bytes.
  std::vector<std::string> dateienSenden, dateienHolen, ordner;
  std::string empfangsOrdner;
  std::optional<std::int64_t> abbrechenNach;
};

// Samples per kind-60 piece the helper sends: one 4096-frame tap buffer at
// 48 kHz, as a microphone delivers them (about 85 ms).
constexpr std::size_t tonStueck = 4096 * wavRate / 48000;

// Runs the session on an accepted login; prints a report on standard output,
// and each microphone state the host reports as it comes ("mikro: an"/"mikro: aus").
// 0 when it ran its time and ended with kind 40, 4 when the host ended it first.
int sitzungFuehren(HelferSitzung& sitzung, const SitzungsAuftrag& auftrag);

}  // namespace vok
