#pragma once
// Swapping the installed program folder for the unpacked new one, so that
// at every moment one complete program sits at the program's path.
//
// With RENAME_EXCHANGE both names change places in one step. File systems
// without it get the two-step form: the old folder moves aside, the new one
// takes its name, and if that second step fails the old folder is moved
// back. Either way, after a success the old folder is at `neu`.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vok::Tausch {

struct Schritte {
  // renameat2(..., RENAME_EXCHANGE); 0 or -1 with errno. Tests replace both.
  std::function<int(const char* a, const char* b)> austauschen;
  std::function<int(const char* von, const char* nach)> umbenennen = [](const char* v, const char* n) {
    return std::rename(v, n);
  };
};
Schritte systemSchritte();

// None on success, else the system's reason; on failure both folders are
// where they were.
std::optional<std::string> tauschen(const std::filesystem::path& neu, const std::filesystem::path& alt,
                                    const Schritte& schritte = systemSchritte());

}  // namespace vok::Tausch
