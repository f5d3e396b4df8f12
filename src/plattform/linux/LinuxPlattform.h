#pragma once

#include <memory>

#include "plattform/Plattform.h"

namespace vok {

std::unique_ptr<Plattform> linuxPlattform();

// Exposed for tests: read a hardware identifier from these files in order.
std::optional<std::string> kennungAusDateien(const char* const* dateien, int anzahl);
// Exposed for tests: languages from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> sprachenAusUmgebung();

}  // namespace vok
