/*
 * Reads the optional update port from the environment and treats unusable text like an unset
 * variable.
 */
#include "updates/UpdateKonfig.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vok {

std::optional<std::uint16_t> UpdateKonfig::portAusUmgebung() {
  const char* t = std::getenv("VOK_UPDATE_PORT");
  if (t == nullptr || *t == '\0') return std::nullopt;
  unsigned wert = 0;
  const auto ende = t + std::strlen(t);
  auto [p, fehler] = std::from_chars(t, ende, wert);
  // "8443x" stops before ende, and "70000" parses but exceeds the port range.
  if (fehler != std::errc() || p != ende || wert == 0 || wert > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(wert);
}

}  // namespace vok
