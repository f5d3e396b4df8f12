#pragma once
// A value or a short reason word. No exceptions cross module boundaries;
// operations that can fail for a reason the caller shows or logs return this.

#include <string>
#include <utility>
#include <variant>

namespace vok {

struct Grund {
  std::string wort;
};

template <class T>
class Ergebnis {
 public:
  Ergebnis(T wert) : inhalt_(std::move(wert)) {}        // NOLINT(implicit)
  Ergebnis(Grund grund) : inhalt_(std::move(grund)) {}  // NOLINT(implicit)

  explicit operator bool() const { return std::holds_alternative<T>(inhalt_); }
  bool ok() const { return std::holds_alternative<T>(inhalt_); }
  T& operator*() { return std::get<T>(inhalt_); }
  const T& operator*() const { return std::get<T>(inhalt_); }
  T* operator->() { return &std::get<T>(inhalt_); }
  const T* operator->() const { return &std::get<T>(inhalt_); }
  const std::string& grund() const { return std::get<Grund>(inhalt_).wort; }

 private:
  std::variant<T, Grund> inhalt_;
};

}  // namespace vok
