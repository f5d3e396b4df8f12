// Settings backup import: any file as the ZIP to import. Only the settings
// entry is read, within its cap; the store never takes an excluded key.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/Einstellungen.h"
#include "sicherung/Sicherung.h"

namespace {

const std::filesystem::path& ordner() {
  static const std::filesystem::path o = [] {
    auto p = std::filesystem::temp_directory_path() / ("vok-fuzz-sicherung-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    return p;
  }();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > (1 << 20)) return 0;
  const auto zip = ordner() / "eingabe.zip";
  {
    std::ofstream f(zip, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(daten), static_cast<std::streamsize>(groesse));
  }
  std::error_code fehler;
  std::filesystem::remove(ordner() / "dom.plist", fehler);
  auto speicher = vok::Einstellungen::oeffnen(ordner(), "dom");
  const auto r = vok::Sicherung::importieren(*speicher, zip);
  for (const auto& k : {"passwort", "ersatzKennung", "idVersuch", "bildschirmAngefragt", "cloudBasis",
                        "cloudAdresse", "cloudInstanz"})
    if (speicher->wert(k)) __builtin_trap();
  if (!r.ok && !speicher->alle().empty()) __builtin_trap();
  // The settings entry on its own, as a property list of any format.
  (void)vok::plistLesen(std::string(reinterpret_cast<const char*>(daten), groesse));
  return 0;
}
