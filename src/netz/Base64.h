#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "basis/Daten.h"

namespace vok {

class Base64 {
 public:
  static std::string kodieren(std::span<const std::uint8_t> d);
  // Strict: length a multiple of 4, only alphabet characters, "=" only as the
  // last one or two characters. Anything else (line breaks included) gives nothing.
  static std::optional<Daten> dekodieren(std::string_view text);
};

}  // namespace vok
