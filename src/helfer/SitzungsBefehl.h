#pragma once
// The session part of the vok-helfer command: after the login it drives a
// session for a given time and prints what it received.

#include <optional>
#include <string>
#include <vector>

#include "helfer/HelferSitzung.h"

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
};

// Runs the session on an accepted login; prints a report on standard output.
// 0 when it ran its time and ended with kind 40, 4 when the host ended it first.
int sitzungFuehren(HelferSitzung& sitzung, const SitzungsAuftrag& auftrag);

}  // namespace vok
