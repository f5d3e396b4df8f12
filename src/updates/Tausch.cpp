/*
 * Swaps two folders with one atomic exchange, or with three renames through a hidden sibling name
 * where the exchange is not supported.
 */
#include "updates/Tausch.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace vok::Tausch {

Schritte systemSchritte() {
  Schritte s;
  s.austauschen = [](const char* a, const char* b) {
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  };
  return s;
}

std::optional<std::string> tauschen(const std::filesystem::path& neu, const std::filesystem::path& alt,
                                    const Schritte& schritte) {
  // An empty austauschen goes straight to the renames.
  if (schritte.austauschen && schritte.austauschen(neu.c_str(), alt.c_str()) == 0) return std::nullopt;
  // Only a file system (or kernel) without the exchange gets the two-step form.
  if (schritte.austauschen && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return std::strerror(errno);
  // For "/opt/vok" this is "/opt/.vok.alt"; the same parent keeps the rename within one directory.
  auto beiseite = alt.parent_path() / ("." + alt.filename().string() + ".alt");
  std::error_code f;
  // A filled folder left from an earlier run would make the next rename fail.
  std::filesystem::remove_all(beiseite, f);
  if (schritte.umbenennen(alt.c_str(), beiseite.c_str()) != 0) return std::strerror(errno);
  if (schritte.umbenennen(neu.c_str(), alt.c_str()) != 0) {
    // Saved before the rename back, which may change errno.
    const std::string grund = std::strerror(errno);
    schritte.umbenennen(beiseite.c_str(), alt.c_str());
    return grund;
  }
  if (schritte.umbenennen(beiseite.c_str(), neu.c_str()) != 0) std::filesystem::remove_all(beiseite, f);
  return std::nullopt;
}

}  // namespace vok::Tausch
