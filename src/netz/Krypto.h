#pragma once
// Crypto helpers both sides of a connection compute bit for bit alike.
// All functions are pure, never fail and may run on any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basis/Daten.h"

namespace vok {

class Krypto {
 public:
  // Two upper-case hex digits per byte, no separators.
  static std::string hex(std::span<const std::uint8_t> d);
  static Daten sha256(std::span<const std::uint8_t> d);
  // HMAC-SHA256 over the parts in order; an empty key acts as the byte 0x00,
  // which gives the same MAC as the empty key.
  static Daten hmac(std::span<const std::uint8_t> schluessel,
                    const std::vector<std::span<const std::uint8_t>>& teile);
  // First HKDF-SHA256 output block (RFC 5869), cut to laenge; never more than 32 bytes.
  static Daten hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salz,
                    std::span<const std::uint8_t> info, std::size_t laenge);
  // Password proof: HMAC keyed with the normalised password over [a, b, c],
  // or over [a] alone when b or c is absent.
  static Daten nachweis(std::string_view passwort, std::span<const std::uint8_t> a,
                        std::optional<std::span<const std::uint8_t>> b,
                        std::optional<std::span<const std::uint8_t>> c);
  // Unicode white space and line breaks trimmed at both ends, then lower-cased.
  static std::string normalisieren(std::string_view passwort);
  // Constant time for equal lengths; different lengths are unequal at once.
  static bool gleich(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);
  // Secure random bytes from the system generator.
  static Daten zufall(std::size_t anzahl);
};

}  // namespace vok
