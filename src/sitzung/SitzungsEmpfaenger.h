#pragma once
// What the helper's session messages mean, one call per kind. SitzungsLeser
// decodes a record into exactly one of these calls (or none, for unknown
// kinds and payloads shorter than their minimum); the session implements
// them, and tests and fuzzers can drive either side on its own.
//
// Threads: called on the session's receive thread, one call at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "basis/Daten.h"

namespace vok {

// Kind 22 as the helper sent it: only keys present with the right type.
struct HelferEinstellungen {
  std::optional<std::string> qualitaet{};
  std::optional<std::int64_t> fps{};
  std::optional<std::int64_t> monitor{};
  std::optional<bool> zwischenablage{};
  std::optional<bool> bildOk{};
  std::optional<bool> h264{};
};

class SitzungsEmpfaenger {
 public:
  virtual ~SitzungsEmpfaenger() = default;

  virtual void bildQuittung() = 0;                               // 11
  virtual void keyAnfrage() = 0;                                 // 13
  virtual void maus(int x, int y, int aktion, int delta) = 0;    // 20: x, y unsigned, delta signed
  virtual void taste(int code, bool runter) = 0;                 // 21
  virtual void einstellungen(const HelferEinstellungen& e) = 0;  // 22
  virtual void fensterBefehl(std::string befehl) = 0;            // 23
  virtual void chat(std::string text) = 0;                       // 30, valid UTF-8
  virtual void ende() = 0;                                       // 40
  virtual void ordnerAnfrage(std::string pfad) = 0;              // 50
  virtual void dateiAnfang(const Daten& json) = 0;               // 52
  virtual void dateiTeil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge) = 0;  // 53
  virtual void dateiEnde(const Daten& json) = 0;                                                // 54
  virtual void dateiAnfrage(std::string pfad) = 0;                                              // 55
  virtual void dateiAbbruch(const Daten& json) = 0;                                             // 56
  virtual void ton(const Daten& stueck) = 0;                                                    // 60
  virtual void helferSpricht(bool an) = 0;     // 61 {"an": Bool}
  virtual void ablage(std::string text) = 0;   // 70, valid UTF-8
  virtual void ping(const Daten& inhalt) = 0;  // 80
};

}  // namespace vok
