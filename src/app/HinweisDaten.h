#pragma once
// A notice as the service describes it: the window shows it in its notice
// panel; without a window it is not shown (its log line is written anyway).
// Texts are already in the user's language.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vok {

struct HinweisDatenKnopf {
  std::string titel;
  std::string tipp;
  bool haupt = false;
  // Runs on the main loop after the notice has closed.
  std::function<void()> aktion;
};

struct HinweisDaten {
  std::string titel;
  std::string text;
  std::string symbol;
  std::vector<HinweisDatenKnopf> knoepfe;
  // None: stays until closed.
  std::optional<std::chrono::milliseconds> dauer;
};

}  // namespace vok
