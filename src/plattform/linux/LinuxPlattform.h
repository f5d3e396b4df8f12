#pragma once

#include <memory>

#include "plattform/Plattform.h"

namespace vok {

std::unique_ptr<Plattform> linuxPlattform();

// Exposed for tests: read a hardware identifier from these files in order.
std::optional<std::string> kennungAusDateien(const char* const* dateien, int anzahl);
// Exposed for tests: languages from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> sprachenAusUmgebung();

// The backends to try, in order: VOK_BACKEND ("x11" or "wayland") forces
// one; otherwise a Wayland session (XDG_SESSION_TYPE, else WAYLAND_DISPLAY)
// tries Wayland first and falls back to X11 (XWayland), anything else is X11.
enum class Backend { x11, wayland };
std::vector<Backend> backendFolge(const char* vokBackend, const char* sitzungsTyp, const char* waylandDisplay);

}  // namespace vok
