/*
 * Turns 32-bit little-endian fields into numbers and back, and splits an address into host and
 * port. The functions keep no state, and unusable input yields -1 or the default port instead of
 * an error.
 */
#include "netz/Netz.h"

#include <charconv>

namespace vok {

std::int64_t Netz::le32(const Daten& d, std::size_t offset) {
  return le32(d.data(), d.size(), offset);
}

std::int64_t Netz::le32(const std::uint8_t* d, std::size_t groesse, std::size_t offset) {
  // The size is tested first because groesse - 4 would wrap around below 4. With 5 bytes, offset 1
  // is the last one that fits.
  if (groesse < 4 || offset > groesse - 4) return -1;
  const std::uint32_t wert = std::uint32_t{d[offset]} | (std::uint32_t{d[offset + 1]} << 8) |
                             (std::uint32_t{d[offset + 2]} << 16) | (std::uint32_t{d[offset + 3]} << 24);
  return static_cast<std::int32_t>(wert);
}

void Netz::anhaengen32(Daten& d, std::size_t zahl) {
  const auto wert = static_cast<std::uint32_t>(zahl);
  // The low byte goes first: 300 is appended as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(wert >> (8 * i)));
}

std::pair<std::string, std::uint16_t> Netz::teilen(std::string_view adresse, std::uint16_t standard) {
  const auto stelle = adresse.rfind(':');
  if (stelle == std::string_view::npos) return {std::string(adresse), standard};
  const auto rest = adresse.substr(stelle + 1);
  std::uint16_t port = 0;
  const auto [ende, fehler] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" parses as 80; only
  // comparing ende with the end of the text rejects it.
  if (rest.empty() || fehler != std::errc{} || ende != rest.data() + rest.size()) {
    return {std::string(adresse), standard};
  }
  return {std::string(adresse.substr(0, stelle)), port};
}

}  // namespace vok
