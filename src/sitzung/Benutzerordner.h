#pragma once
// The user's standard folders as xdg-user-dirs names them in
// $XDG_CONFIG_HOME/user-dirs.dirs (DESKTOP, DOCUMENTS, DOWNLOAD, PICTURES, …).

#include <optional>
#include <string>
#include <string_view>

namespace vok::benutzerordner {

// The folder for `schluessel` (e.g. "DOWNLOAD"), none when the file names
// none or names the home folder itself (which switches it off).
std::optional<std::string> pfad(std::string_view schluessel);

// $HOME, else the password database's entry.
std::string zuhause();

// Where received files go: the download folder (else $HOME/Downloads)
// plus "VOK Remote".
std::string empfangsOrdner();

}  // namespace vok::benutzerordner
