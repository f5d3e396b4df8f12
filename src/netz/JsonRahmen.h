#pragma once
// The length-prefixed JSON frame spoken with the relay server: a 32-bit
// little-endian byte count N followed by N bytes of compact UTF-8 JSON whose
// top level is an object.

#include <optional>

#include "basis/Json.h"
#include "netz/Kanal.h"

namespace vok {

class JsonRahmen {
 public:
  static constexpr std::int64_t groessteLaenge = 16384;

  // One write of length and JSON ("{}" when the object cannot be written).
  static bool schreiben(Kanal& kanal, const json::Objekt& objekt);
  // Nothing when the read fails or N lies outside 1..16384 (the channel stays
  // open then; the caller decides). Unparsable or non-object JSON gives an
  // empty object.
  static std::optional<json::Objekt> lesen(Kanal& kanal, std::optional<Kanal::Dauer> zeit);
};

}  // namespace vok
