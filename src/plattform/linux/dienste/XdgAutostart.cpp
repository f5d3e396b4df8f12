/*
 * Switches start at login on and off by writing or deleting one desktop entry, and reports whether
 * that entry is in force. setzen(true) settles the program path, lets eintrag() build the text
 * with the path quoted by execArgument(), and has ersetzen() swap the file in; setzen(false)
 * unlinks it. Failures come back as text, and nullopt means success. No state is cached: aktiv()
 * reads the file again on each call.
 */
#include "plattform/linux/dienste/XdgAutostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "basis/Fd.h"

#include "basis/Text.h"

namespace vok {

namespace fs = std::filesystem;

namespace {

constexpr const char* dateiName = "de.vokwerk.remote.mac.client.desktop";

std::string systemFehler(int nummer) {
  return std::error_code(nummer, std::generic_category()).message();
}

std::string eintrag(const fs::path& programm) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VOK Remote macOS Client\n"
         "Exec=" +
         execArgument(programm.native()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// write() may take only part of the text, so the rest is offered again until none is left; a call
// interrupted by a signal is simply repeated.
std::optional<std::string> allesSchreiben(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFehler(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Temp file in the same folder, fsync, rename: a crash leaves the old entry or the new one.
std::optional<std::string> ersetzen(const fs::path& datei, std::string_view text) {
  std::string muster = datei.native() + ".XXXXXX";
  // mkostemp() replaces the six X in place, so from here on muster names the real temp file for
  // the cleanup and the rename.
  Fd fd(::mkostemp(muster.data(), O_CLOEXEC));
  if (!fd.gueltig()) return muster + ": " + systemFehler(errno);
  // Callers build the error text before this runs, because unlink() may change errno.
  const auto wegraeumen = [&](std::string fehler) {
    ::unlink(muster.c_str());
    return std::optional<std::string>(muster + ": " + fehler);
  };
  if (auto fehler = allesSchreiben(fd.get(), text)) return wegraeumen(*fehler);
  // mkostemp() creates the file readable by its owner only, hence the fchmod. The sync must come
  // before the rename, or a crash could leave the final name pointing at incomplete data.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return wegraeumen(systemFehler(errno));
  if (::rename(muster.c_str(), datei.c_str()) != 0) {
    const int nummer = errno;
    ::unlink(muster.c_str());
    return datei.native() + ": " + systemFehler(nummer);
  }
  // The rename itself is only sure to survive a crash once the folder is synced. A failure here is
  // not reported, since the new entry is already in place.
  Fd ordner(::open(datei.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ordner.gueltig()) ::fsync(ordner.get());
  return std::nullopt;
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::optional<fs::path> programm) : programm_(std::move(programm)) {}

  std::optional<std::string> setzen(bool an) override {
    const fs::path datei = autostartDatei();
    std::error_code ec;
    if (!an) {
      // Nothing there (or the folder is no folder) means: already off.
      if (::unlink(datei.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return datei.native() + ": " + systemFehler(errno);
      }
      return std::nullopt;
    }
    fs::path programm;
    if (programm_) {
      programm = *programm_;
    } else {
      programm = fs::read_symlink("/proc/self/exe", ec);
      if (ec) return "Programmpfad unbekannt: " + ec.message();
    }
    // An existing folder sets no error, so this also serves repeated calls.
    fs::create_directories(datei.parent_path(), ec);
    if (ec) return datei.parent_path().native() + ": " + ec.message();
    return ersetzen(datei, eintrag(programm));
  }

  // On means that the file can be opened and its [Desktop Entry] group holds no Hidden=true; a
  // missing file is off.
  bool aktiv() override {
    std::ifstream ein(autostartDatei());
    if (!ein) return false;
    bool inEintrag = false;
    std::string zeile;
    while (std::getline(ein, zeile)) {
      const std::string z = getrimmt(zeile, " \t\r");
      if (z.starts_with('[')) {
        // Another group header clears the flag again, so a Hidden=true further down in a different
        // group does not count.
        inEintrag = z == "[Desktop Entry]";
        continue;
      }
      const auto gleich = z.find('=');
      if (!inEintrag || gleich == std::string_view::npos) continue;
      // Both sides are trimmed, so "Hidden = true" matches too, while "#Hidden=true" has the key
      // "#Hidden" and does not.
      if (getrimmt(z.substr(0, gleich), " \t\r") == "Hidden" &&
          getrimmt(z.substr(gleich + 1), " \t\r") == "true") {
        return false;
      }
    }
    return true;
  }

 private:
  std::optional<fs::path> programm_;
};

}  // namespace

fs::path autostartDatei() {
  fs::path basis;
  // Relative values are invalid per the XDG base-directory rules and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    basis = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    basis = fs::path(home) / ".config";
  } else {
    // With neither variable usable the path is relative, so it depends on the working directory.
    basis = fs::path(".config");
  }
  return basis / "autostart" / dateiName;
}

// Two passes whose order matters, since the second must also escape the backslashes added by the
// first. The path /a$b% first becomes "/a\$b%" and then "/a\\$b%%", quotes included; a single
// backslash in the path ends up as four.
std::string execArgument(std::string_view pfad) {
  // Quoting level: inside double quotes, " ` $ \ take a backslash.
  std::string zitiert = "\"";
  for (const char z : pfad) {
    if (z == '"' || z == '`' || z == '$' || z == '\\') zitiert += '\\';
    zitiert += z;
  }
  zitiert += '"';
  // String level (undone first by readers): backslash and control characters;
  // "%" is a field code and doubles.
  std::string aus;
  for (const char z : zitiert) {
    switch (z) {
      case '\\':
        aus += "\\\\";
        break;
      case '\n':
        aus += "\\n";
        break;
      case '\t':
        aus += "\\t";
        break;
      case '\r':
        aus += "\\r";
        break;
      case '%':
        aus += "%%";
        break;
      default:
        aus += z;
    }
  }
  return aus;
}

std::unique_ptr<Autostart> xdgAutostart() {
  return std::make_unique<XdgAutostart>(std::nullopt);
}

std::unique_ptr<Autostart> xdgAutostart(fs::path programm) {
  return std::make_unique<XdgAutostart>(std::move(programm));
}

}  // namespace vok
