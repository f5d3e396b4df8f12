#pragma once
// Byte conventions shared by every framing: the 32-bit little-endian length
// field and the split of a relay address into host and port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "basis/Daten.h"

namespace vok {

class Netz {
 public:
  static constexpr std::uint16_t serverPort = 47820;

  // Signed 32-bit little-endian value at the offset, widened with its sign;
  // -1 when fewer than offset + 4 bytes exist. Counts of 2^31 or more read as
  // negative and so fail every range check.
  static std::int64_t le32(const Daten& d, std::size_t offset);
  static std::int64_t le32(const std::uint8_t* d, std::size_t groesse, std::size_t offset);

  // Appends the low 32 bits of the count, little-endian.
  static void anhaengen32(Daten& d, std::size_t zahl);

  // Splits at the last ':'; a missing, empty or non-numeric port, or one above
  // 65535, leaves the whole text as host and gives the default port.
  static std::pair<std::string, std::uint16_t> teilen(std::string_view adresse,
                                                      std::uint16_t standard = serverPort);
};

}  // namespace vok
