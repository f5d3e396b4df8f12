#pragma once
// Coding of one record (kind byte and payload) on the wire.
//
// Plain:  art (1) | L (4, LE) | inhalt (L)                  L in 0..64 MiB
// Sealed: L (4, LE) | AES-256-GCM(art | inhalt) | tag (16)  L = 1 + |inhalt| + 16, 17..64 MiB + 17
// Nonce: 4 zero bytes and the direction's counter as 8 bytes little-endian.
// No additional authenticated data.

#include <cstdint>
#include <optional>
#include <span>

#include "basis/Daten.h"
#include "netz/Art.h"
#include "netz/Kanal.h"

namespace vok {

struct Nachricht {
  Art art{};
  Daten inhalt;
};

class Satz {
 public:
  static constexpr std::int64_t klarGroesste = 67'108'864;
  static constexpr std::int64_t siegelKleinste = 17;
  static constexpr std::int64_t siegelGroesste = 67'108'881;
  static constexpr std::size_t schluesselLaenge = 32;
  static constexpr std::size_t etikettLaenge = 16;

  static Daten klar(Art art, std::span<const std::uint8_t> inhalt);
  // The whole sealed record, length field included; nothing when the key is
  // not 32 bytes or the cipher fails.
  static std::optional<Daten> versiegeln(std::span<const std::uint8_t> schluessel, std::uint64_t zaehler,
                                         Art art, std::span<const std::uint8_t> inhalt);
  // Opens ciphertext ‖ tag; nothing on a wrong tag, key or counter.
  static std::optional<Daten> oeffnen(std::span<const std::uint8_t> schluessel, std::uint64_t zaehler,
                                      std::span<const std::uint8_t> box);

  // Reads one record from the channel: plain without key, sealed with key
  // (the counter then grows by one). Every malformed record closes the
  // channel and gives nothing, and so does a payload longer than `grenze`
  // (before a helper is trusted, far less than the protocol's 64 MiB). `zeit`
  // limits each silence, `bis` the whole record.
  static std::optional<Nachricht> lesen(
      Kanal& kanal, const Daten* schluessel, std::uint64_t& zaehler, std::optional<Kanal::Dauer> zeit,
      std::int64_t grenze = klarGroesste,
      std::optional<std::chrono::steady_clock::time_point> bis = std::nullopt);
};

}  // namespace vok
