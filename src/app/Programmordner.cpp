/*
 * Works out from an executable's path whether it sits in an installed folder and what that folder
 * holds. zu() checks the layout, then the size and content of the property list, and returns early
 * with `ordner` empty and the build's version when one of these steps fails. The folder, its
 * identifier and the two flags are filled in after the list has been parsed. laufendes() does this
 * for the running program and keeps the result.
 */
#include "app/Programmordner.h"

#include <fstream>
#include <sstream>

#include "app/Einstellungen.h"
#include "app/Programm.h"

namespace vok {
namespace {

// An Info.plist is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t maxInfo = 1 << 20;

std::optional<std::string> textAus(const Wert::Woerterbuch& w, const char* schluessel) {
  auto it = w.find(schluessel);
  if (it == w.end()) return std::nullopt;
  if (auto* s = it->second.als<std::string>()) return *s;
  return std::nullopt;
}

// What the install puts into the folder; anything else belongs to someone else.
bool nurEigenes(const std::filesystem::path& ordner) {
  std::error_code f;
  for (const auto& e : std::filesystem::directory_iterator(ordner, f)) {
    const auto n = e.path().filename();
    if (n != Programmordner::infoDatei && n != "bin" && n != "lib" && n != "share") return false;
  }
  // A folder that cannot be opened gives an empty loop; without this test it would pass as the
  // program's own.
  if (f) return false;
  for (const auto& e : std::filesystem::directory_iterator(ordner / "bin", f))
    if (e.path().filename() != "vok-remote" && e.path().filename() != "vok-helfer") return false;
  return !f;
}

}  // namespace

std::optional<Programmordner::Info> Programmordner::infoLesen(std::string_view text) {
  auto w = plistLesen(std::string(text));
  if (!w) return std::nullopt;
  return Info{textAus(*w, kennungSchluessel), textAus(*w, versionSchluessel)};
}

Programmordner Programmordner::zu(const std::filesystem::path& programm) {
  Programmordner p;
  p.programm = programm;
  p.version = Programm::version;
  const auto bin = programm.parent_path();
  if (bin.filename() != "bin") return p;
  const auto ordner = bin.parent_path();
  std::error_code f;
  const auto info = ordner / infoDatei;
  const auto groesse = std::filesystem::file_size(info, f);
  // Tested before reading, so an oversized file is never loaded; a missing one sets the error code
  // and ends here too.
  if (f || groesse > maxInfo) return p;
  std::ifstream datei(info, std::ios::binary);
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  auto gelesen = infoLesen(inhalt.str());
  if (!datei || !gelesen) return p;
  p.ordner = ordner;
  p.kennung = gelesen->kennung;
  // A list without a version keeps the build's version set above.
  if (gelesen->version) p.version = *gelesen->version;
  p.paketverwaltet = std::filesystem::exists(ordner / paketMarke, f);
  p.eigen = nurEigenes(ordner);
  return p;
}

const Programmordner& Programmordner::laufendes() {
  // Initialised by the first call; concurrent first callers wait for it and then share the same
  // object.
  static const Programmordner p = [] {
    std::error_code f;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", f);
    if (!f) return zu(exe);
    Programmordner ohne;
    ohne.version = Programm::version;
    return ohne;
  }();
  return p;
}

}  // namespace vok
