#pragma once
// The interface language: "de" selects every German text, anything else English.
// The session log is German only.

#include <string>
#include <string_view>
#include <vector>

namespace vok {

class Sprache {
 public:
  // "de" when the first preferred language starts with "de", "en" otherwise;
  // "de" when there is no preferred language at all.
  static std::string system(const std::vector<std::string>& bevorzugt);

  // Written by the service on the main loop, read from any thread.
  static std::string aktuell();
  static void setzeAktuell(std::string sprache);

  static bool deutsch() { return aktuell() == "de"; }
  static std::string_view text(std::string_view de, std::string_view en) { return deutsch() ? de : en; }
};

}  // namespace vok
