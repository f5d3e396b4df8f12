/*
 * Turns bytes into Base64 text three at a time and back four characters at a time, with each group
 * passing through one 24-bit word. Both directions rest on the same alphabet string, because the
 * reverse table is built from it at compile time.
 */
#include "netz/Base64.h"

#include <array>

namespace vok {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> rueckwaerts = [] {
  std::array<std::int8_t, 256> t{};
  // -1 marks characters outside the alphabet, '=' among them, so decoding has to handle the fill
  // before it looks here.
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string Base64::kodieren(std::span<const std::uint8_t> d) {
  std::string aus;
  aus.reserve((d.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    const std::uint32_t w = (std::uint32_t{d[i]} << 16) | (std::uint32_t{d[i + 1]} << 8) | d[i + 2];
    aus.push_back(alphabet[(w >> 18) & 63]);
    aus.push_back(alphabet[(w >> 12) & 63]);
    aus.push_back(alphabet[(w >> 6) & 63]);
    aus.push_back(alphabet[w & 63]);
  }
  const std::size_t rest = d.size() - i;
  if (rest > 0) {
    // A single byte 0x4D gives w = 0x4D0000, indices 19 and 16, hence "TQ==".
    std::uint32_t w = std::uint32_t{d[i]} << 16;
    if (rest == 2) w |= std::uint32_t{d[i + 1]} << 8;
    aus.push_back(alphabet[(w >> 18) & 63]);
    aus.push_back(alphabet[(w >> 12) & 63]);
    aus.push_back(rest == 2 ? alphabet[(w >> 6) & 63] : '=');
    aus.push_back('=');
  }
  return aus;
}

std::optional<Daten> Base64::dekodieren(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fuellung = 0;
  // A non-empty text has at least 4 characters here, so size() - 2 stays in range.
  if (!text.empty() && text.back() == '=') fuellung = text[text.size() - 2] == '=' ? 2 : 1;
  Daten aus;
  aus.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool letzter = i + 4 == text.size();
    std::uint32_t w = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char z = text[i + j];
      std::int8_t wert = 0;
      if (z == '=') {
        // "A=B=" has fuellung 1, which allows '=' at j = 3 only, so it fails at j = 1.
        if (!letzter || j < 4 - fuellung) return std::nullopt;
      } else {
        wert = rueckwaerts[static_cast<unsigned char>(z)];
        if (wert < 0) return std::nullopt;
      }
      w = (w << 6) | static_cast<std::uint32_t>(wert);
    }
    const std::size_t anzahl = letzter ? 3 - fuellung : 3;
    for (std::size_t k = 0; k < anzahl; ++k) aus.push_back(static_cast<std::uint8_t>(w >> (16 - 8 * k)));
  }
  return aus;
}

}  // namespace vok
