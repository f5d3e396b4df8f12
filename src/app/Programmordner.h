#pragma once
// The installed program folder: what `cmake --install` lays out and the
// update replaces as a whole. It holds bin/vok-remote, bin/vok-helfer, the
// data files and "Info.plist" with the identifier and the version, so a
// folder found in an update image is recognised exactly like this one.
//
// A program run from the build tree has no such folder (`ordner` empty): it
// can check for updates but not replace itself. A folder installed by the
// Debian package carries the marker share/vok-remote/paketverwaltet and is
// left to the package manager. A folder that holds anything else at its top
// level or other programs in bin/ (an install into /usr/local, say) is not
// the program's own and is never replaced as a whole.
//
// Plain value; laufendes() reads the running program's folder once and may
// be called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vok {

struct Programmordner {
  static constexpr const char* infoDatei = "Info.plist";
  static constexpr const char* paketMarke = "share/vok-remote/paketverwaltet";
  static constexpr const char* kennungSchluessel = "CFBundleIdentifier";
  static constexpr const char* versionSchluessel = "CFBundleShortVersionString";

  // Identifier and version as a property list names them; none when missing or not text.
  struct Info {
    std::optional<std::string> kennung;
    std::optional<std::string> version;
  };

  std::filesystem::path ordner;    // empty: not an installed program folder
  std::filesystem::path programm;  // the executable, resolved when the program started
  std::optional<std::string> kennung;
  std::string version;  // from Info.plist, else the build's version
  bool paketverwaltet = false;
  // Only the program's own files at the top level and in bin/.
  bool eigen = false;

  // The running program (from /proc/self/exe), read on first use.
  static const Programmordner& laufendes();
  // The folder of an executable at <ordner>/bin/<name> with <ordner>/Info.plist.
  static Programmordner zu(const std::filesystem::path& programm);
  // None when the text is no property-list dictionary.
  static std::optional<Info> infoLesen(std::string_view text);
};

}  // namespace vok
