#pragma once
// Chat lines and file transfers as the window lists them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vok {

struct ChatZeile {
  std::string id;  // random UUID
  bool vonHelfer = false;
  std::string text;
  std::chrono::system_clock::time_point zeit;
};

struct Uebertragung {
  std::string id;  // "aus-<nr>" or "ein-<nr>"
  std::int64_t nr = 0;
  std::string name;
  bool eingehend = false;
  std::int64_t groesse = 0;
  std::int64_t fertig = 0;
  std::string zustand = "laeuft";  // "laeuft", "fertig", "fehler", "abgebrochen"
  std::optional<std::string> ziel;
};

// A new random (version 4) UUID in its usual upper-case text form.
std::string neueUuid();

}  // namespace vok
