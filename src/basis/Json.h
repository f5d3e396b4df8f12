#pragma once
// JSON payloads: compact writing that never fails, lenient reading that
// never throws. A payload that is not an object reads as an empty object;
// a key with a value of the wrong type reads as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "basis/Daten.h"

namespace vok::json {

using Objekt = nlohmann::json;

// Compact text; invalid UTF-8 in strings is replaced, anything else that
// cannot be written gives "{}".
std::string text(const Objekt& o);
Daten daten(const Objekt& o);

// Nesting deeper than this is refused before it is parsed: the parser
// recurses, and no message of ours needs more than a few levels.
inline constexpr int tiefeGrenze = 64;

// Top-level object, or an empty object for anything else (also for text
// nested deeper than tiefeGrenze).
Objekt objekt(std::string_view text);
// Top-level object, or none for anything else.
std::optional<Objekt> objektOderNichts(std::string_view text);
inline Objekt objekt(const Daten& d) {
  return objekt(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::optional<std::string> text(const Objekt& o, std::string_view schluessel);
// Integral numbers, and floating numbers with an integral value; never a truth value.
std::optional<std::int64_t> ganzzahl(const Objekt& o, std::string_view schluessel);
std::optional<bool> wahrheit(const Objekt& o, std::string_view schluessel);

}  // namespace vok::json
