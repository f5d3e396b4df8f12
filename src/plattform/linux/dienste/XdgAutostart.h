#pragma once
// Starting at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/de.vokwerk.remote.mac.client.desktop (else ~/.config/...).
// The location is taken from the environment on every call.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "plattform/Autostart.h"

namespace vok {

// The entry starts the running program (/proc/self/exe).
std::unique_ptr<Autostart> xdgAutostart();
// The entry starts `programm` instead (for tests and wrappers).
std::unique_ptr<Autostart> xdgAutostart(std::filesystem::path programm);

// Exposed for tests.
std::filesystem::path autostartDatei();
// One Exec argument quoted per the Desktop Entry rules, as it appears in the file.
std::string execArgument(std::string_view pfad);

}  // namespace vok
