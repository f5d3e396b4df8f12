#pragma once
// A property-list value: what the settings store keeps under a key.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "basis/Daten.h"

namespace vok {

struct Datum {
  double sekundenSeit2001 = 0;  // property-list reference date, UTC; XML keeps whole seconds
  bool operator==(const Datum&) const = default;
};

struct Wert {
  using Liste = std::vector<Wert>;
  using Woerterbuch = std::map<std::string, Wert>;
  using Inhalt = std::variant<bool, std::int64_t, double, std::string, Daten, Datum, Liste, Woerterbuch>;

  Inhalt inhalt;

  Wert() : inhalt(false) {}
  Wert(bool b) : inhalt(b) {}                            // NOLINT(implicit)
  Wert(int i) : inhalt(static_cast<std::int64_t>(i)) {}  // NOLINT(implicit)
  Wert(std::int64_t i) : inhalt(i) {}                    // NOLINT(implicit)
  Wert(double d) : inhalt(d) {}                          // NOLINT(implicit)
  Wert(std::string s) : inhalt(std::move(s)) {}          // NOLINT(implicit)
  Wert(const char* s) : inhalt(std::string(s)) {}        // NOLINT(implicit)
  Wert(Daten d) : inhalt(std::move(d)) {}                // NOLINT(implicit)
  Wert(Datum d) : inhalt(d) {}                           // NOLINT(implicit)
  Wert(Liste l) : inhalt(std::move(l)) {}                // NOLINT(implicit)
  Wert(Woerterbuch w) : inhalt(std::move(w)) {}          // NOLINT(implicit)

  template <class T>
  const T* als() const {
    return std::get_if<T>(&inhalt);
  }
  bool operator==(const Wert&) const = default;
};

}  // namespace vok
