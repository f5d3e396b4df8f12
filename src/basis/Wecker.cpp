#include "basis/Wecker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vok {

Wecker::Wecker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void Wecker::wecken() const {
  if (!fd_.gueltig()) return;
  const std::uint64_t eins = 1;
  // A full counter is still readable, which is all a waiter needs.
  [[maybe_unused]] const auto n = ::write(fd_.get(), &eins, sizeof eins);
}

void Wecker::leeren() const {
  if (!fd_.gueltig()) return;
  std::uint64_t zahl = 0;
  [[maybe_unused]] const auto n = ::read(fd_.get(), &zahl, sizeof zahl);
}

}  // namespace vok
