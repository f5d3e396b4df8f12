#pragma once
// Byte blocks as they travel through the program.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

using Daten = std::vector<std::uint8_t>;

inline Daten datenAus(std::string_view text) {
  return Daten(text.begin(), text.end());
}
inline std::string textAus(const Daten& d) {
  return std::string(d.begin(), d.end());
}

}  // namespace vok
