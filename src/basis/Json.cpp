/*
 * Turns JSON values into text and reads them back, with failures reported as return values.
 * Reading passes through objektOderNichts(), which checks the depth, parses and accepts objects
 * only. The typed readers share finden() and treat a missing key like a value of the wrong type.
 */
#include "basis/Json.h"

#include <cmath>
#include <limits>

namespace vok::json {

std::string text(const Objekt& o) {
  try {
    return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

Daten daten(const Objekt& o) {
  return datenAus(text(o));
}

namespace {

// Counts brackets outside strings; a quick pass that bounds the parser's recursion.
bool flachGenug(std::string_view t) {
  int tiefe = 0;
  bool inText = false, flucht = false;
  for (const char c : t) {
    if (inText) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (flucht) {
        flucht = false;
      } else if (c == '\\') {
        flucht = true;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      // The 64th open level still passes, the 65th ends the scan.
      if (++tiefe > tiefeGrenze) return false;
    } else if (c == ']' || c == '}') {
      // Stray closers can take this below zero, but the parser stops at the first of them and
      // never reaches the brackets behind.
      --tiefe;
    }
  }
  return true;
}

}  // namespace

std::optional<Objekt> objektOderNichts(std::string_view t) {
  if (!flachGenug(t)) return std::nullopt;
  // No callback and no exceptions: a syntax error comes back as a discarded value, tested next.
  auto o = nlohmann::json::parse(t.begin(), t.end(), nullptr, false);
  if (o.is_discarded() || !o.is_object()) return std::nullopt;
  return o;
}

Objekt objekt(std::string_view t) {
  auto o = objektOderNichts(t);
  return o ? std::move(*o) : Objekt::object();
}

namespace {
const Objekt* finden(const Objekt& o, std::string_view schluessel) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(schluessel);
  return it == o.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> text(const Objekt& o, std::string_view schluessel) {
  auto* w = finden(o, schluessel);
  if (w == nullptr || !w->is_string()) return std::nullopt;
  return w->get<std::string>();
}

std::optional<std::int64_t> ganzzahl(const Objekt& o, std::string_view schluessel) {
  auto* w = finden(o, schluessel);
  if (w == nullptr) return std::nullopt;
  if (w->is_number_integer()) return w->get<std::int64_t>();
  if (w->is_number_unsigned()) {
    auto u = w->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (w->is_number_float()) {
    double d = w->get<double>();
    // 3.0 reads as 3, 3.5 as absent. The bound stays below the int64 maximum of about 9.22e18, so
    // the cast cannot overflow.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<bool> wahrheit(const Objekt& o, std::string_view schluessel) {
  auto* w = finden(o, schluessel);
  if (w == nullptr || !w->is_boolean()) return std::nullopt;
  return w->get<bool>();
}

}  // namespace vok::json
