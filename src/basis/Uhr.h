#pragma once
// The clock that parts whose behaviour depends on time are given, so tests
// can drive them with a fake one instead of sleeping.

#include <chrono>
#include <functional>

namespace vok {

using Zeitpunkt = std::chrono::steady_clock::time_point;
using Uhr = std::function<Zeitpunkt()>;

inline Uhr echteUhr() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace vok
