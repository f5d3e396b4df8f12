#pragma once
// H.264 NAL unit framing. The encoder hands NAL units over length-prefixed
// (4-byte big-endian length before each unit); the helper receives Annex-B
// (start code 00 00 00 01 before each unit). Pure functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "basis/Daten.h"

namespace vok::annexb {

using Einheit = std::span<const std::uint8_t>;

inline constexpr std::uint8_t typSps = 7;
inline constexpr std::uint8_t typPps = 8;

// The nal_unit_type of a unit (0 for an empty one).
inline std::uint8_t typ(Einheit e) {
  return e.empty() ? 0 : static_cast<std::uint8_t>(e[0] & 0x1f);
}

// Units of a length-prefixed block, in order. Stops at a zero length, at a
// unit that would run past the end, and at fewer than 4 bytes left, so a
// damaged block yields only its intact beginning.
std::vector<Einheit> ausLaengen(std::span<const std::uint8_t> block);

// Units of an Annex-B stream (3- or 4-byte start codes). Bytes before the
// first start code and empty units are dropped; trailing zero bytes belong
// to the next start code, not to the unit.
std::vector<Einheit> ausStartcodes(std::span<const std::uint8_t> strom);

// Appends each unit with a 4-byte big-endian length in front.
void mitLaengeAnhaengen(Daten& ziel, Einheit e);

// Appends 00 00 00 01 and the unit.
void mitStartcodeAnhaengen(Daten& ziel, Einheit e);

}  // namespace vok::annexb
