/*
 * Keeps the current language code in one process-wide string behind a mutex, and picks a default
 * from a preference list.
 */
#include "app/Sprache.h"

#include <mutex>

namespace vok {
namespace {
std::mutex sperre;
std::string wert = "de";
}  // namespace

std::string Sprache::system(const std::vector<std::string>& bevorzugt) {
  if (bevorzugt.empty()) return "de";
  return bevorzugt.front().rfind("de", 0) == 0 ? "de" : "en";
}

std::string Sprache::aktuell() {
  std::lock_guard lock(sperre);
  // The copy is made while the lock is held.
  return wert;
}

void Sprache::setzeAktuell(std::string sprache) {
  std::lock_guard lock(sperre);
  wert = std::move(sprache);
}

}  // namespace vok
